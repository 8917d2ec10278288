#pragma once

#include <tessra/network/UploadBody.h>

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace tessra::file_provider::uploading {

// One part of the file being uploaded: a range of the source as the reader
// opened it, and the Base64 MD5 of the range's bytes, for the part's
// Content-MD5. The part is sent from the source itself, not from a copy: a
// file changed meanwhile shows in its state (checked before completion) and
// in a digest the storage refuses, so no mixed object completes.
struct FileChunk {
    std::shared_ptr<const network::OpenedFile> source;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    QByteArray contentMD5;

    // The part's bytes as an upload body.
    network::UploadBody body() const { return network::UploadBody::openedFileRange(source, offset, length); }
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

// Digests byte ranges of one source file: the parts of one upload share the
// reader and its single source handle, which their bodies keep open while
// they are sent, and ranges asked for at once are read and digested at once,
// each on its own threads. Failures throw foundation::TaskError (the
// system's error in "NSPOSIXErrorDomain", or the general ZazizoruError when
// the file ends before the range does).
class FileChunkReader {
public:
    static constexpr std::int64_t blockSize = 8 * 1024 * 1024;

    explicit FileChunkReader(const QString& sourcePath);
    ~FileChunkReader();
    FileChunkReader(const FileChunkReader&) = delete;
    FileChunkReader& operator=(const FileChunkReader&) = delete;

    // The half-open range [lower, upper) of the source file.
    FileChunk readChunk(std::int64_t lower, std::int64_t upper);
    // No more ranges; bodies made already keep the source open until sent.
    void close();

    // The source as the open handle sees it now; none once closed.
    std::optional<SourceState> sourceState() const;

    // Reads of the source made so far (each at most blockSize bytes).
    std::int64_t readCount() const;

private:
    // One part's blocks between the read and the digest, taken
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
    std::shared_ptr<const network::OpenedFile> m_source;
    std::atomic<std::int64_t> m_reads { 0 };
    std::mutex m_blocksMutex;
    std::vector<std::vector<QByteArray>> m_spareBlocks;
};

} // namespace tessra::file_provider::uploading
