#pragma once

#include <QIcon>
#include <QImage>
#include <QSize>
#include <QUrl>

#include <optional>

namespace tessra::classic_controls {

// Image operations the classic client's views share. Main thread only.
class QRVImageProcessing {
public:
    QRVImageProcessing() = delete;

    // A new image of the source's size showing the source clipped to a
    // rounded rectangle; half the width as radius makes a square a circle.
    static QImage imageByCroppingImage(const QImage& image, double cornerRadius);
};

// The icon of a local file at 100 × 100.
QImage fileIconImageForURL(const QUrl& url);
// A thumbnail of an image file Qt can read, fitted into `size`; for any other
// file (or an unreadable image) the workspace icon at that size.
QImage fileIconImageForURL(const QUrl& url, const QSize& size);
// The desktop's icon for the file at the URL's path (by its MIME type).
QIcon workspaceFileIconForURL(const QUrl& url);

// A 16 × 16 copy of `image`, stretched to fill the square whatever the
// source's aspect ratio; nothing for a null image.
std::optional<QImage> rasterizedCopy(const QImage& image);

// The image of that name among the program's resources (":/images/<name>.png"),
// or a null icon when there is none.
QIcon imageNamed(const QString& name);

} // namespace tessra::classic_controls
