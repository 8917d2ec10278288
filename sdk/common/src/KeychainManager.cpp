/*
 * Keeps credentials by domain and passwords by account in the keychain, as items addressed through
 * the app identifier prefix. A credential is stored as JSON and checked when it is read; a
 * password is stored as UTF-8 text. Reading something that is not there succeeds with an empty
 * optional, so callers have to tell three cases apart: a value, no value and an error. Keychain
 * errors go through toError on their way out.
 */
#include "tessra/common/KeychainManager.h"

#include "tessra/common/Log.h"

#include <tessra/foundation/BundleInfo.h>
#include <tessra/security/LibsecretKeychain.h>
#include <tessra/security/SharedKeychainItems.h>

namespace tessra::common {

using foundation::Error;
using foundation::Result;
using foundation::Value;

KeychainManager::KeychainManager(security::Keychain& keychain, QString appIdentifierPrefix)
    : m_keychain(keychain)
    , m_prefix(std::move(appIdentifierPrefix))
{
}

KeychainManager& KeychainManager::shared()
{
    // The order matters: the manager is given the keychain, and statics are destroyed in reverse,
    // so the keychain outlives it. One prefix serves both, so the access group fits the items the
    // manager asks for.
    static const QString prefix = foundation::BundleInfo::main().appIdentifierPrefix();
    static security::LibsecretKeychain keychain(security::SharedKeychain::accessGroup(prefix));
    static KeychainManager manager(keychain, prefix);
    return manager;
}

Error KeychainManager::toError(const security::KeychainError& error)
{
    // The number of the kind becomes the error code, so reordering the kinds changes the codes
    // that callers see.
    return Error::withDescription(keychainErrorDomain, static_cast<qint64>(error.kind), error.description());
}

Result<std::optional<Credential>> KeychainManager::credential(const QString& domain) const
{
    const auto stored = m_keychain.get(security::SharedKeychain::credentialItem(m_prefix, domain));
    if (!stored.ok()) {
        if (stored.error().isNotFound()) {
            return std::optional<Credential>();
        }
        return toError(stored.error());
    }
    const Result<Value> parsed = foundation::parseJson(stored.value());
    const foundation::Dictionary* dictionary = parsed.ok() ? parsed.value().asDictionary() : nullptr;
    // Text that is not JSON, JSON that is no object and an object that does not decode all end in
    // one result. The empty message here never gets out, since the branch below returns its own
    // error.
    Result<Credential> credential = dictionary != nullptr
        ? Credential::fromDictionary(*dictionary)
        : Result<Credential>(commonError(CommonErrorCode::malformedItem, QString()));
    if (!credential.ok()) {
        static const logging::Logger logger = commonLogger(QStringLiteral("KeychainManager"));
        TESSRA_LOG_WARNING(logger, "credential", QStringLiteral("KeychainManager.credential The stored credential is malformed."));
        return commonError(CommonErrorCode::malformedItem, QStringLiteral("The stored credential is malformed."));
    }
    return std::optional<Credential>(std::move(credential).value());
}

Result<void> KeychainManager::save(const Credential& credential, const QString& domain)
{
    const auto status = m_keychain.set(
        security::SharedKeychain::credentialItem(m_prefix, domain), foundation::toJson(Value(credential.toDictionary())));
    if (!status.ok()) {
        return toError(status.error());
    }
    return {};
}

Result<void> KeychainManager::removeCredential(const QString& domain)
{
    const auto status = m_keychain.remove(security::SharedKeychain::credentialItem(m_prefix, domain));
    // An item that is already gone counts as removed, so the call can be repeated.
    if (!status.ok() && !status.error().isNotFound()) {
        return toError(status.error());
    }
    return {};
}

Result<void> KeychainManager::deletePasswords()
{
    // Selects by service and access group, so no account names are needed.
    const auto status = m_keychain.removeAll(security::SharedKeychain::passwordService, security::SharedKeychain::accessGroup(m_prefix));
    return status.ok() ? Result<void>() : Result<void>(toError(status.error()));
}

Result<void> KeychainManager::deleteCredentials()
{
    const auto status
        = m_keychain.removeAll(security::SharedKeychain::credentialService, security::SharedKeychain::accessGroup(m_prefix));
    return status.ok() ? Result<void>() : Result<void>(toError(status.error()));
}

Result<std::optional<QString>> KeychainManager::password(const QString& account) const
{
    const auto stored = m_keychain.get(security::SharedKeychain::passwordItem(m_prefix, account));
    if (!stored.ok()) {
        if (stored.error().isNotFound()) {
            return std::optional<QString>();
        }
        return toError(stored.error());
    }
    // A stored empty password comes back as an empty text, which differs from the empty optional
    // for none.
    return std::optional<QString>(QString::fromUtf8(stored.value()));
}

Result<void> KeychainManager::savePassword(const QString& password, const QString& account)
{
    const auto status = m_keychain.set(security::SharedKeychain::passwordItem(m_prefix, account), password.toUtf8());
    if (!status.ok()) {
        return toError(status.error());
    }
    return {};
}

} // namespace tessra::common
