#pragma once

#include <tessra/classic_upload/File.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace tessra::classic_upload {

// One slice of a local file in a multipart upload. It holds no bytes and no
// open handle: each read opens the file, streams the slice through the
// caller in bounded chunks and closes it, so a part of hundreds of MiB is
// never held whole.
class UploadPart {
public:
    static constexpr std::size_t defaultChunkSize = 1024 * 1024;

    // Takes each chunk in order; false stops the read (it then succeeds).
    using Consumer = std::function<bool(const char* data, std::size_t length)>;

    UploadPart(std::shared_ptr<File> file, std::uint64_t length, std::uint64_t offset, std::uint64_t order);

    const std::shared_ptr<File>& file() const { return file_; }
    std::uint64_t length() const { return length_; }
    std::uint64_t offset() const { return offset_; }
    std::uint64_t order() const { return order_; }

    // Streams exactly `length` bytes from `offset`. A file recorded as empty
    // is not opened. Fails with the system's error of opening or reading, and
    // with UploadError cannotReadFile when the file ends before the slice
    // does (a short part is never sent).
    foundation::Result<void> readData(const Consumer& consumer, std::size_t chunkSize = defaultChunkSize) const;

private:
    const std::shared_ptr<File> file_;
    const std::uint64_t length_;
    const std::uint64_t offset_;
    const std::uint64_t order_;
};

} // namespace tessra::classic_upload
