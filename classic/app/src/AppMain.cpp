/*
 * Builds the app's store with one shared thunk middleware and a reducer that ignores the action,
 * returning the given state or a default AppState if none.
 */
#include "tessra/classic_app/AppMain.h"

namespace tessra::classic_app {

const AppStore::Middleware& appThunkMiddleware()
{
    static const AppStore::Middleware middleware = thunkMiddleware<AppState>();
    return middleware;
}

AppMain::AppMain()
    : store_({ .reducer
        = [](const AppStore::Action&, const std::optional<AppState>& state) { return state.value_or(AppState {}); },
        .state = std::nullopt,
        .middleware = { appThunkMiddleware() },
        .automaticallySkipsRepeats = true })
{
}

} // namespace tessra::classic_app
