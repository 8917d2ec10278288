#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tessra::foundation {

// Keeps one observation alive; destroying or resetting it removes the
// observer. A call already running on another thread may still finish.
class ObservationToken {
public:
    ObservationToken() = default;
    explicit ObservationToken(std::function<void()> remove);
    ~ObservationToken();
    ObservationToken(ObservationToken&& other) noexcept;
    ObservationToken& operator=(ObservationToken&& other) noexcept;
    ObservationToken(const ObservationToken&) = delete;
    ObservationToken& operator=(const ObservationToken&) = delete;

    void reset();
    bool isActive() const { return static_cast<bool>(remove_); }

private:
    std::function<void()> remove_;
};

// A property in the key-value-observation style. Every set() (also of an
// equal value) stores the value, then calls each observer synchronously on the
// writer's thread with the old and the new value; no lock is held during the
// calls, so an observer may read or set the property, or remove itself.
// Observers of two writers racing each other may be told in either order.
// Reads and writes are thread-safe.
template <typename T> class Observable {
public:
    using Observer = std::function<void(const T& oldValue, const T& newValue)>;

    explicit Observable(T initial = T {})
        : value_(std::move(initial))
    {
    }
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    T get() const
    {
        std::lock_guard lock(valueMutex_);
        return value_;
    }

    void set(T value)
    {
        T newValue = value;
        T oldValue;
        {
            std::lock_guard lock(valueMutex_);
            oldValue = std::exchange(value_, std::move(value));
        }
        notify(oldValue, newValue);
    }

    // Stores `change(current)` in one step (e.g. adding to a total) and tells
    // the observers like set().
    template <typename Change> void update(Change&& change)
    {
        T oldValue;
        T newValue;
        {
            std::lock_guard lock(valueMutex_);
            oldValue = value_;
            value_ = change(value_);
            newValue = value_;
        }
        notify(oldValue, newValue);
    }

    // New values only: nothing is reported for the current value.
    [[nodiscard]] ObservationToken observe(Observer observer) const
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
            entry->active.store(false);
            if (auto registry = weakRegistry.lock()) {
                std::lock_guard lock(registry->mutex);
                std::erase(registry->entries, entry);
            }
        });
    }

private:
    struct Entry {
        explicit Entry(Observer observer)
            : observer(std::move(observer))
        {
        }
        const Observer observer;
        std::atomic<bool> active { true };
    };
    struct Registry {
        std::mutex mutex;
        std::vector<std::shared_ptr<Entry>> entries;
    };

    void notify(const T& oldValue, const T& newValue) const
    {
        std::vector<std::shared_ptr<Entry>> entries;
        {
            std::lock_guard lock(registry_->mutex);
            entries = registry_->entries;
        }
        for (const auto& entry : entries) {
            if (entry->active.load()) {
                entry->observer(oldValue, newValue);
            }
        }
    }

    mutable std::mutex valueMutex_;
    T value_;
    const std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

} // namespace tessra::foundation
