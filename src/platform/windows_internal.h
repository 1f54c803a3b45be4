// What the Windows back end's files share: texts between the program's
// UTF-8 and the system's UTF-16 and the system's form of a path
// (windows_paths.cpp), and the searches' listed entries
// (windows_listing.cpp). Not part of the system interface (platform.h).
#ifndef FOLVANE_WINDOWS_INTERNAL_H
#define FOLVANE_WINDOWS_INTERNAL_H

#include <stddef.h>

#include "platform/fs.h"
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

// Opens for reading the file `listed` that a search delivered last: in the
// directory the search holds, by the name it was listed with, checked to be
// the file listed (fs::open_file). Returns 1 and the file in `*out`, 0 when
// it cannot be opened or is not that file, or -1 when `listed` is not the
// record of a search at hand; then nothing was tried.
int open_listed_file(const find_record *listed, fs::file_handle *out);

// What a search's record says of its entry, as the file system operations
// take it: attributes, date, time, size and identity (device: the volume).
fs::entry entry_of(const find_record &r);

}  // namespace windows

#endif
