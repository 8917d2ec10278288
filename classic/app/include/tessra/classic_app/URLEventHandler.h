#pragma once

#include "tessra/classic_app/ShellPorts.h"
#include "tessra/classic_app/URLSchemeService.h"

#include <tessra/classic_auth/ClientSettings.h>

#include <QString>

#include <functional>
#include <optional>

namespace tessra::classic_app {

// What the address handling reads and shows through the application delegate.
struct URLEventShell {
    std::function<const std::optional<classic_auth::AppEnvironment>&()> appEnvironment;
    std::function<std::optional<QString>()> storedLogin;
    std::function<void()> showProjectsWindow;
    std::function<void(const QString& hostname)> showAuthWindow;
};

// Addresses handed to the running client: a folder on the service's web host
// ("tessra://<web host>/<user>/<folder...>") to be shown once its volume is
// mounted. Remembers that folder until the next mount takes it. Main thread.
class URLEventHandler {
public:
    URLEventHandler(URLSchemeService& schemes, ShellPorts& ports, URLEventShell shell);

    void handleURLEvent(const std::optional<QString>& urlString);
    void handleOpenFinderRequest(const WrittenURL& url);

    const std::optional<QString>& needsToOpenFolderPathAfterMounting() const { return folderToOpen_; }
    // The mount handling's share: the remembered path, cleared.
    std::optional<QString> takeFolderToOpen();

private:
    void showAuthWindowForHost();

    URLSchemeService& schemes_;
    ShellPorts& ports_;
    URLEventShell shell_;
    std::optional<QString> folderToOpen_;
};

} // namespace tessra::classic_app
