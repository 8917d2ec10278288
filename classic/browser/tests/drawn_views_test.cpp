/*
 * Paints small widgets into an off-screen image and checks exact pixels. The image starts in a
 * colour that none of the expected results use, so whatever the widget leaves unpainted can be
 * told apart. One test looks for a fixed grey band in table rows, the other for colours taken from
 * the widget's style and palette.
 */
#include "BrowserFixture.h"

#include "tessra/classic_browser/DrawnViews.h"

#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace tessra::classic_browser {
namespace {

const QColor paper(10, 200, 30);

// The view drawn over a known colour, only `region` when given.
QImage render(QWidget& view, const QRegion& region = {})
{
    QImage image(view.size(), QImage::Format_ARGB32);
    image.fill(paper);
    // DrawChildren alone leaves out DrawWindowBackground, so Qt does not fill the widget's
    // background first and unpainted pixels keep the paper colour.
    view.render(&image, QPoint(), region.isEmpty() ? QRegion(view.rect()) : region, QWidget::DrawChildren);
    return image;
}

// The rows of the image with at least one pixel of `color`.
QList<int> rowsWith(const QImage& image, const QColor& color)
{
    QList<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == color) {
                rows.append(y);
                // One match is enough, so a row is listed once, in ascending order.
                break;
            }
        }
    }
    return rows;
}

TEST(DrawnViewsTest, RowViewsDrawTheirBandInTheFixedGrey)
{
    const QColor grey = volumeRowSeparatorColor();
    // 193/255 scales to the same 16-bit component as the integer 193, so this colour also compares
    // equal to one read back from the image.
    EXPECT_EQ(grey, QColor::fromRgbF(193 / 255.0, 193 / 255.0, 193 / 255.0, 1.0));
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> make;
        int height;
        QList<int> rows;
    };
    for (const Case& test : std::vector<Case> {
             { "volume row", [] { return std::make_unique<VolumeTableRowView>(); }, 20, { 0 } },
             { "member row", [] { return std::make_unique<VolumeUserTableRowView>(); }, 20, { 19 } },
             { "member row of height 1", [] { return std::make_unique<VolumeUserTableRowView>(); }, 1, { 0 } },
         }) {
        auto view = test.make();
        view->resize(40, test.height);
        const QImage image = render(*view);
        EXPECT_EQ(rowsWith(image, grey), test.rows) << test.name;
        // rowsWith accepts a row with a single grey pixel; checking x = 39, the last of 40
        // columns, shows that the band reaches the right edge.
        EXPECT_EQ(image.pixelColor(39, test.rows.first()), grey) << test.name << ": full width";
    }
}

TEST(DrawnViewsTest, PlaceholdersFollowThePalette)
{
    VolumeInfoPlaceholderView info;
    info.resize(40, 20);
    QStyleOption option;
    option.initFrom(&info);
    // The style hint packs a colour into an int, hence the cast to QRgb before it is unpacked with
    // its alpha.
    const QColor grid
        = QColor::fromRgba(static_cast<QRgb>(info.style()->styleHint(QStyle::SH_Table_GridLineColor, &option, &info)));
    const QImage whole = render(info);
    EXPECT_EQ(rowsWith(whole, grid), QList<int> { 19 });
    EXPECT_EQ(whole.pixelColor(39, 19), grid);
    // Redrawing a part draws a band as wide as that part, from x = 0.
    const QImage part = render(info, QRegion(0, 0, 10, 20));
    EXPECT_EQ(part.pixelColor(9, 19), grid);
    EXPECT_EQ(part.pixelColor(10, 19), paper);

    VolumeHomePlaceholderView home;
    QPalette palette = home.palette();
    // Without a colour group, setColor changes active, inactive and disabled alike, so the
    // widget's state does not affect the result.
    palette.setColor(QPalette::Base, QColor(1, 2, 3));
    home.setPalette(palette);
    home.resize(30, 30);
    const QImage filled = render(home);
    EXPECT_EQ(filled.pixelColor(0, 0), QColor(1, 2, 3));
    EXPECT_EQ(filled.pixelColor(29, 29), QColor(1, 2, 3));
}

} // namespace
} // namespace tessra::classic_browser
