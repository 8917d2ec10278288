// Runs on the private session bus of the test session.
#include "tessra/ipc/BusClient.h"
#include "tessra/ipc/BusPeers.h"
#include "tessra/ipc/BusService.h"

#include "tessra/testing/EventLoop.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QProcess>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tessra::ipc {
namespace {

using namespace std::chrono_literals;
using testing::processEventsUntil;

const QString kPath = QStringLiteral("/com/harrowfield/tessra/test/Unarchiver");
const QString kInterface = QStringLiteral("com.harrowfield.tessra.test.Unarchiver");

// The random part keeps names of different tests and runs apart. The "t" is there because an
// element of a bus name must not start with a digit, which a UUID in hexadecimal may do.
QString uniqueName(const char* base)
{
    return QStringLiteral("%1.t%2").arg(QLatin1String(base), QUuid::createUuid().toString(QUuid::Id128));
}

// A bus connection of its own, apart from the shared session connection, so that one test process
// can act as several peers with different unique names. Disconnecting by hand and again in the
// destructor is fine.
class NamedConnection {
public:
    NamedConnection()
        : name_(uniqueName("connection"))
        , connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_))
    {
    }
    ~NamedConnection() { disconnect(); }
    QDBusConnection& get() { return connection_; }
    // The connection closes once no QDBusConnection refers to it any more.
    void disconnect()
    {
        // Replaces the held reference with one to a name that is not connected; only then can
        // disconnectFromBus drop the last reference and really close the connection.
        connection_ = QDBusConnection(QStringLiteral("closed"));
        QDBusConnection::disconnectFromBus(name_);
    }

private:
    QString name_;
    QDBusConnection connection_;
};

// A service like the unarchiver: one method answered later, one kept pending.
class BusServiceTest : public ::testing::Test {
protected:
    // The order of the fields matters: they are destroyed from the last to the first, so the
    // context goes first and cancels timers and callbacks bound to it, and the connections outlive
    // the service that uses them.
    NamedConnection serviceConnection;
    NamedConnection callerConnection;
    QString serviceName = uniqueName("com.harrowfield.tessra.macos.unarchiver");
    BusService service { serviceConnection.get(), kPath, kInterface };
    // Requests kept here stay unanswered until a test replies to them.
    std::vector<BusRequest> held;
    // Counts handler runs, so that a test can show a refused call never got as far as a handler.
    int handled = 0;
    QObject context;

    void SetUp() override
    {
        service.addMethod("unarchiveAtPath", "s", "si", [this](const BusRequest& request) {
            ++handled;
            // Replies 50 ms after the handler has returned, which shows that a copy of the request
            // is enough to answer later.
            QTimer::singleShot(50ms, &context, [request] {
                request.reply({ request.arguments().value(0).toString() + ".out", 0 });
                request.reply({ "second reply", 1 }); // ignored
            });
        });
        service.addMethod("hold", "", "", [this](const BusRequest& request) {
            ++handled;
            held.push_back(request);
        });
        // The request is neither answered nor kept, so its last copy goes when the handler
        // returns.
        service.addMethod("drop", "", "", [this](const BusRequest&) { ++handled; });
        service.addMethod("whoAmI", "", "su", [this](const BusRequest& request) {
            ++handled;
            request.reply({ request.caller(), request.callerUid() });
        });
        // Published after the methods are added, so the service has them from the moment its name
        // can be called.
        ASSERT_TRUE(service.publish(serviceName));
    }

    // Returns every answer received rather than just the first, so that tests can check there was
    // exactly one. If none arrives the list is empty, and the at(0) used by the tests throws
    // instead of reading past the end.
    std::vector<IpcResult<QVariantList>> call(const BusClient& client, const QString& method,
        const QVariantList& arguments = {}, std::chrono::milliseconds timeout = 5s)
    {
        std::vector<IpcResult<QVariantList>> answers;
        client.call(method, arguments, timeout, &context,
            [&answers](const IpcResult<QVariantList>& answer) { answers.push_back(answer); });
        processEventsUntil([&] { return !answers.empty(); });
        // A second answer would have come in by the end of the round trip.
        EXPECT_TRUE(roundTripToTheService());
        return answers;
    }

