// A small JACK MIDI client for the tests: plays keys as a keyboard would, into a given input
// port. Each note starts `spacing` frames after the one before, counted in the server's frames,
// so the receiver must hear them exactly that far apart.
//   jack_midi_sender SERVER TARGET_PORT SPACING_FRAMES WAIT_MS KEY...
// Waits (up to 30 s) for the target port, then WAIT_MS more (the receiver's pre-roll), sends
// the notes (velocity 100, each released half a spacing later), and exits 0; 1 on failure.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Sender {
  jack_port_t* port = nullptr;
  std::vector<int> keys;
  long spacing = 0;
  std::atomic<bool> go{false};
  long frame = 0;  // frames since sending began (process thread only)
  std::atomic<bool> done{false};
};

int process(jack_nframes_t frames, void* user) {
  Sender& s = *static_cast<Sender*>(user);
  void* buffer = jack_port_get_buffer(s.port, frames);
  jack_midi_clear_buffer(buffer);
  if (!s.go.load() || s.done.load()) return 0;
  for (jack_nframes_t i = 0; i < frames; ++i, ++s.frame) {
    const long index = s.frame / s.spacing;
    const long within = s.frame % s.spacing;
    if (index >= static_cast<long>(s.keys.size())) {
      s.done.store(true);
      break;
    }
    const auto key = static_cast<unsigned char>(s.keys[static_cast<std::size_t>(index)]);
    if (within == 0) {
      const unsigned char on[3] = {0x90, key, 100};
      jack_midi_event_write(buffer, i, on, 3);
    } else if (within == s.spacing / 2) {
      const unsigned char off[3] = {0x80, key, 0};
      jack_midi_event_write(buffer, i, off, 3);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: jack_midi_sender SERVER TARGET_PORT SPACING_FRAMES WAIT_MS KEY...\n");
    return 1;
  }
  Sender sender;
  sender.spacing = std::atol(argv[3]);
  const int waitMs = std::atoi(argv[4]);
  for (int i = 5; i < argc; ++i) sender.keys.push_back(std::atoi(argv[i]));
  jack_status_t status{};
  jack_client_t* client = jack_client_open(
      "kv30-test-keyboard", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, argv[1]);
  if (client == nullptr) {
    std::fprintf(stderr, "jack_midi_sender: no JACK server '%s'\n", argv[1]);
    return 1;
  }
  sender.port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  jack_set_process_callback(client, process, &sender);
  jack_activate(client);
  bool connected = false;
  for (int wait = 0; wait < 300 && !connected; ++wait) {
    connected = jack_port_by_name(client, argv[2]) != nullptr &&
                jack_connect(client, jack_port_name(sender.port), argv[2]) == 0;
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!connected) {
    std::fprintf(stderr, "jack_midi_sender: cannot connect to '%s'\n", argv[2]);
    jack_client_close(client);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
  sender.go.store(true);
  while (!sender.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  jack_client_close(client);
  return 0;
}
