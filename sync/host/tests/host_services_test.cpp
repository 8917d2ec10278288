// The host's bus services and its way to the extension's: the extension's
// service over the test bus through the file-provider bus client, the host
// service and the file-link hand-over called as other programs call them.
#include "HostFixture.h"

#include "tessra/sync_host/ExtensionServiceProxy.h"
#include "tessra/sync_host/HostAppXPCService.h"
#include "tessra/sync_host/HostLaunch.h"
#include "tessra/sync_host/ServicesProvider.h"

#include <tessra/file_provider/ExtensionServiceSource.h>
#include <tessra/file_provider/TransferList.h>
#include <tessra/fileprovider_bus/BusSystem.h>
#include <tessra/fileprovider_bus/ManagerBus.h>

#include <QDir>
#include <QFile>
#include <QDBusPendingCall>
#include <QProcess>

namespace tessra::sync_host::testing {
namespace {

// A name of the test's own, given both to ManagerPeer, which publishes it, and to BusSystem, which
// calls it. The two have to agree.
const QString managerName = QStringLiteral("com.harrowfield.tessra.test.FileProviderManager");

// Runs gdbus as another program of this user would, while the event loop serves the call.
struct GdbusRun {
    // Stays -1 for a run that crashed, which cannot be mistaken for an exit code of gdbus.
    int exitCode = -1;
    QString output;
};

GdbusRun gdbusCall(const QString& path, const QString& method, const QStringList& arguments)
{
    QProcess process;
    // gdbus prints D-Bus errors on standard error. Merging the channels puts names such as
    // AccessDenied into output, where the tests look for them.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(s("gdbus"),
        QStringList { s("call"), s("--session"), s("--dest"), common::hostAppServiceName, s("--object-path"), path,
            s("--method"), method }
            + arguments);
    EXPECT_TRUE(process.waitForStarted(10000)) << "gdbus cannot be started";
    // The called service lives on this thread. QProcess::waitForFinished() would block it, and
    // gdbus would wait for a reply that nobody sends.
    tessra::testing::processEventsUntil([&] { return process.state() == QProcess::NotRunning; }, 30s);
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAll()).trimmed() };
}

// A call to the host service from `connection`, answered while this thread serves it.
QDBusMessage callHostService(QDBusConnection& connection, const QVariant& itemIDs)
{
    QDBusMessage call = QDBusMessage::createMethodCall(common::hostAppServiceName, common::HostAppXPCServiceBus::objectPath,
        common::HostAppXPCServiceBus::interfaceName, common::HostAppXPCServiceBus::requestSharedLinkMethod);
    // The QVariant decides the D-Bus type: a QStringList goes out as "as", a QString as "s". That
    // lets a test send an argument of the wrong type.
    call << itemIDs;
    // Sent without blocking, since the answer has to come from this same thread while
    // processEventsUntil() runs.
    const QDBusPendingCall pending = connection.asyncCall(call, 30000);
    tessra::testing::processEventsUntil([&] { return pending.isFinished(); }, 30s);
    return pending.reply();
}

