#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace tessra::classic_util {

// The 20-byte SHA-1 of a local file, read piece by piece. Absent for a URL that
// is not a file URL ("not file URL" on standard output), a file that cannot be
// opened (the reason on standard output) or a read error part-way.
std::optional<QByteArray> sha1Digest(const QUrl& url);

// 32 lower-case hexadecimal digits of the MD5 of the text's UTF-8 bytes; the
// empty text when the text does not convert without loss.
QString MD5(QStringView text);

// Two lower-case hexadecimal digits per byte, in byte order.
QStringList hexByteStrings(QByteArrayView data);

} // namespace tessra::classic_util
