/*
 * Lets threads block until enough bytes of a growing file have arrived. Reports raise the byte
 * count under one mutex; the first completion or failure is final, and later calls change nothing.
 * A wait returns what is known by then, even on timeout.
 */
#include "tessra/fileprovider/ArrivingContents.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace tessra::fileprovider {

ArrivingContents::~ArrivingContents()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void ArrivingContents::arrived(const QString& file, std::int64_t bytes)
{
    std::lock_guard lock(mutex_);
    if (state_ != State::Arriving)
        return;
    if (fd_ < 0) {
        fd_ = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        // The count stays unchanged, so the next report tries the open again.
        if (fd_ < 0)
            return;
        file_ = file;
    } else if (file != file_) {
        return;
    }
    if (bytes <= bytes_)
        return;
    bytes_ = bytes;
    // With waits for 100 and 500 bytes, a count of 50 wakes nobody; 200 wakes both, and the second
    // sleeps on.
    if (!wanted_.empty() && *wanted_.begin() <= bytes_)
        changed_.notify_all();
}

void ArrivingContents::complete(const QString& path)
{
    std::lock_guard lock(mutex_);
    if (state_ != State::Arriving)
        return;
    state_ = State::Complete;
    path_ = path;
    changed_.notify_all();
}

void ArrivingContents::fail()
{
    std::lock_guard lock(mutex_);
    if (state_ != State::Arriving)
        return;
    state_ = State::Failed;
    changed_.notify_all();
}

ArrivingContents::Seen ArrivingContents::waitFor(std::int64_t end, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    if (state_ == State::Arriving && bytes_ < end) {
        const auto wanted = wanted_.insert(end);
        changed_.wait_for(lock, timeout, [&] { return state_ != State::Arriving || bytes_ >= end; });
        // Erasing by iterator keeps another thread's wait for the same end registered.
        wanted_.erase(wanted);
    }
    return seenLocked();
}

ArrivingContents::Seen ArrivingContents::seen() const
{
    std::lock_guard lock(mutex_);
    return seenLocked();
}

} // namespace tessra::fileprovider
