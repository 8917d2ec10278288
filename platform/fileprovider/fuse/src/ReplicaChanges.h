#pragma once

#include "MountContext.h"

#include <optional>

namespace tessra::fileprovider::fuse {

// Set while a request makes or renames an item the kernel asked for: the
// kernel keeps that entry itself.
extern thread_local bool kernelMakesIt;

struct MakingInKernel {
    MakingInKernel() { kernelMakesIt = true; }
    ~MakingInKernel() { kernelMakesIt = false; }
    MakingInKernel(const MakingInKernel&) = delete;
    MakingInKernel& operator=(const MakingInKernel&) = delete;
};

// Set while a request changes the attributes of the inode it answers with
// them (setattr): the kernel takes them from the answer, and an invalidation
// arriving after it would only make the next stat ask again.
extern thread_local fuse_ino_t kernelTakesAttributesOf;

struct AnsweringAttributes {
    explicit AnsweringAttributes(fuse_ino_t inode) { kernelTakesAttributesOf = inode; }
    ~AnsweringAttributes() { kernelTakesAttributesOf = 0; }
    AnsweringAttributes(const AnsweringAttributes&) = delete;
    AnsweringAttributes& operator=(const AnsweringAttributes&) = delete;
};

// Told of every item the replica changes (the engine's item observer).
void forgetInKernel(Context& ctx, const std::optional<ReplicaItem>& before, const std::optional<ReplicaItem>& after);

} // namespace tessra::fileprovider::fuse
