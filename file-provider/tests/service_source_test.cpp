/*
 * Runs the extension behind a real session bus and calls its service endpoint the way another
 * process would. The fixture opens two client connections, one that owns the host application's
 * bus name and one that does not, and starts an extension whose logs go to a temporary directory.
 * A test changes state directly through the extension, obtains an endpoint from the system's
 * service sources, then sends D-Bus calls to that endpoint's bus name and object path. Replies
 * arrive through the test thread's event loop, so waits have to pump events.
 */
#include "ExtensionFixture.h"

#include "tessra/file_provider/ExtensionServiceSource.h"

#include <tessra/common/CommonNotifications.h>
#include <tessra/common/ExtensionService.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFile>

using namespace tessra;
using namespace tessra::file_provider;
using namespace tessra::file_provider::testing;
using tessra::testing::processEventsUntil;

namespace {

// A call answered on this thread's event loop (the service answers there too).
QDBusMessage callOn(QDBusConnection& connection, const ExtensionServiceEndpoint& endpoint, const QString& method,
    const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        endpoint.busName(), endpoint.objectPath(), common::ExtensionServiceBus::interfaceName, method);
    call.setArguments(arguments);
    // The call has to be asynchronous: a blocking one would stop the loop that the service needs
    // in order to answer. The 20 s bus timeout is shorter than the 30 s wait, so a silent service
    // ends as an error reply and not as an unfinished call.
    QDBusPendingCall pending = connection.asyncCall(call, 20000);
    EXPECT_TRUE(processEventsUntil([&] { return pending.isFinished(); }, 30s));
    return pending.reply();
}

// Flattens the reply's first argument, an array of four-string structures, into "id:action"
// strings in the order received, for example "t1:create".
QStringList transferIDs(const QDBusMessage& reply)
{
    QStringList ids;
    const QDBusArgument argument = reply.arguments().value(0).value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString id, parent, name, action;
        argument.beginStructure();
        // D-Bus arguments are read in sequence, so the parent and name must be taken out to reach
        // the action, although they are then dropped.
        argument >> id >> parent >> name >> action;
        argument.endStructure();
        ids.append(id + s(":") + action);
    }
    argument.endArray();
    return ids;
}

} // namespace

class ServiceSource : public ExtensionFixture {
public:
    void SetUp() override
    {
        ExtensionFixture::SetUp();
        // Each name gives a separate connection with its own unique address on the bus, so the
        // service sees two different callers within one process.
        hostBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, s("fp-service-host"));
        stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, s("fp-service-stranger"));
        ASSERT_TRUE(hostBus.isConnected() && stranger.isConnected())
            << "no session bus: run the test through scripts/with-test-session";
        // Owning this name is the one thing set up here that tells the host from the stranger.
        ASSERT_TRUE(hostBus.registerService(common::hostAppServiceName)) << "the host's name is taken";
        logs_ = std::make_unique<QTemporaryDir>();
        // The factory must be in place before start(), which creates the extension through it. It
        // changes just the log directory of the fixture's environment.
        system.setExtensionFactory([this](const fp::Domain& domain) {
            ExtensionEnvironment environment = this->environment();
            environment.logDirectory = logs_->path();
            return Extension::make(domain, environment);
        });
        // The cast gives the tests the concrete type, whose transfers() they fill directly.
        extension = std::dynamic_pointer_cast<Extension>(start());
        ASSERT_TRUE(extension);
    }
    void TearDown() override
    {
        // The name is given up and both connections are dropped from Qt's table. Otherwise
        // connectToBus in the next SetUp would hand back the old connections under the same names.
        hostBus.unregisterService(common::hostAppServiceName);
        QDBusConnection::disconnectFromBus(s("fp-service-host"));
        QDBusConnection::disconnectFromBus(s("fp-service-stranger"));
        ExtensionFixture::TearDown();
    }

    // Asks for the root container's services and has the single source make an endpoint. A further
    // call makes a further endpoint. The result is null if the endpoint has another type, so
    // callers assert it before use.
    std::shared_ptr<ExtensionServiceEndpoint> endpoint()
    {
        auto call = system.supportedServiceSources(domain, fp::ItemIdentifier::rootContainer());
        EXPECT_TRUE(processEventsUntil([&] { return call.isAnswered(); }));
        const auto sources = call.result();
        EXPECT_TRUE(sources.ok());
        EXPECT_EQ(sources.value().size(), 1u);
        EXPECT_EQ(sources.value().front()->serviceName(), common::extensionServiceName);
        return std::dynamic_pointer_cast<ExtensionServiceEndpoint>(sources.value().front()->makeListenerEndpoint());
    }

    // QDBusConnection has no default constructor. An unknown name gives a disconnected object that
    // SetUp replaces.
    QDBusConnection hostBus { s("unset") };
    QDBusConnection stranger { s("unset") };
    std::unique_ptr<QTemporaryDir> logs_;
    std::shared_ptr<Extension> extension;
};

