#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace tessra::classic_browser {

// JPEG straight through libjpeg into the image's own memory (grey into
// Grayscale8, YCbCr and RGB into RGB32), without Qt's plugin and its
// conversion of every row. CMYK and YCCK, and what is no JPEG at all, are
// left to the caller (Qt's reader knows them); damaged or cut-off data is
// refused with libjpeg's reason, never shown half grey.
struct JpegDecoding {
    enum class Outcome { decoded, notHandled, refused };
    Outcome outcome = Outcome::notHandled;
    QImage image; // when decoded
    QString error; // when refused
};

// `maximumPixels` bounds the picture its header announces, before any
// pixel memory is taken.
JpegDecoding decodeJpeg(const QByteArray& bytes, qint64 maximumPixels);

} // namespace tessra::classic_browser
