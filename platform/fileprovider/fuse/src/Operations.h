#pragma once

#include <fuse3/fuse_lowlevel.h>

namespace tessra::fileprovider::fuse {

// The handlers of every request the mount answers.
fuse_lowlevel_ops operations();

} // namespace tessra::fileprovider::fuse
