/*
 * Gives the backends compiled into this build their names, and holds the checks and the loss
 * report they share. The same build switches guard the declarations, the name list, the maker and
 * the limits, so a new backend needs an entry in all four.
 */
#include "play/audio_backend.h"

#include <cstring>

namespace kv30::play {

#ifdef KV30_PLAY_JACK
std::unique_ptr<AudioBackend> makeJackBackend();
NameLimits jackNameLimits();
#endif
#ifdef KV30_PLAY_RTAUDIO
std::unique_ptr<AudioBackend> makeRtAudioBackend();
NameLimits rtAudioNameLimits();
#endif
#ifdef _WIN32
std::unique_ptr<AudioBackend> makeWinMmBackend();
NameLimits winMmNameLimits();
#endif

void DeviceLoss::report(const char* why) noexcept {
  // The exchange lets one caller through, so why_ has a single writer and later reports are
  // dropped.
  if (claimed_.exchange(true)) return;
  // strncpy writes no terminator when the text fills all 240 bytes, so the next line adds it.
  std::strncpy(why_, why, kLongest);
  why_[kLongest] = '\0';
  // A second flag is needed because claimed_ is set before the text is complete. This release
  // pairs with the acquire in reported(): whoever sees true also sees the whole text.
  reported_.store(true, std::memory_order_release);
}

std::string DeviceLoss::what() const { return reported() ? std::string(why_) : ""; }

std::vector<std::string> backendNames() {
  std::vector<std::string> names;
#ifdef KV30_PLAY_JACK
  names.push_back("jack");
#endif
#ifdef KV30_PLAY_RTAUDIO
  names.push_back("rtaudio");
#endif
#ifdef _WIN32
  names.push_back("winmm");
#endif
  return names;
}

std::unique_ptr<AudioBackend> makeBackend(const std::string& name) {
#ifdef KV30_PLAY_JACK
  if (name == "jack") return makeJackBackend();
#endif
#ifdef KV30_PLAY_RTAUDIO
  if (name == "rtaudio") return makeRtAudioBackend();
#endif
#ifdef _WIN32
  if (name == "winmm") return makeWinMmBackend();
#endif
  // Reached for an empty name as well as for a backend outside this build.
  return nullptr;
}

std::string namesProblem(const AudioSettings& settings, const NameLimits& limits) {
  auto problem = [](const char* flag, const std::string& name, const NameLimit& limit) -> std::string {
    // The cast keeps UTF-8 bytes, negative where char is signed, from counting as control
    // characters.
    for (const char c : name)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        return std::string("bad value for ") + flag + ": holds a control character";
    if (limit.bytes != 0 && name.size() > limit.bytes)
      return std::string("bad value for ") + flag + ": " + std::to_string(name.size()) + " bytes long (" +
             limit.library + " takes at most " + std::to_string(limit.bytes) + ")";
    return {};
  };
  // Only the client name must be given; an empty device stands for the default.
  if (settings.clientName.empty()) return "bad value for --client-name: empty";
  std::string found = problem("--client-name", settings.clientName, limits.clientName);
  if (found.empty()) found = problem("--device", settings.device, limits.device);
  // The first problem found is the one reported; later names are then skipped.
  for (const std::string& port : settings.midiInputs)
    if (found.empty()) found = problem("--midi-in", port, limits.port);
  for (const std::string& port : settings.outputs)
    if (found.empty()) found = problem("--outputs", port, limits.port);
  return found;
}

NameLimits nameLimits(const std::string& backend) {
  NameLimits strictest;
  auto take = [&](const std::string& name, NameLimits limits) {
    if (!backend.empty() && backend != name) return;
    auto stricter = [](NameLimit& kept, const NameLimit& limit) {
      // 0 means no limit and must not win as the smallest: 0, 63 and 31 give 31. The whole
      // NameLimit is copied so that the message names the right library. Each field is judged
      // separately, so the three may come from different backends.
      if (limit.bytes != 0 && (kept.bytes == 0 || limit.bytes < kept.bytes)) kept = limit;
    };
    stricter(strictest.clientName, limits.clientName);
    stricter(strictest.device, limits.device);
    stricter(strictest.port, limits.port);
  };
#ifdef KV30_PLAY_JACK
  take("jack", jackNameLimits());
#endif
#ifdef KV30_PLAY_RTAUDIO
  take("rtaudio", rtAudioNameLimits());
#endif
#ifdef _WIN32
  take("winmm", winMmNameLimits());
#endif
  (void)take;
  return strictest;
}

}  // namespace kv30::play
