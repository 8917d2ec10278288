/*
 * Checks by table how numbers, dates, versions and item identifiers turn into stored bytes or
 * strings and back. Integers and anchor seconds share one layout, eight bytes with the lowest
 * first, and one reading rule for payloads of another length. An item version is two such
 * integers, one for content and one for metadata. Expected bytes are spelled out by hand in many
 * cases, because a round trip alone would also pass if writer and reader shared the same mistake.
 */
#include <tessra/file_provider/Stamps.h>
#include <tessra/file_provider/TessraItemIdentifier.h>

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTimeZone>

#include <bit>
#include <cstdint>
#include <limits>
#include <unordered_set>

using namespace tessra;
using namespace tessra::file_provider;
using fileprovider::ItemIdentifier;

namespace {
// Takes ints so that values such as 0xff can be listed without a narrowing error where char is
// signed.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray data;
    for (const int value : values) {
        data.append(static_cast<char>(value));
    }
    return data;
}
} // namespace

TEST(Stamps, IntegerBlobsAndAnchorsByTable)
{
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    struct Written {
        std::int64_t value;
        QByteArray data;
    };
    // These rows are checked in both directions. The lowest byte comes first, so
    // 0x0807060504030201 is written as 1 to 8, and the minimum, which has just its top bit set,
    // ends in 0x80.
    const Written written[] = {
        { 1, bytes({ 1, 0, 0, 0, 0, 0, 0, 0 }) },
        { -1, QByteArray(8, '\xff') },
        { 0, QByteArray(8, '\0') },
        { 0x0807060504030201, bytes({ 1, 2, 3, 4, 5, 6, 7, 8 }) },
        { min, bytes({ 0, 0, 0, 0, 0, 0, 0, 0x80 }) },
    };
    for (const Written& w : written) {
        EXPECT_EQ(dataFromInt64(w.value), w.data) << w.value;
        EXPECT_EQ(toInt64(w.data), w.value);
    }
    // Besides the limits, 255 and -255 catch a reader that extends the sign of a single byte.
    for (const std::int64_t value : { min, min + 1, std::int64_t(-255), std::int64_t(255), max - 1, max }) {
        EXPECT_EQ(toInt64(dataFromInt64(value)), value);
    }

    struct Read {
        QByteArray data;
        std::int64_t value;
    };
    // These rows are checked for reading alone, as the writer makes eight bytes. Absent high bytes
    // count as zero, so a lone 0xff is 255 and not -1, and bytes after the eighth are ignored.
    const Read read[] = {
        { QByteArray(), 0 },
        { bytes({ 1, 2, 3, 4 }), 0x04030201 },
        { bytes({ 0xff }), 255 },
        { bytes({ 1, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff }), 1 },
    };
    for (const Read& r : read) {
        EXPECT_EQ(toInt64(r.data), r.value) << r.data.toHex().toStdString();
    }

    // Anchors: bit for bit, 0 is eight zero bytes, short payloads pad.
    for (const double seconds : { 0.0, 1714555800.123, -1.5, 1e-300, std::numeric_limits<double>::max() }) {
        const QByteArray payload = SyncAnchorDate { seconds }.toData();
        EXPECT_EQ(payload.size(), 8);
        // Bits are compared because == on doubles would let 0.0 pass for -0.0.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(SyncAnchorDate::fromData(payload).seconds),
            std::bit_cast<std::uint64_t>(seconds));
    }
    EXPECT_EQ(SyncAnchorDate { 0.0 }.toData(), QByteArray(8, '\0'));
    // As a double, 1.0 is 0x3ff0000000000000, so with the lowest byte first the payload ends in f0
    // 3f.
    EXPECT_EQ(SyncAnchorDate { 1.0 }.toData(), bytes({ 0, 0, 0, 0, 0, 0, 0xf0, 0x3f }));
    // An empty payload reads as 0 seconds, which is the start of 1970 in UTC.
    EXPECT_EQ(SyncAnchorDate::fromData({}).date(), QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc()));
    // Seven bytes put 0xf0 in the second highest place and leave the highest zero, giving
    // 0x00f0000000000000.
    EXPECT_EQ(SyncAnchorDate::fromData(bytes({ 0, 0, 0, 0, 0, 0, 0xf0 })).seconds,
        std::bit_cast<double>(std::uint64_t(0x00f0000000000000)));
    EXPECT_EQ(SyncAnchorDate::fromData(SyncAnchorDate { 2.0 }.toData() + "junk").seconds, 2.0);
    // The date becomes 1714555800.123 seconds. Doubles of this size lie about 0.0000002 apart, so
    // the exact millisecond can be recovered, provided that the conversion back rounds and does
    // not cut off.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1714555800123, QTimeZone::utc());
    EXPECT_EQ(SyncAnchorDate::fromAnchor(SyncAnchorDate::fromDate(date).anchor()).date(), date);
}

