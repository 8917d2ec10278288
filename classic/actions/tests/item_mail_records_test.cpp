/*
 * Checks how answers about item mails become records and how rows and limits become request
 * dictionaries again. JSON literals are parsed into dictionaries, handed to the record types, and
 * compared field by field. In the other direction, address rows pass through the destination
 * builders into an ItemMailRequest, whose output is compared as JSON text. The tests share no
 * state, so they can run in any order.
 */
#include "tessra/classic_actions/ItemMailRecords.h"

#include <tessra/classic_records/QRVEnterprise.h>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <ostream>

// Stands in the global namespace because googletest finds PrintTo through the argument's own
// namespace, and QString is global. Inside the tessra namespaces it would not be found that way.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace tessra::classic_actions {
namespace {

using foundation::Dictionary;
using foundation::Value;

// Text that does not parse fails the test but still returns an empty dictionary, so the caller
// goes on. Valid JSON that is no object, such as an array, also gives an empty dictionary, without
// a failure.
Dictionary json(const char* text)
{
    const auto parsed = foundation::parseJson(QByteArray(text));
    EXPECT_TRUE(parsed.ok());
    return parsed.ok() && parsed.value().asDictionary() ? *parsed.value().asDictionary() : Dictionary {};
}

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// The expected texts in these tests rely on compact output with keys in alphabetical order,
// whatever order the code set them in.
QString jsonOf(const Dictionary& dictionary)
{
    return QString::fromUtf8(foundation::toJson(Value(dictionary)));
}

TEST(ItemMailRecordsTest, AnswersBecomeRecordsAndBadValuesStayEmpty)
{
    const auto mail = QRVItemMail::fromDictionary(json(R"({"id": 3, "access_key": "k/1?x", "has_password": "true",
        "share_link": true, "expires_at": "tomorrow", "created_at": "2024-05-01T09:30:00.000Z",
        "posted_items": [{"id": 9, "name": "a.pdf", "size": 12}, "odd"],
        "destinations": [{"id": 7, "identifier": "Sales", "download_limit": 1, "access_key": "AbC-9", "checked": true}]})"));
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->identifier->toInt64(), 3);
    EXPECT_FALSE(mail->hasPassword) << "a text is no flag";
    EXPECT_TRUE(mail->shareLink);
    EXPECT_FALSE(mail->expiresAt);
    ASSERT_TRUE(mail->createdAt);
    // Two entries went in and one record comes out: the text "odd" is dropped without spoiling its
    // neighbour.
    ASSERT_EQ(mail->postedItems.size(), 1u);
    EXPECT_EQ(mail->postedItems[0].name, s("a.pdf"));
    ASSERT_EQ(mail->destinations.size(), 1u);
    const QRVItemMailDestination& link = mail->destinations[0];
    // The names cross over: the answer's "identifier" is the link's name, while its "id" becomes
    // the record's identifier.
    EXPECT_EQ(link.linkName, s("Sales"));
    EXPECT_EQ(link.downloadLimit->toInt64(), 1);
    EXPECT_EQ(link.identifier->toInt64(), 7);
    EXPECT_EQ(link.accessKey, s("AbC-9"));
    EXPECT_TRUE(link.checked);

    for (const char* destinations : { R"({"destinations": []})", R"({"destinations": "x"})" }) {
        // An empty array and a value of the wrong type both give an empty list, and the mail
        // record itself still exists.
        EXPECT_TRUE(QRVItemMail::fromDictionary(json(destinations))->destinations.empty()) << destinations;
    }
    EXPECT_FALSE(QRVItemMail::fromDictionary(std::nullopt));
    EXPECT_FALSE(QRVItemMailDestination::fromDictionary(std::nullopt));

    // Copies are deep.
    QRVItemMail copy = *mail;
    copy.destinations[0].linkName = s("Other");
    EXPECT_EQ(mail->destinations[0].linkName, s("Sales"));

    const QString text = mail->description();
    // Only the beginning is compared, since the object's address follows and differs between runs.
    EXPECT_TRUE(text.startsWith(s("<QRVItemMail 0x"))) << text.toStdString();
    EXPECT_TRUE(text.contains(s("hasPassword=NO; notify=NO; shareLink=YES; isDirect=NO; \npostedItems={\n\t<QRVPostedItem")));
    EXPECT_TRUE(text.contains(s("\t} \ndestinations={\n  <QRVItemMailDestination")));
    EXPECT_TRUE(text.endsWith(s("} }>")));
}

