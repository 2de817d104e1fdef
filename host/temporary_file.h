// The temporary files of the command-line tools (POSIX): the hidden file beside an output that
// is renamed over it when complete, and unnamed scratch files in $TMPDIR. Each is made with
// exclusive creation (never an existing name, never through a link). The plug-in's options
// file keeps its own writer (options/): it lives in a host's process on every platform.
#pragma once

#include <string>

namespace kv30::host {

// How old an unlocked temporary must be before another run counts it as abandoned.
inline constexpr int kStaleTemporarySeconds = 60;

// An unnamed file in $TMPDIR (/tmp when unset), open for reading and writing, removed from the
// folder at once so that nothing of it can stay behind. -1 and `error` set when it cannot be
// made; `what` names it in that message.
int makeScratchFile(const char* what, std::string& error);

// A hidden temporary in the folder of `target` ("dir/name.wav" -> "dir/.name.wav.XXXXXX.part",
// on the same file system, so the final rename is atomic), locked with flock for as long as
// the descriptor is open: a live writer's file is never taken for an abandoned one. -1 and
// `error` set when the folder cannot be written.
int makeTemporaryBeside(const std::string& target, std::string& path, std::string& error);

// Removes from the folder of `target` the temporaries of makeTemporaryBeside's pattern that a
// killed writer left: regular files (never links), at least kStaleTemporarySeconds old, that
// no writer holds locked. Answers how many went.
int removeStaleTemporaries(const std::string& target);

}  // namespace kv30::host
