/*
 * Switches the app to the host named for sign-in, sorts errors into kinds, and after a sign-in
 * fetches the user and then the enterprise. In PostSignInFetch a refused credential leads to a
 * token refresh, then to the stored password, and at last to a logout. An unreachable service
 * leads to a wait that ends in a retry. Both ways back go through fetch(), and account_, waiting_,
 * deciding_ and renewalLeft_ carry the state between callbacks.
 */
#include "tessra/classic_auth/SignInFlow.h"

#include "AuthLog.h"

#include <utility>

namespace tessra::classic_auth {

namespace {

// The order matters: the environment is prepared first, so a host that cannot be prepared leaves
// the current session signed in. When only the refresh at the end fails, the result is false
// although the logout has already happened.
bool switchTo(const QString& host, AppConfigFile& configuration, AppShell& shell)
{
    if (!configuration.prepareAppEnvironment(host)) {
        return false;
    }
    shell.logout();
    return shell.refreshAppEnvironment(host);
}

void logInvalidHostName(const QString& text)
{
    TESSRA_LOG_ERROR(authLogger(QStringLiteral("LoginViewController")), "authenticate()",
        QStringLiteral("[LoginViewController] invalid host name: ") + text);
}

} // namespace

// Returns the resolved host, not the text that was typed. Text that does not resolve and a switch
// that fails give the same log line and the same empty result.
std::optional<QString> switchToHostForSignIn(const QString& serverText, AppConfigFile& configuration, AppShell& shell)
{
    if (const std::optional<QString> host = configuration.resolveHostname(serverText);
        host && switchTo(*host, configuration, shell)) {
        return host;
    }
    logInvalidHostName(serverText);
    return std::nullopt;
}

bool switchToResolvedHost(const QString& hostname, AppConfigFile& configuration, AppShell& shell)
{
    if (switchTo(hostname, configuration, shell)) {
        return true;
    }
    logInvalidHostName(hostname);
    return false;
}

SignInFailureKind signInFailureKind(const foundation::Error& error, const BackendErrorTraits& traits)
{
    // Tested before the status, so a device authorization error that comes with a 403 is ignored
    // here and does not start a credential renewal. Of the rest, 401 gives credentialRefused, 503
    // serviceUnreachable and 400 other. An empty serviceStatus equals neither number.
    if (isCancelledRequest(error) || traits.isDeviceAuthorizationError) {
        return SignInFailureKind::ignored;
    }
    if (traits.serviceStatus == 401 || traits.serviceStatus == 403) {
        return SignInFailureKind::credentialRefused;
    }
    if (traits.isTransportFailure || (traits.serviceStatus && *traits.serviceStatus >= 500)) {
        return SignInFailureKind::serviceUnreachable;
    }
    return SignInFailureKind::other;
}

PostSignInFetch::PostSignInFetch(BackendClient& client, const UserSecretStore& userSecrets,
    std::weak_ptr<AppShell> shell, classic_records::QRVUsersManager& accountCache,
    foundation::NotificationCenter& notifications)
    : client_(client)
    , userSecrets_(userSecrets)
    , shell_(std::move(shell))
    , accountCache_(accountCache)
    , notifications_(notifications)
{
}

void PostSignInFetch::retrieveUserInfoAndShowProjectWindow(const UserSecretInfo& account)
{
    // Allows one renewal for each call from outside. Renewals and retries go straight to fetch()
    // and leave the flag alone; setting it there would let a service that keeps answering 401
    // cause an endless round of renewals.
    renewalLeft_ = true;
    fetch(account);
}

void PostSignInFetch::fetch(const UserSecretInfo& account)
{
    account_ = account;
    // The wait ends before the new request starts, so a second trigger finds waiting_ false and
    // does not start another fetch.
    waiting_ = false;
    deciding_ = true;
    reachable_.remove();
    // The shell is held weakly, and the callbacks check that it is still there before they touch
    // this object's members.
    const std::weak_ptr<AppShell> weakShell = shell_;
    client_.currentUser(
        [this, weakShell, account](const foundation::Value& answer) {
            const std::shared_ptr<AppShell> shell = weakShell.lock();
            if (!shell || !answer.isDictionary()) {
                return;
            }
            classic_records::QRVUser user = classic_records::QRVUser::fromDictionary(*answer.asDictionary());
            // Copied out now, because user is moved into the cache below while the login is still
            // needed for the store.
            const QString login = user.login.value_or(QString());
            if (login.isEmpty()) {
                // Storing it would leave an account nobody can sign in with.
                requestFailed(foundation::Error::withDescription(
                    urlErrorDomain, urlErrorBadServerResponse, QStringLiteral("The service's answer has no login.")));
                return;
            }
            accountCache_.setMe(std::move(user));
            // The login comes from the answer and the password from the account, so the pair is
            // stored under the service's form of the login even where account.login differs.
            userSecrets_.save(login, account.password);
            shell->saveMigrationFile();
            client_.currentEnterprise(
                [this, weakShell](const foundation::Value& enterprise) {
                    if (const std::shared_ptr<AppShell> alive = weakShell.lock()) {
                        // The flag stays set across both requests and is cleared before the shell
                        // handles the enterprise.
                        deciding_ = false;
                        alive->handleCurrentEnterprise(enterprise);
                    }
                },
                [this, weakShell](const foundation::Error& error) {
                    if (!weakShell.expired()) {
                        requestFailed(error);
                    }
                });
        },
        [this, weakShell](const foundation::Error& error) {
            if (!weakShell.expired()) {
                requestFailed(error);
            }
        });
}

void PostSignInFetch::requestFailed(const foundation::Error& error)
{
    // Decided below, unless a renewal takes over.
    deciding_ = false;
    TESSRA_LOG_ERROR(authLogger(QStringLiteral("AppDelegate")), "requestFailed(with:)", error.localizedDescription());
    const std::shared_ptr<AppShell> shell = shell_.lock();
    if (!shell) {
        return;
    }
    switch (signInFailureKind(error, client_.traits(error))) {
    case SignInFailureKind::ignored:
        return;
    case SignInFailureKind::credentialRefused:
        // A service that forgot the access token may still know the refresh
        // token or the password: the stored sign-in is not dropped for that.
        if (std::exchange(renewalLeft_, false) && account_) {
            // The condition above has spent the one renewal: the first refusal comes here, a
            // second one after a renewed fetch goes to giveUp(). The outcome is open again, so the
            // flag goes back up.
            deciding_ = true;
            renewCredential(error);
            return;
        }
        giveUp(error);
        return;
    case SignInFailureKind::serviceUnreachable:
        waitForRetry(error, *shell);
        return;
    case SignInFailureKind::other:
        shell->showModalAlert(error);
        return;
    }
}

// Refreshes the token and repeats the fetch with the kept account. If the refresh fails for
// another reason than an unreachable service, the stored password is tried. The first refusal is
// carried along so that giveUp() can show it when there is no password to try.
void PostSignInFetch::renewCredential(const foundation::Error& refusal)
{
    const logging::Logger logger = authLogger(QStringLiteral("AppDelegate"));
    TESSRA_LOG_INFO(logger, "requestFailed(with:)", QStringLiteral("The stored credential was refused; renewing it"));
    // A late answer locks this weak copy and does nothing once self_ has been released. What it
    // locks is a pointer to a pointer, hence the double dereference in the callbacks.
    const std::weak_ptr<PostSignInFetch*> weak = self_;
    client_.refreshAccessToken(
        [weak] {
            if (const auto self = weak.lock(); self && (*self)->account_) {
                (*self)->fetch(*(*self)->account_);
            }
        },
        [weak, refusal](const foundation::Error& error) {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            // Out of reach: waiting for the service beats asking it for a password sign-in.
            if (signInFailureKind(error, (*self)->client_.traits(error)) == SignInFailureKind::serviceUnreachable) {
                (*self)->requestFailed(error);
                return;
            }
            (*self)->signInWithStoredPassword(refusal);
        });
}

void PostSignInFetch::signInWithStoredPassword(const foundation::Error& refusal)
{
    // A sign-in needs both parts; with either one empty no request is sent, and the original
    // refusal is shown.
    if (!account_ || account_->login.isEmpty() || account_->password.isEmpty()) {
        giveUp(refusal);
        return;
    }
    const std::weak_ptr<PostSignInFetch*> weak = self_;
    client_.authenticate(
        AuthParameter { account_->login, account_->password, std::nullopt, std::nullopt },
        [weak](const OAuthCredential&) {
            if (const auto self = weak.lock(); self && (*self)->account_) {
                (*self)->fetch(*(*self)->account_);
            }
        },
        [weak](const foundation::Error& error) {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            TESSRA_LOG_ERROR(authLogger(QStringLiteral("AppDelegate")), "requestFailed(with:)", error.localizedDescription());
            // Differs from requestFailed() in that a status such as 400, sorted as other, ends the
            // stored sign-in here instead of just showing an alert.
            switch (signInFailureKind(error, (*self)->client_.traits(error))) {
            case SignInFailureKind::ignored:
                return;
            case SignInFailureKind::serviceUnreachable:
                if (const std::shared_ptr<AppShell> shell = (*self)->shell_.lock()) {
                    (*self)->waitForRetry(error, *shell);
                }
                return;
            case SignInFailureKind::credentialRefused:
            case SignInFailureKind::other:
                // Any refusal of the password sign-in (a changed password answers 400) ends the stored sign-in.
                (*self)->giveUp(error);
                return;
            }
        });
}

void PostSignInFetch::giveUp(const foundation::Error& error)
{
    deciding_ = false;
    const std::shared_ptr<AppShell> shell = shell_.lock();
    if (!shell) {
        return;
    }
    // Logs out first, so that the alert and the sign-in window appear with the old session already
    // closed.
    shell->logout();
    shell->showModalAlert(error);
    // Only the user can sign in again.
    shell->showSignInWindow();
}

void PostSignInFetch::waitForRetry(const foundation::Error& error, AppShell& shell)
{
    // Without an account there is nothing to fetch again, so the shell gets an action that does
    // nothing.
    if (!account_) {
        shell.showServiceUnreachable(error, [] { });
        return;
    }
    // Must be set before either trigger can fire, because retry() returns while it is false. The
    // triggers are the reachability notification and the action given to the shell; the first to
    // arrive clears the flag through fetch(), and the other then has no effect.
    waiting_ = true;
    reachable_ = notifications_.addObserver(
        reachabilityChangedReachable, [this](const foundation::Notification&) { retry(); });
    shell.showServiceUnreachable(error, [weak = std::weak_ptr<PostSignInFetch*>(self_)] {
        if (const auto self = weak.lock()) {
            (*self)->retry();
        }
    });
}

void PostSignInFetch::retry()
{
    if (!waiting_ || !account_) {
        return;
    }
    const UserSecretInfo account = *account_;
    fetch(account);
}

} // namespace tessra::classic_auth