TEST(ItemMailRecordsTest, DownloadLimitsAndRows)
{
    struct Case {
        std::optional<qint64> limit;
        std::optional<int> tag;
        const char* label;
    };
    // Zero is a limit of its own and must not be confused with no limit, which has tag 100. A
    // limit of 5 has no menu entry, so it gets neither tag nor label.
    for (const Case& test : std::vector<Case> { { std::nullopt, 100, "Unlimited" }, { 1, 1, "Only once" },
             { 0, 0, "Limited" }, { 5, std::nullopt, "" } }) {
        EXPECT_EQ(downloadLimitMenuTag(test.limit), test.tag);
        EXPECT_EQ(downloadLimitLabel(test.limit), s(test.label));
        if (test.tag) {
            EXPECT_EQ(downloadLimitForMenuTag(*test.tag), test.limit);
        }
    }
    // An unknown tag gives the same result as tag 100, so a caller cannot tell the two apart.
    EXPECT_EQ(downloadLimitForMenuTag(42), std::nullopt);

    classic_records::QRVUsersManager cache;
    EXPECT_EQ(defaultDownloadLimit(&cache), std::nullopt);
    classic_records::QRVEnterprise restricting;
    restricting.settings = classic_records::QRVEnterpriseSettings::fromDictionary(json(R"({"item_mails": {"dl_restricted": true}})"));
    cache.setCurrentEnterprise(restricting);
    EXPECT_EQ(defaultDownloadLimit(&cache), 0);

    classic_records::QRVAddress entry;
    entry.identifier = foundation::Number::integer(44);
    entry.email = s("k@x.jp");
    entry.familyName = s("Sato");
    const auto row = QRVItemMailDestinationAddress::fromAddress(entry);
    EXPECT_EQ(row.lang, s("ja"));
    EXPECT_EQ(row.email, s("k@x.jp"));
    EXPECT_EQ(row.fullName(), s("Sato"));
    // The address entry's 44 must not carry over: a row's identifier goes out as the "id" of a
    // share link, as 7 does in RequestForms.
    EXPECT_FALSE(row.identifier);
    EXPECT_FALSE(row.company) << "taken from the entry, which has none";
    EXPECT_EQ(QRVItemMailDestinationAddress::commonInit().company, s(""));
    EXPECT_FALSE(row.downloadLimit);
    EXPECT_TRUE(row.description().contains(s("lang=ja; ")));
}

TEST(ItemMailRecordsTest, RequestForms)
{
    auto unlimited = QRVItemMailDestinationAddress::commonInit();
    unlimited.email = s("a@x.jp");
    auto once = unlimited;
    once.downloadLimit = 1;
    once.lang = s("en");
    // A delivery without a limit leaves the key out, whereas a share link sends it as null.
    EXPECT_EQ(jsonOf(deliveryDestination(unlimited)), s(R"({"email":"a@x.jp","lang":"ja"})"));
    EXPECT_EQ(jsonOf(deliveryDestination(once)), s(R"({"download_limit":1,"email":"a@x.jp","lang":"en"})"));

    QRVItemMailDestinationAddress named;
    named.linkIdentifier = s("Sales");
    named.downloadLimit = 0;
    named.identifier = foundation::Number::integer(7);
    QRVItemMailDestinationAddress blank;
    blank.linkIdentifier = s("");
    // Default names count only the rows without a name, and an empty name counts as none. The
    // three rows therefore become "URL 1", "Sales" and "URL 2", not "URL 3".
    const auto links = shareLinkDestinations({ QRVItemMailDestinationAddress {}, named, blank });
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(jsonOf(links[0]), s(R"({"download_limit":null,"identifier":"URL 1"})"));
    EXPECT_EQ(jsonOf(links[1]), s(R"({"download_limit":0,"id":7,"identifier":"Sales"})"));
    EXPECT_EQ(jsonOf(links[2]), s(R"({"download_limit":null,"identifier":"URL 2"})")) << "counted among unnamed rows";

    ItemMailRequest request;
    request.itemIDs = { s("f1"), s("f2") };
    request.destinations = { deliveryDestination(unlimited) };
    request.notify = true;
    // An unset expiry date is still sent, as null, while title, message, password and the other
    // flags are absent until they are set.
    EXPECT_EQ(jsonOf(request.parameters()),
        s(R"({"async":true,"destinations":[{"email":"a@x.jp","lang":"ja"}],"expires_at":null,"item_ids":["f1","f2"],"notify":true})"));
    request.title = s("Plans");
    request.password = s("pw");
    request.autoSend = true;
    request.expiresAt = QDate(2024, 6, 30);
    request.shareLink = true;
    const Dictionary full = request.parameters();
    EXPECT_EQ(*full.find(s("expires_at"))->asString(), s("2024-06-30"));
    EXPECT_EQ(*full.find(s("title"))->asString(), s("Plans"));
    EXPECT_FALSE(full.find(s("message")));
    EXPECT_TRUE(full.find(s("auto_send"))->asNumber()->toBool());
    EXPECT_TRUE(full.find(s("share_link"))->asNumber()->toBool());
}

} // namespace
} // namespace tessra::classic_actions
