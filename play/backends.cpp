/*
 * Turns the build's compile-time choices into a list of names and a factory that accepts them. The
 * same conditions guard the declarations, the names and the factory's cases, so these must change
 * together.
 */
#include "play/audio_backend.h"

namespace kv30::play {

#ifdef KV30_PLAY_JACK
std::unique_ptr<AudioBackend> makeJackBackend();
#endif
#ifdef KV30_PLAY_RTAUDIO
std::unique_ptr<AudioBackend> makeRtAudioBackend();
#endif
#ifdef _WIN32
std::unique_ptr<AudioBackend> makeWinMmBackend();
#endif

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
  // An unknown name, or a backend this build lacks, gives null.
  return nullptr;
}

}  // namespace kv30::play
