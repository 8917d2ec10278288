/*
 * Keeps the extension's last answer about space and asks again once it has aged. current() starts
 * refresh(), whose callback stores the answer under the mutex and wakes waiting callers.
 * hasRoomFor() takes no lock, reading two atomics the callback sets.
 */
#include "ServiceSpace.h"

namespace tessra::fileprovider {

ServiceSpace::ServiceSpace(StorageReporting* reporting, foundation::Clock& clock, std::chrono::milliseconds refresh)
    : reporting_(reporting)
    , clock_(clock)
    , refreshAfter_(refresh)
    , logger_(QStringLiteral("com.harrowfield.tessra.fileprovider"), QStringLiteral("SyncEngine"))
{
}

void ServiceSpace::refresh()
{
    if (!reporting_)
        return;
    {
        std::lock_guard lock(mutex_);
        if (asked_)
            return;
        asked_ = true;
    }
    std::weak_ptr<ServiceSpace> weak = weak_from_this();
    reporting_->fetchStorageSpace([weak](foundation::Result<StorageSpace> space) {
        const auto self = weak.lock();
        if (!self)
            return;
        {
            std::lock_guard lock(self->mutex_);
            self->asked_ = false;
            // Set on failure too, so waiters wake and current() does not ask again until
            // refreshAfter_ has passed; the earlier space_ stays.
            self->at_ = self->clock_.monotonicNow();
            if (space.ok()) {
                self->space_ = space.value();
                self->limit_ = space.value().limit;
                self->used_ = space.value().used;
            } else {
                TESSRA_LOG_INFO(self->logger_, "space", QStringLiteral("the service's space is not known: %1").arg(space.error().description()));
            }
        }
        self->answered_.notify_all();
    });
}

void ServiceSpace::forget()
{
    std::lock_guard lock(mutex_);
    at_.reset();
}

std::optional<StorageSpace> ServiceSpace::current(std::chrono::milliseconds wait)
{
    if (!reporting_)
        return std::nullopt;
    bool stale = false;
    {
        std::lock_guard lock(mutex_);
        const auto after = std::chrono::duration_cast<foundation::Clock::Duration>(refreshAfter_);
        stale = !at_ || clock_.monotonicNow() - *at_ >= after;
    }
    // Called unlocked, since refresh() takes the same mutex.
    if (stale)
        refresh();
    std::unique_lock lock(mutex_);
    // An aged answer is returned without waiting here; only a missing time, at first or after
    // forget(), makes the caller wait.
    if (!at_)
        answered_.wait_for(lock, wait, [this] { return at_.has_value(); });
    return space_;
}

bool ServiceSpace::hasRoomFor(std::int64_t bytes) const
{
    const std::int64_t limit = limit_;
    // A limit of zero or less bars nothing. With limit 100 and used 90, 10 bytes fit and 11 do
    // not.
    return limit <= 0 || bytes <= 0 || used_ + bytes <= limit;
}

} // namespace tessra::fileprovider
