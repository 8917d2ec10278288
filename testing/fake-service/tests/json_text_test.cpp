// The fake's JSON text writer against Qt's compact writer: the same bytes for
// the same values, awkward names included.
#include "JsonText.h"

#include "tessra/testing/FakeDirectory.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

namespace {

using tessra::testing::FakeItem;
namespace json = tessra::testing::json;

// Builds the string from raw UTF-16 units, so a test can hold NULs, noncharacters and unpaired
// surrogates exactly as listed, with no decoder replacing them on the way in.
QString units(std::initializer_list<char16_t> list)
{
    QString text;
    for (const char16_t unit : list) {
        text.append(QChar(unit));
    }
    return text;
}

// Gives the reference bytes. QJsonObject keeps its keys sorted, so member order here comes from Qt
// and not from the order of insertion.
QByteArray qtText(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Compares as values first (a readable failure), then byte for byte.
void expectSameText(const QByteArray& ours, const QByteArray& qts, const std::string& what)
{
    QJsonParseError error {};
    const QJsonDocument parsed = QJsonDocument::fromJson(ours, &error);
    // These are EXPECTs, so a parse failure still goes on to the byte comparison, and the output
    // shows both texts.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << what << ": " << ours.toStdString();
    EXPECT_EQ(parsed, QJsonDocument::fromJson(qts)) << what << ": " << ours.toStdString();
    // Catches what equal values hide, such as member order or a different escape for the same
    // character.
    EXPECT_EQ(ours.toStdString(), qts.toStdString()) << what;
}

TEST(JsonText, ListingItemsReadAsQtWroteThem)
{
    const QString control = units({ 0x00, 0x01, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x1b, 0x1f, 0x20, 0x7f });
    const QDateTime utc(QDate(2024, 2, 29), QTime(23, 59, 58, 7), Qt::UTC);
    // The size is separate from the contents, so a row can claim 2^53 + 1 bytes while its contents
    // stay empty. Fields left out of a row take the defaults here.
    struct Case {
        const char* what;
        QString path;
        bool folder = false;
        QByteArray contents {};
        qint64 contentSize = -1;
        QDateTime updatedAt {};
    };
    // Several rows sit on a boundary. Units 0x7ff and 0x800 are the last two-byte and first
    // three-byte characters in UTF-8, and 0xd7ff and 0xe000 enclose the surrogate range. In d83d,
    // d83d, de00 the first unit is alone and the other two form a pair, so rejecting the first
    // must not swallow the second. 2^53 + 1 is the first positive integer a double cannot hold.
    // The offset row, 00:30 on 1 January 2025 at +9 hours, is 15:30 on 31 December 2024 in UTC, so
    // converting it changes even the year.
    const Case cases[] = {
        { "plain", "/Plans/report.txt", false, "abc", -1, utc },
        { "quotes and backslashes", "/Plans/a \"b\" \\c\\\\ d/", false, {}, -1, utc },
        { "quotes and backslashes as a name", "/Plans/a \"b\" \\c\\\\ d", false, {}, -1, utc },
        { "control characters", "/Plans/" + control, false, {}, -1, utc },
        { "non-ASCII", "/Plans/" + QString::fromUtf8("caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xe2\x80\xa8"),
            false, {}, -1, utc },
        { "noncharacters", "/Plans/" + units({ 0xfffe, u'x', 0xffff }), false, {}, -1, utc },
        { "edges of the UTF-8 lengths", "/Plans/" + units({ 0x80, 0xa2, 0x3a9, 0x7ff, 0x800, 0xd7ff, 0xe000 }), false, {},
            -1, utc },
        { "lone high surrogate", "/Plans/" + units({ u'a', 0xd800, u'b' }), false, {}, -1, utc },
        { "lone low surrogate", "/Plans/" + units({ 0xdc00, u'b' }), false, {}, -1, utc },
        { "high surrogate at the end", "/Plans/" + units({ u'a', 0xdbff }), false, {}, -1, utc },
        { "pair the wrong way round", "/Plans/" + units({ 0xde00, 0xd83d }), false, {}, -1, utc },
        { "two high surrogates then a pair", "/Plans/" + units({ 0xd83d, 0xd83d, 0xde00 }), false, {}, -1, utc },
        { "a volume's root", "/", true, {}, -1, {} },
        { "no slash", "loose", false, {}, -1, {} },
        { "folder", "/Plans/Sub", true, {}, -1, utc },
        { "empty file, no date", "/Plans/empty", false, {}, -1, {} },
        { "size past 2^53", "/Plans/big", false, {}, (qint64(1) << 53) + 1, utc },
        { "largest size", "/Plans/huge", false, {}, std::numeric_limits<qint64>::max(), utc },
        { "before 1970", "/Plans/old", false, {}, 0, QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999), Qt::UTC) },
        { "the epoch", "/Plans/epoch", false, {}, 0, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC) },
        { "year 999", "/Plans/y999", false, {}, 0, QDateTime(QDate(999, 1, 2), QTime(3, 4, 5, 60), Qt::UTC) },
        { "year 9999", "/Plans/y9999", false, {}, 0, QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC) },
        { "year 10000", "/Plans/y10000", false, {}, 0, QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC) },
        { "before the common era", "/Plans/bc", false, {}, 0, QDateTime(QDate(-44, 3, 15), QTime(12, 0), Qt::UTC) },
        { "an offset from UTC", "/Plans/east", false, {}, 0,
            QDateTime(QDate(2025, 1, 1), QTime(0, 30), Qt::OffsetFromUTC, 9 * 3600) },
    };
    tessra::testing::FakeVolume volume;
    // The quotes in a key and the newline in a value need escaping in names as well as in values.
    volume.permissions = QJsonObject { { "can_download", true }, { "can_\"odd\"", "yes\n" }, { "can_count", 3 } };
    // Each row runs twice, with an empty permissions object and with the volume's own.
    for (const QJsonObject& permissions : { QJsonObject {}, volume.permissionsJson() }) {
        const QByteArray permissionsText = qtText(permissions);
        for (const Case& row : cases) {
            FakeItem item;
            // The quote in the id makes every row exercise escaping there, whatever its path
            // holds.
            item.id = QString::fromUtf8("id-\"") + row.what;
            item.path = row.path;
            item.folder = row.folder;
            item.contents = row.contents;
            item.contentSize = row.contentSize;
            item.updatedAt = row.updatedAt;
            QByteArray ours;
            // Our side takes the permissions as finished text, Qt's side as an object; both come
            // from the same value, so the results must match.
            item.appendListingJson(ours, permissionsText);
            expectSameText(ours, qtText(item.toListingJson(permissions)), row.what);
        }
    }
}

