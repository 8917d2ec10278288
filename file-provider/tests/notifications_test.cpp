/*
 * Posts notifications on a real session bus from separate connections and checks which of them the
 * extension acts on: loading a stored credential, disconnecting its domain, or ending the process.
 * One connection owns the classic client's name, one the host's, one no name, and the fourth
 * listens for the extension. Delivery is asynchronous, so a test first calls prime() to make sure
 * that the listener hears anything at all, and calls settle() before it claims that something had
 * no effect. The last test uses the host's connection for a method call instead.
 */
#include "ExtensionFixture.h"

#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/common/CommonNotifications.h>
#include <tessra/common/HostAppXPCServiceProtocol.h>
#include <tessra/fileprovider/Errors.h>
#include <tessra/ipc/BusService.h>
#include <tessra/ipc/DistributedNotificationCenter.h>
#include <tessra/suite/SuiteNotifications.h>

#include <QDBusConnection>

using namespace tessra;
using namespace tessra::file_provider;
using namespace tessra::file_provider::testing;
using tessra::testing::processEventsUntil;

// The suite's notifications count only from the connections that own the
// suite's names: a stranger's and the host's classic notifications change
// nothing.
class ExtensionNotifications : public ExtensionFixture {
protected:
    void SetUp() override
    {
        ExtensionFixture::SetUp();
        // Each connection gets a name of its own, so the bus sees four separate peers. With a
        // shared connection the senders could not be told apart.
        classic = QDBusConnection::connectToBus(QDBusConnection::SessionBus, s("fp-classic"));
        hostBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, s("fp-host"));
        stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, s("fp-stranger"));
        observer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, s("fp-observer"));
        ASSERT_TRUE(classic.isConnected() && hostBus.isConnected() && stranger.isConnected() && observer.isConnected())
            << "no session bus: run the test through scripts/with-test-session";
        // A bus name has one owner at a time, so this fails if a real client or another test run
        // on the same bus already holds it.
        ASSERT_TRUE(classic.registerService(suite::classicBusName)) << "the classic client's name is taken";
        ASSERT_TRUE(hostBus.registerService(common::hostAppServiceName)) << "the host's name is taken";
        classicCenter = std::make_unique<ipc::DistributedNotificationCenter>(classic);
        hostCenter = std::make_unique<ipc::DistributedNotificationCenter>(hostBus);
        strangerCenter = std::make_unique<ipc::DistributedNotificationCenter>(stranger);
        observerCenter = std::make_unique<ipc::DistributedNotificationCenter>(observer);
        // Set here, before a test starts its extension, so that the extension listens on the
        // observer's connection and prime() speaks for it too.
        notifications = observerCenter.get();
        // The fixture's own listener counts the classic login notification. It shares the
        // connection with the extension, so its count shows how far delivery has come.
        observerCenter->addObserver(suite::DistributedName::classicDidLogin, suite::classicBusName, &context,
            [this](const ipc::DistributedNotification&) { ++sentinels; });
    }

    void TearDown() override
    {
        // The centers go before the connections they were built on are closed, and the bus names
        // are released so that the next test can register them again.
        classicCenter.reset();
        hostCenter.reset();
        strangerCenter.reset();
        observerCenter.reset();
        classic.unregisterService(suite::classicBusName);
        hostBus.unregisterService(common::hostAppServiceName);
        for (const char* name : { "fp-classic", "fp-host", "fp-stranger", "fp-observer" }) {
            QDBusConnection::disconnectFromBus(s(name));
        }
        ExtensionFixture::TearDown();
    }

    // Waits until a classic post sent after everything posted so far has
    // arrived, so that the earlier ones have been judged.
    bool settle()
    {
        // The bus keeps order only within one connection. Flushing all three senders first puts
        // their messages on the bus ahead of the login post that is sent next.
        for (auto* center : { classicCenter.get(), hostCenter.get(), strangerCenter.get() }) {
            center->flush();
        }
        // Remembers the count instead of expecting a fixed one, because prime() may have posted
        // several times.
        const int seen = sentinels;
        EXPECT_TRUE(classicCenter->post(suite::DistributedName::classicDidLogin).ok());
        return processEventsUntil([&] { return sentinels > seen; });
    }

    // The observer's match rule reaches the bus asynchronously.
    bool prime()
    {
        // A post sent before the match rule is in place is lost, so the condition posts again each
        // time it is evaluated, until the first one has been counted.
        return processEventsUntil([&] {
            if (sentinels == 0) {
                EXPECT_TRUE(classicCenter->post(suite::DistributedName::classicDidLogin).ok());
            }
            return sentinels > 0;
        });
    }

    // Writes to the keychain only and leaves oauth as it is. If oauth has the credential later, a
    // notification must have made it reload.
    void storeCredentialWithoutReload()
    {
        // Valid for an hour from now, so it does not expire while a test waits.
        const common::Credential credential(service.issueAccessToken(alice), s("unused-refresh"),
            QDateTime::currentDateTimeUtc().addSecs(3600), s("alice"));
        ASSERT_TRUE(keychainManager->save(credential, host).ok());
    }

    // The connection class has no default constructor. The name "unset" stands for no open
    // connection until SetUp assigns the real ones.
    QDBusConnection classic { s("unset") };
    QDBusConnection hostBus { s("unset") };
    QDBusConnection stranger { s("unset") };
    QDBusConnection observer { s("unset") };
    std::unique_ptr<ipc::DistributedNotificationCenter> classicCenter;
    std::unique_ptr<ipc::DistributedNotificationCenter> hostCenter;
    std::unique_ptr<ipc::DistributedNotificationCenter> strangerCenter;
    std::unique_ptr<ipc::DistributedNotificationCenter> observerCenter;
    QObject context;
    int sentinels = 0;
};

