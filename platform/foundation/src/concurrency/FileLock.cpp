/*
 * Holds an exclusive flock on a file for the lifetime of an object, polling for it until the
 * caller's patience runs out; closing the descriptor gives the lock up.
 */
#include "tessra/foundation/FileLock.h"

#include "tessra/foundation/ElasticPool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tessra::foundation {

FileLock::FileLock(int descriptor)
    : m_descriptor(descriptor)
{
}

FileLock::~FileLock()
{
    ::close(m_descriptor);
}

Result<std::unique_ptr<FileLock>> FileLock::acquire(const QString& path, std::chrono::milliseconds patience)
{
    const QByteArray name = path.toLocal8Bit();
    // Close-on-exec keeps a program started meanwhile from inheriting the descriptor and with it
    // the lock. A symbolic link at the path is refused.
    const int descriptor = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        return Error::withDescription(fileLockErrorDomain, errno, QStringLiteral("The lock file could not be opened."));
    }
    // Owns the descriptor from here, so the error returns below close it.
    std::unique_ptr<FileLock> lock(new FileLock(descriptor));
    BlockingScope blocking;
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    // Tried before the time is checked, so zero patience still makes one attempt.
    while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return Error::withDescription(fileLockErrorDomain, errno, QStringLiteral("The lock could not be taken."));
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            return Error::withDescription(fileLockErrorDomain, EWOULDBLOCK, QStringLiteral("Another holder keeps the lock."));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lock;
}

} // namespace tessra::foundation
