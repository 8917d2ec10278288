/*
 * Delivers posted notifications to the handlers whose name and sender filters match. addObserver()
 * stores an observer in shared state and returns a token, which reaches that state through a weak
 * pointer and removes the observer by id. post() collects the matches under the mutex, then runs
 * or queues their handlers with the mutex released.
 */
#include <tessra/foundation/NotificationCenter.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace tessra::foundation {

namespace detail {

// Shared between the list and pending deliveries, so it can outlive its removal. Only active
// changes after registration; it is atomic because post() reads it without the mutex.
struct Observer {
    quint64 id;
    QString name;
    const void* sender;
    TaskExecutor* executor;
    NotificationCenter::Handler handler;
    std::atomic<bool> active { true };
};

struct NotificationCenterState {
    std::mutex mutex;
    // Starts at 1 because a token uses id 0 for "no registration".
    quint64 nextId = 1;
    std::vector<std::shared_ptr<Observer>> observers;

    void remove(quint64 id)
    {
        // Keeps the observer alive past the erase: destroying a handler under the lock could
        // destroy a captured token, whose removal would lock the same mutex again.
        std::shared_ptr<Observer> removed;
        {
            const std::lock_guard lock(mutex);
            for (auto it = observers.begin(); it != observers.end(); ++it) {
                if ((*it)->id == id) {
                    removed = *it;
                    observers.erase(it);
                    break;
                }
            }
        }
        if (removed) {
            removed->active = false;
        }
        // The handler (and what it captured) is released here or by the last
        // delivery that still holds the observer, outside the lock.
    }

    bool contains(quint64 id)
    {
        const std::lock_guard lock(mutex);
        for (const auto& observer : observers) {
            if (observer->id == id) {
                return true;
            }
        }
        return false;
    }
};

} // namespace detail

ObserverToken::ObserverToken(ObserverToken&& other) noexcept
    : center_(std::move(other.center_))
    , id_(std::exchange(other.id_, 0))
{
}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept
{
    // Without this test, a self-move would cancel the token's own registration.
    if (this != &other) {
        remove();
        center_ = std::move(other.center_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void ObserverToken::remove()
{
    if (id_ == 0) {
        return;
    }
    // Once the center's state is gone, lock() gives null and only the token is cleared. A second
    // call stops at id 0.
    if (const auto center = center_.lock()) {
        center->remove(id_);
    }
    center_.reset();
    id_ = 0;
}

bool ObserverToken::isActive() const
{
    const auto center = center_.lock();
    return id_ != 0 && center && center->contains(id_);
}

NotificationCenter::NotificationCenter()
    : state_(std::make_shared<detail::NotificationCenterState>())
{
}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

ObserverToken NotificationCenter::addObserver(
    const QString& name, Handler handler, const void* sender, TaskExecutor* executor)
{
    const std::lock_guard lock(state_->mutex);
    const quint64 id = state_->nextId++;
    auto observer = std::make_shared<detail::Observer>();
    observer->id = id;
    observer->name = name;
    observer->sender = sender;
    observer->executor = executor;
    observer->handler = std::move(handler);
    state_->observers.push_back(std::move(observer));
    return ObserverToken(state_, id);
}

void NotificationCenter::post(const Notification& notification) const
{
    // Deliver to a snapshot, so handlers can change the observer list; each
    // observer is checked again right before it runs.
    std::vector<std::shared_ptr<detail::Observer>> targets;
    {
        const std::lock_guard lock(state_->mutex);
        for (const auto& observer : state_->observers) {
            // An empty name or a null sender matches everything: name "saved" with a null sender
            // gets "saved" from every sender.
            if ((observer->name.isEmpty() || observer->name == notification.name)
                && (!observer->sender || observer->sender == notification.sender)) {
                targets.push_back(observer);
            }
        }
    }
    for (const auto& observer : targets) {
        if (!observer->active) {
            continue;
        }
        if (observer->executor) {
            // The task owns copies of the observer and the notification, since it may run after
            // post() has returned. It tests active again because a removal can come while it
            // waits.
            observer->executor->post([observer, notification] {
                if (observer->active) {
                    observer->handler(notification);
                }
            });
        } else {
            // Without an executor the handler runs on the posting thread, and the next observer
            // waits for it.
            observer->handler(notification);
        }
    }
}

} // namespace tessra::foundation
