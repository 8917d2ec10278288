#pragma once

#include "MountContext.h"

#include <tessra/foundation/Error.h>

namespace tessra::fileprovider::fuse {

// The errno a request answers for an error of the engine or the extension.
int standardErrno(const foundation::Error& error);
int errnoFor(Context& ctx, const foundation::Error& error);

} // namespace tessra::fileprovider::fuse