    // Pings the service's connection from the caller's and runs what came in
    // before the answer: all the service sent until then (replies come in the
    // order sent) has been handled by the caller.
    bool roundTripToTheService()
    {
        // Addressed to the connection's unique name, so the ping does not depend on the service
        // name or its methods. Both ends live in this thread, so the event loop has to run for the
        // answer to arrive.
        const QDBusPendingCall ping = callerConnection.get().asyncCall(
            QDBusMessage::createMethodCall(serviceConnection.get().baseService(), QStringLiteral("/"),
                QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
        return processEventsUntil([&] { return ping.isFinished(); }) && !ping.isError()
            && testing::processQueuedCalls();
    }

    BusClient client() { return BusClient(callerConnection.get(), serviceName, kPath, kInterface); }
};

TEST_F(BusServiceTest, DelayedReplyReachesTheCallerOnce)
{
    const auto answers = call(client(), "unarchiveAtPath", { "/tmp/t/Docs.tessrazip" });
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0]) << answers[0].error().description().toStdString();
    // The handler replies twice; the value must be that of the first reply, and the count of one
    // above shows that the second was not passed on.
    EXPECT_EQ(answers[0].value(), (QVariantList { "/tmp/t/Docs.tessrazip.out", 0 }));

    const auto who = call(client(), "whoAmI");
    ASSERT_TRUE(who.at(0));
    EXPECT_EQ(who[0].value().value(0).toString(), callerConnection.get().baseService());
    EXPECT_EQ(who[0].value().value(1).toUInt(), BusPeers::currentUid());
}

TEST_F(BusServiceTest, IntrospectionNamesTheArgumentsItIsGiven)
{
    // Added after the service was published, so this also covers methods that join a running
    // service.
    service.addMethod("named", "s", "si",
        [](const BusRequest& request) {
            request.reply({ QString(), 0 });
        },
        { "path", "folderUrl", "code" });
    const QDBusMessage introspect = QDBusMessage::createMethodCall(
        serviceName, kPath, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QDBusPendingCall pending = callerConnection.get().asyncCall(introspect);
    ASSERT_TRUE(processEventsUntil([&] { return pending.isFinished(); }));
    const QString xml = pending.reply().arguments().value(0).toString();
    // The list of names covers the input arguments first and then the outputs: with "s" in and
    // "si" out, "path" is the input and "folderUrl" and "code" are the outputs.
    EXPECT_TRUE(xml.contains(R"(<method name="named"><arg name="path" type="s" direction="in"/>)"
                             R"(<arg name="folderUrl" type="s" direction="out"/>)"
                             R"(<arg name="code" type="i" direction="out"/></method>)"))
        << xml.toStdString();
    // A method added without names is described by types alone, with no name attribute.
    EXPECT_TRUE(xml.contains(R"(<method name="whoAmI"><arg type="s" direction="out"/><arg type="u" direction="out"/>)"))
        << xml.toStdString();
}

TEST_F(BusServiceTest, PropertiesAreReadOnlyAndAnnouncedWhenTheyChange)
{
    QStringList folders { "/home/u" };
    // The getter captures the list by reference, so changing the local variable below changes what
    // the property yields.
    service.addProperty("Folders", "as", [&folders] { return QVariant(folders); });
    const auto propertiesCall = [&](const QString& member, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            serviceName, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), member);
        message.setArguments(arguments);
        const QDBusPendingCall pending = callerConnection.get().asyncCall(message);
        processEventsUntil([&] { return pending.isFinished(); });
        return pending.reply();
    };

    const QDBusMessage got = propertiesCall("Get", { kInterface, "Folders" });
    ASSERT_EQ(got.type(), QDBusMessage::ReplyMessage) << got.errorMessage().toStdString();
    // Get wraps its result in a variant, which has to be opened before the list can be compared.
    EXPECT_EQ(got.arguments().value(0).value<QDBusVariant>().variant().toStringList(), folders);
    const QDBusMessage all = propertiesCall("GetAll", { kInterface });
    ASSERT_EQ(all.type(), QDBusMessage::ReplyMessage);
    QVariantMap values;
    // GetAll returns a map that arrives still packed as a QDBusArgument, so it is unpacked by
    // streaming into a QVariantMap.
    all.arguments().value(0).value<QDBusArgument>() >> values;
    EXPECT_EQ(values.value("Folders").toStringList(), folders);
    EXPECT_EQ(propertiesCall("Get", { kInterface, "Missing" }).errorName(), kErrorInvalidArgs);
    EXPECT_EQ(propertiesCall("Set", { kInterface, "Folders", QVariant::fromValue(QDBusVariant(QStringList())) })
                  .errorName(),
        "org.freedesktop.DBus.Error.PropertyReadOnly");

    // An outside listener sees the new value announced.
    QProcess monitor;
    monitor.start("gdbus", { "monitor", "--session", "--dest", serviceName, "--object-path", kPath });
    ASSERT_TRUE(monitor.waitForStarted()) << "gdbus (libglib2.0-bin) is needed";
    // The list is changed only after the monitor has started to print, so it is running when the
    // first announcement is made.
    ASSERT_TRUE(processEventsUntil([&] { return monitor.readAllStandardOutput().contains("Monitoring"); }, 10s));
    folders.append("/media/v");
    QByteArray seen;
    const bool announced = processEventsUntil(
        [&] {
            // Announced again on each pass until the monitor shows it, so the test does not rely
            // on the first signal being caught. Output is gathered in one buffer because it may
            // arrive in pieces.
            service.notifyPropertyChanged("Folders");
            seen += monitor.readAllStandardOutput();
            return seen.contains("PropertiesChanged") && seen.contains("/media/v");
        },
        10s);
    monitor.kill();
    monitor.waitForFinished();
    EXPECT_TRUE(announced) << seen.toStdString();
}

