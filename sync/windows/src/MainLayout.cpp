/*
 * Registers factories for the search and unarchive window controllers with the shared layout
 * registry, under the main layout's name.
 */
#include "tessra/sync_windows/MainLayout.h"

#include "tessra/sync_windows/SearchWindowController.h"
#include "tessra/sync_windows/UnarchiveWindowController.h"

#include <tessra/appkit/LayoutRegistry.h>

namespace tessra::sync_windows {

void registerMainLayout()
{
    // The initializer of a local static runs once, even with concurrent callers, so calling this
    // function again adds no second registration.
    static const bool registered = [] {
        appkit::LayoutRegistry& registry = appkit::LayoutRegistry::shared();
        const QString layout = QString::fromLatin1(mainLayoutName);
        registry.registerWindowController(layout, QString::fromLatin1(SearchWindowController::layoutIdentifier),
            [] { return std::make_unique<SearchWindowController>(); });
        registry.registerWindowController(layout, QString::fromLatin1(UnarchiveWindowController::layoutIdentifier),
            [] { return std::make_unique<UnarchiveWindowController>(); });
        return true;
    }();
    (void)registered;
}

} // namespace tessra::sync_windows
