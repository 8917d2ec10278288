#pragma once

#include <tessra/foundation/Observable.h>

#include <any>
#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tessra::classic_app {

// The first action a store reduces, so that a store made without a state
// gets its first one from the reducer.
struct StoreInitAction { };

// A state container: actions pass the middleware, then the reducer makes the
// next state from the action and the current one; subscribers are told each
// new state. Main thread only; a reducer must not dispatch.
template <std::equality_comparable State> class StateStore {
public:
    using Action = std::any;
    using Reducer = std::function<State(const Action& action, const std::optional<State>& state)>;
    using Dispatch = std::function<void(const Action& action)>;
    using GetState = std::function<std::optional<State>()>;
    // Wraps the next step of a dispatch; `dispatch` starts a new one from the top.
    using Middleware = std::function<Dispatch(Dispatch dispatch, GetState getState, Dispatch next)>;
    using Subscriber = std::function<void(const State& state)>;

    struct Options {
        Reducer reducer = {};
        std::optional<State> state = std::nullopt;
        std::vector<Middleware> middleware = {};
        // Subscribers are not told a state equal to the one before.
        bool automaticallySkipsRepeats = true;
    };

    explicit StateStore(Options options)
        : reducer_(std::move(options.reducer))
        , skipsRepeats_(options.automaticallySkipsRepeats)
        , life_(std::make_shared<StateStore*>(this))
    {
        Dispatch next = [this](const Action& action) { reduce(action); };
        const std::weak_ptr<StateStore*> life = life_;
        const Dispatch dispatchFromTop = [life](const Action& action) {
            if (const auto store = life.lock()) {
                (*store)->dispatch(action);
            }
        };
        const GetState getState = [life]() -> std::optional<State> {
            const auto store = life.lock();
            return store ? (*store)->state_ : std::nullopt;
        };
        // The first middleware of the list sees an action first.
        for (auto each = options.middleware.rbegin(); each != options.middleware.rend(); ++each) {
            next = (*each)(dispatchFromTop, getState, std::move(next));
        }
        dispatchFunction_ = std::move(next);
        state_ = std::move(options.state);
        dispatch(StoreInitAction {});
    }
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

    const std::optional<State>& state() const { return state_; }

    void dispatch(const Action& action) { dispatchFunction_(action); }

    // Told the current state now, then each new one while the token lives.
    [[nodiscard]] foundation::ObservationToken subscribe(Subscriber subscriber)
    {
        const int key = nextKey_++;
        subscribers_.emplace(key, std::move(subscriber));
        if (state_) {
            const Subscriber copy = subscribers_.at(key);
            copy(*state_);
        }
        const std::weak_ptr<StateStore*> life = life_;
        return foundation::ObservationToken([life, key] {
            if (const auto store = life.lock()) {
                (*store)->subscribers_.erase(key);
            }
        });
    }

private:
    void reduce(const Action& action)
    {
        if (reducing_) {
            throw std::logic_error("a reducer dispatched an action");
        }
        std::optional<State> previous = state_;
        reducing_ = true;
        try {
            state_ = reducer_(action, state_);
        } catch (...) {
            reducing_ = false;
            throw;
        }
        reducing_ = false;
        if (skipsRepeats_ && previous == state_) {
            return;
        }
        // A subscriber may subscribe or unsubscribe others while it is told.
        std::vector<Subscriber> told;
        for (const auto& [key, subscriber] : subscribers_) {
            told.push_back(subscriber);
        }
        const State current = *state_;
        for (const Subscriber& subscriber : told) {
            subscriber(current);
        }
    }

    Reducer reducer_;
    bool skipsRepeats_;
    std::shared_ptr<StateStore*> life_;
    Dispatch dispatchFunction_;
    std::optional<State> state_;
    std::map<int, Subscriber> subscribers_;
    int nextKey_ = 0;
    bool reducing_ = false;
};

// An action the thunk middleware runs instead of passing it on: its body may
// dispatch other actions, at once or later, and read the state.
template <typename State> struct Thunk {
    std::function<void(typename StateStore<State>::Dispatch dispatch, typename StateStore<State>::GetState getState)>
        body;
};

template <typename State> typename StateStore<State>::Middleware thunkMiddleware()
{
    using Store = StateStore<State>;
    return [](typename Store::Dispatch dispatch, typename Store::GetState getState, typename Store::Dispatch next) {
        return typename Store::Dispatch([dispatch = std::move(dispatch), getState = std::move(getState),
                                            next = std::move(next)](const typename Store::Action& action) {
            if (const auto* thunk = std::any_cast<Thunk<State>>(&action)) {
                if (thunk->body) {
                    thunk->body(dispatch, getState);
                }
                return;
            }
            next(action);
        });
    };
}

} // namespace tessra::classic_app
