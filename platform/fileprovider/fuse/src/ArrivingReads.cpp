/*
 * Shares one running fetch per identifier among its readers. A join either adds a reader to the
 * running entry or registers a new one and starts it; the completion then ends the fetch, and the
 * last leave cancels one still arriving. One mutex guards the map, the reader counts, the progress
 * and the failure.
 */
#include "ArrivingReads.h"

namespace tessra::fileprovider::fuse {

std::shared_ptr<ArrivingReads::Fetch> ArrivingReads::join(const QString& identifier, const Start& start, bool* joined)
{
    auto fetch = std::make_shared<Fetch>();
    {
        std::lock_guard lock(mutex_);
        const auto found = running_.find(identifier);
        const bool running = found != running_.end() && found->second->contents->seen().state == ArrivingContents::State::Arriving;
        if (joined)
            *joined = running;
        if (running) {
            ++found->second->readers;
            return found->second;
        }
        // Registered before the start, so that a second reader arriving meanwhile joins this
        // fetch. The start runs unlocked because its completion may come at once and takes the
        // same mutex.
        fetch->readers = 1;
        running_[identifier] = fetch;
    }
    // A completion that outlives this object still settles the contents, so waiting readers wake.
    std::weak_ptr<ArrivingReads> weak = weak_from_this();
    ProgressPtr progress = start(fetch->contents, [weak, identifier, fetch](foundation::Result<QString> result) {
        if (const auto self = weak.lock())
            self->ended(identifier, fetch, result);
        else if (result.ok())
            fetch->contents->complete(result.value());
        else
            fetch->contents->fail();
    });
    bool stop = false;
    {
        std::lock_guard lock(mutex_);
        fetch->progress = progress;
        stop = fetch->readers == 0;
    }
    if (stop && progress)
        progress->cancel();
    return fetch;
}

void ArrivingReads::leave(const QString& identifier, const std::shared_ptr<Fetch>& fetch)
{
    ProgressPtr stop;
    {
        std::lock_guard lock(mutex_);
        if (--fetch->readers > 0 || fetch->contents->seen().state != ArrivingContents::State::Arriving)
            return;
        stop = fetch->progress;
        // A newer fetch may hold this identifier by now; only the entry's own fetch may be erased.
        if (const auto found = running_.find(identifier); found != running_.end() && found->second == fetch)
            running_.erase(found);
    }
    if (stop)
        stop->cancel();
}

std::optional<foundation::Error> ArrivingReads::failure(const Fetch& fetch) const
{
    std::lock_guard lock(mutex_);
    return fetch.failure;
}

void ArrivingReads::ended(const QString& identifier, const std::shared_ptr<Fetch>& fetch, const foundation::Result<QString>& result)
{
    {
        // The error is stored before the contents fail, so a reader that sees the failed state
        // finds it.
        std::lock_guard lock(mutex_);
        if (!result.ok())
            fetch->failure = result.error();
        if (const auto found = running_.find(identifier); found != running_.end() && found->second == fetch)
            running_.erase(found);
    }
    if (result.ok())
        fetch->contents->complete(result.value());
    else
        fetch->contents->fail();
}

} // namespace tessra::fileprovider::fuse