// The file-provider program's manager as far as the host's way to a service
// goes: the root's path, its item, the service names and a new listener of
// the extension's real service source for each connection.
class ManagerPeer {
public:
    // Adds the methods first and publishes the name last, so whoever finds the name also finds the
    // methods. The first three answer with fixed values or the source's service name;
    // ConnectService and ReleaseService do the counting that the test checks.
    explicit ManagerPeer(std::shared_ptr<fileprovider::ServiceSource> source)
        : source_(std::move(source))
        , service_(peer_.connection(), fileprovider::manager_bus::objectPath, fileprovider::manager_bus::interfaceName)
    {
        service_.addMethod(s("UserVisibleURL"), s("ss"), s("s"),
            [](const ipc::BusRequest& request) { request.reply({ s("/visible/root") }); });
        service_.addMethod(s("IdentifierForURL"), s("s"), s("ss"), [](const ipc::BusRequest& request) {
            request.reply({ fileprovider::ItemIdentifier::rootContainer().text(), s("example.host") });
        });
        service_.addMethod(s("Services"), s("ss"), s("as"),
            [this](const ipc::BusRequest& request) { request.reply({ QStringList { source_->serviceName() } }); });
        // Each call makes a new listener and so a new object path. The counter goes up before the
        // outcome is known, so it counts attempts.
        service_.addMethod(s("ConnectService"), s("sss"), s("ss"), [this](const ipc::BusRequest& request) {
            ++connections;
            const auto object = source_->makeListenerEndpoint()->acceptConnection({ common::hostAppServiceName, 0 });
            // No address comes out both when the connection was refused and when the object has
            // none on the bus. Either way the caller gets an error reply.
            const auto address = object.ok() ? object.value()->busAddress() : std::nullopt;
            if (!address) {
                request.replyError(s("org.freedesktop.DBus.Error.Failed"), s("no listener"));
                return;
            }
            // Holds a reference to the object for as long as the host uses it. Without it the
            // object could end with this handler, right after its address was given out.
            kept_[address->objectPath] = object.value();
            request.reply({ address->busName, address->objectPath });
        });
        service_.addMethod(s("ReleaseService"), s("s"), QString(), [this](const ipc::BusRequest& request) {
            // erase() returns 1 for a path that was held and 0 otherwise, so a repeated or unknown
            // release does not raise the count.
            releases += static_cast<int>(kept_.erase(request.arguments().value(0).toString()));
            request.reply();
        });
        published = service_.publish(managerName).ok();
    }

    bool published = false;
    int connections = 0;
    int releases = 0;

private:
    // Must stay the first of these members: service_ is built on its connection, and members are
    // initialised in the order of their declaration.
    NamedPeer peer_ { QString(), s("fp-manager-under-test") };
    std::shared_ptr<fileprovider::ServiceSource> source_;
    ipc::BusService service_;
    std::map<QString, std::shared_ptr<fileprovider::ServiceObject>> kept_;
};

class HostServicesTest : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        make();
    }
};

