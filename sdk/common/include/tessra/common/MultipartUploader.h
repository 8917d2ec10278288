#pragma once

#include "tessra/common/SharedLinkParameters.h"
#include "tessra/common/SharedLinkUploadService.h"
#include "tessra/common/WebConnection.h"

#include <tessra/foundation/Progress.h>
#include <tessra/foundation/Task.h>
#include <tessra/network/HttpHeaders.h>

#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>

namespace tessra::network {
class TransferSession;
}

namespace tessra::common {

// The ETag of a storage answer: "ETag", "Etag", "etag", else the first name
// equal to "etag" in any case; one pair of surrounding quotes removed.
std::optional<QString> partETag(const network::HttpHeaders& headers);

// Carries one local file into a draft shared link as one multipart upload.
// Each part is read whole from the file for its Content-MD5 (a file that
// ends early fails the upload) and then streamed from the file to its
// presigned address, `partSlots` parts at a time; the given progress counts
// the bytes sent. Any failure after the start, and cancel(), abort the
// upload on the service. Failures throw foundation::TaskError; a cancelled
// upload throws foundation::CancellationError.
class MultipartUploader {
public:
    static constexpr std::uint64_t defaultPartSize = 64ull * 1024 * 1024;
    static constexpr std::uint64_t largestPartCount = 10'000;
    static constexpr int partSlots = 4;

    // `identifier` is the draft's identifier as decimal text. Transfers go
    // through `session` (the process's own when null), which outlives them.
    MultipartUploader(WebConnection connection, QUrl fileURL, QString identifier, SharedLinkUploadService service,
        network::TransferSession* session = nullptr);
    ~MultipartUploader();
    MultipartUploader(const MultipartUploader&) = delete;
    MultipartUploader& operator=(const MultipartUploader&) = delete;

    // Once per uploader, which outlives the task; the record of the stored file.
    foundation::Task<PostedItem> upload(std::shared_ptr<foundation::Progress> progress);
    // Stops the parts in flight and the upload. Any thread; nothing once the
    // upload has ended.
    void cancel();
    bool isCancelled() const;

    const WebConnection& connection() const { return m_connection; }
    const SharedLinkUploadService& service() const { return m_service; }
    const QUrl& fileURL() const { return m_fileURL; }
    const QString& identifier() const { return m_identifier; }
    // Test seam: parts of this size.
    void setPartSize(std::uint64_t partSize) { m_partSize = partSize; }
    // The part size for a file: the default, or larger so that the parts stay within the largest count.
    std::uint64_t partSize(std::uint64_t fileSize) const;

    static network::TransferSession& sharedSession();

    // What the upload and cancel() share (the source's own).
    struct State;

private:

    WebConnection m_connection;
    QUrl m_fileURL;
    QString m_identifier;
    SharedLinkUploadService m_service;
    network::TransferSession* m_session;
    std::optional<std::uint64_t> m_partSize;
    std::shared_ptr<State> m_state;
};

} // namespace tessra::common
