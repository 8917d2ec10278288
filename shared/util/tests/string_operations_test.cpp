/*
 * Checks text helpers: address and ASCII tests, surrogate pair extraction, kana composition and
 * decomposition, random shuffling and picking, and shortening of path names. Most checks are
 * tables of input and expected output. The kana tests build their text from raw UTF-16 units, and
 * a round trip ties the two conversions together. The random helpers are tried with their default
 * source and with one that fails.
 */
#include <tessra/classic_util/StringOperations.h>

#include <gtest/gtest.h>

#include <QSet>

#include <algorithm>

using namespace tessra::classic_util;

namespace {

// Builds text from single UTF-16 units, which keeps a base letter and its combining mark visibly
// apart in the tables.
QString units(std::initializer_list<char16_t> list)
{
    QString text;
    for (const char16_t u : list)
        text.append(QChar(u));
    return text;
}

TEST(StringOperations, EmailAddresses)
{
    struct Case {
        const char16_t* address;
        bool valid;
    };
    // The last label may have two to four letters here: "cd" and "info" pass, "c" and "museum" do
    // not. The trailing newline has its own case because an end anchor in a regular expression can
    // match just before one.
    for (const Case& c : std::initializer_list<Case> {
             { u"first.last+tag%x_1@mail-1.example.co.jp", true },
             { u"a@b.cd", true },
             { u"a@b.info", true },
             { u"a@b.c", false },
             { u"a@b.museum", false },
             { u"a@b", false },
             { u"@b.com", false },
             { u"a b@c.com", false },
             { u" a@b.com", false },
             { u"a@b.com ", false },
             { u"a@b.com\n", false },
             { u"jos\u00e9@b.com", false },
             { u"a@\u30c6\u30b9\u30c8.com", false },
             { u"a@b..com", false },
             { u"", false },
         }) {
        EXPECT_EQ(isValidEmailAddress(QStringView(c.address)), c.valid) << QString::fromUtf16(c.address).toStdString();
    }
    EXPECT_TRUE(isASCIIString(u"plain ~ text"));
    EXPECT_FALSE(isASCIIString(u"caf\u00e9"));
}

TEST(StringOperations, SurrogatePairs)
{
    // Kana and the ellipsis are not ASCII but fit in one UTF-16 unit each, so there is no pair.
    // The result is then no value, not an empty list.
    EXPECT_FALSE(surrogatePairs(u"ASCII and \u30ab\u30ca \u2026").has_value());
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5"); // JP: two regional indicators
    const QString rareKanji = QString::fromUtf8("\xF0\xA0\x80\x8B");
    // The flag consists of two surrogate pairs but comes back as one entry, so neighbouring pairs
    // that form one visible character stay together.
    const auto found = surrogatePairs(QStringLiteral("a") + flag + QStringLiteral("b") + rareKanji);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, (QStringList { flag, rareKanji }));
}

TEST(StringOperations, KanaComposition)
{
    struct Case {
        QString input;
        QString expected;
    };
    // A voiced form usually follows its letter directly and a semi-voiced one comes second: 0x304B
    // becomes 0x304C, 0x306F becomes 0x3071. U, WA and WO lie elsewhere, for example 0x30EF to
    // 0x30F7, and so have cases of their own. A second mark in a row is dropped.
    for (const Case& c : std::initializer_list<Case> {
             { units({ 0x304B, 0x3099 }), units({ 0x304C }) }, // KA + voiced = GA
             { units({ 0x306F, 0x309A }), units({ 0x3071 }) }, // HA + semi-voiced = PA
             { units({ 0x3046, 0x3099 }), units({ 0x3094 }) }, // U = VU
             { units({ 0x30A6, 0x309B }), units({ 0x30F4 }) }, // katakana U, spacing mark
             { units({ 0x30EF, 0x3099 }), units({ 0x30F7 }) }, // WA = VA
             { units({ 0x30F2, 0x3099 }), units({ 0x30FA }) }, // WO = VO
             { units({ 0x30CF, 0x309C }), units({ 0x30D1 }) }, // katakana HA, spacing semi-voiced
             { units({ 0x309B }), QString() }, // lone mark dropped
             { units({ u'A', 0x3099 }), QStringLiteral("A") }, // marks after other letters dropped too
             { units({ 0x304B, 0x3099, 0x3099 }), units({ 0x304C }) },
             { units({ u'x', 0x304B }), units({ u'x', 0x304B }) }, // letter at the end stays
             { units({ 0x3042, 0x3099 }), units({ 0x3043 }) }, // no voiced form: still letter + 1
             { QStringLiteral("plain.txt"), QStringLiteral("plain.txt") },
         }) {
        EXPECT_EQ(convertToNFC(c.input), c.expected) << c.input.toStdString();
    }
}

