/*
 * Checks TextFormat in two stages: parse accepts or refuses a format string, then apply fills its
 * placeholders from a list of typed arguments for a given locale. The tests cover the text
 * produced, the formats refused, the argument kinds a format asks for, and formatWithFallback,
 * which turns to a second format when the first does not suit the arguments.
 */
#include <tessra/classic_texts/TextFormat.h>

#include <gtest/gtest.h>

#include <vector>

using namespace tessra::classic_texts;

namespace {

// One format with its arguments, the name of the locale to apply it in and the text it must give.
struct FormatCase {
    const char16_t* format;
    std::vector<FormatArgument> arguments;
    const char* locale;
    const char16_t* expected;
};

TEST(TextFormat, InsertsEachArgumentOnce)
{
    // The locale sets the decimal sign, 12.5 against 12,5, yet -1234567 gets no group separators
    // in en_US. Width counts the sign: %05d turns -42 into -0042. The value 18446744073709551615
    // is the largest quint64, which a signed conversion could not hold.
    const std::vector<FormatCase> cases { FormatCase { u"Search result of \"%@\" : %d", { QString("abc"), qint64(0) },
                                              "C", u"Search result of \"abc\" : 0" },
        FormatCase { u"%d Members", { qint64(-1234567) }, "en_US", u"-1234567 Members" },
        FormatCase {
            u"%ld of %lu", { qint64(-5), quint64(18446744073709551615ULL) }, "C", u"-5 of 18446744073709551615" },
        FormatCase { u"%1$1.1f%% of %2$@ used", { 12.5f, QString("1 GB") }, "C", u"12.5% of 1 GB used" },
        FormatCase { u"%1$1.1f%% of %2$@ used", { 12.5f, QString("1 GB") }, "de_DE", u"12,5% of 1 GB used" },
        FormatCase { u"%1$1.1f", { 0.04f }, "C", u"0.0" },
        FormatCase { u"%.2f|%f", { -3.14159, 2.0 }, "C", u"-3.14|2.000000" },
        FormatCase { u"%2$@ to %1$@", { QString("from"), QString("to") }, "C", u"to to from" },
        FormatCase { u"[%5d][%-5d][%05d][%4@]", { qint64(42), qint64(42), qint64(-42), QString("ab") }, "C",
            u"[   42][42   ][-0042][  ab]" },
        FormatCase { u"100%% done, %%@ stays", {}, "C", u"100% done, %@ stays" }, FormatCase { u"", {}, "C", u"" },
        // Inserted values are never read as format text.
        FormatCase { u"<em>%@</em> move <em>%@</em> to <em>%@</em>.", { QString("%d"), QString("%1$@"), QString("%%") },
            "C", u"<em>%d</em> move <em>%1$@</em> to <em>%%</em>." },
        FormatCase { u"Subject: %@\nSent at: %@", { QString::fromUtf16(u"件名"), QString("12:00") }, "ja_JP",
            u"Subject: 件名\nSent at: 12:00" } };
    for (const FormatCase& c : cases) {
        const auto format = TextFormat::parse(QStringView(c.format));
        ASSERT_TRUE(format.has_value()) << QString::fromUtf16(c.format).toStdString();
        const auto text = format->apply(c.arguments, QLocale(QString::fromLatin1(c.locale)));
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, QString::fromUtf16(c.expected));
    }
}

TEST(TextFormat, RefusesMalformedAndUnsupportedPlaceholders)
{
    // Besides stray percent signs and unsupported conversions, some of these mix numbered with
    // plain placeholders, use a position twice or leave a gap, as %2$@ does with no position 1.
    // Others ask for a width of 300 or a precision of 1000, or write a precision point with no
    // digits.
    for (const char16_t* format :
        { u"%", u"100%", u"50% off", u"%s", u"%x", u"%hd", u"%ll@", u"%.2d", u"%.3@", u"%0@", u"%1$@ %@", u"%@ %2$@",
            u"%2$@", u"%1$@ %1$@", u"%0$@", u"%05$@", u"%300d", u"%1.1000f", u"%100$@", u"%.f" }) {
        EXPECT_FALSE(TextFormat::parse(QStringView(format)).has_value()) << QString::fromUtf16(format).toStdString();
    }
}

TEST(TextFormat, ArgumentKindsFollowPositions)
{
    // The text names positions 3, 1 and 2 in that order; the kinds come back sorted by position,
    // so the one for %1$@ leads.
    const auto format = TextFormat::parse(u"%3$u %1$@ %2$.1f");
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(format->argumentKinds(),
        (std::vector { ArgumentKind::text, ArgumentKind::number, ArgumentKind::unsignedInteger }));
}

TEST(TextFormat, ApplyRefusesArgumentsOfOtherKindsOrCount)
{
    const auto format = TextFormat::parse(u"%@ has %d");
    ASSERT_TRUE(format.has_value());
    // Kinds must match exactly: neither quint64 nor double stands in for the signed integer of %d.
    // Too few, swapped and surplus arguments are refused as well.
    const std::vector<std::vector<FormatArgument>> wrong {
        {},
        { QString("a") },
        { qint64(1), QString("a") },
        { QString("a"), quint64(1) },
        { QString("a"), 1.0 },
        { QString("a"), qint64(1), QString("extra") },
    };
    for (const auto& arguments : wrong)
        EXPECT_FALSE(format->apply(arguments, QLocale::c()).has_value());
}

TEST(TextFormat, FaultyTranslationFallsBackToTheDefault)
{
    const QString fallback = QStringLiteral("Search result of \"%@\" : %d");
    const std::vector<FormatArgument> arguments { QString("abc"), qint64(3) };
    // The first two are well formed but ask for other kinds than a text and then a signed integer.
    // The other three do not parse, the third because it skips position 2.
    for (const char* translation : { "%d results for %@", "%@ %@", "%1$@ : %3$d", "Results %", "%s : %d" }) {
        EXPECT_EQ(formatWithFallback(QString::fromUtf8(translation), fallback, arguments, QLocale::c()),
            QStringLiteral("Search result of \"abc\" : 3"))
            << translation;
    }
    // Numbered placeholders let a translation change the order: %2$d takes the 3 and %1$@ takes
    // abc.
    EXPECT_EQ(formatWithFallback(QStringLiteral("%2$d Treffer für „%1$@“"), fallback, arguments, QLocale::c()),
        QStringLiteral("3 Treffer für „abc“"));
    // Both unusable: the fallback comes back as it stands rather than garbage.
    EXPECT_EQ(formatWithFallback(QStringLiteral("%s"), QStringLiteral("50%"), {}, QLocale::c()), QStringLiteral("50%"));
}

} // namespace
