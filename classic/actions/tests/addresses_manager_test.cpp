/*
 * Turns address-book answers into records and checks when the manager's cache is filled, filtered
 * and emptied. The manager is built on a users manager and follows it: a test changes the current
 * user with setMe, then looks at what is still cached. Hand-written JSON covers the group record,
 * made-up records cover the cache, and the last test fetches entries and groups from a fake
 * service through the REST client before the manager gets them.
 */
#include <tessra/classic_actions/QRVAddressesManager.h>

#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/FakeService.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tessra::classic_actions::QRVAddressesManager;
using tessra::classic_records::QRVAddress;
using tessra::classic_records::QRVAddressGroup;
using tessra::classic_records::QRVUser;
using tessra::classic_records::QRVUsersManager;
using tessra::foundation::Array;
using tessra::foundation::parseJson;

namespace {

// A null email leaves the field unset, while an empty one is stored as a set but empty text, so
// both kinds of entry without an address can be built. A null and an empty family name both leave
// that field unset.
QRVAddress address(const QString& email, const QString& familyName = {})
{
    QRVAddress made;
    if (!email.isNull()) {
        made.email = email;
    }
    if (!familyName.isEmpty()) {
        made.familyName = familyName;
    }
    return made;
}

// Two calls with the same id give separate objects with equal identifiers, which the repeated
// setMe of user 1 relies on.
QRVUser user(qint64 id)
{
    QRVUser made;
    made.identifier = tessra::foundation::Number::integer(id);
    return made;
}

// An entry without an email shows up as "-" rather than being skipped. A missing list and an empty
// one give the same empty result, so that difference has to be checked with has_value.
QStringList emails(const std::optional<std::vector<QRVAddress>>& addresses)
{
    QStringList list;
    for (const QRVAddress& entry : addresses.value_or(std::vector<QRVAddress> {})) {
        list.append(entry.email.value_or(QStringLiteral("-")));
    }
    return list;
}

} // namespace

TEST(AddressGroupTest, CoercesFieldsAndAnswersTheAddressKeys)
{
    // The wrongly typed account_id costs only that one field: the record is still made and the
    // others are read.
    const auto group = QRVAddressGroup::fromJSONData(
        R"({"id": 7, "account_id": "x", "name": "Sales", "member_count": 2,
            "addresses": [{"email": "a@example.com"}, {"email": "b@example.com"}]})");
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(group->identifier->toInt64(), 7);
    EXPECT_FALSE(group->accountID.has_value()) << "a text where a number belongs is dropped";
    // A group answers the keys of a single address: its name serves as the family name and its
    // member count, turned into text, as the first name, so 2 becomes "2".
    EXPECT_EQ(group->familyName(), QStringLiteral("Sales"));
    EXPECT_EQ(group->firstName(), QStringLiteral("2"));
    EXPECT_FALSE(group->email().has_value());
    EXPECT_FALSE(group->commonPostName().has_value());
    EXPECT_EQ(emails(group->addresses), (QStringList { "a@example.com", "b@example.com" }));
    EXPECT_TRUE(group->description().contains(QStringLiteral("name=Sales; memberCount=2; addresses=(")));

    // Without an addresses key the list is unset rather than empty, and without member_count the
    // first name is unset rather than "0".
    const auto bare = QRVAddressGroup::fromJSONData(R"({"name": "Empty"})");
    ASSERT_TRUE(bare.has_value());
    EXPECT_FALSE(bare->addresses.has_value());
    EXPECT_FALSE(bare->firstName().has_value());

    // The first two are valid JSON but no objects, the third does not parse; all three give no
    // record.
    for (const char* notAnObject : { "[1, 2]", "\"text\"", "{broken" }) {
        EXPECT_FALSE(QRVAddressGroup::fromJSONData(notAnObject).has_value()) << notAnObject;
    }
    EXPECT_FALSE(QRVAddressGroup::addressGroupsWithEntries(Array {}).has_value());
    EXPECT_FALSE(QRVAddressGroup::addressGroupsWithEntries(std::nullopt).has_value());
}

