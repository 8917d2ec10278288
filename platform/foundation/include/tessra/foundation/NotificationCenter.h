#pragma once

#include <tessra/foundation/TaskExecutor.h>
#include <tessra/foundation/Value.h>

#include <QString>

#include <functional>
#include <memory>

namespace tessra::foundation {

struct Notification {
    QString name;
    // Identifies the poster; compared by address only, never dereferenced.
    const void* sender = nullptr;
    Dictionary userInfo;
};

namespace detail {
struct NotificationCenterState;
}

// Keeps one observation alive; destroying or removing it ends the
// observation. Move-only. Safe to outlive its centre.
class ObserverToken {
public:
    ObserverToken() = default;
    ~ObserverToken() { remove(); }
    ObserverToken(ObserverToken&& other) noexcept;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;

    // After this returns, the handler is not started again (a delivery
    // already running on another thread finishes).
    void remove();
    bool isActive() const;

private:
    friend class NotificationCenter;
    ObserverToken(std::weak_ptr<detail::NotificationCenterState> center, quint64 id)
        : center_(std::move(center))
        , id_(id)
    {
    }

    std::weak_ptr<detail::NotificationCenterState> center_;
    quint64 id_ = 0;
};

// In-process notifications by name. Observers run synchronously on the
// posting thread, in the order they were added, or are posted to a
// TaskExecutor (which must outlive the observation). Thread-safe; an observer
// may add or remove observers, itself included, while it is being told.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // An empty `name` observes every name; a non-null `sender` observes only
    // that sender's notifications.
    [[nodiscard]] ObserverToken addObserver(
        const QString& name, Handler handler, const void* sender = nullptr, TaskExecutor* executor = nullptr);
    void removeObserver(ObserverToken& token) { token.remove(); }

    void post(const Notification& notification) const;
    void post(const QString& name, const void* sender = nullptr, const Dictionary& userInfo = {}) const
    {
        post(Notification { name, sender, userInfo });
    }

private:
    std::shared_ptr<detail::NotificationCenterState> state_;
};

} // namespace tessra::foundation
