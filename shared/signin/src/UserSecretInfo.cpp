/*
 * Keeps a login and its password in two places: the login encrypted in the user defaults, the
 * password in the keychain under that login. Reading therefore has to decrypt the login before it
 * can look up the password. KeychainItem::deleteAll() clears keychain items and does not touch the
 * login in the defaults.
 */
#include "tessra/classic_auth/UserSecretInfo.h"

#include "AuthLog.h"

namespace tessra::classic_auth {
namespace {

logging::Logger userSecretLogger()
{
    return authLogger(QStringLiteral("UserSecretInfo"));
}

} // namespace

UserSecretStore::UserSecretStore(
    foundation::UserDefaults& defaults, security::Keychain& keychain, const StringCipher& cipher)
    : defaults_(defaults)
    , keychain_(keychain)
    , cipher_(cipher)
{
}

// A missing login, one that cannot be decrypted and a missing password all give an empty result;
// the keychain failures are also logged. Once the password is gone, storedLogin() can still return
// the login while this returns nothing.
std::optional<UserSecretInfo> UserSecretStore::get() const
{
    const std::optional<QByteArray> stored = defaults_.data(usernameKey);
    if (!stored) {
        return std::nullopt;
    }
    const std::optional<QString> login = cipher_.decrypt(*stored);
    if (!login) {
        return std::nullopt;
    }
    const security::KeychainResult<QByteArray> password = keychain_.get({ passwordService, *login, {} });
    if (!password) {
        if (password.error().isNotFound()) {
            TESSRA_LOG_WARNING(userSecretLogger(), "get()", QStringLiteral("Failed to get a password from keychain."));
        } else {
            TESSRA_LOG_WARNING(userSecretLogger(), "get()",
                QStringLiteral("Failed to get a password from keychain: ") + password.error().description());
        }
        return std::nullopt;
    }
    // Decodes as UTF-8 to match the encoding used by save().
    return UserSecretInfo { *login, QString::fromUtf8(password.value()) };
}

std::optional<QString> UserSecretStore::storedLogin() const
{
    const std::optional<QByteArray> stored = defaults_.data(usernameKey);
    return stored ? cipher_.decrypt(*stored) : std::nullopt;
}

void UserSecretStore::save(const QString& login, const QString& password) const
{
    // Encrypts before anything is written, so a failure here leaves the defaults and the keychain
    // as they were.
    const std::optional<QByteArray> enciphered = cipher_.encrypt(login);
    if (!enciphered) {
        TESSRA_LOG_WARNING(userSecretLogger(), "save(login:password:)",
            QStringLiteral("[UserSecretInfo] Could not encrypt username."));
        return;
    }
    defaults_.setData(usernameKey, *enciphered);
    // The defaults already name the new login at this point. If this write fails, the caller is
    // not told, and get() looks for the password under the new login.
    const security::KeychainStatus status = keychain_.set({ passwordService, login, {} }, password.toUtf8());
    if (!status) {
        TESSRA_LOG_WARNING(userSecretLogger(), "save(login:password:)",
            QStringLiteral("[UserSecretInfo] An exception has occurred: failed to save a password to keychain. ")
                + status.error().description());
    }
}

void KeychainItem::deleteAll(security::Keychain& keychain, const foundation::BundleInfo& bundle)
{
    const logging::Logger logger = authLogger(QStringLiteral("KeychainItem"));
    const auto failureText = [](const security::KeychainError& error) {
        return QStringLiteral("[KeychainItem]deleteAll() failed to delete all keychain items of Tessra. ")
            + error.description();
    };
    // A failure is logged and the deletion goes on, so that one stubborn item does not keep the
    // shared group from being cleared.
    if (const security::KeychainStatus status = keychain.removeAll(UserSecretStore::passwordService); !status) {
        TESSRA_LOG_ERROR(logger, "deleteAll()", failureText(status.error()));
    }
    const std::optional<QString> prefix = bundle.string(QStringLiteral("AppIdentifierPrefix"));
    // The name of the shared group is built from the prefix, so without it just the removal above
    // takes place.
    if (!prefix) {
        TESSRA_LOG_WARNING(logger, "deleteAll()", QStringLiteral("Failed to get an app identifier prefix."));
        return;
    }
    // The shared group holds the credential and the copy of the password
    // handed to the File Provider client: after a logout neither is left.
    for (const QString& service : { sharedService, security::SharedKeychain::passwordService }) {
        if (const security::KeychainStatus status = keychain.removeAll(service, security::SharedKeychain::accessGroup(*prefix));
            !status) {
            TESSRA_LOG_ERROR(logger, "deleteAll()", failureText(status.error()));
        }
    }
}

} // namespace tessra::classic_auth