TEST(AddressesManagerTest, FiltersByEmailAndForgetsTheAccountThatLeaves)
{
    QRVUsersManager accounts;
    QRVAddressesManager manager(accounts);
    EXPECT_FALSE(manager.emailFilteredAddresses().has_value());
    manager.setAddresses(std::vector<QRVAddress> {});
    EXPECT_FALSE(manager.emailFilteredAddresses().has_value()) << "an empty cache is none, not an empty list";

    // One email is unset and one is an empty text, and the filter drops both. The cache itself
    // holds two entries, so the answer is an empty list and not none.
    manager.setAddresses(std::vector<QRVAddress> { address(QString(), "Nomail"), address("", "Blank") });
    ASSERT_TRUE(manager.emailFilteredAddresses().has_value());
    EXPECT_TRUE(manager.emailFilteredAddresses()->empty());

    // Fills both caches again after a change of user has emptied them. Of the three addresses one
    // has no email, so the filter should leave two.
    const auto fill = [&] {
        manager.setAddresses(std::vector<QRVAddress> { address("a@example.com"), address(QString()),
            address("b@example.com") });
        manager.setAddressGroups(std::vector<QRVAddressGroup> { QRVAddressGroup {} });
    };
    accounts.setMe(user(1));
    fill();
    EXPECT_EQ(emails(manager.emailFilteredAddresses()), (QStringList { "a@example.com", "b@example.com" }));
    accounts.setMe(user(1));
    EXPECT_TRUE(manager.addresses().has_value()) << "the same user again keeps the cache";

    accounts.setMe(std::nullopt);
    EXPECT_FALSE(manager.addresses().has_value()) << "a logout empties the cache";
    EXPECT_FALSE(manager.addressGroups().has_value());

    // User 1 signs in again and refills, so that the next step goes straight from one account to
    // another with no logout between.
    accounts.setMe(user(1));
    fill();
    accounts.setMe(user(2));
    EXPECT_FALSE(manager.addresses().has_value()) << "another account never sees the last one's addresses";
}

TEST(AddressesManagerTest, TheServiceAnswersTheAddressBookAndItsGroups)
{
    tessra::testing::FakeService service;
    ASSERT_TRUE(service.start());
    auto& directory = service.directory();
    const qint64 acme = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
    // The second enterprise exists for one entry that alice must not receive.
    const qint64 other = directory.addEnterprise({ .account = "other", .name = "Other" }).id;
    const qint64 alice = directory.addUser({ .enterpriseId = acme, .login = "alice", .password = "pw" }).id;
    // The ids are kept because the groups below name their members by id.
    const qint64 ann = directory.addAddress({ .enterpriseId = acme, .familyName = "Ann", .email = "ann@example.com" }).id;
    const qint64 bo = directory.addAddress({ .enterpriseId = acme, .company = "Bo Inc", .email = "bo@example.com" }).id;
    directory.addAddress({ .enterpriseId = acme, .familyName = "Nomail" });
    directory.addAddress({ .enterpriseId = other, .email = "stranger@example.com" });
    directory.addAddressGroup({ .enterpriseId = acme, .name = "Sales", .addressIds = { ann, bo } });
    directory.addAddressGroup({ .enterpriseId = acme, .name = "Board", .addressIds = { bo } });

    tessra::zvwsdk::ZVWRestClient client(std::make_shared<tessra::security::MemoryKeychain>());
    const QUrl base = service.webBase();
    client.setSettings(tessra::zvwsdk::ZVWRestClientSettings(base.scheme(),
        base.host() + QLatin1Char(':') + QString::number(base.port()), service.clientId(), service.clientSecret()));
    client.setRequestTimeout(10s);
    client.setCredential(tessra::zvwsdk::ZVWOAuthCredential(
        service.issueAccessToken(alice), "unused", QDateTime::currentDateTimeUtc().addSecs(3600), "alice"));

    // Both start unset, so the wait can tell "not answered yet" from an answer with no entries. A
    // failed request leaves its variable unset, and the wait then ends without success.
    std::optional<Array> addresses;
    std::optional<Array> groups;
    client.addressesWithSuccess([&](const Array& entries) { addresses = entries; },
        [](const tessra::foundation::Error& error) { ADD_FAILURE() << error.description().toStdString(); });
    client.addressGroupsWithSuccess([&](const Array& entries) { groups = entries; },
        [](const tessra::foundation::Error& error) { ADD_FAILURE() << error.description().toStdString(); });
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return addresses && groups; }));

    QRVUsersManager accounts;
    QRVAddressesManager manager(accounts);
    manager.setAddresses(QRVAddress::addressesWithEntries(addresses));
    manager.setAddressGroups(QRVAddressGroup::addressGroupsWithEntries(groups));
    // Ann, Bo and the entry without an email make three cached entries; the filter then leaves
    // two.
    EXPECT_EQ(manager.addresses()->size(), 3u) << "only the own enterprise's entries";
    EXPECT_EQ(emails(manager.emailFilteredAddresses()), (QStringList { "ann@example.com", "bo@example.com" }));
    // The result is held in a local because the reference to the first group points into it.
    const auto cachedGroups = manager.addressGroups();
    ASSERT_EQ(cachedGroups->size(), 2u);
    const QRVAddressGroup& sales = cachedGroups->at(0);
    EXPECT_EQ(sales.name, QStringLiteral("Sales"));
    EXPECT_EQ(sales.memberCount->toInt64(), 2);
    EXPECT_EQ(emails(sales.addresses), (QStringList { "ann@example.com", "bo@example.com" }));
    EXPECT_EQ(sales.addresses->at(1).company, QStringLiteral("Bo Inc"));
    EXPECT_EQ(emails(cachedGroups->at(1).addresses), QStringList { "bo@example.com" });
}
