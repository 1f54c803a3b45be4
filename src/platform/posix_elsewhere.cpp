// Opening a file another node listed, on POSIX (elsewhere.h).
#include "platform/elsewhere.h"

#include <sys/stat.h>

namespace fs {

outcome open_file_elsewhere(const char *path, const entry &listed, file_handle *out)
{
    struct stat st;
    if (stat(path, &st) == 0 && (uint64_t)st.st_dev == listed.id.volume)
        return open_file_path(path, &listed, out, nullptr);
    file_size_t size = 0;
    outcome o = open_file_path(path, nullptr, out, &size);   // a regular file
    if (o != outcome::ok)
        return o;
    // What is open now, not what the path named a moment before.
    if (fstat((int)out->value, &st) != 0 || size != listed.size ||
        (uint64_t)st.st_mtime != listed.written) {
        close_file(*out);
        out->value = NO_HANDLE;
        return outcome::not_listed;
    }
    return outcome::ok;
}

}  // namespace fs
