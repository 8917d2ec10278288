#pragma once

#include "tessra/unarchiver/TarReader.h"

namespace tessra::unarchiver {

// The operation set both unarchiver programs hand to the reader: heap memory,
// file descriptors (reads and writes unbuffered; the reader buffers), mkdir
// with 0755 and setting access and modification times. No path is followed
// through a symbolic link, in any component, so callers pass a destination
// without symbolic links (a canonical path). While an archive is open on a
// thread, the folders of the last output path stay open for the next member's
// operations on that thread. An output file whose write stored fewer bytes
// than asked is removed when it is closed.
OperationSet standardOperationSet();

} // namespace tessra::unarchiver