TEST_F(BusServiceTest, BadCallsGetBusErrorsWithoutReachingAHandler)
{
    struct Case {
        const char* method;
        QVariantList arguments;
        IpcErrorKind kind;
        const char* busError;
    };
    // A wrong type and a missing argument are both malformed calls, while an unknown method is an
    // error from the remote side; each must also carry its own bus error name.
    const Case cases[] = {
        { "unarchiveAtPath", { 42 }, IpcErrorKind::MalformedMessage, kErrorInvalidArgs },
        { "unarchiveAtPath", {}, IpcErrorKind::MalformedMessage, kErrorInvalidArgs },
        { "noSuchMethod", {}, IpcErrorKind::RemoteError, kErrorUnknownMethod },
    };
    for (const Case& each : cases) {
        const auto answers = call(client(), each.method, each.arguments);
        ASSERT_EQ(answers.size(), 1u) << each.method;
        ASSERT_FALSE(answers[0]) << each.method;
        EXPECT_EQ(answers[0].error().kind, each.kind) << each.method;
        EXPECT_EQ(answers[0].error().busErrorName, each.busError) << each.method;
    }
    EXPECT_EQ(handled, 0);

    // The same from an outside caller.
    QProcess send;
    // Sent by a separate program, so the check is seen to be made by the service and not by the
    // client class. The int32 stands where a string is expected.
    send.start("dbus-send",
        { "--session", "--print-reply", "--dest=" + serviceName, kPath, kInterface + ".unarchiveAtPath", "int32:7" });
    ASSERT_TRUE(processEventsUntil([&] { return send.state() == QProcess::NotRunning; }));
    EXPECT_NE(send.exitCode(), 0);
    EXPECT_TRUE(send.readAllStandardError().contains("InvalidArgs"));
    EXPECT_EQ(handled, 0);
}

