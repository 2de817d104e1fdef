// kv30-host info PATH [--model NAME]: what a host sees of a module before making any sound.
#include <cstdio>
#include <string>
#include <vector>

#include "host/command.h"
#include "host/host.h"
#include "host/instrument_module.h"

namespace kv30::host {
namespace {

std::string fourChars(vst::VstInt32 id) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    // Bytes of 0x80 and above are negative where char is signed and above 127 where it isn't; the
    // test below turns them into '?' in both cases.
    char c = static_cast<char>((static_cast<std::uint32_t>(id) >> shift) & 0xFF);
    text += (c >= 32 && c < 127) ? c : '?';
  }
  return text;
}

// Names come out in table order, whatever the bit values. Bits missing from the table add nothing
// here, which is why runInfo() prints the raw number beside the text.
std::string flagNames(vst::VstInt32 flags) {
  static const struct {
    vst::VstInt32 bit;
    const char* name;
  } kNames[] = {{vst::effFlagsHasEditor, "editor"},      {vst::effFlagsCanReplacing, "replacing"},
                {vst::effFlagsProgramChunks, "chunks"},  {vst::effFlagsIsSynth, "synth"},
                {vst::effFlagsNoSoundInStop, "no-tail"}, {vst::effFlagsCanDoubleReplacing, "double"}};
  std::string text;
  for (const auto& entry : kNames) {
    // The space goes in front of a name once there is text, so editor and synth together read
    // "editor synth" with no stray blank at either end.
    if ((flags & entry.bit) != 0) text += std::string(text.empty() ? "" : " ") + entry.name;
  }
  return text.empty() ? "none" : text;
}

// Categories other than these two share one word; the caller adds the number to tell them apart.
const char* categoryName(vst::VstIntPtr category) {
  switch (category) {
    case vst::kPlugCategEffect: return "effect";
    case vst::kPlugCategSynth: return "synth";
    default: return "other";
  }
}

void printPins(Instance& instance, vst::VstInt32 opcode, int count, const char* title) {
  for (int index = 0; index < count; ++index) {
    vst::VstPinProperties pin{};
    // An answer of 0 means the plug-in doesn't describe this pin, so it's left out and the
    // numbering shows a gap.
    if (instance.dispatch(opcode, index, 0, &pin) == 0) continue;
    // A plug-in may fill a label to its last byte. Ending both here keeps printf() from reading
    // past the arrays.
    pin.label[sizeof(pin.label) - 1] = '\0';
    pin.shortLabel[sizeof(pin.shortLabel) - 1] = '\0';
    std::printf("%s %d: \"%s\" short \"%s\" flags %d\n", title, index, pin.label, pin.shortLabel, pin.flags);
  }
}

// Asks its questions without starting the instance or rendering, so the values shown are those the
// plug-in has right after creation.
int runInfo(const std::vector<std::string>& args) {
  std::string error;
  std::optional<Instrument> model;
  // Two shapes are accepted: the path alone, or the path followed by --model and a name. With
  // --model in front of the path, args[1] is the model's name and the usage text is printed.
  if (args.size() == 3 && args[1] == "--model") {
    model = parseModel(args[2], error);
    if (!model) {
      std::fprintf(stderr, "kv30-host info: %s\n", error.c_str());
      return kExitUsage;
    }
  } else if (args.size() != 1) {
    std::fprintf(stderr, "usage: kv30-host info PATH [--model %s]\n", kInstrumentKeyList);
    return kExitUsage;
  }
  auto module = loadInstrumentModule(args[0], model, error);
  if (!module) {
    std::fprintf(stderr, "kv30-host: %s\n", error.c_str());
    return kExitFailure;
  }
  // Declared after module, so it's destroyed first, while the plug-in's code is still loaded.
  auto instance = Instance::create(*module, HostSettings{}, error);
  if (!instance) {
    std::fprintf(stderr, "kv30-host: %s\n", error.c_str());
    return kExitFailure;
  }
  // A view of the instance's own record, valid as long as instance lives.
  const vst::AEffect& effect = *instance->effect();
  std::printf("module: %s\nentry: %s\n", module->path().c_str(), module->entryName().c_str());
  std::printf("name: %s\nvendor: %s\nproduct: %s\n", instance->effectName().c_str(), instance->vendorString().c_str(),
              instance->productString().c_str());
  // VstIntPtr differs in width between platforms; the cast to long makes it match %ld.
  std::printf("vendor version: %ld\n", static_cast<long>(instance->dispatch(vst::effGetVendorVersion)));
  // The id appears as text and as eight hex digits, so ids with unprintable bytes can still be
  // told apart.
  std::printf("unique id: '%s' (0x%08x)\nversion: %d\n", fourChars(effect.uniqueID).c_str(),
              static_cast<unsigned>(effect.uniqueID), effect.version);
  const vst::VstIntPtr category = instance->dispatch(vst::effGetPlugCategory);
  std::printf("category: %s (%ld)\n", categoryName(category), static_cast<long>(category));
  std::printf("flags: %s (0x%x)\n", flagNames(effect.flags).c_str(), static_cast<unsigned>(effect.flags));
  std::printf("vst version: %ld\n", static_cast<long>(instance->dispatch(vst::effGetVstVersion)));
  std::printf("programs: %d\nparameters: %d\ninputs: %d\noutputs: %d\ninitial delay: %d\n", effect.numPrograms,
              effect.numParams, effect.numInputs, effect.numOutputs, effect.initialDelay);
  std::printf("midi channels: in %ld, out %ld\n",
              static_cast<long>(instance->dispatch(vst::effGetNumMidiInputChannels)),
              static_cast<long>(instance->dispatch(vst::effGetNumMidiOutputChannels)));
  // The answer is printed as a number, so a plug-in's "no" and its "don't know" stay distinct.
  for (const char* capability : {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo"}) {
    std::printf("can do %s: %d\n", capability, instance->canDo(capability));
  }
  // The counts come from the plug-in's record, so a plug-in with no inputs prints no input lines.
  printPins(*instance, vst::effGetInputProperties, effect.numInputs, "input");
  printPins(*instance, vst::effGetOutputProperties, effect.numOutputs, "output");
  std::printf("program: %s\n", instance->programName().c_str());
  for (int index = 0; index < effect.numParams; ++index) {
    std::printf("parameter %d: %s = %s %s\n", index, instance->parameterName(index).c_str(),
                instance->parameterDisplay(index).c_str(), instance->parameterLabel(index).c_str());
  }
  if ((effect.flags & vst::effFlagsHasEditor) != 0) {
    vst::ERect* rect = nullptr;
    // The editor hasn't been opened here. Some plug-ins know its size only after that, so a
    // missing rectangle is reported as such and isn't a failure.
    if (instance->dispatch(vst::effEditGetRect, 0, 0, &rect) != 0 && rect != nullptr) {
      std::printf("editor: %d x %d\n", rect->right - rect->left, rect->bottom - rect->top);
    } else {
      std::printf("editor: size known once open\n");
    }
  }
  return kExitOk;
}

// Runs during static initialization, before main() looks the name up.
const Registration registration({"info", "info PATH [--model NAME]",
                                 "load a module and print its identity, flags, pins and parameters", runInfo});

}  // namespace
}  // namespace kv30::host
