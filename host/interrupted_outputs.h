// What the command-line tools do when a signal ends them (POSIX). A tool that renders files
// remembers the temporary each job writes; a signal then removes them, says so in one line and
// ends the process with 128 + the signal's number, so that an interrupted render leaves nothing
// behind, neither under its final name nor as a hidden temporary. A tool that must finish its
// file itself (a musician's live recording) installs a handler of its own for the same signals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/audio_file.h"

namespace kv30::host {

// Every signal whose default is to end the process and that can be handled, except those of a
// fault in the process itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS), after
// which nothing can be trusted: SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGALRM, ... and every
// real-time signal.
std::vector<int> endingSignals();

// What ended the tool, for its last line: "interrupted (Ctrl-C)", "hung up (SIGHUP)", ...
const char* signalDescription(int signalNumber);

// Installs `handler` for every ending signal (with SA_RESTART) and ignores SIGXFSZ, so that the
// file-size limit fails a write (EFBIG) like a full disk instead of ending the process.
void handleEndingSignals(void (*handler)(int));

// Installs the handler that removes the remembered temporaries, writes "TOOL: <what ended it>;
// nothing was written" (the files being rendered, when `manyOutputs`) to standard error (no
// message for SIGPIPE: a closed pipe is how a reader says "enough") and exits with 128 + the
// signal. `tool` must live as long as the process.
void removeOutputsOnEndingSignals(const char* tool, bool manyOutputs);

// The temporary of the job in `slot` (0..63), removed by a signal until forgotten. A path the
// system could not open (4096 bytes or longer) is never remembered.
void rememberTemporary(int slot, const std::string& path);
void forgetTemporary(int slot);

// Brackets the creation of a temporary: a signal that arrives meanwhile is acted on once the
// temporary is remembered (when this ends), so it is removed too.
class CreatingTemporary {
 public:
  CreatingTemporary();
  ~CreatingTemporary();
  CreatingTemporary(const CreatingTemporary&) = delete;
  CreatingTemporary& operator=(const CreatingTemporary&) = delete;
};

// Opens `file` as AudioFile::open does, with its temporary remembered in `slot` until
// forgetTemporary (a signal during the opening is acted on once it is remembered). Standard
// output, a FIFO or a device gets no temporary: opening one may wait, and a signal must end
// that wait at once.
std::string openRemembered(AudioFile& file, int slot, const std::string& path, int sampleRate, int channels,
                           AudioFormat format, std::int64_t maxFrames);

// Whether a progress line without its line end is on standard error (the message then starts
// on a line of its own).
void setProgressLineOpen(bool open);

}  // namespace kv30::host