TEST_F(BusServiceTest, RestrictedMethodsServeOnlyTheTrustedPrograms)
{
    const QString self = TrustedPrograms::ownExecutable();
    ASSERT_FALSE(self.isEmpty());
    struct Case {
        const char* name;
        TrustedPrograms programs;
        bool served;
    };
    // The last case fixes the meaning of an empty set: it refuses everyone and does not lift the
    // restriction.
    const Case cases[] = {
        { "this program trusted", TrustedPrograms().add(self), true },
        { "another program trusted", TrustedPrograms().add(QStringLiteral("/bin/true")), false },
        { "nobody trusted", TrustedPrograms(), false },
    };
    for (const Case& each : cases) {
        // Each round restricts the same method again, so the newest set has to replace the one
        // before it.
        service.restrictToPrograms("whoAmI", each.programs);
        // A fresh caller each time: what the service learnt of one is kept while it stays.
        NamedConnection caller;
        const auto answers = call(BusClient(caller.get(), serviceName, kPath, kInterface), "whoAmI");
        ASSERT_EQ(answers.size(), 1u) << each.name;
        EXPECT_EQ(answers[0].ok(), each.served) << each.name;
        if (!each.served) {
            EXPECT_EQ(answers[0].error().busErrorName, kErrorAccessDenied) << each.name;
        }
    }

    // A plain caller on the bus, with this program trusted: refused before
    // its arguments are looked at; the open methods still answer it.
    service.restrictToPrograms("whoAmI", TrustedPrograms().add(self));
    service.restrictToPrograms("unarchiveAtPath", TrustedPrograms().add(self));
    // Reset because the served case above has already run the handler once.
    handled = 0;
    // The third call has two arguments where one is expected; it must still fail with
    // AccessDenied, not InvalidArgs, which shows that the caller is checked first.
    for (const QStringList& arguments : { QStringList { "whoAmI" }, QStringList { "unarchiveAtPath", "/etc/shadow" },
             QStringList { "unarchiveAtPath", "42", "43" } }) {
        QProcess gdbus;
        gdbus.start("gdbus", QStringList { "call", "--session", "--dest", serviceName, "--object-path", kPath, "--method",
                                 kInterface + "." + arguments.first() }
                + arguments.mid(1));
        // The service answers from this thread's event loop.
        ASSERT_TRUE(processEventsUntil([&] { return gdbus.state() == QProcess::NotRunning; }, 20s))
            << "gdbus (libglib2.0-bin) is needed";
        EXPECT_NE(gdbus.exitCode(), 0) << arguments.join(' ').toStdString();
        EXPECT_TRUE(gdbus.readAllStandardError().contains("AccessDenied")) << arguments.join(' ').toStdString();
    }
    EXPECT_EQ(handled, 0);
    QProcess open;
    open.start("gdbus", { "call", "--session", "--dest", serviceName, "--object-path", kPath, "--method",
                            kInterface + ".drop" });
    // Only the end of the process is awaited and its exit code is not checked, because "drop"
    // never sends a proper reply; the handler count is what matters.
    ASSERT_TRUE(processEventsUntil([&] { return open.state() == QProcess::NotRunning; }, 20s));
    EXPECT_EQ(handled, 1) << "an open method still reaches its handler";
}

