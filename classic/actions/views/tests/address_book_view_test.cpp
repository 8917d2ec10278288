/*
 * Tests the address book view controller against a fake service, with a listener that records the
 * delegate calls in order. The fixture fills the service with addresses, users and groups, some of
 * them without an e-mail address, and shares one address cache and one user cache with the
 * controller. The tests follow the data from the requests into these caches and from there into
 * the lists, including a load that fails halfway. The last test needs no service and checks the
 * text filter on a plain list model.
 */
#include <tessra/classic_actions_views/QRVAddressBookViewController.h>

#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/FakeService.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace std::chrono_literals;

namespace tessra::classic_actions_views {
namespace {

using classic_records::QRVAddress;
using testing::Fault;
using testing::processEventsUntil;

// An address without an e-mail becomes "-", so an entry that should have been left out shows up in
// a comparison instead of vanishing.
QStringList emails(const std::vector<QRVAddress>& addresses)
{
    QStringList list;
    for (const QRVAddress& address : addresses) {
        list << address.email.value_or(QStringLiteral("-"));
    }
    return list;
}

// Writes each delegate call as a short word into one list, so that a test can compare the whole
// sequence and not just the presence of a call.
class Listener : public QRVAddressBookViewControllerDelegate {
public:
    void addressBookViewControllerWillStartLoading(QRVAddressBookViewController*) override { events << "start"; }
    void addressBookViewControllerDidFinishLoading(QRVAddressBookViewController*) override { events << "finish"; }
    void addressBookViewControllerDidFailLoading(QRVAddressBookViewController*, const foundation::Error& failure) override
    {
        events << "fail";
        error = failure;
    }
    void addressBookViewControllerDidChangeContentType(QRVAddressBookViewController*, AddressBookContentType type) override
    {
        // Uses the number of the enum value, so the expected texts read "type 1" or "type 2".
        events << QStringLiteral("type %1").arg(static_cast<unsigned>(type));
    }
    void addressBookViewControllerDidClickReloadButton(QRVAddressBookViewController*) override { events << "reload"; }
    QStringList events;
    std::optional<foundation::Error> error;
};

// The counts in the tests come from this data: three addresses of which two have an e-mail, two
// users of which one has an e-mail, and two groups that share the address of bo.
class AddressBookViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.start());
        auto& directory = service.directory();
        const qint64 acme = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
        const qint64 alice = directory.addUser({ .enterpriseId = acme, .login = "alice", .email = "alice@example.com", .password = "pw" }).id;
        directory.addUser({ .enterpriseId = acme, .login = "nomail", .password = "pw" });
        const qint64 ann = directory.addAddress({ .enterpriseId = acme, .familyName = "Ann", .email = "ann@example.com" }).id;
        const qint64 bo = directory.addAddress({ .enterpriseId = acme, .department = "Sales", .email = "bo@example.com" }).id;
        directory.addAddress({ .enterpriseId = acme, .familyName = "Nomail" });
        directory.addAddressGroup({ .enterpriseId = acme, .name = "Sales", .addressIds = { ann, bo } });
        directory.addAddressGroup({ .enterpriseId = acme, .name = "Board", .addressIds = { bo } });
        client = std::make_unique<zvwsdk::ZVWRestClient>(std::make_shared<security::MemoryKeychain>());
        const QUrl base = service.webBase();
        client->setSettings(zvwsdk::ZVWRestClientSettings(base.scheme(),
            base.host() + QLatin1Char(':') + QString::number(base.port()), service.clientId(), service.clientSecret()));
        client->setCredential(zvwsdk::ZVWOAuthCredential(
            service.issueAccessToken(alice), "unused", QDateTime::currentDateTimeUtc().addSecs(3600), "alice"));
        // The controller works with the fixture's client and caches. It is declared last and so
        // destroyed first, while these and the listener still exist.
        controller = std::make_unique<QRVAddressBookViewController>(client.get(), &addresses, &accounts);
        controller->setDelegate(&listener);
    }

    // Counts the GET requests the service has logged for a path since it started; the count is not
    // reset between the steps of a test.
    int requests(const char* path) { return static_cast<int>(service.requestLog().matching("GET", QString::fromLatin1(path)).size()); }

    testing::FakeService service;
    std::unique_ptr<zvwsdk::ZVWRestClient> client;
    classic_records::QRVUsersManager accounts;
    classic_actions::QRVAddressesManager addresses { accounts };
    Listener listener;
    std::unique_ptr<QRVAddressBookViewController> controller;
};

