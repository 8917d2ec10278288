#pragma once

#include "tessra/sync_host/LaunchMode.h"

#include <tessra/appkit/WindowController.h>
#include <tessra/common/Records.h>

#include <QString>

// What the host asks of the windows other modules build: the layouts it
// instantiates them from and the calls it makes on them.
namespace tessra::sync_host {

namespace layouts {
inline const QString main = QStringLiteral("Main");
inline const QString sharedLink = QStringLiteral("SharedLink");
inline const QString authenticationWindowController = QStringLiteral("AuthenticationWindowController");
inline const QString searchWindowController = QStringLiteral("SearchWindowController");
inline const QString unarchiveWindowController = QStringLiteral("UnarchiveWindowController");
inline const QString createSharedLinkWindowController = QStringLiteral("CreateSharedLinkWindowController");
inline const QString servicesDescriptionViewController = QStringLiteral("ServicesDescrptionViewController");
// The object name of the create-shared-link window, by which its closing is told.
inline const QString createSharedLinkWindow = QStringLiteral("CreateSharedLinkWindow");
} // namespace layouts

// The in-process notification that tells the extraction window which archive
// to extract; the archive's path is in the user info under openTessrazipPathKey.
inline const QString openTessrazipNotification = QStringLiteral("com.harrowfield.tessra.macos.open.tessrazip");
inline const QString openTessrazipPathKey = QStringLiteral("path");

// The page the authentication window opens on.
enum class AuthenticationWindowPage { signIn = 0, deviceRestrictionRequest = 1, deviceRestrictionAwait = 2 };

// How the authentication window reports back: the application delegate.
class AuthenticationWindowControllerDelegate {
public:
    virtual ~AuthenticationWindowControllerDelegate() = default;
    // Completes the sign-in; begins by closing the window.
    virtual void didFinishAuthentication(common::ZVWEnterprise enterprise) = 0;
    // Signs out; `showSignIn` opens the sign-in page again.
    virtual void logout(bool showSignIn) = 0;
    // The launch mode decides which status check follows a sign-in.
    virtual LaunchMode launchMode() const = 0;
    // Quits the program (with its take-down).
    virtual void terminate() = 0;
};

// The sign-in window's controller as the host drives it: one window whose
// page changes.
class AuthenticationWindowController : public appkit::WindowController {
public:
    void setDelegate(AuthenticationWindowControllerDelegate* delegate) { delegate_ = delegate; }
    AuthenticationWindowControllerDelegate* delegate() const { return delegate_; }

    virtual void loadAuthenticationViewController() = 0;
    virtual void loadDeviceRestrictionRequestViewController() = 0;
    virtual void loadDeviceRestrictionAwaitViewController() = 0;

    void loadPage(AuthenticationWindowPage page);

private:
    AuthenticationWindowControllerDelegate* delegate_ = nullptr;
};

} // namespace tessra::sync_host
