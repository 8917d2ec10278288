/*
 * Moves the app to another host before sign-in, and afterwards fetches the signed-in user and then
 * the enterprise. Both public switch functions go through one helper and differ in whether the
 * text is first resolved to a host. The enterprise is requested only after the user has been
 * cached and saved, and a failure of either request ends in the same handler. The shell is held
 * weakly, so answers that arrive after it is gone change nothing.
 */
#include "tessra/classic_auth/SignInFlow.h"

#include "AuthLog.h"

namespace tessra::classic_auth {

namespace {

bool switchTo(const QString& host, AppConfigFile& configuration, AppShell& shell)
{
    // The configuration is asked before the logout, so a host it cannot prepare leaves the current
    // session as it was.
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

std::optional<QString> switchToHostForSignIn(const QString& serverText, AppConfigFile& configuration, AppShell& shell)
{
    if (const std::optional<QString> host = configuration.resolveHostname(serverText);
        host && switchTo(*host, configuration, shell)) {
        return host;
    }
    // Reached both when the text does not resolve and when the switch fails. The log shows the
    // text as entered, not the host it resolved to.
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

PostSignInFetch::PostSignInFetch(BackendClient& client, const UserSecretStore& userSecrets,
    std::weak_ptr<AppShell> shell, classic_records::QRVUsersManager& accountCache)
    : client_(client)
    , userSecrets_(userSecrets)
    , shell_(std::move(shell))
    , accountCache_(accountCache)
{
}

void PostSignInFetch::retrieveUserInfoAndShowProjectWindow(const UserSecretInfo& account)
{
    const std::weak_ptr<AppShell> weakShell = shell_;
    client_.currentUser(
        [this, weakShell, account](const foundation::Value& answer) {
            const std::shared_ptr<AppShell> shell = weakShell.lock();
            // An answer that is not a dictionary ends the sequence quietly: no logout, no alert
            // and no enterprise request.
            if (!shell || !answer.isDictionary()) {
                return;
            }
            classic_records::QRVUser user = classic_records::QRVUser::fromDictionary(*answer.asDictionary());
            // Read before the user is moved into the cache on the next line.
            const QString login = user.login.value_or(QString());
            accountCache_.setMe(std::move(user));
            userSecrets_.save(login, account.password);
            shell->saveMigrationFile();
            client_.currentEnterprise(
                [weakShell](const foundation::Value& enterprise) {
                    if (const std::shared_ptr<AppShell> alive = weakShell.lock()) {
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
    TESSRA_LOG_ERROR(authLogger(QStringLiteral("AppDelegate")), "requestFailed(with:)", error.localizedDescription());
    // These two kinds are logged but keep the session.
    if (isCancelledRequest(error) || client_.traits(error).isDeviceAuthorizationError) {
        return;
    }
    if (const std::shared_ptr<AppShell> shell = shell_.lock()) {
        shell->logout();
        shell->showModalAlert(error);
    }
}

} // namespace tessra::classic_auth
