/*
 * Receives a download's body into a file and decides whether an earlier partial file can be
 * continued. `prepare` opens either the resumed file, cut to its offset, or a new temporary one;
 * `begin` then looks at the answer's status and headers to place the write position, and must
 * succeed before `write` is called. `resumeData` describes what could be continued later. The file
 * is deleted with the object unless `keep` was called or it lies outside the downloads folder.
 */
#include "DownloadSink.h"

#include "tessra/network/URLError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::network {

using foundation::Error;
using foundation::Result;

namespace {

// A strong ETag (If-Range takes no weak one), else Last-Modified.
QByteArray validatorOf(const HttpHeaders& headers)
{
    // A weak tag such as W/"abc" is passed over, and the modification date is tried instead.
    if (const auto etag = headerValue(headers, "ETag"); etag && !etag->trimmed().startsWith("W/")) {
        return etag->trimmed();
    }
    if (const auto modified = headerValue(headers, "Last-Modified")) {
        return modified->trimmed();
    }
    return {};
}

// The first byte of "bytes <first>-<last>/<length>".
std::optional<qint64> rangeStart(const HttpHeaders& headers)
{
    const auto range = headerValue(headers, "Content-Range");
    if (!range) {
        return std::nullopt;
    }
    const QByteArray text = range->trimmed();
    if (!text.startsWith("bytes ")) {
        return std::nullopt;
    }
    const qsizetype dash = text.indexOf('-');
    if (dash < 0) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 start = text.mid(6, dash - 6).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(start) : std::nullopt;
}

// True only for a file directly in the folder, not in a subfolder. The paths are compared as text,
// without resolving symbolic links.
bool isInside(const QString& file, const QString& folder)
{
    return QFileInfo(file).absolutePath() == QFileInfo(folder).absoluteFilePath();
}

} // namespace

Result<std::unique_ptr<DownloadSink>> DownloadSink::prepare(const DownloadRequest& request)
{
    if (request.cacheFolder.isEmpty()) {
        return makeTransferError(TransferErrorDestinationUnwritable, ENOENT);
    }
    std::unique_ptr<DownloadSink> sink(new DownloadSink);
    sink->m_folder = QDir(request.cacheFolder).filePath(QStringLiteral("Downloads"));
    if (!QDir().mkpath(request.cacheFolder)) {
        return makeTransferError(TransferErrorDestinationUnwritable, EACCES);
    }
    const QByteArray folder = QFile::encodeName(sink->m_folder);
    // The folder may exist from an earlier download, so EEXIST is accepted and the checks below
    // decide whether it is usable.
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
        return makeTransferError(TransferErrorDestinationUnwritable, errno);
    }
    struct stat status {};
    // lstat does not follow a symbolic link, so a link in the folder's place is refused even when
    // it points to a directory.
    if (::lstat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return makeTransferError(TransferErrorDestinationUnwritable, ENOTDIR);
    }
    if ((status.st_mode & 0777) != 0700 && ::chmod(folder.constData(), 0700) != 0) {
        return makeTransferError(TransferErrorDestinationUnwritable, errno);
    }

    if (const auto& resume = request.resumeData; resume && resume->offset > 0 && !resume->validator.isEmpty()) {
        const int fd = ::open(QFile::encodeName(resume->file).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        struct stat fileStatus {};
        // The file must still hold all bytes up to the offset. Anything beyond is cut off, because
        // bytes after the offset may have gaps: a 900-byte file with offset 500 becomes 500 bytes.
        if (fd >= 0 && ::fstat(fd, &fileStatus) == 0 && S_ISREG(fileStatus.st_mode)
            && fileStatus.st_size >= resume->offset && ::ftruncate(fd, resume->offset) == 0) {
            sink->m_fd = fd;
            sink->m_path = resume->file;
            sink->m_resumeOffset = resume->offset;
            sink->m_fileSize = resume->offset;
            sink->m_sentValidator = resume->validator;
            return sink;
        }
        if (fd >= 0) {
            ::close(fd);
        }
        // What is left of it cannot continue; a file of ours goes, a file elsewhere is the caller's.
        if (isInside(resume->file, sink->m_folder)) {
            QFile::remove(resume->file);
        }
    }
    QByteArray pattern = QFile::encodeName(QDir(sink->m_folder).filePath(QStringLiteral("download-XXXXXX")));
    // mkostemp replaces the X characters in `pattern` itself, which is why the path is read back
    // from it afterwards.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return makeTransferError(TransferErrorDestinationUnwritable, errno);
    }
    sink->m_fd = fd;
    sink->m_path = QFile::decodeName(pattern);
    return sink;
}