TEST_F(BusServiceTest, BothSidesRefusePeersOfAnotherUser)
{
    // Allowing only the next user id makes this process look like a foreign user without needing a
    // second account.
    service.setAllowedUid(BusPeers::currentUid() + 1);
    const auto refused = call(client(), "whoAmI");
    ASSERT_FALSE(refused.at(0));
    EXPECT_EQ(refused[0].error().kind, IpcErrorKind::AccessDenied);
    EXPECT_EQ(refused[0].error().busErrorName, kErrorAccessDenied);
    // Nor does such a caller learn which methods exist.
    for (const auto& [method, arguments] :
        std::vector<std::pair<QString, QVariantList>> { { "noSuchMethod", {} }, { "unarchiveAtPath", { 42 } } }) {
        const auto probed = call(client(), method, arguments);
        ASSERT_FALSE(probed.at(0)) << method.toStdString();
        EXPECT_EQ(probed[0].error().busErrorName, kErrorAccessDenied) << method.toStdString();
    }
    // Introspection would list the methods, so it has to be refused in the same way as a call.
    const QDBusPendingCall introspect = callerConnection.get().asyncCall(QDBusMessage::createMethodCall(
        serviceName, kPath, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")));
    ASSERT_TRUE(processEventsUntil([&] { return introspect.isFinished(); }));
    EXPECT_EQ(introspect.error().name(), kErrorAccessDenied);
    EXPECT_EQ(handled, 0);

    // The service accepts this user again, so the refusal that follows can only come from the
    // client's own check of its peer.
    service.setAllowedUid(BusPeers::currentUid());
    BusClient suspicious = client();
    suspicious.setExpectedPeerUid(BusPeers::currentUid() + 1);
    const auto unsent = call(suspicious, "whoAmI");
    ASSERT_FALSE(unsent.at(0));
    EXPECT_EQ(unsent[0].error().kind, IpcErrorKind::AccessDenied);
    EXPECT_EQ(handled, 0) << "the call never reaches a service of another user";
}

TEST_F(BusServiceTest, TimeoutAnswersOnceAndALateReplyIsIgnored)
{
    std::vector<IpcResult<QVariantList>> answers;
    // "hold" keeps the request without answering, so the 300 ms limit is sure to run out.
    client().call("hold", {}, 300ms, &context,
        [&answers](const IpcResult<QVariantList>& answer) { answers.push_back(answer); });
    ASSERT_TRUE(processEventsUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers[0].error().kind, IpcErrorKind::Timeout);
    ASSERT_EQ(held.size(), 1u);
    // Answers after the client has given up. The reply still travels over the bus, and the client
    // must not turn it into a second answer.
    held[0].reply();
    EXPECT_TRUE(held[0].hasReplied());
    // The late reply left before the ping's answer.
    ASSERT_TRUE(roundTripToTheService());
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(BusServiceTest, DroppedRequestAndMissingServiceAreErrors)
{
    // The limit of 20 s keeps the client's own timeout out of the way, so the error seen is the
    // one sent for the dropped request.
    const auto dropped = call(client(), "drop", {}, 20s);
    ASSERT_FALSE(dropped.at(0));
    EXPECT_EQ(dropped[0].error().busErrorName, kErrorNoReply);

    // Nobody owns this fresh random name, so the call fails for want of a service, whatever the
    // method and arguments.
    BusClient nobody(callerConnection.get(), uniqueName("com.harrowfield.tessra.macos"), kPath, kInterface);
    const auto missing = call(nobody, "requestSharedLinkFromItemIDs", { QStringList {} });
    ASSERT_FALSE(missing.at(0));
    EXPECT_EQ(missing[0].error().kind, IpcErrorKind::NoSuchService);
}

TEST_F(BusServiceTest, CallerLeavingTheBusIsReported)
{
    std::vector<QString> gone;
    QObject::connect(&service, &BusService::callerDisconnected, [&gone](const QString& name) { gone.push_back(name); });
    // Noted before disconnecting, because the unique name can no longer be asked for afterwards.
    const QString caller = callerConnection.get().baseService();
    // One served call comes first, so the service has dealt with this caller before it leaves.
    ASSERT_TRUE(call(client(), "whoAmI").at(0));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the finished call's copy
    callerConnection.disconnect();
    ASSERT_TRUE(processEventsUntil([&] { return !gone.empty(); }));
    EXPECT_EQ(gone, std::vector<QString> { caller });
}

TEST_F(BusServiceTest, NameOfAnotherConnectionIsNotTaken)
{
    // A second connection is needed because the name has to be held by a different peer for the
    // request to be refused.
    NamedConnection second;
    BusService rival(second.get(), kPath, kInterface);
    const auto taken = rival.publish(serviceName);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind, IpcErrorKind::NameTaken);
    EXPECT_TRUE(call(client(), "whoAmI").at(0)) << "the first owner keeps serving";
}

TEST_F(BusServiceTest, PresenceCheckWantsAnOwnerOfTheUser)
{
    // The four cases are an owner of this user, an owner that is not the wanted user, a name
    // without an owner and an empty name. Only the first counts as present.
    EXPECT_TRUE(BusPeers::isNameOwnedByUser(callerConnection.get(), serviceName));
    EXPECT_FALSE(BusPeers::isNameOwnedByUser(callerConnection.get(), serviceName, BusPeers::currentUid() + 1));
    EXPECT_FALSE(BusPeers::isNameOwnedByUser(callerConnection.get(), uniqueName("com.harrowfield.nobody")));
    EXPECT_FALSE(BusPeers::isNameOwnedByUser(callerConnection.get(), QString()));
}

} // namespace
} // namespace tessra::ipc