TEST_F(ServiceSource, TheHostBindsAnEndpointAndReadsTheCreations)
{
    // Two creations around one modification: a filter on "create" must return t1 and t3 and skip
    // t2.
    extension->transfers().add({ s("t1"), s("p"), s("a.txt"), s("create") });
    extension->transfers().add({ s("t2"), s("p"), s("b.txt"), s("modify") });
    extension->transfers().add({ s("t3"), s("q"), s("c.txt"), s("create") });
    auto first = endpoint();
    ASSERT_TRUE(first);

    // The stranger comes first on purpose. Its refused call must not claim the endpoint, since the
    // host's call below still has to succeed.
    const QDBusMessage refused
        = callOn(stranger, *first, common::ExtensionServiceBus::currentTransfersMethod, { s("file"), s("create") });
    EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);

    const QDBusMessage created
        = callOn(hostBus, *first, common::ExtensionServiceBus::currentTransfersMethod, { s(""), s("create") });
    ASSERT_EQ(created.type(), QDBusMessage::ReplyMessage) << created.errorMessage().toStdString();
    EXPECT_EQ(transferIDs(created), (QStringList { s("t1:create"), s("t3:create") }));
    // The action is compared with case, so "Create" finds none of the stored "create" transfers.
    const QDBusMessage otherCase
        = callOn(hostBus, *first, common::ExtensionServiceBus::currentTransfersMethod, { s("file"), s("Create") });
    EXPECT_TRUE(transferIDs(otherCase).isEmpty());

    // Bound to the host now: a stranger stays refused.
    EXPECT_EQ(callOn(stranger, *first, common::ExtensionServiceBus::currentTransfersMethod, { s("file"), s("create") }).type(),
        QDBusMessage::ErrorMessage);

    // A second endpoint is another object.
    auto second = endpoint();
    ASSERT_TRUE(second);
    EXPECT_NE(second->objectPath(), first->objectPath());
    // The removal happens after the second endpoint was made, so getting t3 alone shows that an
    // endpoint reads the current transfers and not a list taken at its creation.
    extension->transfers().remove(s("t1"));
    EXPECT_EQ(transferIDs(callOn(hostBus, *second, common::ExtensionServiceBus::currentTransfersMethod, { s("file"), s("create") })),
        QStringList { s("t3:create") });

    // In process, only the host's bundle is accepted.
    EXPECT_TRUE(first->acceptConnection({ s("com.harrowfield.tessra.macos"), 1000 }).ok());
    // The number is 1000 in both calls, so the bundle identifier alone decides.
    EXPECT_FALSE(first->acceptConnection({ s("com.example.other"), 1000 }).ok());
}

TEST_F(ServiceSource, TheLogIsExportedWholeForTheOwnerOnly)
{
    // One file for each day. The export is expected to join them in date order with nothing in
    // between.
    for (const auto& [name, text] : { std::pair { "TessraFileProvider-2024-05-01.log", "first day\n" },
             std::pair { "TessraFileProvider-2024-05-02.log", "second day\n" } }) {
        QFile file(QDir(logs_->path()).filePath(s(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is closed, and so flushed, when it leaves scope at the end of each pass, before
        // the export reads it.
        file.write(text);
    }
    auto point = endpoint();
    ASSERT_TRUE(point);
    const QDBusMessage exported = callOn(hostBus, *point, common::ExtensionServiceBus::exportLogMethod, {});
    ASSERT_EQ(exported.type(), QDBusMessage::ReplyMessage) << exported.errorMessage().toStdString();
    // The reply carries the path of the exported file and not its text, so the content is checked
    // by opening that path.
    const QString path = exported.arguments().value(0).toString();
    EXPECT_TRUE(path.endsWith(s("/") + common::exportLogFilename)) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("first day\nsecond day\n"));
    // The mask keeps the group read, other read and group write bits, and the result must be
    // empty.
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup), QFileDevice::Permissions());
    EXPECT_TRUE(lines(logging::Level::Info).contains(s("Exported")));
}
