// libFuzzer target: the CLAP face's process and flush, on event lists and output buffers a
// host might hand it. Byte 0: the block's length (1 .. 256 frames); byte 1: the outputs (see
// `Outputs`) and whether the list also goes through flush. Then the events, each a 16-byte
// header as the input gives it (its type folded into the core types' range, its space the
// core's unless bit 0 of its space byte is set) and as many bytes of body as its declared size
// says; each lives in an allocation of exactly that size, so reading past it is caught. Besides
// the sanitizers' checks: a refused block leaves the buffers untouched, a rendered one holds
// finite samples only.
#include <clap/events.h>
#include <clap/ext/params.h>
#include <clap/plugin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/clap_fuzzing.h"

namespace {

using kv30::fuzzing::check;

constexpr int kMaxFrames = 256;
constexpr std::size_t kMaxEventBytes = 256;
constexpr float kUntouched = 12345.0f;

const clap_plugin_t* runningInstance() {
  static const clap_plugin_t* plugin = [] {
    const clap_plugin_t* p = kv30::fuzzing::newClapInstance();
    check(p->activate(p, 48000.0, 1, kMaxFrames));
    check(p->start_processing(p));
    return p;
  }();
  return plugin;
}

struct Events {
  std::vector<std::unique_ptr<std::uint8_t[]>> storage;
  std::vector<const clap_event_header_t*> list;
  clap_input_events_t in{this,
                         [](const clap_input_events_t* l) {
                           return static_cast<uint32_t>(static_cast<const Events*>(l->ctx)->list.size());
                         },
                         [](const clap_input_events_t* l, uint32_t i) {
                           const auto& events = static_cast<const Events*>(l->ctx)->list;
                           return i < events.size() ? events[i] : nullptr;
                         }};
};

// The output port as bits 0-2 of byte 1 lay it out; Stereo and ThreeChannels render.
enum class Outputs { Stereo, NoPort, NullPorts, NullChannels, OneChannel, NullLeft, NullRight, ThreeChannels };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const clap_plugin_t* plugin = runningInstance();
  const int frames = 1 + data[0] % kMaxFrames;
  const auto layout = static_cast<Outputs>(data[1] & 7);
  const bool flushToo = (data[1] & 8) != 0;

  Events events;
  for (std::size_t at = 2; at + sizeof(clap_event_header_t) <= size;) {
    clap_event_header_t header;
    std::memcpy(&header, data + at, sizeof header);
    header.type = static_cast<uint16_t>(header.type % 16);
    if ((header.space_id & 1) == 0) header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    const std::size_t declared = std::min<std::size_t>(header.size, kMaxEventBytes);
    header.size = static_cast<uint32_t>(declared);
    const std::size_t bytes = std::max(declared, sizeof header);
    auto event = std::make_unique<std::uint8_t[]>(bytes);
    const std::size_t available = std::min(bytes, size - at);
    std::memcpy(event.get(), data + at, available);
    std::memcpy(event.get(), &header, sizeof header);
    events.list.push_back(reinterpret_cast<const clap_event_header_t*>(event.get()));
    events.storage.push_back(std::move(event));
    at += std::max<std::size_t>(available, 1);
  }

  if (flushToo) {
    const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    params->flush(plugin, &events.in, nullptr);
  }

  auto channel = [&] { return std::vector<float>(static_cast<std::size_t>(frames), kUntouched); };
  std::vector<float> left = channel(), right = channel(), third = channel();
  float* channels[3] = {left.data(), right.data(), third.data()};
  clap_audio_buffer_t port{channels, nullptr, 2, 0, 0};
  clap_process_t process{};
  process.frames_count = static_cast<uint32_t>(frames);
  process.audio_outputs = &port;
  process.audio_outputs_count = 1;
  process.in_events = &events.in;
  const clap_output_events_t out{nullptr, [](const clap_output_events_t*, const clap_event_header_t*) { return true; }};
  process.out_events = &out;
  bool refused = true;
  switch (layout) {
    case Outputs::NoPort: process.audio_outputs_count = 0; break;
    case Outputs::NullPorts: process.audio_outputs = nullptr; break;
    case Outputs::NullChannels: port.data32 = nullptr; break;
    case Outputs::OneChannel: port.channel_count = 1; break;
    case Outputs::NullLeft: channels[0] = nullptr; break;
    case Outputs::NullRight: channels[1] = nullptr; break;
    case Outputs::ThreeChannels:
      port.channel_count = 3;
      refused = false;
      break;
    default: refused = false; break;
  }
  const clap_process_status status = plugin->process(plugin, &process);
  check((status == CLAP_PROCESS_ERROR) == refused);
  const auto untouched = [](const std::vector<float>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](float x) { return x == kUntouched; });
  };
  const auto finite = [](const std::vector<float>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); });
  };
  check(untouched(third));
  if (refused) {
    check(untouched(left) && untouched(right));
  } else {
    check(finite(left) && finite(right));
  }
  return 0;
}
