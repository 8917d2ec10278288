#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace tessra::file_provider::uploading {

// One part cut out of the file being uploaded: a new file holding the
// range's bytes and the Base64 MD5 of them, for the part's Content-MD5.
struct FileChunk {
    QString path;
    QByteArray contentMD5;
};

// What tells one file's contents from another's: a change of any field
// means the bytes may have changed (or another file took the path).
struct SourceState {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modificationNanoseconds = 0;

    friend bool operator==(const SourceState&, const SourceState&) = default;
    // Of a regular file at `path`; none when it cannot be read.
    static std::optional<SourceState> ofPath(const QString& path);
};

// Cuts byte ranges of one source file into part files: the parts of one
// upload share the reader and its single source handle, and ranges asked for
// at once are read and digested at once, each on its own threads.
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

    // The source as the open handle sees it now; none once closed.
    std::optional<SourceState> sourceState() const;

    // Reads of the source made so far (each at most blockSize bytes).
    std::int64_t readCount() const;

private:
    // One part's blocks between the read and the digest and write, taken
    // from the spare sets and given back: kept from part to part, as blocks
    // freed on whichever worker ran a part would stay with its allocator.
    class BorrowedBlocks {
    public:
        explicit BorrowedBlocks(FileChunkReader& reader);
        ~BorrowedBlocks();
        BorrowedBlocks(const BorrowedBlocks&) = delete;
        BorrowedBlocks& operator=(const BorrowedBlocks&) = delete;
        std::vector<QByteArray>& get() { return m_blocks; }

    private:
        FileChunkReader& m_reader;
        std::vector<QByteArray> m_blocks;
    };

    // Shared by the reads, exclusive for close().
    mutable std::shared_mutex m_mutex;
    QString m_partFolder;
    int m_source = -1;
    std::atomic<std::int64_t> m_reads { 0 };
    std::mutex m_blocksMutex;
    std::vector<std::vector<QByteArray>> m_spareBlocks;
};

} // namespace tessra::file_provider::uploading
