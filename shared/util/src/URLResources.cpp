/*
 * Answers questions about a file URL, such as its size, creation date or kind, by asking the
 * kernel with statx. resourceValue() picks the fields for a key and returns one variant; the
 * functions after it narrow that to the type a caller wants. The volume address takes a second
 * step: the mount id from statx is looked up in the process's mount table. A value that cannot be
 * had is absent, except that isFolder() turns absence into false.
 */
#include <tessra/classic_util/URLResources.h>

#include "MountInfo.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace tessra::classic_util {

namespace detail {

namespace {

// Mount table fields write a space and some other characters as a backslash and three octal
// digits. "\040" gives (0 << 6) | (4 << 3) | 0 = 32, a space. The bytes are collected first and
// decoded as UTF-8 at the end, since one character may span several escapes.
QString unescapeMountField(QByteArrayView field)
{
    QByteArray decoded;
    decoded.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const auto isOctal = [&](qsizetype at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
        // isOctal checks the bounds, so a backslash near the end of the field is copied as it is.
        if (field[i] == '\\' && isOctal(i + 1) && isOctal(i + 2) && isOctal(i + 3)) {
            decoded.append(
                static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
        } else {
            decoded.append(field[i]);
        }
    }
    return QString::fromUtf8(decoded);
}

} // namespace

std::optional<QString> mountSource(const QByteArray& mountInfo, quint64 mountId)
{
    for (const QByteArray& line : mountInfo.split('\n')) {
        // Splitting at spaces works because spaces inside a field are escaped; unescaping must
        // therefore come after the split.
        const QList<QByteArray> fields = line.split(' ');
        bool ok = false;
        // The empty piece after the last newline converts to 0 with ok false; without the ok test
        // it would match a mount id of 0.
        if (fields.isEmpty() || fields.front().toULongLong(&ok) != mountId || !ok)
            continue;
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const qsizetype separator = fields.indexOf(QByteArrayLiteral("-"), 6);
        // The optional fields vary in number, so the source is found relative to the "-". In "36
        // 35 0:40 / /mnt rw - type source rw" the separator is field 6 and the source field 8.
        if (separator < 0 || separator + 2 >= fields.size())
            return std::nullopt;
        return unescapeMountField(fields[separator + 2]);
    }
    return std::nullopt;
}

} // namespace detail

namespace {

std::optional<struct statx> statItem(const QUrl& url, unsigned int mask)
{
    if (!url.isLocalFile())
        return std::nullopt;
    const QByteArray path = QFile::encodeName(url.toLocalFile());
    if (path.isEmpty())
        return std::nullopt;
    struct statx status { };
    // Without following links, a symbolic link is described itself rather than its target.
    // AT_NO_AUTOMOUNT keeps a mere query from mounting something.
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &status) != 0)
        return std::nullopt;
    return status;
}

std::optional<QUrl> remountURL(quint64 mountId)
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto source = detail::mountSource(file.readAll(), mountId);
    if (!source)
        return std::nullopt;
    // Only a source with both scheme and host passes. "//server/share" has no scheme, and
    // "server:/export" parses with "server" as the scheme and no host, so both give nothing.
    const QUrl url(*source, QUrl::StrictMode);
    // Local file systems name a device ("/dev/sda1") or nothing useful ("tmpfs").
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

std::optional<URLResourceValue> resourceValue(const QUrl& url, URLResourceKey key)
{
    switch (key) {
    case URLResourceKey::creationDate: {
        const auto status = statItem(url, STATX_BTIME);
        // statx can succeed without filling every requested field; stx_mask tells which ones are
        // real. A file system that keeps no creation time ends here.
        if (!status || !(status->stx_mask & STATX_BTIME))
            return std::nullopt;
        // Nanoseconds are cut to whole milliseconds: 10 s and 456789000 ns give 10456.
        const qint64 milliseconds
            = static_cast<qint64>(status->stx_btime.tv_sec) * 1000 + status->stx_btime.tv_nsec / 1000000;
        return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
    }
    case URLResourceKey::fileSize: {
        const auto status = statItem(url, STATX_TYPE | STATX_SIZE);
        // Folders and links have a stx_size too, but only a regular file's is returned.
        if (!status || !(status->stx_mask & STATX_SIZE) || !S_ISREG(status->stx_mode))
            return std::nullopt;
        return static_cast<qint64>(status->stx_size);
    }
    case URLResourceKey::isDirectory: {
        const auto status = statItem(url, STATX_TYPE);
        if (!status || !(status->stx_mask & STATX_TYPE))
            return std::nullopt;
        return S_ISDIR(status->stx_mode);
    }
    case URLResourceKey::volumeURLForRemounting: {
        const auto status = statItem(url, STATX_MNT_ID);
        if (!status || !(status->stx_mask & STATX_MNT_ID))
            return std::nullopt;
        if (auto remount = remountURL(status->stx_mnt_id))
            return *remount;
        return std::nullopt;
    }
    }
    return std::nullopt;
}

std::optional<QDateTime> dateWithResourceKey(const QUrl& url, URLResourceKey key)
{
    return valueWithResourceKey<QDateTime>(url, key);
}

std::optional<QUrl> urlWithResourceKey(const QUrl& url, URLResourceKey key)
{
    return valueWithResourceKey<QUrl>(url, key);
}

std::optional<qint64> numberWithResourceKey(const QUrl& url, URLResourceKey key)
{
    const auto value = resourceValue(url, key);
    if (!value)
        return std::nullopt;
    // A bool is also accepted as a number, so isDirectory gives 1 or 0 here; a date or a URL gives
    // nothing.
    if (const bool* flag = std::get_if<bool>(&*value))
        return *flag ? 1 : 0;
    if (const qint64* number = std::get_if<qint64>(&*value))
        return *number;
    return std::nullopt;
}

std::optional<QDateTime> resourceCreationDate(const QUrl& url)
{
    return dateWithResourceKey(url, URLResourceKey::creationDate);
}

std::optional<qint64> resourceFileSize(const QUrl& url)
{
    return numberWithResourceKey(url, URLResourceKey::fileSize);
}

std::optional<QUrl> resourceVolumeURLForRemounting(const QUrl& url)
{
    return urlWithResourceKey(url, URLResourceKey::volumeURLForRemounting);
}

bool isFolder(const QUrl& url)
{
    // A missing item, a URL that is not local and a link to a folder all give false.
    return valueWithResourceKey<bool>(url, URLResourceKey::isDirectory).value_or(false);
}

} // namespace tessra::classic_util
