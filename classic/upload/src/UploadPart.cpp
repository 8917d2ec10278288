/*
 * Reads the byte range of one part and passes it to a consumer in chunks. Each readData() call
 * opens the file itself and reads at explicit positions, so calls share no file position and a
 * range can be read again from its start.
 */
#include <tessra/classic_upload/UploadPart.h>

#include "UploadLog.h"

#include <tessra/classic_upload/UploadError.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace tessra::classic_upload {

namespace {

const logging::Logger& logger()
{
    static const logging::Logger instance = uploadLogger(QStringLiteral("UploadPart"));
    return instance;
}

// Closes on every way out; a failing close is logged and changes nothing.
class ReadHandle {
public:
    // A failed open is not reported here; the caller tests descriptor() and must read errno before
    // another call changes it.
    explicit ReadHandle(const QByteArray& path)
        : descriptor_(::open(path.constData(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~ReadHandle()
    {
        if (descriptor_ >= 0 && ::close(descriptor_) != 0) {
            UPLOAD_LOG_ERROR(logger(), "readData()", posixError(errno, QString()).localizedDescription());
        }
    }
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;

    int descriptor() const { return descriptor_; }

private:
    const int descriptor_;
};

} // namespace

UploadPart::UploadPart(std::shared_ptr<File> file, std::uint64_t length, std::uint64_t offset, std::uint64_t order)
    : file_(std::move(file))
    , length_(length)
    , offset_(offset)
    , order_(order)
{
}

foundation::Result<void> UploadPart::readData(const Consumer& consumer, std::size_t chunkSize) const
{
    TESSRA_LOG_DEBUG(logger(), "readData()", QString());
    // For an empty file the consumer is not called and the file is not even opened.
    if (file_->size() == 0) {
        return {};
    }
    const ReadHandle handle(file_->nativePath());
    if (handle.descriptor() < 0) {
        return posixError(errno, file_->path());
    }
    // The buffer is no larger than the part and has at least one byte: with a chunk size of 0 each
    // read would return 0 and look like the end of the file.
    std::vector<char> buffer(std::max<std::size_t>(1, std::min<std::uint64_t>(chunkSize, std::max<std::uint64_t>(length_, 1))));
    std::uint64_t done = 0;
    while (done < length_) {
        const std::size_t wanted = std::min<std::uint64_t>(buffer.size(), length_ - done);
        // With offset 1000, length 250 and a buffer of 100 the reads start at 1000, 1100 and 1200,
        // the last asking for 50 bytes. A short read only advances done by what arrived.
        const ssize_t got = ::pread(handle.descriptor(), buffer.data(), wanted, static_cast<off_t>(offset_ + done));
        if (got < 0) {
            // A signal interrupted the read before any data came; done is unchanged, so the same
            // position is tried again.
            if (errno == EINTR) {
                continue;
            }
            return posixError(errno, file_->path());
        }
        // The file ends before the range does, so the part would be incomplete.
        if (got == 0) {
            return UploadError::cannotReadFile().toError();
        }
        done += static_cast<std::uint64_t>(got);
        // A stop by the consumer is returned as success, so the caller has to remember that it
        // stopped.
        if (!consumer(buffer.data(), static_cast<std::size_t>(got))) {
            return {};
        }
    }
    return {};
}

} // namespace tessra::classic_upload