TEST(JsonText, ValuesAndMergedMembersReadAsQtWroteThem)
{
    // A null QString is still a string value and reads as "", unlike QJsonValue::Null. In the last
    // object the keys sort by code unit, giving B, a, b.
    const QJsonValue values[] = {
        QJsonValue::Null,
        true,
        false,
        QString(),
        units({ u'"', u'\\', 0x00, 0x1f, 0xe9, 0xd800 }),
        qint64(0),
        qint64(-1),
        std::numeric_limits<qint64>::min(),
        std::numeric_limits<qint64>::max(),
        1.5,
        -0.25,
        -0.0,
        3.0,
        5e12,
        1e18,
        1e300,
        0.1,
        QJsonArray { 1, "two", QJsonObject { { "three", 3 } } },
        QJsonObject { { "b", 1 }, { "a", QJsonArray {} }, { "B", QJsonObject {} } },
    };
    for (const QJsonValue& value : values) {
        QByteArray ours;
        json::appendValue(ours, value);
        // A JSON document in Qt has an array or object at its root, so a bare value is wrapped in
        // an array and our text gets the same brackets below.
        const QByteArray qts = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
        expectSameText("[" + ours + "]", qts, qts.toStdString());
    }

    // Raw members land where Qt would have put them: first, between, last.
    const QJsonObject object { { "b", 1 }, { "d", "x" }, { "f", QJsonValue::Null } };
    // Each pair is a key and its value as finished JSON text. The keys b, d and f leave gaps on
    // both sides, and no raw key repeats one of them.
    const QList<QList<json::RawMember>> raws = {
        {},
        { { "a", "[1,2]" } },
        { { "c", "{\"k\":true}" }, { "e", "\"y\"" } },
        { { "a", "0" }, { "item_collection", "{}" }, { "z", "null" } },
    };
    for (const QList<json::RawMember>& raw : raws) {
        QJsonObject expected = object;
        for (const json::RawMember& member : raw) {
            // The brackets let a scalar such as 0 or "y" be parsed as a document; insert then puts
            // the member at its sorted place.
            expected.insert(member.first, QJsonDocument::fromJson("[" + member.second + "]").array().at(0));
        }
        QByteArray ours;
        json::appendObject(ours, object, raw);
        expectSameText(ours, qtText(expected), qtText(expected).toStdString());
    }
    // With no members of its own, the object must hold the raw one without a stray comma.
    QByteArray empty;
    json::appendObject(empty, {}, { { "only", "1" } });
    EXPECT_EQ(empty, "{\"only\":1}");
}

} // namespace
