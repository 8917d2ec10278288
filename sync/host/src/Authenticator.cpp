/*
 * Obtains credentials from the backend and keeps them in the keychain, along with the account in
 * the shared defaults. A sign-in runs from authenticate through credential to request, which picks
 * the backend by the stored domain, builds the body and sends it; the answer is then saved step by
 * step. The context in memory spares later reads of the credential, and isAuthenticated fills it
 * from the stored values when it is empty. The domain is read anew at each stage, so it must be
 * set before a sign-in starts.
 */
#include "tessra/sync_host/Authenticator.h"

#include <tessra/common/Log.h>

#include <tessra/common/TessraBackend.h>
#include <tessra/common/WebConnection.h>
#include <tessra/foundation/DispatchQueue.h>

namespace tessra::sync_host {

using common::Credential;
using foundation::Error;
using foundation::Result;

Error makeError(AuthenticationContextError error)
{
    return Error(authenticationContextErrorDomain, static_cast<qint64>(error));
}

// The text is the same for each value; only the code tells the errors apart.
Error makeError(AuthenticatorError error)
{
    return Error::withDescription(
        authenticatorErrorDomain, static_cast<qint64>(error), QStringLiteral("Unsupported storage type."));
}

Authenticator::Authenticator(
    common::SharedContainerDefaults& defaults, common::KeychainManager& keychain, common::OAuthManager& oauth)
    : m_defaults(defaults)
    , m_keychain(keychain)
    , m_oauth(oauth)
    , m_logger(common::commonLogger(QStringLiteral("Authenticator")))
{
}

Authenticator& Authenticator::shared()
{
    // Made on the first call and kept until the program ends, so callbacks that capture this
    // instance can still reach it.
    static Authenticator authenticator(
        common::sharedContainerDefaults(), common::KeychainManager::shared(), common::OAuthManager::shared());
    return authenticator;
}

// No account, no password and a failed keychain read all come back as nullopt; callers cannot tell
// them apart.
std::optional<QString> Authenticator::storedPassword()
{
    const auto account = m_defaults.account();
    if (!account) {
        return std::nullopt;
    }
    const Result<std::optional<QString>> password = m_keychain.password(*account);
    return password.ok() ? password.value() : std::nullopt;
}

bool Authenticator::isAuthenticated()
{
    const auto account = m_defaults.account();
    if (!account) {
        return false;
    }
    const auto password = storedPassword();
    if (!password) {
        return false;
    }
    // Tested after the account and the password, so a context left in memory does not count once
    // either of them has been removed from storage.
    if (m_context) {
        return true;
    }
    const QString domain = m_defaults.domain();
    const Result<std::optional<Credential>> credential = m_keychain.credential(domain);
    if (!credential.ok()) {
        TESSRA_LOG_ERROR(m_logger, "isAuthenticated",
            QStringLiteral("Authenticator.isAuthenticated ") + credential.error().localizedDescription());
        return false;
    }
    // Only a failed read gives false above. A credential that is simply absent is stored as an
    // empty optional, and the answer is still true.
    m_context = AuthenticationContext { domain, *account, *password, std::nullopt, credential.value() };
    return true;
}

void Authenticator::authenticate(const QString& account, const QString& password,
    const std::optional<QString>& enterprise, const std::optional<QString>& onetimeToken, Done done)
{
    m_context = AuthenticationContext { m_defaults.domain(), account, password, enterprise, std::nullopt };
    credential(account, password, enterprise, onetimeToken,
        [this, account, password, enterprise, done = std::move(done)](Result<Credential> obtained) {
            if (!obtained.ok()) {
                done(obtained.error());
                return;
            }
            // A failed save stops here, before the account is written to the defaults.
            if (const Result<void> saved = m_keychain.save(obtained.value(), m_defaults.domain()); !saved.ok()) {
                done(saved.error());
                return;
            }
            // Has to follow the save, so that the manager reloads with the new credential already
            // in the keychain.
            m_oauth.reloadCredential();
            m_context = AuthenticationContext { m_defaults.domain(), account, password, enterprise, obtained.value() };
            m_defaults.setAccount(account);
            // The password comes last and its result is the result of the sign-in. If it fails,
            // the credential and the account are already stored.
            done(m_keychain.savePassword(password, account));
        });
}

void Authenticator::request(
    const char* operation, std::function<Result<QByteArray>(const common::BackendEndpoint&)> body, CredentialDone done)
{
    const auto backend = common::backendForRawValue(m_defaults.domain());
    if (!backend) {
        const Error error = common::tessraBackendError();
        TESSRA_LOG_ERROR(m_logger, operation,
            QStringLiteral("Authenticator.%1 %2").arg(QLatin1String(operation), error.localizedDescription()));
        // Posted, not called directly, so done does not run before request has returned, just as
        // with a real answer.
        foundation::mainQueue().post([done = std::move(done), error] { done(error); });
        return;
    }
    // The body is built before request returns, which is why the callers' lambdas may capture
    // their arguments by reference.
    Result<QByteArray> data = body(common::endpoint(*backend));
    if (!data.ok()) {
        foundation::mainQueue().post([done = std::move(done), error = data.error()] { done(error); });
        return;
    }
    common::WebConnection(common::baseURL(*backend), &m_oauth)
        .makeAPICall(common::WebService::CredentialParameter {}, data.value(), true, foundation::mainQueue(),
            std::move(done));
}

void Authenticator::credential(const QString& account, const QString& password,
    const std::optional<QString>& enterprise, const std::optional<QString>& onetimeToken, CredentialDone done)
{
    request(
        "credential(account:password:enterprise:onetimeToken:)",
        [&](const common::BackendEndpoint& point) {
            return common::WebService::CredentialParameter::dataForCreate(
                point.clientID, point.clientSecret, { account, password }, enterprise, onetimeToken);
        },
        std::move(done));
}

// Only fetches the new credential; nothing is saved until the caller passes it to store.
void Authenticator::credential(const QString& refreshToken, CredentialDone done)
{
    request(
        "credential(with:)",
        [&](const common::BackendEndpoint& point) {
            return common::WebService::CredentialParameter::dataForRefresh(
                point.clientID, point.clientSecret, refreshToken);
        },
        std::move(done));
}

Result<void> Authenticator::store(const Credential& credential)
{
    const QString domain = m_defaults.domain();
    // Saved before the context changes, so a failed save leaves the context in memory as it was.
    if (const Result<void> saved = m_keychain.save(credential, domain); !saved.ok()) {
        return saved.error();
    }
    // Account and password stay empty in this context; isAuthenticated reads both from storage and
    // only checks that a context exists.
    m_context = AuthenticationContext { domain, QString(), QString(), QString(), credential };
    return {};
}

} // namespace tessra::sync_host
