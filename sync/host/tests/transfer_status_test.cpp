// The extension's service as the host finds it, and the transfer poll that
// fills the status menu with the extension's uploads.
#include "HostFixture.h"

#include "tessra/sync_host/TransferStatusTracking.h"

#include <tessra/fileprovider/Errors.h>

namespace tessra::sync_host::testing {
namespace {

// The extension's side: scripted transfers, every call recorded.
class FakeExtensionService final : public fileprovider::ServiceObject, public common::ExtensionService {
public:
    void currentTransfers(const QString& type, const QString& action,
        std::function<void(foundation::Result<std::vector<common::Transfer>>)> reply) override
    {
        // Recorded before the answer is chosen, so refused polls count as well and the list's size
        // is the number of polls.
        requests.append(type + s(" ") + action);
        if (refusal) {
            reply(*refusal);
        } else {
            reply(transfers);
        }
    }
    void exportLog(std::function<void(foundation::Result<QString>)> reply) override { reply(s("/dev/null")); }

    std::vector<common::Transfer> transfers;
    // While set, it wins over the transfers.
    std::optional<foundation::Error> refusal;
    QStringList requests;
};

// Connects normally but lacks the extension's interface, which the host must report as an
// unreachable server.
class NotAnExtensionService final : public fileprovider::ServiceObject { };

class FakeService final : public fileprovider::Service {
public:
    explicit FakeService(std::shared_ptr<fileprovider::ServiceObject> object)
        : object_(std::move(object))
    {
    }
    // Stays the same even when the service is offered under another key, so the lookup by key is
    // what decides.
    QString name() const override { return common::extensionServiceName; }
    void connect(fileprovider::Handler<std::shared_ptr<fileprovider::ServiceObject>> completion) override
    {
        // Counted when the connection is requested, before the queued reply.
        ++connections;
        foundation::globalQueue().post([completion, object = object_] { completion(object); });
    }
    int connections = 0;

private:
    std::shared_ptr<fileprovider::ServiceObject> object_;
};

class TransferStatusTest : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        make();
    }

    // Replaces the whole map with one new service, so its connection count starts at zero each
    // time.
    void offer(std::shared_ptr<fileprovider::ServiceObject> object, const QString& name = common::extensionServiceName)
    {
        service = std::make_shared<FakeService>(std::move(object));
        system.serviceMap = fileprovider::ServiceMap { { name, service } };
    }

    // Turns the asynchronous lookup into a plain result by waiting for the callback. If none
    // comes, the wait fails the test and a placeholder error in the "test" domain is returned, so
    // the caller still has a result to inspect.
    foundation::Result<std::shared_ptr<common::ExtensionService>> find()
    {
        std::optional<foundation::Result<std::shared_ptr<common::ExtensionService>>> found;
        delegate->withExtensionService([&](auto result) { found = std::move(result); });
        EXPECT_TRUE(waitFor([&] { return found.has_value(); }));
        return found.value_or(foundation::Error(s("test"), 0));
    }

    std::shared_ptr<FakeExtensionService> extension = std::make_shared<FakeExtensionService>();
    std::shared_ptr<FakeService> service;
};

TEST_F(TransferStatusTest, TheServiceIsFoundForTheRegisteredDomainOnly)
{
    const foundation::Result<std::shared_ptr<common::ExtensionService>> signedOut = find();
    ASSERT_FALSE(signedOut.ok());
    EXPECT_EQ(signedOut.error().domain(), common::commonErrorDomain);
    EXPECT_EQ(log.count(logging::Level::Error, s("AppDelegate.withExtensionService() Failed to get manager of domain")), 1);
    // Without a domain the lookup ends before the system is asked for anything.
    EXPECT_FALSE(system.calls().contains(s("visible NSFileProviderRootContainerItemIdentifier")));

    giveDomain();
    const auto systemRefusal = find(); // no services offered: the system's error as it is
    ASSERT_FALSE(systemRefusal.ok());
    EXPECT_EQ(systemRefusal.error().code(), RecordingSystem::failure().code());

    struct Row {
        std::shared_ptr<fileprovider::ServiceObject> object;
        QString name;
        fileprovider::errors::FileProviderCode code;
    };
    // In the first row the object is usable but offered under a different name; in the second the
    // name fits but the object does not. Each has its own error code.
    const std::vector<Row> rows = {
        { extension, s("another.service"), fileprovider::errors::FileProviderCode::ProviderNotFound },
        { std::make_shared<NotAnExtensionService>(), common::extensionServiceName,
            fileprovider::errors::FileProviderCode::ServerUnreachable },
    };
    for (const Row& row : rows) {
        offer(row.object, row.name);
        const auto refused = find();
        ASSERT_FALSE(refused.ok());
        EXPECT_TRUE(fileprovider::errors::is(refused.error(), row.code)) << refused.error().description().toStdString();
    }

    offer(extension);
    ASSERT_TRUE(find().ok());
    ASSERT_TRUE(find().ok());
    // offer() has just installed a new service, so the two lookups before this line account for
    // the whole count.
    EXPECT_EQ(service->connections, 2) << "a new connection each call";
}

