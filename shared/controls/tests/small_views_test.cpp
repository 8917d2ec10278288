/*
 * Tests small display widgets, mostly by painting them into an image and checking single pixels or
 * comparing with a plain widget of the same size. The other tests check signals, layout and
 * animation, and two text helpers: a font with digits of equal width and a date formatter that
 * ignores the default locale.
 */
#include "tessra/classic_controls/SmallViews.h"
#include "tessra/classic_controls/TextDisplay.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tessra::classic_controls {
namespace {

// Leaves out the window background, so that only what the widgets paint themselves lands on the
// transparent image. The alpha checks in the tests depend on this.
QImage render(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(QRVRoundRectLabel, AnEmptyLabelDrawsAsAPlainOne)
{
    QRVRoundRectLabel label;
    label.resize(120, 20);
    QLabel plain;
    // Font and palette are matched so that a difference in the images can come only from the
    // label's own drawing.
    plain.setFont(label.font());
    plain.setPalette(label.palette());
    plain.resize(120, 20);
    EXPECT_FALSE(label.badgeRect().has_value());
    EXPECT_EQ(render(label), render(plain));
}

TEST(QRVRoundRectLabel, TheBadgeFitsTheUpperCasedTextAtTheAlignedEnd)
{
    QRVRoundRectLabel label;
    label.setText("admin");
    label.resize(200, 24);
    EXPECT_EQ(label.font().pointSizeF(), 13.0);
    const QFontMetricsF metrics(label.font());
    const QRectF measured = metrics.boundingRect(QRectF(0, 0, 200, 24), 0, "ADMIN");
    // The text is measured in upper case, widened by 13 and rounded up: a measured 41.3 gives 54.3
    // and so 55, which puts a right-aligned badge at x = 145.
    const double width = std::ceil(measured.width() + 13.0);

    // Among these cases only left alignment places the badge at 0; a centred label has it at the
    // right end, just like a right-aligned one.
    struct Case {
        Qt::Alignment alignment;
        double x;
    } const cases[] = {
        { Qt::AlignLeft | Qt::AlignVCenter, 0.0 },
        { Qt::AlignRight | Qt::AlignVCenter, 200.0 - width },
        { Qt::AlignCenter, 200.0 - width },
    };
    for (const Case& alignmentCase : cases) {
        label.setAlignment(alignmentCase.alignment);
        const auto badge = label.badgeRect();
        ASSERT_TRUE(badge.has_value());
        EXPECT_EQ(*badge, QRectF(alignmentCase.x, 1, width, std::ceil(measured.height())));

        const QImage image = render(label);
        // Looks at the end of the label opposite the badge.
        const int outsideX = alignmentCase.x == 0.0 ? 199 : 0;
        EXPECT_EQ(qAlpha(image.pixel(outsideX, 5)), 0) << "nothing drawn beside the badge";
        const QPoint fill(static_cast<int>(badge->x()) + 2, static_cast<int>(badge->bottom()) - 3);
        EXPECT_GT(qAlpha(image.pixel(fill)), 0) << "the badge is filled";
    }
    EXPECT_FALSE(label.needsFillRect());
    EXPECT_EQ(label.borderColor(), QColor(0, 0, 0, 191));
}

TEST(FileExtensionLabel, ColoursOnlyANonEmptyExtensionAndIgnoresRepeats)
{
    FileExtensionLabel label;
    QSignalSpy changes(&label, &FileExtensionLabel::fileExtensionChanged);
    label.setFileExtension("PDF");
    label.setFileExtension("PDF");
    // The second, equal value sends no signal.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(label.text(), "PDF");
    EXPECT_EQ(label.backgroundColor(), label.fillColor());
    label.setFileExtension("");
    EXPECT_EQ(changes.count(), 2);
    // An empty extension removes the colour altogether instead of setting a transparent one.
    EXPECT_FALSE(label.backgroundColor().has_value());
    EXPECT_EQ(label.padding(), 8.0);
    EXPECT_EQ(label.alignment(), Qt::AlignCenter);
}

TEST(TessraTableRowView, DrawsTheUpperSeparatorOnlyWhenAsked)
{
    TessraTableRowView row;
    row.resize(50, 10);
    QWidget plain;
    plain.resize(50, 10);
    EXPECT_EQ(render(row), render(plain));

    row.setDrawUpperSeparator(true);
    const QImage image = render(row);
    EXPECT_EQ(image.pixelColor(25, 0), row.gridColor());
    // The separator is one pixel high, so the second row must look as it does in a plain widget.
    EXPECT_EQ(image.pixelColor(25, 1), render(plain).pixelColor(25, 1));
}

TEST(FooterPlaceholderView, DrawsItsTopLineUntilTurnedOff)
{
    FooterPlaceholderView footer;
    // On from the start, unlike the separator of the row view, which has to be asked for.
    EXPECT_TRUE(footer.drawHorizontalLine());
    footer.resize(40, 8);
    QWidget plain;
    plain.resize(40, 8);
    const QImage drawn = render(footer);
    EXPECT_EQ(drawn.pixelColor(20, 0), footer.gridColor());
    EXPECT_EQ(drawn.pixelColor(20, 1), render(plain).pixelColor(20, 1));

    footer.setDrawHorizontalLine(false);
    EXPECT_EQ(render(footer), render(plain));
}

TEST(QRVDebuggingView, FillsWithHalfTransparentGreyWithoutAColour)
{
    QRVDebuggingView view;
    view.resize(10, 10);
    QColor grey = render(view).pixelColor(5, 5);
    // Channels have 8 bits, so one half cannot be stored exactly. Red gets the wider tolerance
    // because the image holds it multiplied by alpha, and dividing it out again adds rounding.
    EXPECT_NEAR(grey.alphaF(), 0.5, 0.01);
    EXPECT_NEAR(grey.redF(), 0.5, 0.02);
    view.setBackgroundColor(QColor(Qt::red));
    EXPECT_EQ(render(view).pixelColor(5, 5), QColor(Qt::red));

    QRVProgressBaseView veil;
    veil.resize(10, 10);
    EXPECT_NEAR(render(veil).pixelColor(5, 5).alphaF(), 0.3, 0.01);
}

TEST(QRVLoadingView, AnimatesItsSpinnerAndFillsTheViewItIsLaidOver)
{
    QWidget placeholder;
    placeholder.resize(300, 200);
    // Shown first, because Qt holds back the resize event of a hidden widget, and the overlay is
    // expected to follow the resize below at once.
    placeholder.show();
    auto* loading = new QRVLoadingView(&placeholder);
    loading->setupConstraintsOnView(placeholder);
    EXPECT_EQ(loading->geometry(), placeholder.rect());
    placeholder.resize(400, 250);
    EXPECT_EQ(loading->geometry(), QRect(0, 0, 400, 250));

    loading->setAnimated(true);
    EXPECT_TRUE(loading->progressIndicator()->isAnimating());
    loading->setAnimated(false);
    EXPECT_FALSE(loading->progressIndicator()->isAnimating());
    EXPECT_NE(loading->horizontalProgressIndicator(), nullptr);
    EXPECT_NE(loading->messageLabel(), nullptr);
}

TEST(FlippedClipView, KeepsAShortDocumentAtTheTop)
{
    FlippedClipView clip;
    EXPECT_TRUE(clip.isFlipped());
    EXPECT_TRUE(clip.alignment().testFlag(Qt::AlignTop));
}

TEST(MonospacedDigitFont, KeepsThePointSizeAndGivesEqualDigits)
{
    for (QFont font : { QFontDatabase::systemFont(QFontDatabase::FixedFont),
             QFontDatabase::systemFont(QFontDatabase::GeneralFont) }) {
        // A fractional size would reveal rounding to whole points.
        font.setPointSizeF(17.5);
        SCOPED_TRACE(font.family().toStdString());
        const std::optional<QFont> digits = monospacedDigitFont(font);
        if (!digits) {
            continue; // the caller keeps its font
        }
        EXPECT_EQ(digits->pointSizeF(), 17.5);
        const QFontMetricsF metrics(*digits);
        EXPECT_DOUBLE_EQ(metrics.horizontalAdvance('1'), metrics.horizontalAdvance('8'));
    }
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFontMetricsF metrics(fixed);
    // The system's fixed font is not certain to have digits of equal width, so a result is
    // demanded only where 1 and 0 measure the same.
    if (qFuzzyCompare(metrics.horizontalAdvance('1'), metrics.horizontalAdvance('0'))) {
        EXPECT_TRUE(monospacedDigitFont(fixed).has_value());
    }
}

TEST(MakeLocalFormatter, WritesWesternDigitsWhateverTheUserLocaleAndEachCallIsNew)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    DateFormatter first = makeLocalFormatter();
    first.setDateFormat("yyyy/MM/dd");
    // Made after the first formatter got its format; the empty format here shows that the two
    // share no state.
    const DateFormatter second = makeLocalFormatter();
    const QDateTime date(QDate(2024, 3, 5), QTime(8, 7));
    EXPECT_EQ(first.stringFromDate(date), "2024/03/05");
    EXPECT_TRUE(second.dateFormat().isEmpty());
    EXPECT_EQ(second.dateStyle(), DateFormatter::Style::Long);
    EXPECT_EQ(second.timeStyle(), DateFormatter::Style::Short);
    EXPECT_TRUE(second.stringFromDate(date).contains("2024"));
    // An English month name under an Arabic default shows that the styles ignore the default
    // locale too.
    EXPECT_TRUE(second.stringFromDate(date).contains("March"));
    first.setDateFormat("HH:mm");
    EXPECT_EQ(first.stringFromDate(date), "08:07");
    // The default locale is shared by the whole process, so later tests would otherwise run with
    // the Arabic one.
    QLocale::setDefault(previous);
}

} // namespace
} // namespace tessra::classic_controls
