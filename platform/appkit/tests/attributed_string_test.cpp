#include "tessra/appkit/AttributedString.h"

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
    QPalette palette;
    palette.setColor(QPalette::WindowText, Qt::red);
    EXPECT_EQ(TextColor::ofRole(QPalette::WindowText).resolved(palette), QColor(Qt::red));
    EXPECT_EQ(TextColor::ofColor(Qt::white).resolved(palette), QColor(Qt::white));
    EXPECT_EQ(systemFont(13).pixelSize(), 13);
}

} // namespace
} // namespace tessra::appkit
