#include "RequestLoop.h"

#include <fuse3/fuse_lowlevel.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tessra::fileprovider {

namespace {

// After this many looks without a request read (20 ms at 0.5 ms a look),
// the standby sleeps until a request is served.
constexpr int quietLooks = 40;

} // namespace

std::unique_ptr<RequestLoop> RequestLoop::start(
    fuse_session* session, int maxThreads, std::chrono::microseconds handOverAfter)
{
    // Read without blocking: a request polled as ready is withdrawn when its
    // caller is killed before it is read, and a blocking read would then
    // wait on past stop().
    const int device = fuse_session_fd(session);
    const int flags = ::fcntl(device, F_GETFL);
    if (flags < 0 || ::fcntl(device, F_SETFL, flags | O_NONBLOCK) < 0)
        return nullptr;
    const int stopSignal = ::eventfd(0, EFD_CLOEXEC);
    if (stopSignal < 0)
        return nullptr;
    std::unique_ptr<RequestLoop> loop(new RequestLoop(session, maxThreads, handOverAfter, stopSignal));
    std::lock_guard lock(loop->mutex_);
    try {
        loop->threads_.emplace_back([loop = loop.get()] { loop->serve(false); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return loop;
}

RequestLoop::RequestLoop(
    fuse_session* session, int maxThreads, std::chrono::microseconds handOverAfter, int stopSignal)
    : session_(session)
    , maxThreads_(std::size_t(std::max(maxThreads, 2)))
    , handOverAfter_(handOverAfter)
    , stopSignal_(stopSignal)
{
}

RequestLoop::~RequestLoop()
{
    stop();
    ::close(stopSignal_);
}

void RequestLoop::stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopLocked();
        threads.swap(threads_);
    }
    for (std::thread& thread : threads)
        thread.join();
}

void RequestLoop::stopLocked()
{
    if (!stopping_) {
        stopping_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stopSignal_, &one, sizeof one);
    }
    standbyWake_.notify_all();
    idleWake_.notify_all();
}

void RequestLoop::serve(bool summoned)
{
    fuse_buf buffer = {};
    Lock lock(mutex_);
    while (becomeReader(lock, std::exchange(summoned, false))) {
        lock.unlock();
        const int got = receive(buffer);
        lock.lock();
        reading_ = false;
        if (got == -EINTR || got == -EAGAIN)
            continue;
        // 0: unmounted, or the session ended.
        if (got <= 0 || stopping_) {
            stopLocked();
            break;
        }
        ++received_;
        if (standbyAsleep_)
            standbyWake_.notify_one();
        else if (!standby_)
            provideStandbyLocked();
        lock.unlock();
        fuse_session_process_buf(session_, &buffer);
        lock.lock();
    }
    lock.unlock();
    std::free(buffer.mem);
}

bool RequestLoop::becomeReader(Lock& lock, bool summoned)
{
    for (;;) {
        // A thread called for as the standby: whatever it becomes, the call is answered.
        if (summoned)
            standbyCalled_ = false;
        if (stopping_)
            return false;
        if (!reading_) {
            reading_ = true;
            return true;
        }
        if (!standby_)
            return standBy(lock);
        ++idle_;
        idleWake_.wait(lock, [this] { return stopping_ || idleCalls_ > 0; });
        --idle_;
        summoned = idleCalls_ > 0;
        if (summoned)
            --idleCalls_;
    }
}

bool RequestLoop::standBy(Lock& lock)
{
    standby_ = true;
    std::uint64_t seen = received_;
    int quiet = 0;
    while (!stopping_) {
        if (quiet >= quietLooks) {
            // Nothing read for a while: asleep until a request is served.
            standbyAsleep_ = true;
            standbyWake_.wait(lock);
            standbyAsleep_ = false;
            seen = received_;
            quiet = 0;
            continue;
        }
        const auto look = std::chrono::steady_clock::now() + handOverAfter_;
        while (!stopping_ && standbyWake_.wait_until(lock, look) == std::cv_status::no_timeout) { }
        if (stopping_)
            break;
        // Nobody reads, and nothing was read since the last look: the
        // reader has been answering one request all that time.
        if (!reading_ && received_ == seen) {
            standby_ = false;
            reading_ = true;
            provideStandbyLocked();
            return true;
        }
        quiet = received_ == seen ? quiet + 1 : 0;
        seen = received_;
    }
    standby_ = false;
    return false;
}

void RequestLoop::provideStandbyLocked()
{
    if (standbyCalled_ || stopping_)
        return;
    if (idle_ > idleCalls_) {
        ++idleCalls_;
        idleWake_.notify_one();
        standbyCalled_ = true;
    } else if (threads_.size() < maxThreads_) {
        // Out of threads: no standby until a request is answered.
        try {
            threads_.emplace_back([this] { serve(true); });
            standbyCalled_ = true;
        } catch (const std::system_error&) {
        }
    }
}

int RequestLoop::receive(fuse_buf& buffer) const
{
    pollfd waits[2] = { { fuse_session_fd(session_), POLLIN, 0 }, { stopSignal_, POLLIN, 0 } };
    while (::poll(waits, 2, -1) < 0) {
        if (errno != EINTR)
            return -errno;
    }
    if (waits[1].revents != 0)
        return 0;
    return fuse_session_receive_buf(session_, &buffer);
}

} // namespace tessra::fileprovider
