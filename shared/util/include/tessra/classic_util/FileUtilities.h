#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace tessra::classic_util {

// The size label of the download reports, in steps of 100 MB (1 MB = 1,048,576
// bytes), rounded half away from zero: "< 100 MB" below 52,428,800 bytes (and
// for negative counts), else "<n> MB". Also logged at debug level.
QString sizeOf(qint64 bytes);

// sizeOf the item's size (a symbolic link's own size; not followed); absent
// when the item cannot be examined.
std::optional<QString> sizeOfFile(const QString& path);

struct FileOperationError {
    QString path; // the item the failing step worked on
    QString message;
};

// Copies the source item (a folder with its contents) to the destination,
// removing whatever is at the destination first. Absent on success. Refuses,
// changing nothing, when the source is missing or when the destination is the
// source itself or lies inside it, so the destination is never removed for a
// copy that cannot happen.
std::optional<FileOperationError> replaceCopyItem(const QUrl& source, const QUrl& destination);

// A number that tells the calling thread apart from the others in log lines:
// the kernel's thread id; -1 when it cannot be had.
qint64 threadNumber();

} // namespace tessra::classic_util
