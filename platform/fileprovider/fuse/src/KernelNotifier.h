#pragma once

#include <fuse3/fuse_lowlevel.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>

namespace tessra::fileprovider {

// Tells the kernel which of its cached entries and attributes the replica
// has changed, from a thread of its own: a notice must never wait inside a
// request (the kernel may hold the folder's lock for it) nor under the
// engine's lock. Only dropping attributes never waits.
class KernelNotifier {
public:
    struct Notice {
        fuse_ino_t inode = 0;
        std::string name; // empty: the inode's attributes (and cached pages)
        bool contents = false;
    };
    void start(fuse_session* session)
    {
        session_ = session;
        thread_ = std::thread([this] { run(); });
    }
    void post(Notice notice)
    {
        bool first = false;
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || !waiting_.insert({ notice.inode, notice.name, notice.contents }).second)
                return;
            first = pending_.empty();
            pending_.push_back(std::move(notice));
        }
        // Only the first of a burst wakes the thread (it waits for an empty
        // queue to fill); the engine calls this with its lock held.
        if (first)
            wake_.notify_one();
    }
    // Drops the inode's cached attributes at once, for a request thread
    // (the kernel holds no lock this waits for: no pages, no folder).
    // A stat right after the request's answer then asks once, where a
    // notice sent after that stat made the next one ask again.
    void dropAttributesNow(fuse_ino_t inode)
    {
        if (session_)
            fuse_lowlevel_notify_inval_inode(session_, inode, -1, 0);
    }
    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            pending_.clear();
            waiting_.clear();
        }
        wake_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            // A burst (a folder being listed) becomes one notice per inode.
            wake_.wait_for(lock, std::chrono::milliseconds(1), [this] { return stopping_; });
            if (stopping_)
                return;
            std::deque<Notice> notices;
            notices.swap(pending_);
            waiting_.clear();
            lock.unlock();
            // The kernel may not know the inode or name any more: nothing to drop then.
            for (const Notice& notice : notices) {
                if (notice.name.empty())
                    fuse_lowlevel_notify_inval_inode(session_, notice.inode, notice.contents ? 0 : -1, 0);
                else
                    fuse_lowlevel_notify_inval_entry(session_, notice.inode, notice.name.data(), notice.name.size());
            }
            lock.lock();
        }
    }
    fuse_session* session_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Notice> pending_;
    std::set<std::tuple<fuse_ino_t, std::string, bool>> waiting_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace tessra::fileprovider
