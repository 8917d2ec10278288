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

// While a request thread serves a request: how many more attribute notices
// it sends at once itself (the items it changes; a burst, such as a listing
// stored there, goes through the notifier, one notice per item).
extern thread_local int attributeNoticesAtOnce;

struct ServingRequest {
    ServingRequest() { attributeNoticesAtOnce = 4; }
    ~ServingRequest() { attributeNoticesAtOnce = 0; }
    ServingRequest(const ServingRequest&) = delete;
    ServingRequest& operator=(const ServingRequest&) = delete;
};

struct AnsweringAttributes {
    explicit AnsweringAttributes(fuse_ino_t inode) { kernelTakesAttributesOf = inode; }
    ~AnsweringAttributes() { kernelTakesAttributesOf = 0; }
    AnsweringAttributes(const AnsweringAttributes&) = delete;
    AnsweringAttributes& operator=(const AnsweringAttributes&) = delete;
};

// Told of every item the replica changes (the engine's item observer).
void forgetInKernel(Context& ctx, const std::optional<ReplicaItem>& before, const std::optional<ReplicaItem>& after);

} // namespace tessra::fileprovider::fuse
