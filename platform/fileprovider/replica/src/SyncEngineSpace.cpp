// The service's space, as the extension reports it.
#include "tessra/fileprovider_replica/SyncEngine.h"

#include "EngineSupport.h"

#include "tessra/fileprovider_replica/LocalNames.h"

#include <tessra/fileprovider/Errors.h>
#include <tessra/fileprovider/Item.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <numeric>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::fileprovider {

using namespace enginesupport;

// ---- The service's space

void SyncEngine::refreshSpace()
{
    // Reporting space is optional for an extension; without that interface there is nothing to
    // ask.
    auto* reporting = dynamic_cast<StorageReporting*>(options_.extension.get());
    if (!reporting)
        return;
    {
        std::lock_guard lock(spaceMutex_);
        if (spaceAsked_)
            return;
        // Set before the call, with the lock released again, so an answer given from within
        // fetchStorageSpace can take spaceMutex_ and clear the flag.
        spaceAsked_ = true;
    }
    // A weak pointer, so a slow answer does not keep a closed engine alive.
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    reporting->fetchStorageSpace([weak](foundation::Result<StorageSpace> space) {
        const auto self = weak.lock();
        if (!self)
            return;
        {
            std::lock_guard lock(self->spaceMutex_);
            self->spaceAsked_ = false;
            // A failure is stamped too: it wakes those who wait and is not asked again until
            // spaceRefresh has passed. The last known space stays as it was.
            self->spaceAt_ = self->clock().monotonicNow();
            if (space.ok()) {
                self->space_ = space.value();
                self->spaceLimit_ = space.value().limit;
                self->spaceUsed_ = space.value().used;
            } else {
                TESSRA_LOG_INFO(self->logger_, "space", QStringLiteral("the service's space is not known: %1").arg(space.error().description()));
            }
        }
        self->spaceAnswered_.notify_all();
    });
}

// Gives the last known space and waits, at most for the given time, just while no answer has ever
// come. With a refresh of 60 s and an answer at 100 s, a call at 160 s asks again but does not
// wait for the new answer. Nothing is returned while no request has succeeded.
std::optional<StorageSpace> SyncEngine::storageSpace(std::chrono::milliseconds wait)
{
    if (!dynamic_cast<StorageReporting*>(options_.extension.get()))
        return std::nullopt;
    bool stale = false;
    {
        std::lock_guard lock(spaceMutex_);
        const auto refresh = std::chrono::duration_cast<foundation::Clock::Duration>(options_.spaceRefresh);
        stale = !spaceAt_ || clock().monotonicNow() - *spaceAt_ >= refresh;
    }
    if (stale)
        refreshSpace();
    std::unique_lock lock(spaceMutex_);
    if (!spaceAt_)
        spaceAnswered_.wait_for(lock, wait, [this] { return spaceAt_.has_value(); });
    return space_;
}

// Judges by the last reported numbers without asking the service. With a limit of 100 and 90 used,
// 10 bytes fit and 11 do not. A limit of zero or less sets no bound.
bool SyncEngine::serviceHasRoomFor(std::int64_t bytes) const
{
    const std::int64_t limit = spaceLimit_;
    return limit <= 0 || bytes <= 0 || spaceUsed_ + bytes <= limit;
}

} // namespace tessra::fileprovider
