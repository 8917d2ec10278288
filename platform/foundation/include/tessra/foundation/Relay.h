#pragma once

#include "tessra/foundation/DispatchQueue.h"
#include "tessra/foundation/Observable.h"

#include <QCoreApplication>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tessra::foundation {

// Ends the subscriptions put into it when it goes (or on dispose()). Views
// keep one, so that what they subscribed ends with them.
class DisposeBag {
public:
    DisposeBag() = default;
    DisposeBag(const DisposeBag&) = delete;
    DisposeBag& operator=(const DisposeBag&) = delete;

    void insert(ObservationToken token) { tokens_.push_back(std::move(token)); }
    void dispose() { tokens_.clear(); }
    std::size_t size() const { return tokens_.size(); }

private:
    std::vector<ObservationToken> tokens_;
};

namespace detail {

// Observers of a relay, told on the main thread: at once when the value comes
// from the main thread, else through the main queue, in emission order.
template <typename T> class RelayObservers {
public:
    using Observer = std::function<void(const T&)>;

    ObservationToken add(Observer observer)
    {
        auto entry = std::make_shared<Entry>(std::move(observer));
        {
            std::lock_guard lock(registry_->mutex);
            registry_->entries.push_back(entry);
        }
        return ObservationToken([weakRegistry = std::weak_ptr<Registry>(registry_), weakEntry = std::weak_ptr(entry)] {
            auto entry = weakEntry.lock();
            if (!entry) {
                return;
            }
            entry->active = false;
            if (auto registry = weakRegistry.lock()) {
                std::lock_guard lock(registry->mutex);
                std::erase(registry->entries, entry);
            }
        });
    }

    void tell(const T& value) const
    {
        std::vector<std::shared_ptr<Entry>> entries;
        {
            std::lock_guard lock(registry_->mutex);
            entries = registry_->entries;
        }
        onMain([entries = std::move(entries), value] {
            for (const auto& entry : entries) {
                // An observer removed by an earlier one is not told.
                if (entry->active) {
                    entry->observer(value);
                }
            }
        });
    }

    // One observer only, as a state relay's replay to a new subscriber.
    static void tellOne(const std::shared_ptr<const Observer>& observer, const T& value)
    {
        onMain([observer, value] { (*observer)(value); });
    }

    static bool isMainThread()
    {
        const QCoreApplication* application = QCoreApplication::instance();
        return application == nullptr || QThread::currentThread() == application->thread();
    }

private:
    struct Entry {
        explicit Entry(Observer observer)
            : observer(std::move(observer))
        {
        }
        const Observer observer;
        bool active = true; // read and written on the main thread
    };
    struct Registry {
        std::mutex mutex;
        std::vector<std::shared_ptr<Entry>> entries;
    };

    template <typename F> static void onMain(F&& deliver)
    {
        if (isMainThread()) {
            deliver();
        } else {
            mainQueue().post(std::forward<F>(deliver));
        }
    }

    const std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

} // namespace detail

// Carries events without keeping them: an observer sees only the values
// accepted after it subscribed.
template <typename T> class EventRelay {
public:
    using Observer = std::function<void(const T&)>;

    EventRelay() = default;
    EventRelay(const EventRelay&) = delete;
    EventRelay& operator=(const EventRelay&) = delete;

    void accept(const T& value) { observers_.tell(value); }
    [[nodiscard]] ObservationToken subscribe(Observer observer) { return observers_.add(std::move(observer)); }

private:
    detail::RelayObservers<T> observers_;
};

// Keeps a current value and tells it to each new observer first, then every
// value accepted later.
template <typename T> class StateRelay {
public:
    using Observer = std::function<void(const T&)>;

    explicit StateRelay(T initial)
        : value_(std::move(initial))
    {
    }
    StateRelay(const StateRelay&) = delete;
    StateRelay& operator=(const StateRelay&) = delete;

    T value() const
    {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void accept(const T& value)
    {
        {
            std::lock_guard lock(mutex_);
            value_ = value;
        }
        observers_.tell(value);
    }

    [[nodiscard]] ObservationToken subscribe(Observer observer)
    {
        auto shared = std::make_shared<const Observer>(std::move(observer));
        ObservationToken token = observers_.add([shared](const T& value) { (*shared)(value); });
        detail::RelayObservers<T>::tellOne(shared, this->value());
        return token;
    }

private:
    mutable std::mutex mutex_;
    T value_;
    detail::RelayObservers<T> observers_;
};

} // namespace tessra::foundation
