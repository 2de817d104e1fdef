// kv30-host snapshot PATH -o FILE.png [--set NAME=VALUE]... [--idle N] [--model NAME] [--scale PERCENT]
// Opens the module's editor off screen, applies the parameter values, lets the editor idle,
// and has it write what it shows as PNG (the effVendorSpecific requests of
// plugin/vendor_requests.h). Modules without that request are refused
// with a message; `kv30-host edit --screenshot` captures any module's window under X11.
#include <cstdio>
#include <string>
#include <vector>

#include "host/command.h"
#include "host/host.h"
#include "host/instrument_module.h"
#include "host/parameter_settings.h"
#include "plugin/vendor_requests.h"

namespace kv30::host {
namespace {

// Follows an error line directly, or stands alone when PATH or the output file is missing.
constexpr const char* kUsage =
    "usage: kv30-host snapshot PATH -o FILE.png [--set NAME=VALUE]... [--idle N] [--model classic|refined]\n"
    "       [--scale 100|150|200]\n";

int runSnapshot(const std::vector<std::string>& args) {
  std::string modulePath;
  std::string outputPath;
  std::vector<ParameterSetting> settings;
  // Three idles when --idle is absent. At 44100 Hz each comes with 1470 frames of audio, so the
  // editor sees about a tenth of a second go by.
  long idleCalls = 3;
  long scale = 0;  // the editor's own choice
  std::optional<Instrument> model;
  std::string error;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Without a following word an option matches no branch that takes a value and is refused as
    // unexpected.
    const bool hasValue = i + 1 < args.size();
    if ((arg == "-o" || arg == "--output") && hasValue) {
      outputPath = args[++i];
    } else if (arg == "--set" && hasValue) {
      auto setting = parseParameterSetting(args[++i], error);
      if (!setting) {
        std::fprintf(stderr, "kv30-host snapshot: %s\n%s", error.c_str(), kUsage);
        return kExitUsage;
      }
      settings.push_back(*setting);
    } else if (arg == "--model" && hasValue) {
      model = parseModel(args[++i], error);
      if (!model) {
        std::fprintf(stderr, "kv30-host snapshot: %s\n%s", error.c_str(), kUsage);
        return kExitUsage;
      }
    } else if (arg == "--scale" && hasValue) {
      auto percent = parseInteger(args[++i]);
      // Tests for nullopt first, so text that is no whole number is refused before the value is
      // read.
      if (!percent || (*percent != 100 && *percent != 150 && *percent != 200)) {
        std::fprintf(stderr, "kv30-host snapshot: --scale takes 100, 150 or 200\n%s", kUsage);
        return kExitUsage;
      }
      scale = *percent;
    } else if (arg == "--idle" && hasValue) {
      auto count = parseInteger(args[++i]);
      if (!count || *count < 1 || *count > 10000) {
        std::fprintf(stderr, "kv30-host snapshot: --idle takes a count from 1 to 10000\n%s", kUsage);
        return kExitUsage;
      }
      idleCalls = *count;
    } else if (!arg.empty() && arg[0] != '-' && modulePath.empty()) {
      modulePath = arg;
    } else {
      std::fprintf(stderr, "kv30-host snapshot: unexpected argument '%s'\n%s", arg.c_str(), kUsage);
      return kExitUsage;
    }
  }
  // Both paths are required and checked before the module is loaded, so a bad command line runs no
  // plug-in code.
  if (modulePath.empty() || outputPath.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return kExitUsage;
  }

  // A failed load skips the creation and leaves its message in `error`, so one branch reports both
  // failures. The instance is destroyed before the module whose code it runs.
  auto module = loadInstrumentModule(modulePath, model, error);
  auto instance = module ? Instance::create(*module, HostSettings{}, error) : nullptr;
  if (!instance) {
    std::fprintf(stderr, "kv30-host snapshot: %s\n", error.c_str());
    return kExitFailure;
  }
  if ((instance->effect()->flags & vst::effFlagsHasEditor) == 0) {
    std::fprintf(stderr, "kv30-host snapshot: %s has no editor\n", modulePath.c_str());
    return kExitFailure;
  }
  instance->start();
  const std::int64_t framesPerIdle = static_cast<std::int64_t>(instance->settings().sampleRate / 30);

  vst::ERect* rect = nullptr;
  // The scale goes in the value argument, 0 when the option is absent. Any answer but 1 counts as
  // no support; no editor is open then, so the return skips effEditClose and leaves stopping to
  // the instance's destructor.
  if (instance->dispatch(vst::effVendorSpecific, kVendorEditorOpenOffscreen, scale) != 1) {
    std::fprintf(stderr,
                 "kv30-host snapshot: %s offers no off-screen editor (try 'kv30-host edit "
                 "--screenshot' under X11)\n",
                 modulePath.c_str());
    return kExitFailure;
  }
  // Stays null if the plug-in fills in nothing; the picture is then still written, and only the
  // size line is left out.
  instance->dispatch(vst::effEditGetRect, 0, 0, &rect);  // the size of the open window
  int status = kExitOk;
  // Applied with the editor already open, so the idles below let it show the new values. A refused
  // value writes no picture but still goes through the close and stop at the end.
  if (!applyParameterSettings(*instance, settings, error)) {
    std::fprintf(stderr, "kv30-host snapshot: %s\n", error.c_str());
    status = kExitUsage;
  } else {
    for (long i = 0; i < idleCalls; ++i) {
      instance->render({}, framesPerIdle);  // blocks between idles, as a running host has
      instance->dispatch(vst::effEditIdle);
    }
    // The output path travels in the pointer argument, which is not const, hence the cast. The
    // plug-in writes the file itself and answers 1 on success.
    if (instance->dispatch(vst::effVendorSpecific, kVendorEditorSnapshot, 0, const_cast<char*>(outputPath.c_str())) !=
        1) {
      std::fprintf(stderr, "kv30-host snapshot: the editor could not write %s\n", outputPath.c_str());
      status = kExitFailure;
    } else if (rect) {
      std::printf("%s: %d x %d\n", outputPath.c_str(), rect->right - rect->left, rect->bottom - rect->top);
    }
  }
  // Reached on every path once the editor is open. After stop() the destructor has only effClose
  // left to send.
  instance->dispatch(vst::effEditClose);
  instance->stop();
  return status;
}

// The text here is for the command list; kUsage above carries the full set of options.
const Registration kRegistration({"snapshot", "snapshot PATH -o FILE.png [--set NAME=VALUE]... [--scale PERCENT]",
                                  "save the editor's off-screen picture as PNG", runSnapshot});

}  // namespace
}  // namespace kv30::host
