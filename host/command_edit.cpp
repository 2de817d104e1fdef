// kv30-host edit PATH [--seconds S] [--screenshot FILE.png] [--set NAME=VALUE]... [--model NAME]
// Opens the module's editor in a top-level X11 window made by the host (the editor becomes its
// child, as in any Linux host), renders silent audio blocks and sends effEditIdle at about
// 30 Hz until the window is closed or the given seconds have passed. --screenshot captures the
// window just before it closes. One thread plays GUI and audio thread in turn. Every begin
// edit, automated value and end edit the plug-in sends is printed to stdout as it arrives, one
// line each ("automate 11 Reverb Level 0.512500").
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/command.h"
#include "host/host.h"
#include "host/instrument_module.h"
#include "host/parameter_settings.h"

#ifndef _WIN32
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

#include "gui/surface.h"
#include "host/x11_fixed_size.h"
#endif

namespace kv30::host {
namespace {

// Ends in a newline and is printed right after an error line that ends in one too, so each stays
// on lines of its own.
constexpr const char* kUsage =
    "usage: kv30-host edit PATH [--seconds S] [--screenshot FILE.png] [--set NAME=VALUE]...\n"
    "                      [--model classic|refined]\n";
// Sets the wait between ticks, the audio rendered per tick and the number of ticks --seconds
// stands for, so the three stay in step.
constexpr int kIdleRateHz = 30;

#ifndef _WIN32

// Reads the window's pixels (children included) and writes them as PNG.
bool captureWindow(Display* display, Window window, int width, int height, const std::string& path,
                   std::string& error) {
  // The window must still exist with the editor's children in it, so runEdit captures before it
  // sends effEditClose.
  XImage* image =
      XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) {
    error = "cannot read the window's pixels";
    return false;
  }
  VSTGUI::detail::Surface surface(width, height);
  // Keeps the low 24 bits of each pixel and forces the top byte to 0xFF: 0x00123456 becomes
  // 0xFF123456, so the picture is opaque whatever the image held there.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      surface.pixels[static_cast<std::size_t>(y) * width + x] =
          0xFF000000u | (static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu);
  XDestroyImage(image);
  return VSTGUI::savePng(surface, path, &error);
}

// Prints the gesture and automation requests made since `printed`, with the parameter's name.
void printAutomation(Instance& instance, const std::vector<std::string>& names, std::size_t& printed) {
  // `printed` is the caller's index into the growing request list. With 5 handled before and 8
  // recorded now, this call takes entries 5, 6 and 7.
  const std::vector<HostRequest>& requests = instance.requests();
  for (; printed < requests.size(); ++printed) {
    const HostRequest& request = requests[printed];
    const char* what = request.opcode == vst::audioMasterBeginEdit  ? "begin edit"
                       : request.opcode == vst::audioMasterEndEdit  ? "end edit"
                       : request.opcode == vst::audioMasterAutomate ? "automate"
                                                                    : nullptr;
    // Other requests, such as a sample rate query, print nothing, but the index still moves past
    // them.
    if (what == nullptr) continue;
    // The index comes from the plug-in, so a negative one, or one beyond the names read, prints
    // "?" instead of reaching outside the list.
    const bool named = request.index >= 0 && static_cast<std::size_t>(request.index) < names.size();
    if (request.opcode == vst::audioMasterAutomate)
      std::printf("%s %d %s %f\n", what, request.index,
                  named ? names[static_cast<std::size_t>(request.index)].c_str() : "?",
                  static_cast<double>(request.opt));
    else
      std::printf("%s %d %s\n", what, request.index,
                  named ? names[static_cast<std::size_t>(request.index)].c_str() : "?");
  }
  std::fflush(stdout);
}

int runEdit(const std::vector<std::string>& args) {
  std::string modulePath;
  std::string screenshotPath;
  std::vector<ParameterSetting> settings;
  double seconds = 0.0;  // 0: until the window is closed
  std::optional<Instrument> model;
  std::string error;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An option that is the last word has no value, so it fails every branch that needs one and
    // ends up as an unexpected argument.
    const bool hasValue = i + 1 < args.size();
    if (arg == "--seconds" && hasValue) {
      auto value = parseNumber(args[++i]);
      // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
      // upper bound keeps the tick count at 86400 * 30 = 2592000 or less.
      if (!value || !(*value > 0.0 && *value <= 86400.0)) {
        std::fprintf(stderr, "kv30-host edit: --seconds takes a number above 0\n%s", kUsage);
        return kExitUsage;
      }
      seconds = *value;
    } else if (arg == "--model" && hasValue) {
      model = parseModel(args[++i], error);
      if (!model) {
        std::fprintf(stderr, "kv30-host edit: %s\n%s", error.c_str(), kUsage);
        return kExitUsage;
      }
    } else if (arg == "--screenshot" && hasValue) {
      screenshotPath = args[++i];
    } else if (arg == "--set" && hasValue) {
      auto setting = parseParameterSetting(args[++i], error);
      if (!setting) {
        std::fprintf(stderr, "kv30-host edit: %s\n%s", error.c_str(), kUsage);
        return kExitUsage;
      }
      settings.push_back(*setting);
    } else if (!arg.empty() && arg[0] != '-' && modulePath.empty()) {
      // Takes the first bare word only; a second one finds modulePath filled and is reported as
      // unexpected.
      modulePath = arg;
    } else {
      std::fprintf(stderr, "kv30-host edit: unexpected argument '%s'\n%s", arg.c_str(), kUsage);
      return kExitUsage;
    }
  }
  if (modulePath.empty()) {
    std::fprintf(stderr, "%s", kUsage);
    return kExitUsage;
  }
  // A run without a time limit would reach the capture only after the user closed the window, so a
  // screenshot without --seconds gets one second, or 30 ticks.
  if (!screenshotPath.empty() && seconds == 0.0) seconds = 1.0;

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "kv30-host edit: cannot open the X display (is DISPLAY set?)\n");
    return kExitFailure;
  }
  // The module is declared before the instance and so destroyed after it: the plug-in's code must
  // still be loaded when the instance's destructor sends effClose.
  auto module = loadInstrumentModule(modulePath, model, error);
  auto instance = module ? Instance::create(*module, HostSettings{}, error) : nullptr;
  if (!instance) {
    std::fprintf(stderr, "kv30-host edit: %s\n", error.c_str());
    XCloseDisplay(display);
    return kExitFailure;
  }
  if ((instance->effect()->flags & vst::effFlagsHasEditor) == 0) {
    std::fprintf(stderr, "kv30-host edit: %s has no editor\n", modulePath.c_str());
    XCloseDisplay(display);
    return kExitFailure;
  }
  instance->start();
  // The values came from the command line, so a refused one counts as a usage error. The instance
  // is already running here; its destructor stops it.
  if (!applyParameterSettings(*instance, settings, error)) {
    std::fprintf(stderr, "kv30-host edit: %s\n", error.c_str());
    XCloseDisplay(display);
    return kExitUsage;
  }

  int width = 400;
  int height = 300;
  vst::ERect* rect = nullptr;
  // The plug-in fills in a pointer to its own rectangle. An empty or inverted one is ignored and
  // 400 x 300 kept, because X refuses a window of zero width or height.
  if (instance->dispatch(vst::effEditGetRect, 0, 0, &rect) && rect && rect->right > rect->left &&
      rect->bottom > rect->top) {
    width = rect->right - rect->left;
    height = rect->bottom - rect->top;
  }

  // The host's own top-level window; the editor is built inside it.
  const int screen = DefaultScreen(display);
  Window window =
      XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, BlackPixel(display, screen), BlackPixel(display, screen));
  const std::string title = instance->effectName().empty() ? modulePath : instance->effectName();
  XStoreName(display, window, title.c_str());
  fixWindowSize(display, window, width, height);
  Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  // Asks the window manager to send a message when the user closes the window; without this it may
  // simply cut the connection, and the shutdown below would not run.
  XSetWMProtocols(display, window, &deleteWindow, 1);
  // Must come before XMapWindow, or the MapNotify awaited below might not be delivered and the
  // wait would not end.
  XSelectInput(display, window, StructureNotifyMask);
  XMapWindow(display, window);
  for (XEvent event;;) {
    XNextEvent(display, &event);
    if (event.type == MapNotify) break;
  }

  std::vector<std::string> parameterNames;
  // Names are read once, up front, so printing needs no further calls into the plug-in. A
  // parameter at index 4096 or above is printed as "?".
  for (int index = 0; index < std::min(instance->effect()->numParams, 4096); ++index)
    parameterNames.push_back(instance->parameterName(index));
  std::size_t printedRequests = instance->requests().size();  // only what the editor sends from now

  // An X11 window ID is an integer; it travels in the pointer argument itself and points at
  // nothing.
  instance->dispatch(vst::effEditOpen, 0, 0, reinterpret_cast<void*>(window));
  const auto tick = std::chrono::microseconds(1000000 / kIdleRateHz);
  const std::int64_t framesPerTick = static_cast<std::int64_t>(instance->settings().sampleRate / kIdleRateHz);
  // Adding 0.5 rounds to the nearest tick: 0.25 seconds gives 7.5 + 0.5 = 8 ticks. The value -1
  // means no limit.
  const long ticks = seconds > 0.0 ? static_cast<long>(seconds * kIdleRateHz + 0.5) : -1;
  bool running = true;
  for (long n = 0; running && (ticks < 0 || n < ticks); ++n) {
    // The deadline is taken before the work, so rendering and drawing count towards the 33333
    // microseconds. A tick that overruns does not sleep, and later ticks do not hurry to catch up.
    const auto next = std::chrono::steady_clock::now() + tick;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      // Ends the loop only at its next test; the rest of this tick still runs, so its last
      // requests are printed.
      if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) running = false;
    }
    instance->render({}, framesPerTick);
    instance->dispatch(vst::effEditIdle);
    // The editor drawn at another size (its Options menu): the window follows it.
    if (instance->dispatch(vst::effEditGetRect, 0, 0, &rect) && rect && rect->right - rect->left > 0 &&
        rect->bottom - rect->top > 0 && (rect->right - rect->left != width || rect->bottom - rect->top != height)) {
      // Kept current because the capture after the loop reads exactly this many pixels.
      width = rect->right - rect->left;
      height = rect->bottom - rect->top;
      fixWindowSize(display, window, width, height);
      XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    }
    printAutomation(*instance, parameterNames, printedRequests);
    std::this_thread::sleep_until(next);
  }

  int status = kExitOk;
  if (!screenshotPath.empty()) {
    // Waits until the server has handled what this connection sent, including a resize made in the
    // last tick.
    XSync(display, False);
    if (!captureWindow(display, window, width, height, screenshotPath, error)) {
      std::fprintf(stderr, "kv30-host edit: %s\n", error.c_str());
      status = kExitFailure;
    }
  }
  // The editor closes while its parent window and the display still exist. A failed capture also
  // passes through here, changing only the exit status.
  instance->dispatch(vst::effEditClose);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  instance->stop();
  return status;
}

#else

int runEdit(const std::vector<std::string>&) {
  std::fprintf(stderr, "kv30-host edit: this build has no window system support (X11 only)\n");
  return kExitFailure;
}

#endif

// Constructed during static initialisation, so the command is known before main() looks up a name.
const Registration kRegistration({"edit", "edit PATH [--seconds S] [--screenshot FILE.png]",
                                  "open the editor in a window of its own", runEdit});

}  // namespace
}  // namespace kv30::host
