/*
 * Takes a snapshot of a local file's modification time and size and answers later questions from
 * it. create() checks the path bytes, reads the attributes and only then builds the File, so a
 * caller gets a complete object or an error. isModified() reads the attributes again to compare
 * with the snapshot, while countParts() works from the recorded size without touching the disk.
 * sortByPath() puts such files in the order of their NFC path keys.
 */
#include <tessra/classic_upload/File.h>

#include "UploadLog.h"

#include <tessra/classic_upload/FolderIDsCache.h>
#include <tessra/classic_upload/UploadError.h>

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace tessra::classic_upload {

namespace {

const logging::Logger& logger()
{
    static const logging::Logger instance = uploadLogger(QStringLiteral("File"));
    return instance;
}

struct Attributes {
    FileTime date;
    std::uint64_t size = 0;
};

foundation::Result<Attributes> readAttributes(const QByteArray& nativePath)
{
    struct statx status {};
    // Without AT_SYMLINK_NOFOLLOW a link is followed, so type, date and size are those of its
    // target.
    if (statx(AT_FDCWD, nativePath.constData(), AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_MTIME | STATX_SIZE, &status)
        != 0) {
        return posixError(errno, QString::fromUtf8(nativePath));
    }
    constexpr unsigned needed = STATX_TYPE | STATX_MTIME | STATX_SIZE;
    // statx can succeed without filling every requested field; the mask tells which ones hold real
    // values.
    if ((status.stx_mask & needed) != needed) {
        return posixError(ENODATA, QString::fromUtf8(nativePath));
    }
    // A FIFO or a device would block or never end its reader.
    if (!S_ISREG(status.stx_mode)) {
        return foundation::Error::withDescription(posixErrorDomain, EINVAL,
            QStringLiteral("%1: not a regular file").arg(QString::fromUtf8(nativePath)));
    }
    const auto date = FileTime(std::chrono::seconds(status.stx_mtime.tv_sec))
        + std::chrono::nanoseconds(status.stx_mtime.tv_nsec);
    return Attributes { date, status.stx_size };
}

bool isUtf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call. Conversion to QString does the decoding, so hasError() must be read after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    // A NUL would end the path early in the system call, which takes a C string.
    return !decoder.hasError() && !decoded.contains(QChar(u'\0'));
}

} // namespace

foundation::Error posixError(int code, const QString& path)
{
    return foundation::Error::withDescription(
        posixErrorDomain, code, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code))));
}

foundation::Result<std::shared_ptr<File>> File::create(const QByteArray& nativePath)
{
    if (nativePath.isEmpty() || !isUtf8(nativePath)) {
        return foundation::Error::withDescription(posixErrorDomain, EILSEQ,
            QStringLiteral("%1: the name is not valid UTF-8").arg(QString::fromUtf8(nativePath)));
    }
    const foundation::Result<Attributes> attributes = readAttributes(nativePath);
    if (!attributes.ok()) {
        return attributes.error();
    }
    return std::make_shared<File>(Private {}, nativePath, attributes->date, attributes->size);
}

foundation::Result<std::shared_ptr<File>> File::create(const QString& path)
{
    return create(path.toUtf8());
}

File::File(Private, QByteArray nativePath, FileTime date, std::uint64_t size)
    : nativePath_(std::move(nativePath))
    , date_(date)
    , size_(size)
{
}

std::weak_ptr<FolderIDsCache> File::folderIDsCache() const
{
    return folderIDsCache_;
}

void File::setFolderIDsCache(std::weak_ptr<FolderIDsCache> cache)
{
    folderIDsCache_ = std::move(cache);
}

bool File::isModified() const
{
    const foundation::Result<Attributes> attributes = readAttributes(nativePath_);
    if (!attributes.ok()) {
        UPLOAD_LOG_ERROR(logger(), "isModified()", attributes.error().localizedDescription());
        // A file that can no longer be read counts as modified.
        return true;
    }
    // Any difference counts, an older date too.
    return attributes->date != date_;
}

foundation::Result<PartCount> File::countParts(std::uint64_t partSize) const
{
    if (partSize == 0) {
        return UploadError::unexpected(QStringLiteral("part size is zero")).toError();
    }
    if (size_ == 0) {
        return PartCount {};
    }
    if (size_ < partSize) {
        return PartCount { 0, size_ };
    }
    // With parts of 314572800 bytes, a file of 700000000 gives count 2 and rest 70854400; an exact
    // multiple leaves rest 0.
    const PartCount parts { size_ / partSize, size_ % partSize };
    // The rest needs a part of its own, so a count exactly at the maximum passes only without one.
    if (parts.count + (parts.rest != 0 ? 1 : 0) > maximumPartCount) {
        return UploadError::partNumberExceeded().toError();
    }
    return parts;
}

void sortByPath(std::vector<std::shared_ptr<File>>& files)
{
    std::vector<std::pair<QString, std::shared_ptr<File>>> keyed;
    keyed.reserve(files.size());
    for (auto& file : files) {
        // Each key is built once here, not in every comparison. The pointers are moved out, so
        // `files` holds nulls until it is refilled below.
        keyed.emplace_back(pathKey(file->path()), std::move(file));
    }
    // Stable, so files with equal keys keep their incoming order.
    std::stable_sort(keyed.begin(), keyed.end(),
        [](const auto& left, const auto& right) { return ScalarOrder {}(left.first, right.first); });
    files.clear();
    for (auto& entry : keyed) {
        files.push_back(std::move(entry.second));
    }
}

} // namespace tessra::classic_upload
