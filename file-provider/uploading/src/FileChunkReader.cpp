#include "tessra/file_provider_uploading/FileChunkReader.h"

#include <tessra/common/ZazizoruError.h>
#include <tessra/foundation/Task.h>
#include <tessra/security/Digest.h>
#include <tessra/security/Encoding.h>

#include <QFile>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <future>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessra::file_provider::uploading {
namespace {

[[noreturn]] void throwSystemError(int code, const QString& what)
{
    throw foundation::TaskError(foundation::Error::withDescription(QStringLiteral("NSPOSIXErrorDomain"), code,
        QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(code)))));
}

// The blocks of one part on their way from the reader to the digest: a
// ring of `depth` blocks, each reused once digested, so a part of any size
// holds at most depth × blockSize while the digest of one block overlaps the
// read of the next.
class BlockPipeline {
public:
    static constexpr std::size_t depth = 3;

    // The reader's blocks, kept from part to part: the parts are read on
    // whichever worker runs them, and blocks freed there would stay with
    // that thread's allocator.
    BlockPipeline(std::vector<QByteArray>& blocks, std::int64_t blockBytes)
        : m_blocks(blocks)
    {
        m_blocks.resize(depth);
        for (QByteArray& block : m_blocks) {
            if (block.size() < blockBytes) {
                block = QByteArray(static_cast<qsizetype>(blockBytes), Qt::Uninitialized);
            }
        }
    }

    // The block to read into next, once the digest is done with its earlier
    // contents; null when the digest has failed.
    QByteArray* freeBlock()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_failed || m_published - m_consumed < depth; });
        return m_failed ? nullptr : &m_blocks[m_published % depth];
    }
    // The block from freeBlock() holds `length` bytes.
    void publish(std::size_t length)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_lengths[m_published % depth] = length;
            ++m_published;
        }
        m_changed.notify_all();
    }
    // No more blocks come.
    void finish()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_changed.notify_all();
    }
    // Hands every published block to `use` in order, until finish(). A
    // failure of `use` stops the reader and is rethrown.
    void consume(const std::function<void(QByteArrayView)>& use)
    {
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_consumed < m_published || m_finished; });
                if (m_consumed == m_published) {
                    return;
                }
                index = m_consumed % depth;
            }
            try {
                use(QByteArrayView(m_blocks[index].constData(), static_cast<qsizetype>(m_lengths[index])));
            } catch (...) {
                {
                    const std::lock_guard lock(m_mutex);
                    m_failed = true;
                }
                m_changed.notify_all();
                throw;
            }
            {
                const std::lock_guard lock(m_mutex);
                ++m_consumed;
            }
            m_changed.notify_all();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<QByteArray>& m_blocks;
    std::array<std::size_t, depth> m_lengths {};
    std::size_t m_published = 0;
    std::size_t m_consumed = 0;
    bool m_finished = false;
    bool m_failed = false;
};

std::optional<SourceState> stateOf(const struct stat& info)
{
    if (!S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return SourceState { static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::int64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec };
}

} // namespace

std::optional<SourceState> SourceState::ofPath(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    return stateOf(info);
}

std::optional<SourceState> FileChunkReader::sourceState() const
{
    const std::shared_lock lock(m_mutex);
    struct stat info {};
    if (!m_source || ::fstat(m_source->descriptor(), &info) != 0) {
        return std::nullopt;
    }
    return stateOf(info);
}

FileChunkReader::FileChunkReader(const QString& sourcePath)
{
    const int descriptor = ::open(QFile::encodeName(sourcePath).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throwSystemError(errno, QStringLiteral("Cannot open the file to upload"));
    }
    m_source = std::make_shared<const network::OpenedFile>(descriptor);
}

FileChunkReader::~FileChunkReader() = default;

FileChunk FileChunkReader::readChunk(std::int64_t lower, std::int64_t upper)
{
    if (lower < 0 || upper < lower) {
        throw foundation::TaskError(
            common::ZazizoruError::general(QStringLiteral("The part's byte range is invalid.")).toError());
    }
    // Parts read at once each read and digest on their own threads:
    // positional reads share the handle, and close() waits for them.
    const std::shared_lock open(m_mutex);
    if (!m_source) {
        throwSystemError(EBADF, QStringLiteral("The file to upload is closed"));
    }
    const int source = m_source->descriptor();
    security::StreamingDigest digest(security::DigestAlgorithm::Md5);
    BorrowedBlocks blocks(*this);
    BlockPipeline pipeline(blocks.get(), std::min(upper - lower, blockSize));
    // The digest runs on its own thread, block after block, while this
    // thread reads the next ones.
    auto digested = std::async(std::launch::async,
        [&pipeline, &digest] { pipeline.consume([&](QByteArrayView block) { digest.update(block); }); });
    std::exception_ptr failure;
    try {
        std::int64_t offset = lower;
        while (offset < upper) {
            QByteArray* block = pipeline.freeBlock();
            if (block == nullptr) {
                break; // the digest failed
            }
            const auto wanted = static_cast<std::size_t>(std::min(upper - offset, blockSize));
            const ssize_t got = ::pread(source, block->data(), wanted, static_cast<off_t>(offset));
            m_reads.fetch_add(1, std::memory_order_relaxed);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throwSystemError(errno, QStringLiteral("Cannot read the file to upload"));
            }
            if (got == 0) {
                throw foundation::TaskError(common::ZazizoruError::general(
                    QStringLiteral("The file to upload ended before the part did.")).toError());
            }
            pipeline.publish(static_cast<std::size_t>(got));
            offset += got;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    pipeline.finish();
    try {
        digested.get();
    } catch (...) {
        if (!failure) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    const QByteArray md5 = digest.finish();
    if (md5.size() != 16) {
        throw foundation::TaskError(
            common::ZazizoruError::general(QStringLiteral("The part's digest could not be computed.")).toError());
    }
    return FileChunk { m_source, lower, upper - lower, security::base64Encode(md5) };
}

FileChunkReader::BorrowedBlocks::BorrowedBlocks(FileChunkReader& reader)
    : m_reader(reader)
{
    const std::lock_guard lock(m_reader.m_blocksMutex);
    if (!m_reader.m_spareBlocks.empty()) {
        m_blocks = std::move(m_reader.m_spareBlocks.back());
        m_reader.m_spareBlocks.pop_back();
    }
}

FileChunkReader::BorrowedBlocks::~BorrowedBlocks()
{
    const std::lock_guard lock(m_reader.m_blocksMutex);
    m_reader.m_spareBlocks.push_back(std::move(m_blocks));
}

void FileChunkReader::close()
{
    const std::unique_lock lock(m_mutex);
    m_source.reset();
}

std::int64_t FileChunkReader::readCount() const
{
    return m_reads.load(std::memory_order_relaxed);
}

} // namespace tessra::file_provider::uploading
