#pragma once

#include "tessra/classic_app/StateStore.h"

namespace tessra::classic_app {

// The settings' part of the application state; it holds nothing yet.
struct SettingsState {
    bool operator==(const SettingsState&) const = default;
};

struct AppState {
    SettingsState settingsState;
    bool operator==(const AppState&) const = default;
};

// A class of its own, so that modules that only hand it on can name it.
class AppStore final : public StateStore<AppState> {
public:
    using StateStore::StateStore;
};

// The one thunk middleware of the application's store.
const AppStore::Middleware& appThunkMiddleware();

// Holds the application's state store. Its reducer keeps the state it is
// given, so the store always holds the default state; the push channel's
// set-up is handed it.
class AppMain {
public:
    AppMain();

    AppStore& store() { return store_; }

private:
    AppStore store_;
};

} // namespace tessra::classic_app
