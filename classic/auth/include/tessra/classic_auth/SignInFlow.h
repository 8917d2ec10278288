#pragma once

#include "tessra/classic_auth/AppConfigFile.h"
#include "tessra/classic_auth/AppShell.h"
#include "tessra/classic_auth/BackendClient.h"
#include "tessra/classic_auth/UserSecretInfo.h"

#include <tessra/classic_records/QRVUsersManager.h>

#include <QString>

#include <memory>
#include <optional>

namespace tessra::classic_auth {

// The sign-in's switch to the host the user typed: resolves the text exactly
// as typed and makes sure the host's environment can be built before the
// application is logged out and pointed at it. None, logged as
// "[LoginViewController] invalid host name: <text>", when the text does not
// resolve, the environment cannot be built or the shell refuses the host:
// the caller then shows "Invalid server name" and sends nothing, so a sign-in
// never goes to the previous host.
std::optional<QString> switchToHostForSignIn(const QString& serverText, AppConfigFile& configuration, AppShell& shell);

// The same switch for a host name the sign-in form has already resolved (the
// window's will-authenticate call): it is not resolved again, since only one
// alias level is followed.
bool switchToResolvedHost(const QString& hostname, AppConfigFile& configuration, AppShell& shell);

// The automatic sign-in at launch: the current user, stored as the account
// cache's `me`, then the enterprise, handed to the shell's enterprise step.
// The handlers hold the shell weakly and do nothing once it is gone.
class PostSignInFetch {
public:
    // The client, the store, the cache and this object must outlive every
    // request started here (the shell owns it).
    PostSignInFetch(BackendClient& client, const UserSecretStore& userSecrets, std::weak_ptr<AppShell> shell,
        classic_records::QRVUsersManager& accountCache = classic_records::QRVUsersManager::sharedManager());

    void retrieveUserInfoAndShowProjectWindow(const UserSecretInfo& account);
    // Logs the error; a cancelled request and a device-authorization error end
    // there, any other logs out and shows a modal alert.
    void requestFailed(const foundation::Error& error);

private:
    BackendClient& client_;
    const UserSecretStore& userSecrets_;
    std::weak_ptr<AppShell> shell_;
    classic_records::QRVUsersManager& accountCache_;
};

} // namespace tessra::classic_auth
