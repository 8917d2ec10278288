#pragma once

#include <tessra/foundation/Error.h>

#include <QString>

#include <chrono>
#include <memory>

namespace tessra::foundation {

// An exclusive advisory lock (flock) on a file, held between processes for as
// long as the object lives. Taking it blocks the calling thread (marked as a
// blocking wait of the pool), so never take it on the main thread.
class FileLock {
public:
    // Creates the file (owner-only) when missing; waits at most `patience`
    // for another holder. Errors: the file cannot be opened, or the wait
    // ran out.
    static Result<std::unique_ptr<FileLock>> acquire(
        const QString& path, std::chrono::milliseconds patience = std::chrono::seconds(60));
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    explicit FileLock(int descriptor);
    int m_descriptor;
};

inline const QString fileLockErrorDomain = QStringLiteral("tessra.file-lock");

} // namespace tessra::foundation
