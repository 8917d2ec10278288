#pragma once

#include <tessra/foundation/Error.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessra::classic_upload {

class FolderIDsCache;

// The errors of the local file system: errno as code, the failing path and
// the system's text as description.
inline const QString posixErrorDomain = QStringLiteral("NSPOSIXErrorDomain");
foundation::Error posixError(int code, const QString& path);

using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// Whole parts of the part size and the bytes left over after them.
struct PartCount {
    std::uint64_t count = 0;
    std::uint64_t rest = 0;
    bool operator==(const PartCount&) const = default;
};

// One local regular file to upload, with its size and modification time as
// they were when the record was made. Shared by the folder job's list, the
// file job and its parts.
class File {
    struct Private { };

public:
    static constexpr std::uint64_t maximumPartCount = 10000;

    // Reads the item's time (to the nanosecond) and size, following links.
    // Refuses a name that is not UTF-8 and an item that is not a regular file.
    static foundation::Result<std::shared_ptr<File>> create(const QByteArray& nativePath);
    static foundation::Result<std::shared_ptr<File>> create(const QString& path);

    File(Private, QByteArray nativePath, FileTime date, std::uint64_t size);

    const QByteArray& nativePath() const { return nativePath_; }
    QString path() const { return QString::fromUtf8(nativePath_); }
    QUrl url() const { return QUrl::fromLocalFile(path()); }
    FileTime date() const { return date_; }
    std::uint64_t size() const { return size_; }

    // The cache of the folder job that found the file; not owned.
    std::weak_ptr<FolderIDsCache> folderIDsCache() const;
    void setFolderIDsCache(std::weak_ptr<FolderIDsCache> cache);

    bool isUploaded() const { return isUploaded_.load(); }
    void setUploaded(bool uploaded) { isUploaded_.store(uploaded); }

    // True when the modification time differs from the recorded one, or the
    // item can no longer be examined (logged). The size is not compared.
    bool isModified() const;

    // Fails with UploadError partNumberExceeded beyond 10000 parts.
    foundation::Result<PartCount> countParts(std::uint64_t partSize) const;

private:
    const QByteArray nativePath_;
    const FileTime date_;
    const std::uint64_t size_;
    std::weak_ptr<FolderIDsCache> folderIDsCache_;
    std::atomic<bool> isUploaded_ { false };
};

// Ascending by path under NFC, comparing scalar values; records with paths
// equal under NFC keep their order.
void sortByPath(std::vector<std::shared_ptr<File>>& files);

} // namespace tessra::classic_upload
