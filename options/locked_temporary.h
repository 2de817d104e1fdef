// Temporary files that their writer keeps locked (POSIX), so that an abandoned one can be told
// from a live one: the options file's writer and the tools' audio writer (host/) both make and
// clean up their temporaries here. Plain file access; no other folder of ours.
#pragma once

#if !defined(_WIN32)

#include <functional>
#include <string>
#include <string_view>

namespace kv30 {

// Creates a file from `pattern`, whose last `suffixLength` characters follow "XXXXXX", with
// exclusive creation (never an existing name, never through a symbolic link) and close-on-exec,
// readable and writable by its owner only, and takes an exclusive flock on it, held for as long
// as the descriptor is open. `pattern` becomes the file's name. -1 (errno set) on failure.
int createLockedTemporary(std::string& pattern, int suffixLength);

// Removes from `folder` the entries whose name `isTemporary` accepts and that a killed writer
// left: regular files (never links or anything else), at least `minimumAgeSeconds` old (the age
// covers the instant between creation and lock), that nobody holds locked; only the very file
// that was found unlocked under that name is removed. Answers how many went.
int removeAbandonedTemporaries(const std::string& folder, const std::function<bool(std::string_view)>& isTemporary,
                               int minimumAgeSeconds);

}  // namespace kv30

#endif
