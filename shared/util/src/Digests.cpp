/*
 * Computes the SHA-1 digest of a local file, the MD5 of a text as hex, and the hex form of single
 * bytes. A file passes through one reused buffer into a streaming digest, so memory use does not
 * grow with its size.
 */
#include <tessra/classic_util/Digests.h>

#include "Utf8.h"

#include <tessra/security/Digest.h>
#include <tessra/security/Encoding.h>

#include <QFile>

#include <cstdio>

namespace tessra::classic_util {

namespace {

// Pieces well below the 1 GiB limit: the file is never held in memory whole.
constexpr qint64 pieceLength = 4 * 1024 * 1024;

void printLine(const QString& line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    // Flushed at once, so the line also appears promptly when stdout is a pipe or a file.
    std::fflush(stdout);
}

} // namespace

std::optional<QByteArray> sha1Digest(const QUrl& url)
{
    if (!url.isLocalFile()) {
        printLine(QStringLiteral("not file URL"));
        return std::nullopt;
    }
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) {
        printLine(file.errorString());
        return std::nullopt;
    }
    security::StreamingDigest digest(security::DigestAlgorithm::Sha1);
    // Left uninitialized because only the bytes filled by the latest read are passed on.
    QByteArray piece(pieceLength, Qt::Uninitialized);
    for (;;) {
        const qint64 read = file.read(piece.data(), piece.size());
        // Negative is a read error and zero is the end. Treating them alike would return the
        // digest of a partly read file.
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            break;
        if (!digest.update(QByteArrayView(piece.constData(), read)))
            return std::nullopt;
    }
    QByteArray result = digest.finish();
    // A SHA-1 digest is 20 bytes long, so an empty result can only mean failure.
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

QString MD5(QStringView text)
{
    const auto bytes = losslessUtf8(text);
    if (!bytes) {
        printLine(QStringLiteral("[String.MD5] Could not create data."));
        return {};
    }
    return QString::fromLatin1(security::hexLower(security::md5(*bytes)));
}

QStringList hexByteStrings(QByteArrayView data)
{
    QStringList strings;
    strings.reserve(data.size());
    // The bytes 0x0A and 0xFF become "0a" and "ff".
    for (const char byte : data)
        strings.append(QString::fromLatin1(security::hexLower(QByteArrayView(&byte, 1))));
    return strings;
}

} // namespace tessra::classic_util
