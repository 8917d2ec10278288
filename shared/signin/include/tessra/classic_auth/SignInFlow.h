#pragma once

#include "tessra/classic_auth/AppConfigFile.h"
#include "tessra/classic_auth/AppShell.h"
#include "tessra/classic_auth/BackendClient.h"
#include "tessra/classic_auth/UserSecretInfo.h"

#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/foundation/NotificationCenter.h>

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

// Posted (on the main thread) when the service host becomes reachable again.
inline const QString reachabilityChangedReachable = QStringLiteral("com.harrowfield.Tessra.ReachabilityChangedReachable");

// What a failed request of the automatic sign-in means for the stored sign-in.
enum class SignInFailureKind {
    ignored, // cancelled, or the device restriction (handled elsewhere)
    credentialRefused, // the service refused the credential: 401 or 403
    serviceUnreachable, // no connection, time-out, unknown host, TLS cut, 5xx
    other, // anything else: told, the stored sign-in kept
};
SignInFailureKind signInFailureKind(const foundation::Error& error, const BackendErrorTraits& traits);

// The automatic sign-in at launch: the current user, stored as the account
// cache's `me`, then the enterprise, handed to the shell's enterprise step.
// The handlers hold the shell weakly and do nothing once it is gone.
class PostSignInFetch {
public:
    // The client, the store, the cache and this object must outlive every
    // request started here (the shell owns it).
    PostSignInFetch(BackendClient& client, const UserSecretStore& userSecrets, std::weak_ptr<AppShell> shell,
        classic_records::QRVUsersManager& accountCache = classic_records::QRVUsersManager::sharedManager(),
        foundation::NotificationCenter& notifications = foundation::NotificationCenter::defaultCenter());

    void retrieveUserInfoAndShowProjectWindow(const UserSecretInfo& account);
    // Logs the error and acts by its kind: a refused credential is renewed
    // once, with the refresh token and else the stored password, and the
    // fetch runs again; when that fails too the user is logged out and the
    // last error shown in a modal alert; an unreachable service keeps every stored
    // credential, tells the user and tries again when the host becomes
    // reachable or the user asks; any other failure shows its alert and keeps
    // the stored sign-in.
    void requestFailed(const foundation::Error& error);
    // Runs the sign-in again after the service could not be reached; nothing
    // when no such sign-in waits.
    void retry();
    // From the start of the fetch until it has ended one way or the other:
    // a refused token's notification meanwhile is this fetch's to answer.
    bool isDeciding() const { return deciding_; }

private:
    void fetch(const UserSecretInfo& account);
    void renewCredential(const foundation::Error& refusal);
    void signInWithStoredPassword(const foundation::Error& refusal);
    void giveUp(const foundation::Error& error);
    void waitForRetry(const foundation::Error& error, AppShell& shell);

    BackendClient& client_;
    const UserSecretStore& userSecrets_;
    std::weak_ptr<AppShell> shell_;
    classic_records::QRVUsersManager& accountCache_;
    foundation::NotificationCenter& notifications_;
    // The account of the latest sign-in, and whether it waits for a retry.
    std::optional<UserSecretInfo> account_;
    bool waiting_ = false;
    // A refused credential is renewed once per automatic sign-in.
    bool renewalLeft_ = false;
    bool deciding_ = false;
    foundation::ObserverToken reachable_;
    // The retry offered to the user holds this weakly.
    std::shared_ptr<PostSignInFetch*> self_ = std::make_shared<PostSignInFetch*>(this);
};

} // namespace tessra::classic_auth
