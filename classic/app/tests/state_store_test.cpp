/*
 * Tests the generic StateStore with a small counter as its state, then the AppStore that AppMain
 * holds. A dispatched action, which can be a value of any type, passes through the middleware in
 * list order to the reducer; the reducer returns the next state, and subscribers hear of it. The
 * counter begins at 100 when the reducer gets no state, so a state made by the reducer is easy to
 * tell from one handed in.
 */
#include <tessra/classic_app/AppMain.h>

#include <gtest/gtest.h>

#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

using namespace tessra;
using classic_app::AppMain;
using classic_app::AppState;
using classic_app::AppStore;
using classic_app::StoreInitAction;

namespace {

// Equality goes by value, so a step that leaves the value alone gives a state that counts as a
// repeat.
struct Counter {
    int value = 0;
    bool operator==(const Counter&) const = default;
};
using CounterStore = classic_app::StateStore<Counter>;
using CounterThunk = classic_app::Thunk<Counter>;

struct Add {
    int amount;
};

// Works on a copy and never changes the state it is given. Only an action of exactly type Add
// counts; for others any_cast on the pointer gives null and the state comes back as it was. With
// no state, Add { 2 } would give 102.
Counter adding(const CounterStore::Action& action, const std::optional<Counter>& state)
{
    Counter next = state.value_or(Counter { 100 });
    if (const Add* add = std::any_cast<Add>(&action)) {
        next.value += add->amount;
    }
    return next;
}

// The thunk middleware is always included; without it a thunk would reach the reducer as an
// unknown action and never run.
CounterStore::Options counterOptions(bool skipsRepeats = true)
{
    return { .reducer = adding,
        .state = std::nullopt,
        .middleware = { classic_app::thunkMiddleware<Counter>() },
        .automaticallySkipsRepeats = skipsRepeats };
}

} // namespace

TEST(StateStoreTest, WithoutAStateTheReducerMakesTheFirstOne)
{
    CounterStore made(counterOptions());
    EXPECT_EQ(made.state(), Counter { 100 });
    CounterStore::Options given = counterOptions();
    // The store's first action is no Add, so 7 stays 7; the 100 is used only when there is no
    // state.
    given.state = Counter { 7 };
    CounterStore kept(std::move(given));
    EXPECT_EQ(kept.state(), Counter { 7 }) << "the first action reduces the given state";
}

TEST(StateStoreTest, SubscribersAreToldNewStatesAndRepeatsOnlyWhenAsked)
{
    struct Case {
        bool skipsRepeats;
        std::vector<int> told;
    };
    // Subscribing tells 100, Add { 0 } repeats it, Add { 2 } gives 102 and the string repeats
    // that. Skipping repeats leaves 100, 102; otherwise the subscriber hears 100, 100, 102, 102.
    for (const Case& each : { Case { true, { 100, 102 } }, Case { false, { 100, 100, 102, 102 } } }) {
        CounterStore store(counterOptions(each.skipsRepeats));
        std::vector<int> told;
        foundation::ObservationToken token
            = store.subscribe([&](const Counter& state) { told.push_back(state.value); });
        store.dispatch(Add { 0 });
        store.dispatch(Add { 2 });
        store.dispatch(QString("not an action the reducer reads"));
        // Ends the subscription: the next Add still moves the state from 102 to 107, but told does
        // not grow.
        token.reset();
        store.dispatch(Add { 5 });
        EXPECT_EQ(told, each.told) << "skips repeats: " << each.skipsRepeats;
        EXPECT_EQ(store.state(), Counter { 107 });
    }
}

TEST(StateStoreTest, AThunkRunsInsteadOfReachingTheReducerAndDispatchesLater)
{
    // Held by pointer so that the test can destroy the store while it still keeps a dispatch
    // function.
    auto store = std::make_unique<CounterStore>(counterOptions());
    CounterStore::Dispatch kept;
    std::optional<Counter> seen;
    store->dispatch(CounterThunk { [&](CounterStore::Dispatch dispatch, CounterStore::GetState getState) {
        seen = getState();
        dispatch(Add { 1 });
        // The copy outlives the thunk and, further down, the store as well.
        kept = dispatch;
    } });
    EXPECT_EQ(seen, Counter { 100 });
    EXPECT_EQ(store->state(), Counter { 101 }) << "only the thunk's own action changed the state";
    kept(Add { 1 });
    EXPECT_EQ(store->state(), Counter { 102 }) << "a thunk may dispatch after it returned";
    store.reset();
    kept(Add { 1 }); // the store is gone: nothing to reach, no crash
}

TEST(StateStoreTest, MiddlewareSeesActionsInListOrderAndMayStopThem)
{
    std::vector<QString> seen;
    // Builds a middleware in two layers: the outer call receives the next step once, and the
    // function it returns handles each action. Name and stops are copied because they are gone
    // when named() returns; seen is held by reference and must outlive the store.
    const auto named = [&](const QString& name, bool stops) -> CounterStore::Middleware {
        return [&seen, name, stops](CounterStore::Dispatch, CounterStore::GetState, CounterStore::Dispatch next) {
            return CounterStore::Dispatch([&seen, name, stops, next](const CounterStore::Action& action) {
                const bool add = std::any_cast<Add>(&action) != nullptr;
                if (add) {
                    seen.push_back(name);
                }
                // Only an Add can be stopped; every other action goes on to next.
                if (!(stops && add)) {
                    next(action);
                }
            });
        };
    };
    CounterStore store({ .reducer = adding, .middleware = { named("first", false), named("second", true) } });
    store.dispatch(Add { 3 });
    EXPECT_EQ(seen, (std::vector<QString> { "first", "second" }));
    EXPECT_EQ(store.state(), Counter { 100 }) << "the second stopped it before the reducer";
}

TEST(StateStoreTest, AReducerThatDispatchesIsRefused)
{
    // Null while the store is being built, so the reducer can make the first state without
    // dispatching.
    CounterStore* self = nullptr;
    CounterStore store({ .reducer = [&](const CounterStore::Action& action, const std::optional<Counter>& state) {
        if (self && std::any_cast<Add>(&action)) {
            self->dispatch(Add { 1 });
        }
        return adding(action, state);
    } });
    self = &store;
    EXPECT_THROW(store.dispatch(Add { 1 }), std::logic_error);
    // The throw comes before any new state is kept, so neither the outer nor the inner Add counts.
    EXPECT_EQ(store.state(), Counter { 100 });
    self = nullptr;
    // The refusal must not leave the store marked as busy: with the inner dispatch switched off,
    // 100 becomes 101.
    store.dispatch(Add { 1 });
    EXPECT_EQ(store.state(), Counter { 101 }) << "the store works on after the refusal";
}

TEST(AppMainTest, TheStoreHoldsTheDefaultStateWhateverIsDispatched)
{
    AppMain main;
    AppStore& store = main.store();
    EXPECT_EQ(store.state(), AppState {});
    int told = 0;
    const foundation::ObservationToken token = store.subscribe([&](const AppState&) { ++told; });
    store.dispatch(StoreInitAction {});
    store.dispatch(42);
    bool ran = false;
    store.dispatch(classic_app::Thunk<AppState> { [&](AppStore::Dispatch dispatch, AppStore::GetState getState) {
        // True only if the thunk ran and was also given the default state.
        ran = getState() == AppState {};
        dispatch(7);
    } });
    EXPECT_TRUE(ran) << "the thunk middleware is in place";
    EXPECT_EQ(told, 1) << "told at subscribing only: every later state repeats the first";
    EXPECT_EQ(store.state(), AppState {});
}
