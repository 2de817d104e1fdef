#include "host/interrupted_outputs.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>

namespace kv30::host {

namespace {

constexpr int kMaxSlots = 64;
constexpr std::size_t kMaxPath = 4096;  // PATH_MAX: no longer path can be opened

// The temporaries of running jobs, for the signal handler: a slot's path is written before
// its flag is raised and the flag lowered before the path changes.
char interruptedOutputs[kMaxSlots][kMaxPath] = {};
volatile sig_atomic_t outputInUse[kMaxSlots] = {};

// Jobs between creating a temporary and remembering it: a signal then waits for them.
std::atomic<int> creatingTemporaries{0};
volatile sig_atomic_t pendingSignal = 0;
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

volatile sig_atomic_t progressLineOpen = 0;
volatile sig_atomic_t severalOutputs = 0;
const char* volatile toolName = "kv30";

// Writes `text` to standard error from a signal handler (write(2) only).
void writeFromHandler(const char* text) {
  for (std::size_t length = std::strlen(text); length > 0;) {
    const ssize_t wrote = ::write(STDERR_FILENO, text, length);
    if (wrote <= 0) return;
    text += wrote;
    length -= static_cast<std::size_t>(wrote);
  }
}

void removeOutputsAndExit(int signalNumber) {
  if (creatingTemporaries.load() > 0) {
    pendingSignal = signalNumber;  // acted on by the job as soon as its temporary is remembered
    return;
  }
  for (int slot = 0; slot < kMaxSlots; ++slot)
    if (outputInUse[slot] != 0) unlink(interruptedOutputs[slot]);
  if (signalNumber != SIGPIPE) {
    if (progressLineOpen != 0) writeFromHandler("\n");
    writeFromHandler(toolName);
    writeFromHandler(": ");
    writeFromHandler(signalDescription(signalNumber));
    writeFromHandler(severalOutputs != 0 ? "; the files being rendered were not written (finished ones stay)\n"
                                         : "; nothing was written\n");
  }
  _exit(128 + signalNumber);
}

}  // namespace

std::vector<int> endingSignals() {
  std::vector<int> signals = {SIGINT,  SIGTERM,   SIGHUP,  SIGPIPE, SIGQUIT, SIGALRM, SIGUSR1,
                              SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) signals.push_back(signalNumber);
  return signals;
}

const char* signalDescription(int signalNumber) {
  switch (signalNumber) {
    case SIGINT: return "interrupted (Ctrl-C)";
    case SIGTERM: return "terminated (SIGTERM)";
    case SIGHUP: return "hung up (SIGHUP)";
    case SIGPIPE: return "the reader of the output went away (SIGPIPE)";
    case SIGQUIT: return "quit (SIGQUIT)";
    case SIGALRM: return "stopped by SIGALRM";
    case SIGXCPU: return "out of CPU time (SIGXCPU)";
    default: return "stopped by a signal";
  }
}

void handleEndingSignals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;  // other threads' file calls go on while one finishes its work
  sigemptyset(&action.sa_mask);
  for (int signalNumber : endingSignals()) sigaction(signalNumber, &action, nullptr);
  signal(SIGXFSZ, SIG_IGN);
}

void removeOutputsOnEndingSignals(const char* tool, bool manyOutputs) {
  toolName = tool;
  severalOutputs = manyOutputs ? 1 : 0;
  handleEndingSignals(removeOutputsAndExit);
}

void rememberTemporary(int slot, const std::string& path) {
  if (slot < 0 || slot >= kMaxSlots || path.empty() || path.size() >= kMaxPath) return;
  std::memcpy(interruptedOutputs[slot], path.c_str(), path.size() + 1);
  outputInUse[slot] = 1;
}

void forgetTemporary(int slot) {
  if (slot >= 0 && slot < kMaxSlots) outputInUse[slot] = 0;
}

CreatingTemporary::CreatingTemporary() { creatingTemporaries.fetch_add(1); }

CreatingTemporary::~CreatingTemporary() {
  if (creatingTemporaries.fetch_sub(1) == 1 && pendingSignal != 0) removeOutputsAndExit(pendingSignal);
}

std::string openRemembered(AudioFile& file, int slot, const std::string& path, int sampleRate, int channels,
                           AudioFormat format, std::int64_t maxFrames) {
  struct stat target {};
  const bool stream = path == "-" || (stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode));
  std::optional<CreatingTemporary> creating;
  if (!stream) creating.emplace();
  if (std::string failed = file.open(path, sampleRate, channels, format, maxFrames); !failed.empty()) return failed;
  rememberTemporary(slot, file.temporaryPath());
  return {};
}

void setProgressLineOpen(bool open) { progressLineOpen = open ? 1 : 0; }

}  // namespace kv30::host