TEST_F(TransferStatusTest, ThePollShowsNewUploadsEveryFiveSeconds)
{
    giveDomain();
    offer(extension);
    StatusMenu& menu = delegate->statusMenu();
    // Hidden beforehand, so its appearance can only come from the poll.
    menu.transferringMenuItem().hidden = true;
    TransferStatusTracking tracking([this](auto done) { delegate->withExtensionService(std::move(done)); }, menu, clock);
    QList<bool> reachability;
    tracking.setReachabilityHandler([&](bool reachable) { reachability.append(reachable); });
    extension->transfers = { { s("t1"), s("p"), s("a.txt"), s("create") }, { s("t2"), s("p"), s("b.txt"), s("create") },
        { s("t3"), s("p"), s("c.txt"), s("create") } };

    tracking.resume();
    // Resuming does not poll at once. Four seconds must bring no request, and the one second added
    // below completes the five-second interval.
    clock.advance(4s);
    settle();
    EXPECT_TRUE(extension->requests.isEmpty());
    clock.advance(1s);
    ASSERT_TRUE(waitFor([&] { return !menu.transferringMenuItem().hidden; }));
    EXPECT_EQ(extension->requests, QStringList({ s("file create") }));
    const std::vector<appkit::MenuItem>& lines = menu.transferStatusMenu().items();
    // Three uploads plus a heading and a separator make five lines.
    ASSERT_EQ(lines.size(), 5U);
    EXPECT_EQ(lines[0].title, s("3 files are being transferred"));
    EXPECT_TRUE(lines[1].separator);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_FALSE(lines[i].enabled);
        // Only the file names, from index 2 on, are indented under the heading.
        EXPECT_EQ(lines[i].indentationLevel, i >= 2 ? 1 : 0);
    }
    EXPECT_EQ(lines[4].title, s("c.txt"));

    // An unreachable extension leaves the menu as it was; no uploads hide the item.
    extension->refusal = fileprovider::errors::fileProviderError(fileprovider::errors::FileProviderCode::ServerUnreachable);
    clock.advance(5s);
    // The menu is expected not to change, so there is nothing in it to wait for. The recorded
    // request shows that the poll ran, and settle() lets its answer be handled.
    ASSERT_TRUE(waitFor([&] { return extension->requests.size() == 2; }));
    settle();
    EXPECT_FALSE(menu.transferringMenuItem().hidden);
    EXPECT_EQ(menu.transferStatusMenu().items().size(), 5U);
    EXPECT_FALSE(log.texts(logging::Level::Error).filter(s("AppDelegate.resumeTransferStatusTracking() ")).isEmpty());
    // Told once that the service is gone, however often the poll fails.
    clock.advance(5s);
    ASSERT_TRUE(waitFor([&] { return extension->requests.size() == 3; }));
    settle();
    // Two polls have failed by now, yet there is one entry. The successful first poll added none,
    // as only changes are reported.
    EXPECT_EQ(reachability, QList<bool> { false });
    extension->refusal.reset();
    extension->transfers.clear();
    clock.advance(5s);
    ASSERT_TRUE(waitFor([&] { return menu.transferringMenuItem().hidden; }));
    EXPECT_EQ(reachability, (QList<bool> { false, true })) << "and once that it is back";

    tracking.stop();
    clock.advance(20s);
    settle();
    // One poll each at 5, 10, 15 and 20 seconds makes four; the 20 seconds after stop() would have
    // added four more if the timer still ran.
    EXPECT_EQ(extension->requests.size(), 4);
}

TEST_F(TransferStatusTest, TheExtensionLeavingTheBusIsToldAtOnceAndAskedAgainWithoutWaitingForThePoll)
{
    giveDomain();
    offer(extension);
    TransferStatusTracking tracking([this](auto done) { delegate->withExtensionService(std::move(done)); },
        delegate->statusMenu(), clock);
    QList<bool> reachability;
    tracking.setReachabilityHandler([&](bool reachable) { reachability.append(reachable); });

    // Not tracking (signed out): nothing to tell, nothing asked.
    tracking.serviceGone();
    settle();
    EXPECT_TRUE(reachability.isEmpty());
    EXPECT_TRUE(extension->requests.isEmpty());

    tracking.resume();
    tracking.serviceGone();
    // Checked without waiting, because the handler has to run inside serviceGone() itself.
    EXPECT_EQ(reachability, QList<bool> { false }) << "told before anything is asked";
    ASSERT_TRUE(waitFor([&] { return reachability.size() == 2; })) << "the clock never moved: asked at once";
    EXPECT_EQ(reachability, (QList<bool> { false, true }));
    // Exactly one request: the immediate one, whose answer also brought the second report.
    EXPECT_EQ(extension->requests, QStringList({ s("file create") }));
}

} // namespace
} // namespace tessra::sync_host::testing
