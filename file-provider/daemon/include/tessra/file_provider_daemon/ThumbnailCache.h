#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace tessra::file_provider_daemon {

// The freedesktop thumbnail cache ($XDG_CACHE_HOME/thumbnails/normal): one
// PNG per file, named by the MD5 of its file URI, carrying Thumb::URI and
// Thumb::MTime so that file managers use it only while the file is unchanged.
class ThumbnailCache {
public:
    explicit ThumbnailCache(QString root = {}); // empty: the user's cache
    // The cache file of the local path.
    QString pathFor(const QString& localPath) const;
    bool has(const QString& localPath, std::int64_t mtimeSeconds) const;
    // Scales the image (any format Qt reads) to at most 128 pixels and
    // stores it; false when the bytes are no image or cannot be written.
    bool store(const QString& localPath, std::int64_t mtimeSeconds, const QByteArray& image) const;

private:
    QString root_;
};

} // namespace tessra::file_provider_daemon
