/*
 * Keeps PNG thumbnails on disk, in the "normal" folder below the cache root, under a name hashed
 * from the URI of the local file. store() scales an image, tags it with the URI and the
 * modification time, and writes it; has() loads it again and compares that time. Both find the
 * file through pathFor(), so they agree on its name.
 */
#include "tessra/file_provider_daemon/ThumbnailCache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <sys/stat.h>

namespace tessra::file_provider_daemon {

namespace {

QString uriOf(const QString& localPath)
{
    // The percent-encoded form is hashed and is also stored in the image, so a change here would
    // orphan the thumbnails already written.
    return QString::fromUtf8(QUrl::fromLocalFile(localPath).toEncoded());
}

} // namespace

ThumbnailCache::ThumbnailCache(QString root)
    : root_(root.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/thumbnails")
                           : std::move(root))
{
}

QString ThumbnailCache::pathFor(const QString& localPath) const
{
    const QByteArray digest = QCryptographicHash::hash(uriOf(localPath).toUtf8(), QCryptographicHash::Md5).toHex();
    return root_ + QStringLiteral("/normal/") + QString::fromLatin1(digest) + QStringLiteral(".png");
}

bool ThumbnailCache::has(const QString& localPath, std::int64_t mtimeSeconds) const
{
    QImage image;
    if (!image.load(pathFor(localPath), "PNG"))
        return false;
    // An image without this tag gives an empty text, which equals no number, so it counts as
    // missing. A thumbnail for any other modification time, older or newer, does too.
    return image.text(QStringLiteral("Thumb::MTime")) == QString::number(mtimeSeconds);
}

bool ThumbnailCache::store(const QString& localPath, std::int64_t mtimeSeconds, const QByteArray& bytes) const
{
    QImage image = QImage::fromData(bytes);
    if (image.isNull())
        return false;
    // Only larger images are scaled, keeping their proportions: 400 by 200 becomes 128 by 64,
    // while 60 by 40 stays as it is.
    if (image.width() > 128 || image.height() > 128)
        image = image.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.setText(QStringLiteral("Thumb::URI"), uriOf(localPath));
    image.setText(QStringLiteral("Thumb::MTime"), QString::number(mtimeSeconds));
    const QString folder = root_ + QStringLiteral("/normal");
    // Thumbnails show what the files hold and carry their paths: only the user
    // may list or read them.
    if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
        return false;
    // QSaveFile writes to a temporary file and puts it in place on commit(), so an early return
    // leaves an existing thumbnail untouched.
    QSaveFile file(pathFor(localPath));
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG"))
        return false;
    // Set before commit(), so the thumbnail already has these permissions when it appears under
    // its final name.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return file.commit();
}

} // namespace tessra::file_provider_daemon
