// POSIX side of the seam: a file the native front end opened itself, as a handle the portable
// logic writes through (the archive written into a file without a name, see BuildOptions).
#ifndef OSFS_DESCRIPTOR_H
#define OSFS_DESCRIPTOR_H

#include "osfs.h"

namespace osfs {

// The handle of an open descriptor; the caller keeps it and closes it itself, never through Close.
Handle HandleOfDescriptor(int fd);

} // namespace osfs

#endif
