// Opening a file that another machine listed (folvane-mpi's worker ranks):
// where a shared file system is mounted on every node, each node may give
// it another device number.
#ifndef FOLVANE_ELSEWHERE_H
#define FOLVANE_ELSEWHERE_H

#include "platform/fs.h"

namespace fs {

// Opens the file at `path` for reading, checked to be the one `listed`
// (as another node's listing described it). Where this node gives the
// path the listed device, the check is open_file_path's (device and
// inode). Where it gives another device (the same shared file system
// mounted on another node), inode numbers are not compared: the file must
// be a regular file of the listed size and modification time. Returns as
// open_file_path.
outcome open_file_elsewhere(const char *path, const entry &listed, file_handle *out);

}  // namespace fs

#endif
