#include <tessra/foundation/OwnerOnly.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::foundation::OwnerOnly {
namespace {

bool narrowTo(int descriptor, mode_t wanted)
{
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0) {
        return false;
    }
    if ((status.st_mode & 07777) == wanted) {
        return true;
    }
    // Only ever narrower: a mode the user made stricter stays.
    return ::fchmod(descriptor, status.st_mode & wanted) == 0;
}

} // namespace

bool makeFolder(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    if (clean.isEmpty()) {
        return false;
    }
    // Made from the top down, so that every folder this call makes is 0700
    // (QDir::mkpath would leave them to the umask).
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !QFileInfo(parent).isDir() && !makeFolder(parent)) {
        return false;
    }
    const QByteArray name = QFile::encodeName(clean);
    if (::mkdir(name.constData(), S_IRWXU) == 0) {
        return true;
    }
    if (errno != EEXIST) {
        return false;
    }
    // A linked folder counts as the folder it names (a dotfile manager's ~/.config).
    const int descriptor = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    const bool narrowed = narrowTo(descriptor, S_IRWXU);
    ::close(descriptor);
    return narrowed;
}

bool restrictFile(const QString& path)
{
    const int descriptor
        = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return errno == ENOENT;
    }
    struct stat status = {};
    const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    const bool narrowed = regular && narrowTo(descriptor, S_IRUSR | S_IWUSR);
    ::close(descriptor);
    return narrowed;
}

} // namespace tessra::foundation::OwnerOnly
