// What the Windows back end's files share: texts between the program's
// UTF-8 and the system's UTF-16, and the system's form of a path
// (windows_paths.cpp); the progress line (windows_progress.cpp). Not part of the system interface (platform.h).
#ifndef FOLVANE_WINDOWS_INTERNAL_H
#define FOLVANE_WINDOWS_INTERNAL_H

#include <stddef.h>

#include "platform/platform.h"

namespace windows {

// A path in the system's form: "\\?\" and every character of a text of
// TEXT_BUFFER bytes (a UTF-8 byte is at most one UTF-16 unit).
enum { SYSTEM_PATH = TEXT_BUFFER + 16 };

// Writes the system's form of the full path `text` (UTF-8, "X:\..." or
// "\\server\share\...", '/' taken as '\'): "\\?\X:\..." or
// "\\?\UNC\server\share\...", with "." and ".." taken out by their names,
// so that no length limit and no rewriting of names by the system applies
// (names ending with a dot or a space are kept). A relative text is made
// full against the current directory first. A separator at the end is
// kept. Returns false when the result would not fit in SYSTEM_PATH units.
bool system_path(const char *text, wchar_t *out);

// UTF-16 `text` as UTF-8 into `out` (`size` bytes). Returns false when it
// does not fit.
bool to_utf8(const wchar_t *text, char *out, size_t size);

// Tells whether `c` separates names in a path: '\\' or '/'.
bool is_slash(wchar_t c);

// The progress line on a console (windows_progress.cpp): started before
// the program runs, rubbed out before a message on standard error (and
// kept off the screen a moment, until the message is out), ended with the
// run.
void progress_start();
void progress_clear();
void progress_end();

}  // namespace windows

#endif
