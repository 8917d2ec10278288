#pragma once

#include <tessra/system/URLOpener.h>

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tessra::classic_app {

// Opens the service's web pages in the default browser; the signed-in ones go
// through the web sign-in with a redirect path and the current access token.
// Failures are error lines and open nothing; neither the token nor an address
// that carries it is ever logged or shown. A page the desktop could not open
// is told to the user with its address (without the token). Main thread.
class UserPage {
public:
    struct Sources {
        std::function<std::optional<QString>()> accessToken;
        // The service's base address (the shared client's settings).
        std::function<std::optional<QUrl>()> baseURL;
        system::URLOpener* opener = nullptr; // none: system::urlOpener()
        QString helpURL;
    };

    // The shared REST client's token and settings, the build's help page.
    UserPage();
    explicit UserPage(Sources sources);

    // `shown` names the page to the user when it cannot be opened (the text itself when empty).
    void openWithURLString(const QString& text, const QString& shown = QString()) const;
    // "<base>/users/sign_in?redirect_url=<path>&auth=<token>", concatenated as is.
    void openWithRedirectPath(const QString& path) const;
    void openSignIn() const;
    void openHelp() const;
    void openDashboard() const { openWithRedirectPath(QStringLiteral("/d")); }
    void openFile() const { openWithRedirectPath(QStringLiteral("/f")); }
    void openLog() const { openWithRedirectPath(QStringLiteral("/a")); }

private:
    QString baseString() const;

    Sources sources_;
};

} // namespace tessra::classic_app
