#pragma once

#include "tessra/classic_auth_views/SignInScreenServices.h"

#include <tessra/classic_auth/AppConfigFile.h>
#include <tessra/classic_auth/AppShell.h>
#include <tessra/classic_auth/Authenticator.h>
#include <tessra/classic_auth/BackendClient.h>
#include <tessra/classic_auth/CredentialTimer.h>
#include <tessra/classic_auth/UserSecretInfo.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/device/DeviceSecret.h>
#include <tessra/device/SystemInfo.h>

#include <tessra/foundation/BundleInfo.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tessra::classic_auth_views {

// The registration of this machine under the device restriction.
struct UserDeviceRequestParameter {
    QString detail;
    QString uuid;
    QString os;
    QString version;
    QString deviceDescription;
};

// The backend library's shared client as the sign-in screens use it: what the
// authenticator uses, plus the calls the screens make themselves. Exactly one
// callback of each request runs, on the main thread.
class SignInBackend : public classic_auth::BackendClient {
public:
    // Ends the sign-in requests in flight with a cancelled URL error.
    virtual void cancelAuthTasks() = 0;
    // Drops the credential.
    virtual void logout() = 0;
    virtual void postUserDevice(const UserDeviceRequestParameter& parameter,
        std::function<void(const foundation::Dictionary&)> success, Failure failure)
        = 0;
};

// What the sign-in window needs of the application beyond the shell's
// interface of the sign-in core.
class SignInShell : public classic_auth::AppShell {
public:
    // The application context's sign-in (kept after a password-only sign-in).
    virtual std::optional<classic_auth::AuthenticateContext> authenticateContext() const = 0;
    virtual void setAuthenticateContext(std::optional<classic_auth::AuthenticateContext> context) = 0;
    virtual void removeMigrationFile() = 0;
    // Gives the client the current environment's settings again; nothing when
    // the application holds no environment.
    virtual void configureRestClientForCurrentEnvironment() = 0;
    // Opens a page in the default browser.
    virtual void openURL(const QUrl& url) = 0;
    // The service's sign-in page, where two-step verification is set up.
    virtual void openSignInPage() = 0;
};

// What the device registration and approval screens work with; the
// authenticator program shows them without the rest of the classic sign-in.
// Each reference must outlive every screen made with it.
struct DeviceScreenServices {
    SignInBackend& client;
    device::DeviceSecretRepogitory& deviceSecrets;
    const device::SystemInfo& systemInfo;
    // Times the approval poll.
    foundation::Clock& clock;
    // The program's table of texts; empty, or a key it lacks: the classic
    // client's text.
    std::span<const classic_texts::CatalogEntry> texts = {};

    QString text(const char* key) const;
};

// Everything the sign-in window and its screens work with. Each reference
// must outlive every window and screen made with it.
struct SignInServices {
    classic_auth::Authenticator& authenticator;
    SignInBackend& client;
    classic_auth::CredentialTimer& credentialTimer;
    const classic_auth::UserSecretStore& userSecrets;
    device::DeviceSecretRepogitory& deviceSecrets;
    const device::SystemInfo& systemInfo;
    classic_auth::AppConfigFile& configuration;
    SignInShell& shell;
    // Where the sign-in check keeps the signed-in user and the enterprise.
    classic_records::QRVUsersManager& accountCache;
    // Times the approval poll.
    foundation::Clock& clock;
    // The information property list: "QRVFixHostDomainName" and "QRVPrivateEnvironment".
    foundation::BundleInfo bundle;
    // The host the web pages fall back to when the server field is empty.
    QString defaultDomain;

    DeviceScreenServices deviceScreens() const { return { client, deviceSecrets, systemInfo, clock }; }
    // The login and two-step screens as the classic client shows them.
    SignInScreenServices signInScreens() const;
};

} // namespace tessra::classic_auth_views
