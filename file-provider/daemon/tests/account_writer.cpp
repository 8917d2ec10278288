// What a finished sign-in leaves on a computer of its own (the session bus
// and keyring its environment names): shared defaults and the credential.
// Usage: account_writer CONTAINER GROUP PREFIX DOMAIN LOGIN USER-ID TOKEN
#include <tessra/common/KeychainManager.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/security/LibsecretKeychain.h>
#include <tessra/security/SharedKeychainItems.h>

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>

using namespace tessra;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    // The program's own name is arguments()[0], so seven operands make a size of eight and a[1] is
    // CONTAINER. Wrong usage ends with 2, which a caller can tell from the 1 of a failed save.
    if (a.size() != 8) {
        std::fputs("usage: account_writer CONTAINER GROUP PREFIX DOMAIN LOGIN USER-ID TOKEN\n", stderr);
        return 2;
    }
    const QString &container = a[1], &group = a[2], &prefix = a[3], &domain = a[4], &login = a[5], &token = a[7];
    {
        // The defaults object lives only in this block and is gone before the keychain is opened.
        // A save that fails further down therefore leaves the account already written here.
        common::SharedContainerDefaults shared(
            std::make_unique<foundation::UserDefaults>(container + QStringLiteral("/Preferences/") + group + QStringLiteral(".ini")));
        shared.setDomain(domain);
        shared.setAccount(login);
        shared.setCurrentUser(foundation::Dictionary(foundation::Dictionary::Storage {
            { QStringLiteral("id"), foundation::Value::integer(a[6].toLongLong()) },
            { QStringLiteral("login"), foundation::Value(login) },
            { QStringLiteral("role"), foundation::Value(QStringLiteral("member")) },
        }));
    }
    security::LibsecretKeychain secrets(security::SharedKeychain::accessGroup(prefix));
    common::KeychainManager keychain(secrets, prefix);
    // The refresh token is made from the login, so "alice" gets "alice-refresh". Only the access
    // token comes from the caller, and it counts as valid for one hour from now.
    const common::Credential credential(token, login + QStringLiteral("-refresh"),
        QDateTime::currentDateTimeUtc().addSecs(3600), login);
    // The key is the same DOMAIN string that went into the defaults above.
    const auto saved = keychain.save(credential, domain);
    if (!saved.ok()) {
        std::fprintf(stderr, "the credential was not saved: %s\n", qPrintable(saved.error().description()));
        return 1;
    }
    return 0;
}
