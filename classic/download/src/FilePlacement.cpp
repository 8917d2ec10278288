/*
 * Checks names that come from the remote side and puts finished downloads and their folders on
 * disk below a destination. placeFile() checks the name, opens the folder and renames the source
 * into it; across file systems it copies into a hidden file there and renames that, so the final
 * name never shows a half-written file. makeDirectories() goes down one component at a time
 * through open descriptors. Failures come back as POSIX-domain errors that carry the errno value.
 */
#include <tessra/classic_download/FilePlacement.h>

#include <tessra/classic_util/DateUtilities.h>
#include <tessra/network/URLError.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <memory>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::classic_download {

using foundation::Error;

namespace {

Error posixError(int code, const QString& description)
{
    return Error::withDescription(network::kPOSIXErrorDomain, code, description);
}

// The process's umask without changing it (umask(2) would, for a moment, for every thread).
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    // Files under /proc report no size, so read them whole rather than up to atEnd().
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // In a line such as "Umask: 0022" the six-character label is cut off, then the
                // white space, and the rest is read in base 8, giving 022.
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) {
                    return static_cast<mode_t>(mask & 0777);
                }
            }
        }
    }
    // Used when the file cannot be opened or has no readable Umask line; placed files then get
    // 0666 & ~022 = 0644.
    return 022;
}

// Owns one file descriptor and closes it on every way out of a scope. Copying is deleted because
// two owners would close the same number twice, the second time perhaps after it was given to
// another file.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

// write(2) may take fewer bytes than offered, so the rest is offered again until nothing is left.
// On false, errno tells the caller why.
bool writeAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Copies `source` into a new hidden file of the folder; its name, or -1 with errno.
int copyIntoHidden(int folderFd, const QByteArray& source, const QByteArray& name, mode_t mode, QByteArray& hidden)
{
    Descriptor in(::open(source.constData(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        return -1;
    }
    int out = -1;
    for (int attempt = 0; attempt < 16 && out < 0; ++attempt) {
        // The random part has at most 13 digits in base 36, so the name has at most 1 + 200 + 1 +
        // 13 = 215 bytes, below the limit of 255. O_EXCL turns a taken name into EEXIST, which
        // leads to another draw.
        hidden = "." + name.left(200) + "." + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        out = ::openat(folderFd, hidden.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (out < 0 && errno != EEXIST) {
            return -1;
        }
    }
    if (out < 0) {
        return -1;
    }
    Descriptor target(out);
    std::array<char, 1 << 16> buffer {};
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got == 0) {
            break;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 || !writeAll(target.get(), buffer.data(), got)) {
            // unlinkat() may overwrite errno, and the caller builds its message from it.
            const int saved = errno;
            ::unlinkat(folderFd, hidden.constData(), 0);
            errno = saved;
            return -1;
        }
    }
    // openat() filtered the mode through the umask; fchmod() sets it exactly. fsync() comes before
    // the caller's rename, so the data is written out before the final name points to it.
    if (::fchmod(target.get(), mode) != 0 || ::fsync(target.get()) != 0) {
        const int saved = errno;
        ::unlinkat(folderFd, hidden.constData(), 0);
        errno = saved;
        return -1;
    }
    return 0;
}

} // namespace

// Accepts a single path component. The limit counts UTF-8 bytes, not characters: 128 times “é”
// makes 256 bytes and is refused.
foundation::Result<void> checkRemoteName(const QString& name)
{
    const QByteArray bytes = name.toUtf8();
    const bool refused = name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QChar(u'\0')) || bytes.size() > 255;
    if (refused) {
        return posixError(EINVAL, QStringLiteral("The name “%1” cannot be used for a local file.").arg(name.left(64)));
    }
    return {};
}

