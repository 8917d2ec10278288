#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <mutex>

namespace tessra::file_provider::uploading {

// One part cut out of the file being uploaded: a new file holding the
// range's bytes and the Base64 MD5 of them, for the part's Content-MD5.
struct FileChunk {
    QString path;
    QByteArray contentMD5;
};

// Cuts byte ranges of one source file into part files, one read at a time:
// the parts of one upload share the reader and its single source handle.
// Failures throw foundation::TaskError (the system's error in
// "NSPOSIXErrorDomain", or the general ZazizoruError when the file ends
// before the range does).
class FileChunkReader {
public:
    static constexpr std::int64_t blockSize = 8 * 1024 * 1024;

    // Part files go to `partFolder` (the domain's own temporary folder),
    // made exclusively with mode 0600.
    FileChunkReader(const QString& sourcePath, QString partFolder);
    ~FileChunkReader();
    FileChunkReader(const FileChunkReader&) = delete;
    FileChunkReader& operator=(const FileChunkReader&) = delete;

    // The half-open range [lower, upper) of the source file. The part file
    // is the caller's to remove; a failed read leaves none behind.
    FileChunk readChunk(std::int64_t lower, std::int64_t upper);
    void close();

    // Reads of the source made so far (each at most blockSize bytes).
    std::int64_t readCount() const;

private:
    mutable std::mutex m_mutex;
    QString m_partFolder;
    int m_source = -1;
    std::int64_t m_reads = 0;
};

} // namespace tessra::file_provider::uploading