TEST(Stamps, VersionHalvesAndTheirDescription)
{
    // The first number becomes the content half and the second the metadata half. The negative one
    // shows that halves are signed.
    const fileprovider::ItemVersion version = itemVersion(common::Version { 1714555800123, -3 });
    EXPECT_EQ(version.contentVersion.size(), 8);
    EXPECT_EQ(contentNumber(version), 1714555800123);
    EXPECT_EQ(metadataNumber(version), -3);

    // Halves the system made in another length read by the same rule.
    const fileprovider::ItemVersion foreign { bytes({ 7 }), bytes({ 1, 0, 0, 0, 0, 0, 0, 0, 9 }) };
    EXPECT_EQ(contentNumber(foreign), 7);
    EXPECT_EQ(metadataNumber(foreign), 1);

    // The text holds the address of the version object, so the argument must reach the function by
    // reference for the check below to match. The pattern also refuses leading zeros in the
    // address.
    const QString text = debugDescription(version);
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^<NSFileProviderItemVersion: 0x[1-9a-f][0-9a-f]* \(c: 1714555800123, m: -3\)>$)"))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    EXPECT_TRUE(text.contains(QString::number(reinterpret_cast<quintptr>(&version), 16)));
}

TEST(Identifiers, ConversionsBothWaysByTable)
{
    struct Case {
        ItemIdentifier platform;
        QString id;
        ItemIdentifier back;
    };
    // Root and trash have the short ids "0" and "X"; the other identifiers keep their text. Ids
    // are strings and not numbers, so "01" keeps its zero and stays distinct from root.
    const Case cases[] = {
        { ItemIdentifier::rootContainer(), "0", ItemIdentifier::rootContainer() },
        { ItemIdentifier::trashContainer(), "X", ItemIdentifier::trashContainer() },
        { ItemIdentifier("01"), "01", ItemIdentifier("01") },
        { ItemIdentifier("1234567"), "1234567", ItemIdentifier("1234567") },
        { ItemIdentifier::workingSet(), ItemIdentifier::workingSet().text(), ItemIdentifier::workingSet() },
    };
    for (const Case& c : cases) {
        const TessraItemIdentifier own(c.platform);
        EXPECT_EQ(own.id(), c.id);
        EXPECT_EQ(own.platformIdentifier(), c.back);
    }
    // An absent id means root.
    EXPECT_EQ(TessraItemIdentifier(std::optional<QString>()).id(), "0");
    EXPECT_EQ(TessraItemIdentifier(std::optional<QString>("0")), TessraItemIdentifier::root);
    EXPECT_EQ(TessraItemIdentifier(std::optional<QString>("")).id(), "");
    EXPECT_EQ(TessraItemIdentifier::trash.id(), "X");

    const TessraItemIdentifier literal = "01";
    const TessraItemIdentifier built(std::optional<QString>("01"));
    EXPECT_EQ(literal, built);
    EXPECT_EQ(literal, TessraItemIdentifier::myFolder);
    // Equal identifiers must hash alike however they were built, or hashed containers would keep
    // duplicates. Here "01" is inserted twice and "0" once, which leaves two elements.
    EXPECT_EQ(std::hash<TessraItemIdentifier>()(literal), std::hash<TessraItemIdentifier>()(built));
    const std::unordered_set<TessraItemIdentifier> set { literal, built, "0" };
    EXPECT_EQ(set.size(), 2u);
}
