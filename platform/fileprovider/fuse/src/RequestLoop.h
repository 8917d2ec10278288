#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct fuse_session;
struct fuse_buf;

namespace tessra::fileprovider {

// Serves a FUSE session's requests on a few threads. The thread that read a
// request answers it and then reads the next one itself: a program's requests
// one after another meet a thread whose caches are warm, where the kernel
// would wake its idle readers in turn. Meanwhile one standby thread looks
// every `handOverAfter`; a request still being answered then (a listing or a
// download waiting on the service) leaves the reading to the standby, so no
// request waits behind a slow one for longer than about twice that.
class RequestLoop {
public:
    // Starts serving; none when the device cannot be read without blocking
    // or the loop's own signal cannot be made.
    static std::unique_ptr<RequestLoop> start(
        fuse_session* session, int maxThreads, std::chrono::microseconds handOverAfter);
    ~RequestLoop();
    RequestLoop(const RequestLoop&) = delete;
    RequestLoop& operator=(const RequestLoop&) = delete;

    // Ends the reading and waits for every thread; a request being answered
    // is answered first. Safe to call twice.
    void stop();

private:
    using Lock = std::unique_lock<std::mutex>;

    RequestLoop(fuse_session* session, int maxThreads, std::chrono::microseconds handOverAfter, int stopSignal);

    // `summoned`: started as the standby that was called for.
    void serve(bool summoned);
    // True when this thread is to read next, false when the loop stops.
    bool becomeReader(Lock& lock, bool summoned);
    bool standBy(Lock& lock);
    void provideStandbyLocked();
    int receive(fuse_buf& buffer) const;
    void stopLocked();

    fuse_session* const session_;
    const std::size_t maxThreads_;
    const std::chrono::microseconds handOverAfter_;
    const int stopSignal_; // an eventfd, read by the one thread waiting on the session

    std::mutex mutex_;
    std::condition_variable standbyWake_;
    std::condition_variable idleWake_;
    bool reading_ = false;
    bool standby_ = false;
    bool standbyCalled_ = false; // an idle thread or a new one is on its way
    bool standbyAsleep_ = false;
    bool stopping_ = false;
    std::uint64_t received_ = 0;
    int idle_ = 0;
    int idleCalls_ = 0; // idle threads called and not woken yet
    std::vector<std::thread> threads_;
};

} // namespace tessra::fileprovider
