/*
 * Lets a request thread block on the engine's callback answers. The wait starts the work, shares
 * one mutex-guarded state with the answer and the kernel's interrupt, and ends on an answer, the
 * timeout or the unmount. The listing helpers build on it and skip it when the folder is already
 * known to be listed.
 */
#pragma once

#include "MountContext.h"

#include <tessra/fileprovider/Errors.h>
#include <tessra/fileprovider/Extension.h>
#include <tessra/foundation/Error.h>

#include <fuse3/fuse_lowlevel.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tessra::fileprovider::fuse {

// Waits for an engine answer; an interrupted request cancels the work.
template <class T> foundation::Result<T> await(fuse_req_t request, std::chrono::milliseconds timeout,
    const std::function<ProgressPtr(Handler<T>)>& start)
{
    struct State {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<foundation::Result<T>> result;
        ProgressPtr progress;
    };
    // Shared with the handler, so an answer that comes after the timeout still has somewhere to
    // land.
    auto state = std::make_shared<State>();
    ProgressPtr progress = start([state](foundation::Result<T> result) {
        std::lock_guard lock(state->mutex);
        state->result.emplace(std::move(result));
        state->answered.notify_all();
    });
    if (progress && request) {
        {
            // Stored before registering: libfuse calls the function at once for a request already
            // interrupted, and it takes this mutex too.
            std::lock_guard lock(state->mutex);
            state->progress = progress;
        }
        fuse_req_interrupt_func(request, [](fuse_req_t, void* data) {
            auto* waiting = static_cast<State*>(data);
            std::lock_guard lock(waiting->mutex);
            if (waiting->progress)
                waiting->progress->cancel();
        }, state.get());
    }
    // While it waits for the engine, the request leaves the engine's work its turn.
    const Context* ctx = request ? &context(request) : nullptr;
    const SyncEngine* engine = ctx ? ctx->engine.get() : nullptr;
    if (engine)
        engine->endServing();
    std::unique_lock lock(state->mutex);
    // The unmount ends every wait: it joins the threads that wait here, and
    // a stopped engine may never answer.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool done = false;
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        // Nothing notifies when `stopping` is set, so it is polled: a 250 ms timeout waits 100,
        // 100 and about 50 ms, then leaves on the next pass.
        done = state->answered.wait_for(lock, std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100)),
            [&] { return state->result.has_value(); });
        if (done || left <= std::chrono::steady_clock::duration::zero() || (ctx && ctx->stopping.load(std::memory_order_acquire)))
            break;
    }
    if (engine)
        engine->beginServing();
    state->progress.reset();
    // Released before unregistering, which takes a libfuse lock that a running interrupt holds
    // while it waits for this mutex.
    lock.unlock();
    if (request)
        fuse_req_interrupt_func(request, nullptr, nullptr);
    if (!done)
        return errors::fileProviderError(errors::FileProviderCode::ServerUnreachable);
    return *state->result;
}

foundation::Result<void> ensureListed(fuse_req_t request, Context& ctx, const ItemIdentifier& folder);
// True means the error reply is already sent: the caller must not answer again.
bool nameTooLong(fuse_req_t request, const char* name);
bool isTrashName(fuse_ino_t parent, const char* name);
std::optional<ReplicaItem> itemOf(Context& ctx, fuse_ino_t inode);
foundation::Result<void> ensureListed(fuse_req_t request, Context& ctx, fuse_ino_t inode, const ItemIdentifier& folder);

} // namespace tessra::fileprovider::fuse