TEST_F(ExtensionNotifications, CredentialAndErrorLimitCountOnlyFromTheirOwners)
{
    auto extension = start();
    ASSERT_TRUE(std::dynamic_pointer_cast<Extension>(extension));
    ASSERT_TRUE(prime());
    storeCredentialWithoutReload();
    // Confirms the starting point: the credential is stored but not loaded, so the checks below
    // can tell whether a reload took place.
    ASSERT_FALSE(oauth->credential());

    // The host is included because owning one of the suite's names is not enough: these two
    // notifications count only from the classic client.
    for (auto* center : { strangerCenter.get(), hostCenter.get() }) {
        ASSERT_TRUE(center->post(common::TessraClassicDidUpdateCredential).ok());
        ASSERT_TRUE(center->post(common::TessraClassicWillUpdateSoftware).ok());
    }
    // Posted by the stranger alone, as the host is entitled to this one and posts it further down.
    ASSERT_TRUE(strangerCenter->post(common::TessraExceededErrorLimit).ok());
    ASSERT_TRUE(settle());
    EXPECT_FALSE(oauth->credential());
    EXPECT_TRUE(system.disconnections().empty());
    EXPECT_TRUE(system.removals().empty());
    EXPECT_EQ(terminations.load(), 0);

    // The same notification as before from its rightful owner. It has an effect now, so the
    // silence above was due to the sender.
    ASSERT_TRUE(classicCenter->post(common::TessraClassicDidUpdateCredential).ok());
    ASSERT_TRUE(processEventsUntil([&] { return oauth->credential().has_value(); }));
    EXPECT_TRUE(system.disconnections().empty());

    // The host may post the error limit; the domain is disconnected and
    // kept with its replica and unsent changes, the process stays.
    ASSERT_TRUE(hostCenter->post(common::TessraExceededErrorLimit).ok());
    ASSERT_TRUE(processEventsUntil([&] { return !system.disconnections().empty(); }));
    ASSERT_EQ(system.disconnections().size(), 1u);
    EXPECT_EQ(system.disconnections().front().reason, s("Exceeded error limit"));
    EXPECT_EQ(system.disconnections().front().options, fp::DisconnectOptions());
    // Gives a removal or a termination that might follow the disconnection time to show before
    // both are checked.
    ASSERT_TRUE(settle());
    EXPECT_TRUE(system.removals().empty());
    EXPECT_EQ(terminations.load(), 0);
}

TEST_F(ExtensionNotifications, WillUpdateSoftwareDisconnectsTheDomainThenEndsTheProcess)
{
    auto extension = start();
    ASSERT_TRUE(std::dynamic_pointer_cast<Extension>(extension));
    ASSERT_TRUE(prime());
    ASSERT_TRUE(classicCenter->post(common::TessraClassicWillUpdateSoftware).ok());
    // The termination is counted instead of carried out, so the test goes on. The disconnection is
    // then checked without another wait: it must already be there, which proves the order.
    ASSERT_TRUE(processEventsUntil([&] { return terminations.load() > 0; }));
    // Status 0 marks an ordinary end, not a failure.
    EXPECT_EQ(terminationStatus.load(), 0);
    ASSERT_EQ(system.disconnections().size(), 1u);
    EXPECT_EQ(system.disconnections().front().reason, s("Terminate"));
    EXPECT_TRUE(system.removals().empty());
}

