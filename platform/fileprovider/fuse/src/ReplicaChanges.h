#pragma once

#include "MountContext.h"

#include <optional>

namespace tessra::fileprovider::fuse {

// Set while a request makes an item the kernel asked for.
extern thread_local bool kernelMakesIt;

// Told of every item the replica changes (the engine's item observer).
void forgetInKernel(Context& ctx, const std::optional<ReplicaItem>& before, const std::optional<ReplicaItem>& after);

} // namespace tessra::fileprovider::fuse
