/*
 * Makes icons, thumbnails and reshaped copies of images for the controls. A file's picture comes
 * from its own content when Qt can read it, and from the system's file icon otherwise. Named
 * images are looked up in the compiled-in resources.
 */
#include "tessra/classic_controls/QRVImageProcessing.h"

#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

// Q_INIT_RESOURCE declares an external function and cannot be used inside a namespace, hence this
// helper at global scope.
inline void initControlsResources()
{
    Q_INIT_RESOURCE(classic_controls);
}

namespace tessra::classic_controls {

namespace {

constexpr int rasterSide = 16;

// A Qt-readable image file as a thumbnail, in place of a thumbnail service.
std::optional<QImage> thumbnailOfImageFile(const QString& path, const QSize& size)
{
    QImageReader reader(path);
    if (!reader.canRead()) {
        return std::nullopt;
    }
    const QSize original = reader.size();
    if (original.isValid()) {
        // Set before reading, so the decoder can produce the small image directly. A 400x200 file
        // asked for at 100x100 comes out as 100x50; a 20x10 file is enlarged to the same size.
        reader.setScaledSize(original.scaled(size, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return std::nullopt;
    }
    // Still needed for formats that do not tell their size before reading.
    if (image.width() > size.width() || image.height() > size.height()) {
        image = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

} // namespace

QImage QRVImageProcessing::imageByCroppingImage(const QImage& image, double cornerRadius)
{
    QImage cropped(image.size(), QImage::Format_ARGB32_Premultiplied);
    cropped.fill(Qt::transparent);
    if (image.isNull()) {
        return cropped;
    }
    QPainter painter(&cropped);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(0, 0, image.width(), image.height());
    QPainterPath clip;
    clip.addRoundedRect(bounds, cornerRadius, cornerRadius);
    // The clip has to be in place before the draw; whatever falls outside the rounded corners
    // stays transparent.
    painter.setClipPath(clip);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    painter.drawImage(bounds, image);
    painter.end();
    return cropped;
}

QImage fileIconImageForURL(const QUrl& url)
{
    return fileIconImageForURL(url, QSize(100, 100));
}

QImage fileIconImageForURL(const QUrl& url, const QSize& size)
{
    if (url.isLocalFile()) {
        if (auto thumbnail = thumbnailOfImageFile(url.toLocalFile(), size)) {
            return *thumbnail;
        }
    }
    // Reached for remote URLs and for local files that are not readable images.
    return workspaceFileIconForURL(url).pixmap(size).toImage();
}

QIcon workspaceFileIconForURL(const QUrl& url)
{
    static const QFileIconProvider provider;
    return provider.icon(QFileInfo(url.isLocalFile() ? url.toLocalFile() : url.path()));
}

std::optional<QImage> rasterizedCopy(const QImage& image)
{
    if (image.isNull()) {
        return std::nullopt;
    }
    QImage raster(rasterSide, rasterSide, QImage::Format_RGBA8888_Premultiplied);
    if (raster.isNull()) {
        return std::nullopt;
    }
    raster.fill(Qt::transparent);
    QPainter painter(&raster);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Stretches the whole image onto the 16x16 square without keeping its proportions.
    painter.drawImage(QRectF(0, 0, rasterSide, rasterSide), image);
    painter.end();
    raster.setDevicePixelRatio(1.0);
    return raster;
}

QIcon imageNamed(const QString& name)
{
    // The static initializer registers the resources once, before the first lookup.
    static const bool resourcesReady = (initControlsResources(), true);
    Q_UNUSED(resourcesReady);
    // Names come from our own layouts; still, keep lookups inside the image folder.
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\')) {
        return {};
    }
    const QString path = QStringLiteral(":/images/%1.png").arg(name);
    // QIcon loads its file on demand, so this check is what turns an unknown name into a null
    // icon, which callers can test for.
    if (!QFile::exists(path)) {
        return {};
    }
    return QIcon(path);
}

} // namespace tessra::classic_controls
