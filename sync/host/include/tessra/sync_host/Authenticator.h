#pragma once

#include <tessra/common/KeychainManager.h>
#include <tessra/common/OAuthManager.h>
#include <tessra/common/Records.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/foundation/Error.h>
#include <tessra/logging/Logger.h>

#include <QString>

#include <functional>
#include <optional>

namespace tessra::sync_host {

// The running sign-in: what the user typed and the credential once there is one.
struct AuthenticationContext {
    QString domain; // the shared defaults' domain when the context was made
    QString account; // empty in a context made from a renewed credential
    QString password; // likewise
    std::optional<QString> enterprise; // absent when loaded at launch, empty from a renewed credential
    std::optional<common::Credential> credential;
};

inline const QString authenticationContextErrorDomain = QStringLiteral("Tessra.AuthenticationContextError");
enum class AuthenticationContextError { empty = 0, credentialEmpty = 1 };
foundation::Error makeError(AuthenticationContextError error);

inline const QString authenticatorErrorDomain = QStringLiteral("Tessra.AuthenticatorError");
enum class AuthenticatorError { storageTypeUnsupported = 0 };
// Its description is "Unsupported storage type.".
foundation::Error makeError(AuthenticatorError error);

// The one owner of the sign-in state of the account the File Provider client
// serves: the account in the shared defaults, password and credential in the
// keychain. Main thread only: every completion comes back there.
class Authenticator {
public:
    using Done = std::function<void(foundation::Result<void>)>;
    using CredentialDone = std::function<void(foundation::Result<common::Credential>)>;

    // All three must outlive the authenticator.
    Authenticator(common::SharedContainerDefaults& defaults, common::KeychainManager& keychain, common::OAuthManager& oauth);
    static Authenticator& shared();

    const std::optional<AuthenticationContext>& context() const { return m_context; }
    void setContext(std::optional<AuthenticationContext> context) { m_context = std::move(context); }

    // An account with a stored password; loads the stored credential into a
    // new context when there is none. A keychain failure reads as false.
    bool isAuthenticated();
    // Signs in, then stores the credential (for the domain), the account and
    // the password; `done` gets the first error.
    void authenticate(const QString& account, const QString& password, const std::optional<QString>& enterprise,
        const std::optional<QString>& onetimeToken, Done done);
    // The password grant at the shared defaults' backend.
    void credential(const QString& account, const QString& password, const std::optional<QString>& enterprise,
        const std::optional<QString>& onetimeToken, CredentialDone done);
    // The refresh grant.
    void credential(const QString& refreshToken, CredentialDone done);
    // Stores a renewed credential and makes a context of it.
    foundation::Result<void> store(const common::Credential& credential);

private:
    std::optional<QString> storedPassword();
    void request(const char* operation, std::function<foundation::Result<QByteArray>(const common::BackendEndpoint&)> body,
        CredentialDone done);

    common::SharedContainerDefaults& m_defaults;
    common::KeychainManager& m_keychain;
    common::OAuthManager& m_oauth;
    std::optional<AuthenticationContext> m_context;
    logging::Logger m_logger;
};

} // namespace tessra::sync_host