TEST(StringOperations, KanaDecomposition)
{
    struct Case {
        QString input;
        QString expected;
    };
    // Decomposition writes the combining marks 0x3099 and 0x309A, never the spacing ones. Marks
    // already in the input are kept, whereas composition drops a lone one.
    for (const Case& c : std::initializer_list<Case> {
             { units({ 0x304C }), units({ 0x304B, 0x3099 }) }, { units({ 0x3070 }), units({ 0x306F, 0x3099 }) },
             { units({ 0x3071 }), units({ 0x306F, 0x309A }) }, { units({ 0x30DD }), units({ 0x30DB, 0x309A }) },
             { units({ 0x30F4 }), units({ 0x30A6, 0x3099 }) }, { units({ 0x3094 }), units({ 0x3046, 0x3099 }) },
             { units({ 0x30F7 }), units({ 0x30F7 }) }, // VA stays: decomposition is not the inverse here
             { units({ 0x3099, 0x309B }), units({ 0x3099, 0x309B }) },
             { units({ u'a', 0x00E9 }), units({ u'a', 0x00E9 }) }, // not a Unicode normalisation
         }) {
        EXPECT_EQ(convertToNFD(c.input), c.expected) << c.input.toStdString();
    }

    QString everyLetter;
    for (const char16_t u :
        { 0x304C, 0x304E, 0x3050, 0x3052, 0x3054, 0x3056, 0x3058, 0x305A, 0x305C, 0x305E, 0x3060, 0x3062, 0x3065,
            0x3067, 0x3069, 0x3070, 0x3073, 0x3076, 0x3079, 0x307C, 0x3071, 0x3074, 0x3077, 0x307A, 0x307D, 0x3094 }) {
        // Katakana lie 0x60 above their hiragana, so 0x304C is followed by 0x30AC and one list
        // covers both scripts.
        everyLetter.append(QChar(u)).append(QChar(static_cast<char16_t>(u == 0x3094 ? 0x30F4 : u + 0x60)));
    }
    const QString decomposed = convertToNFD(everyLetter);
    // Each of the 52 letters must split into a base and a mark, giving 104 units. A letter left
    // whole would survive the round trip below unnoticed, so the size is checked too.
    EXPECT_EQ(decomposed.size(), everyLetter.size() * 2);
    EXPECT_EQ(convertToNFC(decomposed), everyLetter);
}

TEST(StringOperations, ShuffleAndPickKeepTheUnits)
{
    EXPECT_EQ(shuffle(u""), QString());
    EXPECT_EQ(shuffle(u"x"), QStringLiteral("x"));
    const QString text = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    QString shuffled = shuffle(text).value();
    QString sorted = text;
    std::sort(shuffled.begin(), shuffled.end());
    std::sort(sorted.begin(), sorted.end());
    // Equal after sorting means the same characters in the same numbers: none lost, added or
    // doubled.
    EXPECT_EQ(shuffled, sorted);

    // Every position of a short text is reached.
    QSet<QString> orders;
    // Three letters have 3 * 2 * 1 = 6 orders. 200 tries make it practically certain that a
    // uniform shuffle shows them all, and the loop stops once it has.
    for (int i = 0; i < 200 && orders.size() < 6; ++i)
        orders.insert(shuffle(u"abc").value());
    EXPECT_EQ(orders.size(), 6);

    // A failing source is a failure, never a short or empty text.
    const RandomBelow failing = [](std::uint64_t) -> std::optional<std::uint64_t> { return std::nullopt; };
    EXPECT_EQ(shuffle(u"abc", failing), std::nullopt);
    EXPECT_EQ(shuffle(u"x", failing), QStringLiteral("x")) << "nothing to draw";
    EXPECT_EQ(pickupCharacterRandomly(u"abc", failing), std::nullopt);

    // An empty text has nothing to pick, so there is no value, while shuffling an empty text
    // succeeds with an empty one.
    EXPECT_FALSE(pickupCharacterRandomly(u"").has_value());
    EXPECT_EQ(pickupCharacterRandomly(u"q"), QChar(u'q'));
    QSet<QChar> picked;
    for (int i = 0; i < 200 && picked.size() < 3; ++i)
        picked.insert(*pickupCharacterRandomly(u"xyz"));
    EXPECT_EQ(picked, (QSet<QChar> { QChar(u'x'), QChar(u'y'), QChar(u'z') }));
}

TEST(StringOperations, AbbreviatedLastPathComponent)
{
    const QString twenty = QStringLiteral("abcdefghijklmnopqrst");
    // 21 flags are 84 UTF-16 units. The expected result keeps 20 whole flags, so the limit counts
    // visible characters and cannot cut through one.
    const QString flags = QString::fromUtf8("\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5").repeated(21);
    struct Case {
        QString path;
        QString expected;
    };
    // Exactly 20 characters stay as they are; the 21st is replaced by three dots, which come on
    // top of the 20. A trailing slash is ignored, but the root alone stays "/".
    for (const Case& c : std::initializer_list<Case> {
             { "a/b/c", "c" },
             { "/Projects/" + twenty, twenty },
             { "/Projects/" + twenty + "u", twenty + "..." },
             { "/Projects/dir/", "dir" },
             { "/", "/" },
             { "", "" },
             { "name", "name" },
             { flags, QString::fromUtf8("\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5").repeated(20) + "..." },
         }) {
        EXPECT_EQ(abbreviatedLastPathComponent(c.path), c.expected) << c.path.toStdString();
    }
}

} // namespace
