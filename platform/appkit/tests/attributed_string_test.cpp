/*
 * Tests AttributedString, a sequence of runs that each carry text, colour and font: its conversion
 * to HTML, the resolving of colours against a palette, and eliding to a pixel width. The widths
 * are measured with the font of the runs, so the expected cuts do not depend on fixed pixel
 * counts.
 */
#include "tessra/appkit/AttributedString.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace tessra::appkit {
namespace {

TEST(AttributedStringTest, RunsKeepTheirTextAndTheHtmlEscapesEveryRun)
{
    AttributedString text;
    text.append({ QStringLiteral("<img src=x>"), TextColor::ofRole(QPalette::WindowText), systemFont(13) });
    text.append({ QStringLiteral(" & <em>b</em>"), TextColor::ofColor(Qt::white), systemFont(13) });
    EXPECT_EQ(text.string(), QStringLiteral("<img src=x> & <em>b</em>"));

    // Shown as rich text, the markup characters are text, not tags.
    QTextDocument document;
    document.setHtml(text.toHtml(QPalette()));
    EXPECT_EQ(document.toPlainText(), text.string());
    EXPECT_FALSE(text.toHtml(QPalette()).contains(QStringLiteral("<img")));
}

TEST(AttributedStringTest, ColoursResolveAgainstThePaletteShown)
{
    // A role is looked up in the palette passed to resolved(), so it turns red here, while a fixed
    // colour ignores the palette.
    QPalette palette;
    palette.setColor(QPalette::WindowText, Qt::red);
    EXPECT_EQ(TextColor::ofRole(QPalette::WindowText).resolved(palette), QColor(Qt::red));
    EXPECT_EQ(TextColor::ofColor(Qt::white).resolved(palette), QColor(Qt::white));
    EXPECT_EQ(systemFont(13).pixelSize(), 13);
}

TEST(AttributedStringTest, ElidingKeepsTheRunsThatFitAndEndsTheOverflowingOneInAnEllipsis)
{
    AttributedString text;
    text.append({ QStringLiteral("Demo User"), TextColor::ofRole(QPalette::WindowText), systemFont(13) });
    text.append({ QStringLiteral(" updated metadata of "), TextColor::ofRole(QPalette::PlaceholderText), systemFont(13) });
    text.append({ QStringLiteral("Demo manual"), TextColor::ofRole(QPalette::WindowText), systemFont(13) });
    const QFontMetrics metrics(systemFont(13));
    const int whole = metrics.horizontalAdvance(text.string());

    EXPECT_EQ(text.elided(whole + 1).string(), text.string());
    const int firstTwo = metrics.horizontalAdvance(QStringLiteral("Demo User updated metadata of "));
    // The width holds the first two runs plus "Dem…", so the cut falls inside the third run and
    // all three remain.
    const AttributedString cut = text.elided(firstTwo + metrics.horizontalAdvance(QStringLiteral("Dem…")));
    ASSERT_EQ(cut.runs().size(), 3u);
    EXPECT_TRUE(cut.runs()[2].text.endsWith(QChar(0x2026))) << cut.string().toStdString();
    EXPECT_EQ(cut.runs()[2].color, text.runs()[2].color) << "the cut run keeps its colour";
    // The width of "Demo" ends inside "Demo User", so the first run is cut.
    const AttributedString early = text.elided(metrics.horizontalAdvance(QStringLiteral("Demo")));
    ASSERT_EQ(early.runs().size(), 1u) << "runs after the cut are dropped";
    EXPECT_TRUE(early.string().endsWith(QChar(0x2026)));
    // Even with no room at all the result is the ellipsis, not an empty string.
    EXPECT_EQ(text.elided(0).string(), QString(QChar(0x2026)));
}

} // namespace
} // namespace tessra::appkit