TEST_F(AddressBookViewTest, LoadsOnceThenShowsTheCacheAndReloadsWithTheUsers)
{
    EXPECT_FALSE(controller->isContentShown());
    controller->reloadContent();
    ASSERT_TRUE(processEventsUntil([&] { return listener.events.contains("finish"); }));
    EXPECT_TRUE(controller->isContentShown());
    EXPECT_EQ(listener.events, (QStringList { "start", "finish" }));
    EXPECT_EQ(emails(controller->addresses()), (QStringList { "ann@example.com", "bo@example.com" }))
        << "entries without an address are not offered";
    EXPECT_EQ(requests("/api/v1/addresses"), 1);
    EXPECT_EQ(requests("/api/v1/address_groups"), 1);
    EXPECT_EQ(requests("/api/v1/users"), 0) << "opening loads no users";
    EXPECT_EQ(addresses.addressGroups()->size(), 2u);

    // A second address book shows the cache without asking.
    QRVAddressBookViewController second(client.get(), &addresses, &accounts);
    // No events are processed between this call and the checks, so the content can only come from
    // the shared cache. The unchanged request count below confirms it.
    second.reloadContent();
    EXPECT_TRUE(second.isContentShown());
    EXPECT_EQ(second.addresses().size(), 2u);
    EXPECT_EQ(requests("/api/v1/addresses"), 1);

    // Without this the "finish" of the first load would end the wait below at once.
    listener.events.clear();
    controller->reloadButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return listener.events.contains("finish"); }));
    EXPECT_EQ(listener.events, (QStringList { "reload", "start", "finish" }));
    EXPECT_EQ(requests("/api/v1/users"), 1);
    ASSERT_TRUE(accounts.users());
    // Both users are cached, also the one without an e-mail; leaving such entries out is a matter
    // of the lists, not of the cache.
    EXPECT_EQ(accounts.users()->size(), 2u);
}

TEST_F(AddressBookViewTest, SourcesSwapTheListsAndGroupsHandTheirMembers)
{
    // The reload button is clicked instead of calling reloadContent(), because only the button
    // also loads the users needed for the second source.
    controller->reloadButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return listener.events.contains("finish"); }));
    listener.events.clear();

    // The rows of the source list are 0 for addresses, 1 for users and 2 for groups.
    controller->sourceTableView()->selectRow(1);
    EXPECT_EQ(controller->selectedContentType(), AddressBookContentType::users);
    EXPECT_EQ(emails(controller->addresses()), QStringList { "alice@example.com" }) << "users without an address left out";
    EXPECT_FALSE(controller->isShowingGroups());

    controller->sourceTableView()->selectRow(2);
    // One event for each change of the source, in order; the events of the load were cleared
    // above.
    EXPECT_EQ(listener.events, (QStringList { "type 1", "type 2" }));
    EXPECT_TRUE(controller->isShowingGroups());
    EXPECT_FALSE(controller->selectedAddresses().has_value()) << "nothing selected";
    controller->addressGroupsTableView()->selectAll();
    const auto members = controller->selectedAddresses();
    ASSERT_TRUE(members.has_value());
    // "Sales" gives ann and bo, "Board" gives bo again: three entries, with no merging of
    // duplicates.
    EXPECT_EQ(emails(*members), (QStringList { "ann@example.com", "bo@example.com", "bo@example.com" }))
        << "first group first; an address in both groups comes twice";

    controller->sourceTableView()->selectRow(0);
    EXPECT_FALSE(controller->isShowingGroups());
    // Row 1 is bo, since the list holds just the two addresses with an e-mail.
    controller->addressTableView()->selectRow(1);
    EXPECT_EQ(emails(controller->selectedAddresses().value()), QStringList { "bo@example.com" });
}

