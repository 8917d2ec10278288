#pragma once

#include "tessra/file_provider_uploading/MultiPartUploadParameter.h"
#include "tessra/file_provider_uploading/Retry.h"
#include "tessra/file_provider_uploading/UploadTaskRegistry.h"

#include <tessra/common/MultipartUploader.h>
#include <tessra/common/WebConnection.h>
#include <tessra/foundation/Progress.h>
#include <tessra/foundation/Task.h>
#include <tessra/foundation/TaskExecutor.h>
#include <tessra/logging/Logger.h>
#include <tessra/network/HttpHeaders.h>
#include <tessra/network/TransferSession.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace tessra::file_provider::uploading {

// The ETag of a storage answer (shared with the shared-link uploads).
using common::partETag;

// The two network steps of one part: its presigned address from the
// service, and one PUT of the part file there, one attempt per call; the
// caller repeats failed attempts through retry().
class PartUploader {
public:
    // Service calls go through `connection`, part transfers through
    // `session`, their completions are handled on `queue`, and the retry
    // waits on `clock`. The session, queue and clock outlive the uploads.
    PartUploader(common::WebConnection connection, network::TransferSession& session,
        foundation::TaskExecutor& queue, logging::Logger logger, foundation::Clock& clock = foundation::defaultClock());

    // One attempt of a service call, its answer unread.
    foundation::Task<foundation::Dictionary> fetchPresignedURL(common::WebService::AnyParameter parameter) const;
    // The part's presigned address, under the retry. Besides the call's
    // errors: the general ZazizoruError when the answer is no address record,
    // the invalid-URL one when its text is no http(s) URL.
    foundation::Task<QUrl> fetchPresignedURL(std::shared_ptr<const MultiPartUploadParameter> parameter,
        QString itemIdentifier, QString s3Key, std::uint64_t partNumber) const;

    // PUTs the part file's bytes (streamed from the file) with its
    // Content-MD5 and answers the ETag. Throws TaskError: the transport's
    // error, a ZazizoruError with the answer's status (500 for a code the
    // client does not know), or the missing-ETag ZazizoruError. The transfer
    // is listed in `registry` (asynchronously) so that the upload can stop
    // it; with `pendingUnitCount` its progress feeds `parentProgress`.
    foundation::Task<QString> uploadOnce(QString partFile, QByteArray contentMD5, QUrl url,
        std::shared_ptr<UploadTaskRegistry> registry, std::shared_ptr<foundation::Progress> parentProgress,
        std::optional<std::int64_t> pendingUnitCount) const;
    // Likewise for a part's bytes given as a body (a range of the source).
    foundation::Task<QString> uploadOnce(network::UploadBody body, QByteArray contentMD5, QUrl url,
        std::shared_ptr<UploadTaskRegistry> registry, std::shared_ptr<foundation::Progress> parentProgress,
        std::optional<std::int64_t> pendingUnitCount) const;

    template <class T>
    foundation::Task<T> retry(
        int maxAttempts, double initialDelay, double multiplier, std::function<foundation::Task<T>()> operation) const
    {
        return uploading::retry<T>(maxAttempts, initialDelay, multiplier, std::move(operation), m_logger, *m_clock);
    }

    const logging::Logger& logger() const { return m_logger; }
    const common::WebConnection& connection() const { return m_connection; }

private:
    void finish(network::TransferResult result, const QUrl& url,
        const foundation::Continuation<QString>& continuation) const;

    common::WebConnection m_connection;
    network::TransferSession* m_session;
    foundation::TaskExecutor* m_queue;
    logging::Logger m_logger;
    foundation::Clock* m_clock;
};

} // namespace tessra::file_provider::uploading
