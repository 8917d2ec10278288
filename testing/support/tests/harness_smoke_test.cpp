// Proves the harness itself: offscreen widgets, the private session bus and the
// throw-away keyring that scripts/test starts.
#include "tessra/testing/EventLoop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(HarnessSmoke, WidgetsRunOnTheOffscreenPlatform)
{
    // A run whose QT_QPA_PLATFORM names another platform, such as xcb, fails here.
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));

    QLineEdit field;
    QPushButton button(QStringLiteral("Sign In"));
    QObject::connect(&button, &QPushButton::clicked, &field, [&field] { field.setText(QStringLiteral("clicked")); });
    button.show();
    // QTest delivers the press and release directly to the widget, so the text is set before the
    // next line without running an event loop.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(field.text(), QStringLiteral("clicked"));
}

// The class info fixes the interface name, which must equal the one in the method call below.
// Without it Qt would derive a name from the class.
class EchoService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.harrowfield.tessra.testing.Echo")
public Q_SLOTS:
    QString Echo(const QString& text) { return text; }
};

TEST(HarnessSmoke, SessionBusCarriesACallBetweenTwoConnections)
{
    QDBusConnection server = QDBusConnection::sessionBus();
    ASSERT_TRUE(server.isConnected()) << "no session bus: run the tests through scripts/test";

    EchoService service;
    const QString serviceName = QStringLiteral("com.harrowfield.tessra.testing.Echo");
    ASSERT_TRUE(server.registerService(serviceName));
    ASSERT_TRUE(server.registerObject(QStringLiteral("/echo"), &service, QDBusConnection::ExportAllSlots));

    // The client runs in a thread of its own so the blocking call can be
    // answered by this thread's event loop.
    QDBusConnection client = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("smoke-client"));
    // A connection with its own name is separate from the shared one sessionBus() returns, so the
    // call has to cross the bus.
    ASSERT_TRUE(client.isConnected());
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, QStringLiteral("/echo"),
                                                       QStringLiteral("com.harrowfield.tessra.testing.Echo"),
                                                       QStringLiteral("Echo"));
    call << QStringLiteral("round trip");
    // The call is asynchronous because this same thread must run the Echo slot; blocking here
    // would keep the answer from ever being produced.
    QDBusPendingCall pending = client.asyncCall(call);
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return pending.isFinished(); }));
    QDBusReply<QString> reply = pending.reply();
    // The reply is also invalid when its type is not a single string, not just when the call
    // failed.
    ASSERT_TRUE(reply.isValid()) << reply.error().message().toStdString();
    EXPECT_EQ(reply.value(), QStringLiteral("round trip"));

    // The shared session connection outlives this test, so the name and the path are given back by
    // hand.
    server.unregisterObject(QStringLiteral("/echo"));
    server.unregisterService(serviceName);
    QDBusConnection::disconnectFromBus(QStringLiteral("smoke-client"));
}

const SecretSchema* smokeSchema()
{
    // Made on first use and kept for the whole process, so store, lookup and clear use the same
    // schema. The null ends the list of attribute names and types.
    static const SecretSchema* const schema = secret_schema_new("com.harrowfield.tessra.testing.Smoke", SECRET_SCHEMA_NONE,
                                                                "service", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return schema;
}

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};

TEST(HarnessSmoke, SecretServiceStoresAndFindsAnItem)
{
    GError* rawError = nullptr;
    const gboolean stored = secret_password_store_sync(smokeSchema(), SECRET_COLLECTION_DEFAULT, "tessra smoke",
                                                       "smoke-secret", nullptr, &rawError,
                                                       "service", "tessra-smoke", nullptr);
    // Ownership is taken before the assertion, which returns from the test on failure and would
    // otherwise leak the error.
    std::unique_ptr<GError, GErrorDeleter> storeError(rawError);
    ASSERT_TRUE(stored) << (storeError ? storeError->message : "unknown error");

    // GLib expects a null error pointer on entry, and the old error already belongs to storeError.
    rawError = nullptr;
    gchar* found = secret_password_lookup_sync(smokeSchema(), nullptr, &rawError, "service", "tessra-smoke", nullptr);
    std::unique_ptr<GError, GErrorDeleter> lookupError(rawError);
    // A null result without an error means nothing matched, hence the two messages.
    ASSERT_NE(found, nullptr) << (lookupError ? lookupError->message : "item not found");
    EXPECT_STREQ(found, "smoke-secret");
    secret_password_free(found);

    rawError = nullptr;
    // Clearing returns true only if an item was removed, so this also checks that the stored one
    // was still there.
    EXPECT_TRUE(secret_password_clear_sync(smokeSchema(), nullptr, &rawError, "service", "tessra-smoke", nullptr));
    std::unique_ptr<GError, GErrorDeleter> clearError(rawError);
}

} // namespace

#include "harness_smoke_test.moc"
