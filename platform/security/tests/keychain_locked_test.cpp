// A locked keyring in the test session: gnome-keyring's test interface makes
// a collection with a known password, which is then locked without a prompt.
#include "tessra/security/LibsecretKeychain.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

namespace tessra::security {
namespace {

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");

// Blocks until the reply arrives. A failed call comes back as an error message, so callers check
// for ReplyMessage before they read the arguments.
QDBusMessage callSecrets(
    const QString& path, const QString& interface, const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kSecrets, path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message);
}

QVariant plainSecret(const QDBusObjectPath& session, const QByteArray& value)
{
    QDBusArgument secret;
    secret.beginStructure();
    // The Secret Service fixes this order: session path, algorithm parameters, value, content type
    // (signature oayays). A plain session has no parameters, hence the empty array.
    secret << session << QByteArray() << value << QStringLiteral("text/plain");
    secret.endStructure();
    return QVariant::fromValue(secret);
}

class LockedKeyringTest : public ::testing::Test {
protected:
    QString service = QStringLiteral("Tessra ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDBusObjectPath collection;

    // The order matters: the session is needed to pass secrets, the item has to be stored while
    // the collection is still unlocked, and locking comes last. A failed ASSERT here skips the
    // test body, but TearDown still runs.
    void SetUp() override
    {
        // QtDBus cannot marshal the attribute map (a{ss}) until its type is registered.
        qDBusRegisterMetaType<QMap<QString, QString>>();
        // QDBusVariant makes the second argument travel as a D-Bus variant; a bare QString would
        // give the signature ss instead of sv.
        const QDBusMessage session = callSecrets(kServicePath, "org.freedesktop.Secret.Service", "OpenSession",
            { "plain", QVariant::fromValue(QDBusVariant(QString())) });
        ASSERT_EQ(session.type(), QDBusMessage::ReplyMessage) << session.errorMessage().toStdString();
        // OpenSession returns its output first and the session path second, hence index 1.
        const auto sessionPath = session.arguments().value(1).value<QDBusObjectPath>();

        const QVariantMap properties { { "org.freedesktop.Secret.Collection.Label", "tessra locked test" } };
        const QDBusMessage created
            = callSecrets(kServicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                "CreateWithMasterPassword", { properties, plainSecret(sessionPath, "throwaway") });
        ASSERT_EQ(created.type(), QDBusMessage::ReplyMessage) << created.errorMessage().toStdString();
        collection = created.arguments().value(0).value<QDBusObjectPath>();

        // The item is written over D-Bus, not through LibsecretKeychain, so these attributes have
        // to match what a keychain for "group" searches for. A mismatch would turn the expected
        // Locked into not found.
        const QMap<QString, QString> attributes { { "xdg:schema", "com.harrowfield.tessra.GenericPassword" },
            { "service", service }, { "account", "alice" }, { "access-group", "group" } };
        const QVariantMap item { { "org.freedesktop.Secret.Item.Label", "locked item" },
            { "org.freedesktop.Secret.Item.Attributes", QVariant::fromValue(attributes) } };
        // The final true asks the service to replace an item with the same attributes.
        const QDBusMessage stored = callSecrets(collection.path(), "org.freedesktop.Secret.Collection", "CreateItem",
            { item, plainSecret(sessionPath, "hunter2"), true });
        ASSERT_EQ(stored.type(), QDBusMessage::ReplyMessage) << stored.errorMessage().toStdString();

        const QDBusMessage locked = callSecrets(kServicePath, "org.freedesktop.Secret.Service", "Lock",
            { QVariant::fromValue(QList<QDBusObjectPath> { collection }) });
        ASSERT_EQ(locked.type(), QDBusMessage::ReplyMessage) << locked.errorMessage().toStdString();
        ASSERT_TRUE(itemIsLocked(stored.arguments().value(0).value<QDBusObjectPath>()))
            << "the keyring daemon did not lock the test collection";
    }

    // The daemon may answer Lock before the item reports it; wait briefly so a
    // loaded machine does not turn the check into a race.
    static bool itemIsLocked(const QDBusObjectPath& item)
    {
        // 50 attempts with 20 ms pauses give the daemon about one second, plus the time of the
        // calls. An error reply counts as not locked yet and is tried again.
        for (int attempt = 0; attempt < 50; ++attempt) {
            const QDBusMessage reply = callSecrets(item.path(), "org.freedesktop.DBus.Properties", "Get",
                { "org.freedesktop.Secret.Item", "Locked" });
            if (reply.type() == QDBusMessage::ReplyMessage
                && reply.arguments().value(0).value<QDBusVariant>().variant().toBool()) {
                return true;
            }
            QThread::msleep(20);
        }
        return false;
    }

    void TearDown() override
    {
        // The path is still empty when SetUp failed before the collection was made, and then there
        // is nothing to delete.
        if (!collection.path().isEmpty()) {
            callSecrets(collection.path(), "org.freedesktop.Secret.Collection", "Delete", {});
        }
    }
};

TEST_F(LockedKeyringTest, ItemsInALockedKeyringAreReportedLockedNotMissing)
{
    LibsecretKeychain keychain("group");
    const KeychainItemAddress address { service, "alice", {} };
    const auto got = keychain.get(address);
    const auto removed = keychain.remove(address);
    const auto removedAll = keychain.removeAll(service);
    // Stops the test unless all three calls failed, because the lines below read an error from
    // each result.
    ASSERT_FALSE(got.ok() || removed.ok() || removedAll.ok()) << "an item of a locked collection was reachable";
    const KeychainError errors[] = { got.error(), removed.error(), removedAll.error() };
    for (const KeychainError& error : errors) {
        EXPECT_EQ(error.kind, KeychainErrorKind::Locked) << error.description().toStdString();
        EXPECT_FALSE(error.description().contains("hunter2"));
    }
    EXPECT_EQ(errors[0].operation, KeychainOperation::Get);
    EXPECT_EQ(errors[2].operation, KeychainOperation::DeleteAll);
    // Asks the same locked keyring for a key that was not stored: no match is still not found, so
    // Locked is reported for an existing item and not for every lookup.
    EXPECT_TRUE(keychain.get({ service, "bob", {} }).error().isNotFound());
}

} // namespace
} // namespace tessra::security