TEST_F(AddressBookViewTest, AFailedStepKeepsWhatTheEarlierOnesCached)
{
    // Only the request for the groups fails. The addresses are asked for before it, so their
    // answer has already been stored by then.
    service.faults().add("GET", "/api/v1/address_groups", Fault::errorAnswer(500, "internal_error", "Broken."));
    controller->reloadContent();
    ASSERT_TRUE(processEventsUntil([&] { return listener.events.contains("fail"); }));
    EXPECT_EQ(listener.events, (QStringList { "start", "fail" }));
    EXPECT_EQ(listener.error->code(), 500);
    EXPECT_TRUE(controller->isContentShown());
    EXPECT_EQ(controller->addresses().size(), 2u) << "the new addresses stay in the list";
    // Three here against two in the list above: the cache also keeps the address without an
    // e-mail.
    EXPECT_EQ(addresses.addresses()->size(), 3u) << "and in the cache";
    // No value at all, as opposed to an empty list, tells that the groups were never loaded.
    EXPECT_FALSE(addresses.addressGroups().has_value());
}

TEST_F(AddressBookViewTest, TheSourceListStaysBetween100And200PixelsAndNeverCollapses)
{
    QRVAddress cached;
    cached.email = "cached@example.com";
    // Filling the cache beforehand lets reloadContent() show the content at once, so this test
    // does not have to wait for the service.
    addresses.setAddresses(std::vector<QRVAddress> { cached });
    controller->reloadContent();
    ASSERT_TRUE(controller->isContentShown());
    QWidget* view = controller->view();
    view->resize(800, 400);
    view->show();
    QCoreApplication::processEvents();
    QSplitter* split = controller->splitView();
    // Two positions lie below the lower limit, one lies between the limits and two lie above the
    // upper one. Each pair of sizes adds up to the view's width of 800.
    for (const int position : { 0, 20, 150, 500, 790 }) {
        split->setSizes({ position, 800 - position });
        // Lets the new layout take effect before the width is read.
        QCoreApplication::processEvents();
        const int left = controller->sourceTableView()->width();
        EXPECT_GE(left, 100) << position;
        EXPECT_LE(left, 200) << position;
    }
    EXPECT_FALSE(split->isCollapsible(0));
    EXPECT_FALSE(split->isCollapsible(1));
}

TEST(AddressArrayControllerTest, FiltersCaseInsensitivelyOnTheKeys)
{
    AddressListModel model;
    QRVAddress ann;
    ann.email = "ann@example.com";
    ann.company = "Harbor Works";
    QRVAddress bo;
    bo.email = "bo@example.com";
    bo.post = "Chief";
    model.setAddresses({ ann, bo });
    QRVAddressArrayController filter;
    filter.setSourceModel(&model);
    filter.setFilterKeys(QRVAddressArrayController::addressKeys());
    // "HARBOR" finds ann through her company, "chief" finds bo through his post, and "example"
    // finds both through their e-mail. An empty text lets every row pass.
    const std::pair<const char*, int> cases[] = { { "", 2 }, { "HARBOR", 1 }, { "chief", 1 }, { "example", 2 }, { "zz", 0 } };
    for (const auto& [text, rows] : cases) {
        filter.setFilterValue(QString::fromUtf8(text));
        EXPECT_EQ(filter.rowCount(), rows) << text;
    }
    filter.setFilterKeys(QRVAddressArrayController::groupKeys());
    // The same word matched one row with the address keys, so the zero below comes from the change
    // of keys alone.
    filter.setFilterValue("harbor");
    EXPECT_EQ(filter.rowCount(), 0) << "addresses have no name key";
}

} // namespace
} // namespace tessra::classic_actions_views
