#pragma once

#include <tessra/fileprovider/Extension.h>
#include <tessra/foundation/Clock.h>
#include <tessra/logging/Logger.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace tessra::fileprovider {

// The service's space as the extension last reported it. Its own lock, not
// the engine's: statfs asks from the mount's threads, and an answer comes on
// the extension's.
class ServiceSpace : public std::enable_shared_from_this<ServiceSpace> {
public:
    // `reporting` null: the extension reports no space.
    ServiceSpace(StorageReporting* reporting, foundation::Clock& clock, std::chrono::milliseconds refresh);

    // Asked for again once older than the refresh time; the first request
    // waits up to `wait`. None: not reported (or not in time).
    std::optional<StorageSpace> current(std::chrono::milliseconds wait);
    // Whether the space, as last reported, takes `bytes` more.
    bool hasRoomFor(std::int64_t bytes) const;
    // Asks the extension, unless a request is on its way.
    void refresh();
    // What was reported is out of date (the service said it is full).
    void forget();

private:
    StorageReporting* reporting_;
    foundation::Clock& clock_;
    const std::chrono::milliseconds refreshAfter_;
    logging::Logger logger_;
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    std::optional<StorageSpace> space_;
    std::optional<foundation::Clock::TimePoint> at_;
    bool asked_ = false;
    std::atomic<std::int64_t> limit_ { 0 };
    std::atomic<std::int64_t> used_ { 0 };
};

} // namespace tessra::fileprovider