TEST_F(ExtensionNotifications, AFailedDisconnectionChangesNothing)
{
    registerDomain();
    // Made directly from a domain that the test registered itself, because the same domain is then
    // removed while the extension keeps running.
    auto extension = Extension::make(fp::Domain(host, s("Tessra")), environment());
    ASSERT_TRUE(std::dynamic_pointer_cast<Extension>(extension));
    // The system forgets the domain behind this extension's back, so the
    // disconnection fails.
    const auto removed = await<std::optional<QString>>([&](fp::Handler<std::optional<QString>> done) {
        fp::Manager::removeDomain(fp::Domain(host, s("Tessra")), fp::DomainRemovalMode::RemoveAll, done);
    });
    ASSERT_TRUE(removed.ok());
    ASSERT_TRUE(prime());
    ASSERT_TRUE(classicCenter->post(common::TessraClassicWillUpdateSoftware).ok());
    // The attempt is recorded even though it fails, which makes it the sign that the notification
    // has been handled.
    ASSERT_TRUE(processEventsUntil([&] { return !system.disconnections().empty(); }));
    ASSERT_TRUE(settle());
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(system.removals().size(), 1u); // only the test's own
    // The process ends only after a successful disconnection, so the failed one leaves it running.
    EXPECT_EQ(terminations.load(), 0);
}

TEST_F(ExtensionNotifications, AnInvalidatedExtensionHearsNothing)
{
    auto extension = start();
    ASSERT_TRUE(std::dynamic_pointer_cast<Extension>(extension));
    extension->invalidate();
    EXPECT_TRUE(lines(logging::Level::Info).contains(s("identifier: ") + host));
    // Works without the extension, because the counting listener belongs to the fixture and is not
    // affected by invalidate().
    ASSERT_TRUE(prime());
    storeCredentialWithoutReload();
    // Sent by the classic client, whose post loads the credential in the first test, so the sender
    // cannot be the reason that nothing happens here.
    ASSERT_TRUE(classicCenter->post(common::TessraClassicDidUpdateCredential).ok());
    ASSERT_TRUE(classicCenter->post(common::TessraExceededErrorLimit).ok());
    ASSERT_TRUE(settle());
    EXPECT_FALSE(oauth->credential());
    EXPECT_TRUE(system.disconnections().empty());
}

// Create link goes to the host's service with every identifier in order; a
// host that is not running fails the action instead of leaving it pending.
TEST_F(ExtensionNotifications, CreateLinkAsksTheHost)
{
    auto extension = start();
    ASSERT_TRUE(std::dynamic_pointer_cast<Extension>(extension));
    // With the name released nobody on the bus owns it, which is how a host that is not running
    // looks to the extension.
    hostBus.unregisterService(common::hostAppServiceName);
    auto failed = system.performAction(domain, s("com.harrowfield.tessra.macos.fileprovider.action.create.link"),
        { fp::ItemIdentifier(s("1")) });
    ASSERT_TRUE(processEventsUntil([&] { return failed.isAnswered(); }, 30s));
    EXPECT_FALSE(failed.result().ok());

    // Declared before the service, so it is destroyed after it and the handler's reference stays
    // valid for as long as the handler exists.
    QStringList received;
    ipc::BusService host(hostBus, common::HostAppXPCServiceBus::objectPath, common::HostAppXPCServiceBus::interfaceName);
    // The handler keeps the list from the first argument and replies at once. The action is
    // answered only after that reply, so received is filled when it is compared.
    host.addMethod(common::HostAppXPCServiceBus::requestSharedLinkMethod,
        common::HostAppXPCServiceBus::requestSharedLinkInSignature, QString(), [&](const ipc::BusRequest& request) {
            received = request.arguments().value(0).toStringList();
            request.reply();
        });
    // Takes the host's name again on the same connection, which is possible because it was
    // released above.
    ASSERT_TRUE(host.publish(common::hostAppServiceName).ok());
    // The identifiers are deliberately out of order: 3, 1, 2 would arrive as 1, 2, 3 if they were
    // sorted on the way.
    auto sent = system.performAction(domain, s("com.harrowfield.tessra.macos.fileprovider.action.create.link"),
        { fp::ItemIdentifier(s("3")), fp::ItemIdentifier(s("1")), fp::ItemIdentifier(s("2")) });
    ASSERT_TRUE(processEventsUntil([&] { return sent.isAnswered(); }, 30s));
    EXPECT_TRUE(sent.result().ok());
    EXPECT_EQ(received, (QStringList { s("3"), s("1"), s("2") }));
}
