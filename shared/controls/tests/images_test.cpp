/*
 * Tests the image helpers on small generated pictures whose pixels are known: cropping with
 * rounded corners, the fixed-size copy, icons for files, and lookup of named resource images.
 * Results are compared whole or at chosen points, and the files needed for the icon tests live in
 * temporary folders that are removed with the test.
 */
#include "tessra/classic_controls/QRVImageProcessing.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tessra::classic_controls {
namespace {

QImage solid(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

TEST(ImageProcessing, CroppingWithRadiusZeroKeepsEveryPixel)
{
    QImage source(40, 30, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) {
            // Gives each pixel its own colour, so a shift or a flip would show. The largest
            // values, 39 * 6 = 234 and 29 * 8 = 232, stay within 255.
            source.setPixelColor(x, y, QColor(x * 6, y * 8, 100));
        }
    }
    const QImage cropped = QRVImageProcessing::imageByCroppingImage(source, 0);
    EXPECT_EQ(cropped.size(), source.size());
    // Both sides are converted to one format, as images of different formats do not compare equal.
    EXPECT_EQ(cropped.convertToFormat(QImage::Format_ARGB32), source.convertToFormat(QImage::Format_ARGB32));
}

TEST(ImageProcessing, CroppingASquareWithHalfItsWidthMakesACircle)
{
    const QImage cropped = QRVImageProcessing::imageByCroppingImage(solid(64, 64, Qt::red), 32);
    ASSERT_EQ(cropped.size(), QSize(64, 64));
    // The point (4, 4) lies about 39 pixels from the centre, beyond the radius of 32, so it is cut
    // away like the corners.
    for (const QPoint corner : { QPoint(0, 0), QPoint(63, 0), QPoint(0, 63), QPoint(63, 63), QPoint(4, 4) }) {
        EXPECT_EQ(qAlpha(cropped.pixel(corner)), 0) << corner.x() << "," << corner.y();
    }
    for (const QPoint inside : { QPoint(32, 32), QPoint(32, 2), QPoint(2, 32), QPoint(20, 20) }) {
        EXPECT_EQ(cropped.pixelColor(inside), QColor(Qt::red)) << inside.x() << "," << inside.y();
    }
}

TEST(ImageProcessing, RasterizedCopyIsAlwaysSixteenSquareAndStretches)
{
    for (const QSize size : { QSize(512, 512), QSize(16, 32), QSize(3, 1) }) {
        const auto copy = rasterizedCopy(solid(size.width(), size.height(), Qt::blue));
        ASSERT_TRUE(copy.has_value());
        EXPECT_EQ(copy->size(), QSize(16, 16));
        EXPECT_EQ(copy->deviceIndependentSize(), QSizeF(16, 16));
    }
    // Red fills rows 0 to 15 and blue the rest. Squeezed into 16 rows, both colours survive; a
    // crop to the upper half would leave the last row red.
    QImage tall(16, 32, QImage::Format_ARGB32_Premultiplied);
    tall.fill(Qt::red);
    for (int y = 16; y < 32; ++y) {
        for (int x = 0; x < 16; ++x) {
            tall.setPixelColor(x, y, Qt::blue);
        }
    }
    const auto stretched = rasterizedCopy(tall);
    ASSERT_TRUE(stretched.has_value());
    EXPECT_EQ(stretched->pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(stretched->pixelColor(15, 15), QColor(Qt::blue));
    EXPECT_FALSE(rasterizedCopy(QImage()).has_value());
}

TEST(FileIcon, AnImageFileGivesAThumbnailWithinTheSize)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("photo.png");
    ASSERT_TRUE(solid(400, 200, Qt::green).save(path));
    const QImage icon = fileIconImageForURL(QUrl::fromLocalFile(path));
    // With no size given, 400 by 200 shrinks to 100 by 50, which keeps the proportions.
    EXPECT_EQ(icon.size(), QSize(100, 50));
    EXPECT_EQ(icon.pixelColor(50, 25), QColor(Qt::green));
}

TEST(FileIcon, OtherFilesGiveTheWorkspaceIcon)
{
    QTemporaryDir folder;
    // The name broken.png promises an image but its content is none, so the choice of icon cannot
    // rest on the extension alone.
    for (const char* name : { "notes.txt", "broken.png", "data.unknownextension" }) {
        SCOPED_TRACE(name);
        const QString path = folder.filePath(name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not an image");
        file.close();
        const QUrl url = QUrl::fromLocalFile(path);
        const QIcon workspace = workspaceFileIconForURL(url);
        ASSERT_FALSE(workspace.isNull());
        EXPECT_EQ(fileIconImageForURL(url, QSize(32, 32)), workspace.pixmap(QSize(32, 32)).toImage());
    }
}

TEST(ImageNamed, FindsOnlyImagesOfTheResources)
{
    for (const char* name : { "address-book", "file", "folder" }) {
        EXPECT_FALSE(imageNamed(name).isNull()) << name;
    }
    EXPECT_TRUE(imageNamed("no-such-image").isNull());
    EXPECT_TRUE(imageNamed("").isNull());
    // The path would lead back to an existing image, yet it is refused: a name is not a path.
    EXPECT_TRUE(imageNamed("../images/address-book").isNull());
}

} // namespace
} // namespace tessra::classic_controls