QString freeNameIn(const QString& folder, const QString& name, foundation::Clock& clock)
{
    struct stat status {};
    // lstat() does not follow links, so a dangling symbolic link counts as taken too.
    if (::lstat(QFile::encodeName(QDir(folder).filePath(name)).constData(), &status) != 0) {
        return name;
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stamp = classic_util::currentTimestampString(clock);
    // The stamp goes before the extension: "a.txt" becomes "a <stamp>.txt". Without a dot, or with
    // just a leading or trailing one as in ".profile", it goes at the end.
    if (dot <= 0 || dot == name.size() - 1) {
        return name + QLatin1Char(' ') + stamp;
    }
    return name.left(dot) + QLatin1Char(' ') + stamp + name.mid(dot);
}

foundation::Result<QString> placeFile(const QString& source, const QString& folder, const QString& name)
{
    if (auto checked = checkRemoteName(name); !checked) {
        return checked.error();
    }
    const QByteArray sourcePath = QFile::encodeName(source);
    const QByteArray fileName = QFile::encodeName(name);
    Descriptor folderFd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd.valid()) {
        const int code = errno;
        return posixError(code, QStringLiteral("The destination folder cannot be opened: %1").arg(QString::fromLocal8Bit(std::strerror(code))));
    }
    const mode_t mode = 0666 & ~currentUmask();
    const QString placed = QDir(folder).filePath(name);
    auto failed = [](int code) {
        return posixError(code, QStringLiteral("The file cannot be placed: %1").arg(QString::fromLocal8Bit(std::strerror(code))));
    };
    // RENAME_NOREPLACE makes the check for an existing target and the move one step: a file that
    // appears meanwhile gives EEXIST and is not overwritten.
    if (::renameat2(AT_FDCWD, sourcePath.constData(), folderFd.get(), fileName.constData(), RENAME_NOREPLACE) == 0) {
        // Downloads arrive 0600; a placed file is the user's like any other.
        ::fchmodat(folderFd.get(), fileName.constData(), mode, 0);
        return placed;
    }
    if (errno != EXDEV) {
        return failed(errno);
    }
    QByteArray hidden;
    if (copyIntoHidden(folderFd.get(), sourcePath, fileName, mode, hidden) != 0) {
        return failed(errno);
    }
    // The source is removed only after this rename succeeds, so a failure leaves it whole.
    if (::renameat2(folderFd.get(), hidden.constData(), folderFd.get(), fileName.constData(), RENAME_NOREPLACE) != 0) {
        const int code = errno;
        ::unlinkat(folderFd.get(), hidden.constData(), 0);
        return failed(code);
    }
    ::unlink(sourcePath.constData());
    return placed;
}

foundation::Result<void> checkRelativePath(const QString& relativePath)
{
    // split() keeps empty components, so "a//b", "/a", "a/" and an empty path are refused.
    for (const QString& component : relativePath.split(QLatin1Char('/'))) {
        if (auto checked = checkRemoteName(component); !checked) {
            return checked.error();
        }
    }
    return {};
}

foundation::Result<void> makeDirectories(const QString& base, const QString& relativePath)
{
    if (auto checked = checkRelativePath(relativePath); !checked) {
        return checked.error();
    }
    auto failed = [](int code) {
        return posixError(
            code, QStringLiteral("The folder cannot be created: %1").arg(QString::fromLocal8Bit(std::strerror(code))));
    };
    auto current = std::make_unique<Descriptor>(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current->valid()) {
        return failed(errno);
    }
    for (const QString& component : relativePath.split(QLatin1Char('/'))) {
        const QByteArray name = QFile::encodeName(component);
        // An existing entry is accepted here; the open that follows fails if it is a file or a
        // symbolic link.
        if (::mkdirat(current->get(), name.constData(), 0777) != 0 && errno != EEXIST) {
            return failed(errno);
        }
        auto next = std::make_unique<Descriptor>(
            ::openat(current->get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next->valid()) {
            return failed(errno);
        }
        current = std::move(next);
    }
    return {};
}

} // namespace tessra::classic_download