// Runs the whole way from the host's delegate through BusSystem and ManagerPeer to the real
// extension service, with separate peers for the host, the manager and the extension. It then
// checks that giving up a proxy releases its object at the manager.
TEST_F(HostServicesTest, TheHostCallsTheExtensionsServiceOverTheBus)
{
    NamedPeer extensionPeer(QString(), s("extension-under-test"));
    const QString logs = folder.filePath(s("extension-logs"));
    ASSERT_TRUE(QDir().mkpath(logs));
    for (const auto& [name, text] : { std::pair { "TessraFileProvider-2026-12-01.log", "first day\n" },
             std::pair { "TessraFileProvider-2026-12-02.log", "second day\n" } }) {
        QFile file(QDir(logs).filePath(s(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    const auto transfers = std::make_shared<file_provider::TransferList>();
    transfers->add({ s("t1"), s("p"), s("a.txt"), s("create") });
    transfers->add({ s("t2"), s("p"), s("b.txt"), s("modify") });
    // The source gets a weak pointer, so the local transfers variable is what keeps the list alive
    // during the test.
    ManagerPeer manager(std::make_shared<file_provider::ExtensionServiceSource>(
        std::weak_ptr<const file_provider::TransferList>(transfers), extensionPeer.connection(), logs));
    ASSERT_TRUE(manager.published);
    fileprovider::BusSystem busSystem(hostPeer.connection(), managerName, 20s);
    // BusSystem itself knows no service types. This function turns a service name and an address
    // into the proxy, or into null for a name it does not know, as the next test shows.
    busSystem.setServiceObjectMaker(&ExtensionServiceProxy::make);
    const fileprovider::ScopedSystem installed(busSystem);
    giveDomain();

    // Turns the callback into a return value by running the event loop until the result is there.
    // If it does not come, value_or() supplies an error, so the caller's ok() check fails and no
    // empty optional is read.
    const auto find = [&] {
        std::optional<foundation::Result<std::shared_ptr<common::ExtensionService>>> found;
        delegate->withExtensionService([&](auto result) { found = std::move(result); });
        EXPECT_TRUE(waitFor([&] { return found.has_value(); }));
        return found.value_or(foundation::Error(s("test"), 0));
    };
    std::optional<foundation::Result<std::shared_ptr<common::ExtensionService>>> service = find();
    ASSERT_TRUE(service->ok()) << service->error().description().toStdString();
    const std::shared_ptr<common::ExtensionService> extension = service->value();
    // The common interface has no bus address, so the cast goes across to ServiceObject, the other
    // side of the proxy. An object that is not one gives no address.
    const auto address = [](const std::shared_ptr<common::ExtensionService>& object) {
        const auto* proxy = dynamic_cast<const fileprovider::ServiceObject*>(object.get());
        return proxy ? proxy->busAddress() : std::nullopt;
    };
    ASSERT_TRUE(address(extension));
    EXPECT_TRUE(address(extension)->objectPath.startsWith(common::ExtensionServiceBus::objectPathPrefix));

    std::optional<foundation::Result<std::vector<common::Transfer>>> listed;
    extension->currentTransfers(s("file"), s("create"), [&](auto result) { listed = std::move(result); });
    ASSERT_TRUE(waitFor([&] { return listed.has_value(); }));
    ASSERT_TRUE(listed->ok()) << listed->error().description().toStdString();
    // Of the two transfers only t1 is a "create"; t2 is a "modify" and must be filtered out.
    EXPECT_EQ(listed->value(), (std::vector<common::Transfer> { { s("t1"), s("p"), s("a.txt"), s("create") } }));

    std::optional<foundation::Result<QString>> exported;
    extension->exportLog([&](auto result) { exported = std::move(result); });
    ASSERT_TRUE(waitFor([&] { return exported.has_value(); }));
    ASSERT_TRUE(exported->ok()) << exported->error().description().toStdString();
    QFile file(exported->value());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The export joins the daily logs with the older day first, so the two files come back as one
    // text in the order of their dates.
    EXPECT_EQ(file.readAll(), QByteArray("first day\nsecond day\n"));

    // Every call connects anew: another listener object; each is released when the host lets go.
    std::optional<foundation::Result<std::shared_ptr<common::ExtensionService>>> again = find();
    ASSERT_TRUE(again->ok());
    EXPECT_EQ(manager.connections, 2);
    EXPECT_NE(address(again->value())->objectPath, address(extension)->objectPath);
    // This was the sole reference to the second proxy, so dropping it must lead to one
    // ReleaseService call. The first proxy is still held by both service and extension.
    again.reset();
    ASSERT_TRUE(waitFor([&] { return manager.releases == 1; }));
    EXPECT_FALSE(listed->value().empty());
    // Drops one of the two references to the first proxy. extension still holds it, so the count
    // must stay at 1. settle() gives an unwanted release time to arrive.
    service.reset();
    settle();
    EXPECT_EQ(manager.releases, 1) << "still held by the test";
}

// Calls the proxy directly, without a manager, against a service that breaks the protocol in
// different ways. Each failure has to come back as an error in the proxy's own domain with the
// matching code.
TEST_F(HostServicesTest, AMisbehavingExtensionGivesAnErrorNotAnAnswer)
{
    // Replies of the wrong signature, and an export that never answers.
    NamedPeer odd(QString(), s("odd-extension"));
    ipc::BusService service(odd.connection(), s("/odd"), common::ExtensionServiceBus::interfaceName);
    // Storing the request leaves it unanswered, which is what makes the caller run into its
    // timeout.
    std::vector<ipc::BusRequest> held;
    service.addMethod(common::ExtensionServiceBus::currentTransfersMethod, s("ss"), s("as"),
        [](const ipc::BusRequest& request) { request.reply({ QStringList { s("a.txt") } }); });
    service.addMethod(common::ExtensionServiceBus::exportLogMethod, QString(), s("s"),
        [&held](const ipc::BusRequest& request) { held.push_back(request); });
    // The rows reach this object by the connection's unique name, so it needs no well-known one.
    ASSERT_TRUE(service.publish(QString()).ok());

    struct Row {
        const char* what;
        fileprovider::ServiceAddress address;
        bool exportLog;
        ipc::IpcErrorKind kind;
    };
    const std::vector<Row> rows = {
        { "wrong reply signature", { odd.connection().baseService(), s("/odd") }, false, ipc::IpcErrorKind::MalformedMessage },
        { "late reply", { odd.connection().baseService(), s("/odd") }, true, ipc::IpcErrorKind::Timeout },
        { "nobody at the name", { s(":1.987654"), s("/odd") }, false, ipc::IpcErrorKind::NoSuchService },
    };
    for (const Row& row : rows) {
        // The short limit of 500 ms makes the row without a reply end quickly, well before
        // waitFor() should give up.
        ExtensionServiceProxy proxy(hostPeer.connection(), row.address, 500ms);
        std::optional<foundation::Error> failure;
        if (row.exportLog) {
            proxy.exportLog([&](foundation::Result<QString> result) {
                // An unexpected success is turned into an error with a foreign domain, so it fails
                // the domain check below and does not look like a pass.
                failure = result.ok() ? foundation::Error(s("answered"), 0) : result.error();
            });
        } else {
            proxy.currentTransfers(s("file"), s("create"), [&](foundation::Result<std::vector<common::Transfer>> result) {
                failure = result.ok() ? foundation::Error(s("answered"), 0) : result.error();
            });
        }
        ASSERT_TRUE(waitFor([&] { return failure.has_value(); })) << row.what;
        EXPECT_EQ(failure->domain(), ExtensionServiceProxy::errorDomain) << row.what;
        // The code is the kind's number plus one, so the kind numbered 0 is reported as 1 and no
        // failure has the code 0.
        EXPECT_EQ(failure->code(), static_cast<qint64>(row.kind) + 1) << row.what << ": " << failure->description().toStdString();
    }
    EXPECT_EQ(ExtensionServiceProxy::make(s("another.service"), hostPeer.connection(), { s(":1.1"), s("/x") }), nullptr);
}

// Access hangs on the caller's connection: the one that owns the extension's bus name is served,
// others get AccessDenied. Allowed requests reach the callback, which records them and opens the
// window.
TEST_F(HostServicesTest, TheHostServiceOpensTheWindowForTheExtensionsItems)
{
    giveDomain();
    useSharedLinkWindow();
    std::vector<QStringList> presented;
    HostAppXPCService hostService(hostPeer.connection(), [&](const std::vector<fileprovider::ItemIdentifier>& identifiers) {
        QStringList texts;
        for (const auto& identifier : identifiers) {
            texts.append(identifier.text());
        }
        presented.push_back(texts);
        delegate->showCreateSharedLinkWindow(identifiers);
    });
    EXPECT_TRUE(hostService.isListening());
    EXPECT_EQ(log.count(logging::Level::Info, s("HostAppXPCService started.")), 1);

    // Any other program of the user is refused, before anything is shown.
    const QString method
        = common::HostAppXPCServiceBus::interfaceName + s(".") + common::HostAppXPCServiceBus::requestSharedLinkMethod;
    // gdbus reads the argument as GVariant text, so ['n1'] is an array holding one string. The
    // type is right, and the refusal is about the caller alone.
    const GdbusRun stranger = gdbusCall(common::HostAppXPCServiceBus::objectPath, method, { s("['n1']") });
    EXPECT_NE(stranger.exitCode, 0);
    EXPECT_TRUE(stranger.output.contains(s("AccessDenied"))) << stranger.output.toStdString();
    NamedPeer notYetTheProvider(QString(), s("provider-to-be"));
    EXPECT_EQ(callHostService(notYetTheProvider.connection(), QStringList { s("n1") }).errorName(),
        s("org.freedesktop.DBus.Error.AccessDenied"));
    // Proving that nothing happened needs time: calls still on their way get the chance to arrive
    // before presented is checked.
    settle();
    EXPECT_TRUE(presented.empty());

    // The connection that owns the file-provider program's name is served.
    NamedPeer provider(common::extensionBusName, s("provider-under-test"));
    // The service is decided by who owns the name, so the calls below mean nothing unless this
    // peer really got it.
    ASSERT_TRUE(provider.owned());
    const QDBusMessage first = callHostService(provider.connection(), QStringList { s("n1"), s("n2") });
    EXPECT_EQ(first.type(), QDBusMessage::ReplyMessage) << first.errorMessage().toStdString();
    EXPECT_TRUE(first.arguments().isEmpty());
    // An empty list is a valid request. It gets a normal reply and reaches the callback as an
    // empty entry.
    const QDBusMessage empty = callHostService(provider.connection(), QStringList {});
    EXPECT_EQ(empty.type(), QDBusMessage::ReplyMessage) << empty.errorMessage().toStdString();
    const QDBusMessage wrong = callHostService(provider.connection(), s("n1"));
    EXPECT_EQ(wrong.errorName(), s("org.freedesktop.DBus.Error.InvalidArgs")) << "a string is not a list of identifiers";

    // Two of the calls count, the one with n1 and n2 and the empty one. The refused calls and the
    // one with the wrong type must not add to presented, and settle() leaves time for a third
    // entry to show.
    ASSERT_TRUE(waitFor([&] { return presented.size() == 2; }));
    settle();
    ASSERT_EQ(sharedLinkWindows.size(), 1) << "the second request goes to the open window";
    // The empty second request reuses the window and leaves its two rows as they were.
    EXPECT_EQ(sharedLinkRows(sharedLinkWindows.front()), (QStringList { s("n1"), s("n2") }));
    EXPECT_EQ(presented, (std::vector<QStringList> { { s("n1"), s("n2") }, {} }));
}

// Checks the hand-over at three levels: the direct call with good and bad lists, the same method
// over the bus, and the command line that a second launch parses.
TEST_F(HostServicesTest, OnlyFileURLsAreHandedToTheSharedLinkWindow)
{
    QString printed;
    QTextStream output(&printed);
    ServicesProvider provider(center, output);
    std::vector<QStringList> posted;
    // The token has to stay in scope, since the observation lasts as long as it does.
    foundation::ObserverToken token = center.addObserver(common::RequestDirectSharedLink,
        [&](const foundation::Notification& notification) {
            QStringList urls;
            for (const foundation::Value& value : *notification.userInfo.find(s("urls"))->asArray()) {
                urls.append(*value.asString());
            }
            posted.push_back(urls);
        });

    struct Row {
        QStringList uris;
        bool posts;
    };
    const std::vector<Row> rows = {
        { { s("file:///tmp/b.txt"), s("file:///tmp/a%20b.txt"), s("file:///tmp/c") }, true },
        { {}, true },
        { { s("file:///tmp/a.txt"), s("https://example.com/a.txt") }, false },
        { { s("relative/a.txt") }, false },
        { { s("file://elsewhere/a.txt") }, false },
    };
    for (const Row& row : rows) {
        // Both are emptied for each row, so what one row posted or printed cannot satisfy the
        // checks of the next.
        posted.clear();
        printed.clear();
        provider.publishFileLink(row.uris);
        if (row.posts) {
            // The list has to arrive unchanged, in the same order and with "%20" still encoded. It
            // is checked without running the event loop, so the notification must be delivered
            // before publishFileLink() returns.
            EXPECT_EQ(posted, std::vector<QStringList> { row.uris }) << row.uris.join(s(" ")).toStdString();
            EXPECT_TRUE(printed.isEmpty());
        } else {
            EXPECT_TRUE(posted.empty()) << row.uris.join(s(" ")).toStdString();
            EXPECT_EQ(printed, s("No valid file URLs found.\n"));
        }
    }

    // Handed over the host's bus name, as a second launch does.
    posted.clear();
    // Published on the host's own connection, so the object is reached under the host's bus name,
    // which gdbusCall() uses as destination.
    ASSERT_TRUE(provider.publish(hostPeer.connection()).ok());
    const GdbusRun run = gdbusCall(ServicesProvider::objectPath,
        ServicesProvider::interfaceName + s(".") + ServicesProvider::publishFileLinkMethod, { s("['file:///tmp/x.pdf']") });
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    // No further wait is needed: gdbus ends after the reply, and by then the notification has been
    // posted.
    EXPECT_EQ(posted, std::vector<QStringList> { { s("file:///tmp/x.pdf") } });

    const HostLaunch launch = HostLaunch::parse({ s("Tessra"), ServicesProvider::commandLineOption, s("/tmp/y.txt") });
    EXPECT_TRUE(launch.publishFileLink);
    // The parser turns the plain path /tmp/y.txt into a file URL, the form that publishFileLink()
    // accepts.
    EXPECT_EQ(launch.urls, QStringList { s("file:///tmp/y.txt") });
}

} // namespace
} // namespace tessra::sync_host::testing
