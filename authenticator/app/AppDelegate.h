#pragma once

#include "URLSchemeService.h"

#include <tessra/appkit/StatusItem.h>
#include <tessra/appkit/WindowControllerSlot.h>
#include <tessra/authenticator/AppEnvironment.h>
#include <tessra/authenticator/AuthenticateWindowController.h>
#include <tessra/authenticator/AuthenticatorServices.h>
#include <tessra/foundation/BundleInfo.h>
#include <tessra/system/FolderOpener.h>
#include <tessra/system/URLSchemeHandlers.h>

#include <QIcon>
#include <QList>
#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

namespace tessra::authenticator {

// What the program's shell works with; each reference must outlive it.
struct AppDelegateServices {
    foundation::BundleInfo bundle;
    classic_auth::AppConfigFile& configuration;
    system::URLSchemeHandlers& schemeHandlers;
    system::FolderOpener& folders;
    QString logDirectory;
    // What the sign-in window works with; its environment is the delegate's.
    AuthenticatorServices window;
};

// The program's shell: the status menu, incoming URLs, the one environment
// and its sign-in window, the device secrets at launch and at the end.
// Main thread only.
class AppDelegate : public QObject, private AuthenticateWindowControllerDelegate {
    Q_OBJECT
public:
    enum Tag { versionTag = 100, openMainWindowTag = 200, openLogTag = 201, clearDeviceSecretTag = 202,
        aboutTag = 300, quitTag = 301 };

    explicit AppDelegate(AppDelegateServices services, QObject* parent = nullptr);
    ~AppDelegate() override;

    // False when the bundle lacks its URL types or identifier, a build fault
    // that stops the program.
    bool applicationDidFinishLaunching();
    // Only the first URL counts. Until launching has finished it waits (the
    // last one wins); afterwards it is handled at once.
    void applicationOpenURLs(const QList<QUrl>& urls);
    void applicationWillTerminate();

    void handleURL(const QUrl& url);
    void showAuthenticateWindow();
    bool validateMenuItem(const appkit::MenuItem& item) const;
    void openMainWindow();
    void openLogFolderAction();
    void clearDeviceSecretAction();

    appkit::Menu& statusMenu() { return statusMenu_; }
    appkit::StatusItem* statusItem() const { return statusItem_.get(); }
    AuthenticateWindowController* authWindowController() const { return authWindowController_.get(); }
    AppEnvironment* appEnvironment() { return appEnvironment_ ? &*appEnvironment_ : nullptr; }
    const std::optional<QUrl>& willHandleURL() const { return willHandleURL_; }

    // "TESSRA Authenticator <short version> (<version>)", or "TESSRA Authenticator -".
    QString versionTitle() const;
    // The status item's image, and its alternate one for the highlighted modes.
    static QIcon statusItemIcon();

private:
    void authenticateWindowControllerWillClose(AuthenticateWindowController& controller) override;
    void setUpStatusMenu();
    void showAbout();

    AppDelegateServices services_;
    URLSchemeService schemes_;
    appkit::Menu statusMenu_;
    std::unique_ptr<appkit::StatusItem> statusItem_;
    appkit::WindowControllerSlot<AuthenticateWindowController> authWindowController_;
    std::optional<AppEnvironment> appEnvironment_;
    std::optional<QUrl> willHandleURL_;
    bool launched_ = false;
};

} // namespace tessra::authenticator
