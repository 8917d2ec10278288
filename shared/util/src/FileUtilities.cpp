/*
 * Makes rounded size labels, replaces one local item with a copy of another and reports the
 * calling thread's id. The replacement checks the URLs, the source and the overlap of both
 * locations before it removes anything, because the removal cannot be undone. Paths cross between
 * Qt and std::filesystem as file system bytes. For the replacement an absent result means success.
 */
#include <tessra/classic_util/FileUtilities.h>

#include <tessra/logging/Logger.h>

#include <QFile>

#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::classic_util {

namespace {

namespace fs = std::filesystem;

constexpr quint64 bytesPerStep = 100ULL * 1024 * 1024;

fs::path localPath(const QUrl& url)
{
    return fs::path(QFile::encodeName(url.toLocalFile()).toStdString());
}

QString displayPath(const fs::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

FileOperationError error(const fs::path& path, const std::error_code& code)
{
    return { displayPath(path), QString::fromStdString(code.message()) };
}

FileOperationError error(const fs::path& path, const char* message)
{
    return { displayPath(path), QString::fromUtf8(message) };
}

// Where the item itself lies: its folder with every link resolved, then its
// own name, so that a link is taken as the link (what remove_all and a copy of
// links act on). Empty when the folder cannot be resolved.
fs::path itemLocation(const fs::path& path)
{
    std::error_code code;
    fs::path item = fs::absolute(path, code);
    if (code)
        return {};
    // "/a/b/" has an empty last component; its parent path is "/a/b", which ends in the item's own
    // name.
    if (!item.has_filename())
        item = item.parent_path();
    // These names stand for a folder and not for an entry that could be a link, so the whole path
    // is resolved: "/a/b/.." has to compare as "/a" when b is a plain folder.
    if (item.filename() == "." || item.filename() == "..") {
        item = fs::weakly_canonical(item, code);
        return code ? fs::path() : item;
    }
    const fs::path folder = fs::weakly_canonical(item.parent_path(), code);
    return code ? fs::path() : folder / item.filename();
}

// Whether `inner` is `outer` or lies below it.
bool isSameOrInside(const fs::path& inner, const fs::path& outer)
{
    // An empty outer path would otherwise count as holding everything.
    if (inner.empty() || outer.empty())
        return false;
    // Compares whole components: "/a/bc" is not inside "/a/b", while "/a/b/c" and "/a/b" itself
    // are. Passing both ends allows the inner path to be the shorter one.
    auto [end, ignored] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return end == outer.end();
}

} // namespace

// Rounds to the nearest step of 100 * 1024 * 1024 bytes. With sizes in units of 1024 * 1024 bytes,
// 150 gives (150 + 50) / 100 = 2 and "200 MB", 149 gives "100 MB", and less than 50 gives "< 100
// MB".
QString sizeOf(qint64 bytes)
{
    QString label;
    if (bytes < 0) {
        label = QStringLiteral("< 100 MB");
    } else {
        // Unsigned, so that adding half a step cannot overflow.
        const quint64 steps = (static_cast<quint64>(bytes) + bytesPerStep / 2) / bytesPerStep;
        label = steps < 1 ? QStringLiteral("< 100 MB") : QString::number(steps * 100) + QStringLiteral(" MB");
    }
    const logging::Logger logger(QStringLiteral("classic"), QStringLiteral("FileManager"));
    TESSRA_LOG_DEBUG(logger, "sizeOf(bytes:)", label);
    return label;
}

std::optional<QString> sizeOfFile(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.isEmpty())
        return std::nullopt;
    struct statx status { };
    // A symbolic link is measured itself, not its target. The mask tells whether the file system
    // really supplied the size.
    if (::statx(AT_FDCWD, encoded.constData(), AT_SYMLINK_NOFOLLOW, STATX_SIZE, &status) != 0
        || !(status.stx_mask & STATX_SIZE))
        return std::nullopt;
    return sizeOf(static_cast<qint64>(status.stx_size));
}

std::optional<FileOperationError> replaceCopyItem(const QUrl& source, const QUrl& destination)
{
    if (!source.isLocalFile())
        return FileOperationError { source.toString(), QStringLiteral("not a file URL") };
    if (!destination.isLocalFile())
        return FileOperationError { destination.toString(), QStringLiteral("not a file URL") };
    const fs::path from = localPath(source);
    const fs::path to = localPath(destination);

    std::error_code code;
    // The link itself is examined, so a source link whose target is missing still counts as
    // present.
    const fs::file_status sourceStatus = fs::symlink_status(from, code);
    if (code || !fs::exists(sourceStatus))
        return code ? error(from, code) : error(from, "no such file or directory");
    // Replacing removes the destination first: neither may hold the other.
    const fs::path fromItem = itemLocation(from);
    const fs::path toItem = itemLocation(to);
    if (fromItem.empty())
        return error(from, "the location cannot be resolved");
    if (toItem.empty())
        return error(to, "the location cannot be resolved");
    // If both were the same item, the removal below would destroy the only copy.
    if (isSameOrInside(toItem, fromItem))
        return error(to, "the destination is the source or lies inside it");
    // With source "/a/b/c" and destination "/a/b", removing the destination would delete the
    // source before it is copied.
    if (isSameOrInside(fromItem, toItem))
        return error(to, "the source lies inside the destination");

    const fs::file_status destinationStatus = fs::symlink_status(to, code);
    if (fs::exists(destinationStatus)) {
        fs::remove_all(to, code);
        if (code)
            return error(to, code);
    }
    // Folders are copied with their contents, and links are recreated as links instead of being
    // followed.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, code);
    if (code)
        return error(to, code);
    return std::nullopt;
}

qint64 threadNumber()
{
    const pid_t id = ::gettid();
    return id > 0 ? static_cast<qint64>(id) : -1;
}

} // namespace tessra::classic_util