DownloadSink::~DownloadSink()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (!m_kept && !m_path.isEmpty() && isInside(m_path, m_folder)) {
        QFile::remove(m_path);
    }
}

// Returning false means the body is not for the file, as with a 404, and the file stays untouched.
// A stored error also makes `resumeData` return nothing.
Result<bool> DownloadSink::begin(int status, const HttpHeaders& headers)
{
    if (status < 200 || status >= 300) {
        m_writing = false;
        return false;
    }
    if (status == 206) {
        // A 206 is valid only if a range was asked for and the answer starts exactly there. A
        // missing or unreadable Content-Range gives no value, which also compares unequal.
        if (m_resumeOffset == 0 || rangeStart(headers) != m_resumeOffset) {
            m_error = makeURLError(URLErrorBadServerResponse);
            return *m_error;
        }
        // Opening and truncating left the descriptor at position 0, so without this seek the new
        // bytes would overwrite the start of the file.
        if (::lseek(m_fd, m_resumeOffset, SEEK_SET) < 0) {
            m_error = makeTransferError(TransferErrorDestinationUnwritable, errno);
            return *m_error;
        }
        m_appendBase = m_resumeOffset;
        m_fileSize = m_resumeOffset;
        m_validator = validatorOf(headers);
        // A 206 may omit the validator; the one sent with the request then still identifies this
        // version.
        if (m_validator.isEmpty()) {
            m_validator = m_sentValidator;
        }
    } else {
        // The whole body: a 200 to a resume means the validator no longer holds.
        // A fresh file is left alone: on ext4 a truncation to zero makes the
        // close write the whole file out before it returns.
        struct stat status {};
        if (::fstat(m_fd, &status) != 0 || (status.st_size > 0 && ::ftruncate(m_fd, 0) != 0)
            || ::lseek(m_fd, 0, SEEK_SET) < 0) {
            m_error = makeTransferError(TransferErrorDestinationUnwritable, errno);
            return *m_error;
        }
        m_appendBase = 0;
        m_fileSize = 0;
        m_validator = validatorOf(headers);
    }
    m_writing = true;
    return true;
}

// Loops because the system may accept fewer bytes than offered. `m_fileSize` grows with each
// accepted piece, so it stays exact even when a later piece fails.
bool DownloadSink::write(const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            m_error = makeTransferError(TransferErrorDestinationUnwritable, written < 0 ? errno : ENOSPC);
            return false;
        }
        data += written;
        size -= written;
        m_fileSize += written;
    }
    return true;
}

// After this the destructor leaves the file in place, and `descriptor()` returns -1.
void DownloadSink::keep()
{
    m_kept = true;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

std::optional<ResumeData> DownloadSink::resumeData(const QUrl& url, std::optional<qint64> end) const
{
    if (m_error) {
        return std::nullopt;
    }
    if (!m_writing) {
        // Stopped before an answer: the resume it was given still holds.
        return m_resumeOffset > 0 ? std::optional<ResumeData>(ResumeData { url, m_sentValidator, m_resumeOffset, m_path })
                                  : std::nullopt;
    }
    // `m_fileSize` counts only bytes that went through `write`. When other writers fill the same
    // file, `end` gives the gapless length: with bytes in up to 19 and a separate stretch from 24,
    // passing 19 resumes at 19.
    const qint64 offset = end.value_or(m_fileSize);
    if (m_validator.isEmpty() || offset <= 0) {
        return std::nullopt;
    }
    return ResumeData { url, m_validator, offset, m_path };
}

} // namespace tessra::network
