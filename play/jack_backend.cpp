// kv30-play on a JACK server (JACK2, or PipeWire's JACK): two audio outputs and one MIDI input
// port; MIDI events carry their frame in the period, so each acts at its own sample. A server
// that shuts down or dies while we play is reported through the shutdown callback.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "play/audio_backend.h"
#include "play/play_engine.h"

namespace kv30::play {

NameLimits jackNameLimits();

namespace {

// JACK2 keeps a server's name in fields of 256 bytes (and copies it unchecked: a longer name
// overruns its stack); the JACK headers give no call for it.
constexpr std::size_t kLongestServerName = 255;

class JackBackend : public AudioBackend {
 public:
  // Deactivating first ends the process callbacks before the client and its ports go away. This
  // also cleans up after an open() that failed at the ports, since client_ is set by then.
  ~JackBackend() override {
    stop();
    if (client_ != nullptr) jack_client_close(client_);
  }
  const char* name() const override { return "jack"; }

  bool open(const AudioSettings& settings, std::string& error) override {
    settings_ = settings;
    // Without a name the library takes the server's from the environment, unchecked as well.
    const char* fromEnvironment = std::getenv("JACK_DEFAULT_SERVER");
    if (settings.device.empty() && fromEnvironment != nullptr && std::strlen(fromEnvironment) > kLongestServerName) {
      error = "JACK_DEFAULT_SERVER is " + std::to_string(std::strlen(fromEnvironment)) +
              " bytes long (JACK takes server names of at most " + std::to_string(kLongestServerName) + ")";
      return false;
    }
    if (std::string problem = namesProblem(settings, jackNameLimits()); !problem.empty()) {
      error = problem;
      return false;
    }
    if (!settings.verbose) {  // the library's own lines ("cannot connect to server socket") only when asked
      jack_set_error_function(quiet);
      jack_set_info_function(quiet);
    }
    jack_status_t status{};
    const int options = JackNoStartServer | (settings.device.empty() ? 0 : JackServerName);
    client_ = settings.device.empty()
                  ? jack_client_open(settings.clientName.c_str(), static_cast<jack_options_t>(options), &status)
                  : jack_client_open(settings.clientName.c_str(), static_cast<jack_options_t>(options), &status,
                                     settings.device.c_str());
    if (client_ == nullptr) {
      error = (status & JackServerFailed) != 0 ? "no JACK server is running" : "the JACK server refused a client";
      return false;
    }
    outputs_[0] = jack_port_register(client_, "out_L", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    outputs_[1] = jack_port_register(client_, "out_R", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    midiIn_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (outputs_[0] == nullptr || outputs_[1] == nullptr || midiIn_ == nullptr) {
      error = "cannot register the JACK ports";
      return false;
    }
    jack_on_info_shutdown(client_, &JackBackend::shutdownThunk, this);
    jack_set_process_callback(client_, &JackBackend::processThunk, this);
    jack_set_xrun_callback(client_, &JackBackend::xrunThunk, this);
    jack_set_buffer_size_callback(client_, &JackBackend::bufferSizeThunk, this);
    return true;
  }

  int sampleRate() const override { return static_cast<int>(jack_get_sample_rate(client_)); }
  // A later buffer-size change is refused by the engine's fixed buffers: rendered in pieces.
  int maxFrames() const override { return kLongestPeriod; }
  int periodFrames() const override { return static_cast<int>(jack_get_buffer_size(client_)); }
  // Adds the longest playback latency JACK reports for the left port to one period: 256 frames and
  // a range.max of 512 give 768. The result depends on the current connections, so it can change
  // after setOutputs().
  int outputLatencyFrames() const override {
    jack_latency_range_t range{};
    jack_port_get_latency_range(outputs_[0], JackPlaybackLatency, &range);
    return periodFrames() + static_cast<int>(range.max);
  }

  bool start(PlayEngine& engine, std::string& error) override {
    // Set before activation, because the process callback may run before jack_activate returns and
    // it uses engine_ unchecked.
    engine_ = &engine;
    if (jack_activate(client_) != 0) {
      error = "cannot activate the JACK client";
      return false;
    }
    active_ = true;
    // JACK refuses connections to the ports of an inactive client, so these follow activation.
    // Their failure does not fail start(): a missing keyboard or output leaves the client running.
    connectOutputs();
    connectMidiInputs();
    return true;
  }

  void stop() override {
    if (active_ && lost().empty()) jack_deactivate(client_);  // a server that went away takes no calls
    active_ = false;
  }

  int connectMidiInputs() override {
    if (!active_) return 0;
    std::vector<std::string> wanted = settings_.midiInputs;
    if (std::find(wanted.begin(), wanted.end(), "all") != wanted.end()) {
      // The word "all" is no port name: it is replaced by the physical MIDI sources present now,
      // while names listed beside it are kept. The list is rebuilt on each call, so a device
      // plugged in later is found.
      wanted.erase(std::remove(wanted.begin(), wanted.end(), "all"), wanted.end());
      for (const std::string& port : ports(JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput | JackPortIsPhysical))
        wanted.push_back(port);
    }
    int connected = 0;
    const std::string ours = jack_port_name(midiIn_);
    for (const std::string& source : wanted) {
      jack_port_t* port = jack_port_by_name(client_, source.c_str());
      if (port == nullptr) continue;  // not there now; tried again later
      if (!jack_port_connected_to(midiIn_, source.c_str())) jack_connect(client_, source.c_str(), ours.c_str());
      // Asks JACK again instead of trusting the connect call, so the count covers both old and new
      // connections and leaves out refused ones.
      if (jack_port_connected_to(midiIn_, source.c_str())) ++connected;
    }
    return connected;
  }

  void setMidiInputs(const std::vector<std::string>& sources) override {
    settings_.midiInputs = sources;
    // Drops every source, including those that stay wanted; the call below connects the wanted
    // ones again.
    if (active_) jack_port_disconnect(client_, midiIn_);
    connectMidiInputs();
  }

  void setOutputs(const std::vector<std::string>& targets) override {
    settings_.outputs = targets;
    if (!active_) return;
    jack_port_disconnect(client_, outputs_[0]);
    jack_port_disconnect(client_, outputs_[1]);
    connectOutputs();
  }

  std::vector<std::string> midiInputNames() override { return ports(JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput); }
  std::vector<std::string> outputNames() override { return ports(JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput); }
  int xruns() const override { return xruns_.load(); }

 private:
  // Upper bound for one engine call: maxFrames() reports it and process() never passes a longer
  // piece, so both must keep using the same value.
  static constexpr int kLongestPeriod = 8192;

  static void quiet(const char*) {}

  // The flags are seen from the port's side: a MIDI source is an output port, a playback port an
  // input. JACK returns null when nothing matches, and otherwise an array that must be released
  // with jack_free.
  std::vector<std::string> ports(const char* type, unsigned long flags) {
    std::vector<std::string> names;
    const char** found = jack_get_ports(client_, nullptr, type, flags);
    if (found == nullptr) return names;
    for (const char** port = found; *port != nullptr; ++port) {
      // Our own ports are no choice for us.
      if (std::strncmp(*port, jack_get_client_name(client_), std::strlen(jack_get_client_name(client_))) != 0)
        names.emplace_back(*port);
    }
    jack_free(found);
    return names;
  }

  void connectOutputs() {
    std::vector<std::string> targets = settings_.outputs;
    if (targets.empty()) targets = ports(JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | JackPortIsPhysical);
    if (targets.size() == 1) targets.push_back(targets[0]);  // mono: both sides to the one port
    // Left goes to the first target and right to the second; further targets are ignored, and with
    // no target at all nothing is connected.
    for (std::size_t c = 0; c < 2 && c < targets.size(); ++c)
      jack_connect(client_, jack_port_name(outputs_[c]), targets[c].c_str());
  }

  static int processThunk(jack_nframes_t frames, void* self) {
    static_cast<JackBackend*>(self)->process(frames);
    return 0;
  }
  static int xrunThunk(void* self) {
    static_cast<JackBackend*>(self)->xruns_.fetch_add(1);
    return 0;
  }
  static int bufferSizeThunk(jack_nframes_t, void*) { return 0; }
  // On a thread of the library's, once the server has shut down or died.
  static void shutdownThunk(jack_status_t, const char* reason, void* self) {
    char line[200];
    std::snprintf(line, sizeof line, "the JACK server went away (%s)",
                  reason != nullptr && reason[0] != '\0' ? reason : "no reason given");
    static_cast<JackBackend*>(self)->loss_.report(line);
  }

  void process(jack_nframes_t frames) {
    // Port buffers are valid for the current cycle only, so they are fetched anew in each
    // callback.
    float* out[2] = {static_cast<float*>(jack_port_get_buffer(outputs_[0], frames)),
                     static_cast<float*>(jack_port_get_buffer(outputs_[1], frames))};
    void* midi = jack_port_get_buffer(midiIn_, frames);
    // Comes before the events are added, and they are added before rendering, so that the engine
    // has this period's MIDI when it starts. Event times are frame offsets from the start of the
    // period.
    engine_->beginPeriod();
    const jack_nframes_t count = jack_midi_get_event_count(midi);
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t event{};
      if (jack_midi_event_get(&event, midi, i) == 0)
        engine_->addPortEvent(static_cast<int>(event.time), event.buffer, event.size);
    }
    // Longer periods than the engine's buffers are rendered in pieces (events after the first
    // piece wait for the next one: JACK periods that long do not occur in practice).
    for (jack_nframes_t done = 0; done < frames;) {
      // With 10000 frames the first piece is 8192 and the second 1808, written from offset 8192 of
      // both buffers. Periods up to 8192 take one pass.
      const int piece = static_cast<int>(std::min<jack_nframes_t>(frames - done, kLongestPeriod));
      float* pieceOut[2] = {out[0] + done, out[1] + done};
      engine_->process(pieceOut, piece);
      if (done == 0) engine_->beginPeriod();
      done += static_cast<jack_nframes_t>(piece);
    }
  }

  AudioSettings settings_;
  jack_client_t* client_ = nullptr;
  jack_port_t* outputs_[2] = {};
  jack_port_t* midiIn_ = nullptr;
  PlayEngine* engine_ = nullptr;
  bool active_ = false;
  // Atomic because JACK's thread counts up while another thread may read it through xruns().
  std::atomic<int> xruns_{0};
};

}  // namespace

std::unique_ptr<AudioBackend> makeJackBackend() { return std::make_unique<JackBackend>(); }

NameLimits jackNameLimits() {
  NameLimits limits;
  // jack_client_name_size() counts the terminating zero, and JACK2 refuses a name that fills it.
  limits.clientName = {static_cast<std::size_t>(std::max(jack_client_name_size() - 2, 1)), "JACK"};
  limits.device = {kLongestServerName, "JACK"};
  limits.port = {static_cast<std::size_t>(std::max(jack_port_name_size() - 1, 1)), "JACK"};
  return limits;
}

}  // namespace kv30::play
