#pragma once

#include "tessra/file_provider_uploading/Retry.h"
#include "tessra/file_provider_uploading/UploadTaskRegistry.h"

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

// The ETag of a storage answer: "ETag", "Etag", "etag", else the first name
// equal to "etag" in any case; one pair of surrounding quotes removed.
std::optional<QString> partETag(const network::HttpHeaders& headers);

// Sends one part file to its presigned storage address, one attempt per
// call; the caller repeats failed attempts through retry().
class PartUploader {
public:
    // The transfers go through `session`; their completions are handled on
    // `queue`. Both outlive the uploads.
    PartUploader(network::TransferSession& session, foundation::TaskExecutor& queue, logging::Logger logger);

    // PUTs the part file's bytes (streamed from the file) with its
    // Content-MD5 and answers the ETag. Throws TaskError: the transport's
    // error, a ZazizoruError with the answer's status (500 for a code the
    // client does not know), or the missing-ETag ZazizoruError. The transfer
    // is listed in `registry` (asynchronously) so that the upload can stop
    // it; with `pendingUnitCount` its progress feeds `parentProgress`.
    foundation::Task<QString> uploadOnce(QString partFile, QByteArray contentMD5, QUrl url,
        std::shared_ptr<UploadTaskRegistry> registry, std::shared_ptr<foundation::Progress> parentProgress,
        std::optional<std::int64_t> pendingUnitCount) const;

    template <class T>
    foundation::Task<T> retry(int maxAttempts, double initialDelay, double multiplier,
        std::function<foundation::Task<T>()> operation, foundation::Clock& clock = foundation::defaultClock()) const
    {
        return uploading::retry<T>(maxAttempts, initialDelay, multiplier, std::move(operation), m_logger, clock);
    }

    const logging::Logger& logger() const { return m_logger; }

private:
    void finish(network::TransferResult result, const QUrl& url,
        const foundation::Continuation<QString>& continuation) const;

    network::TransferSession* m_session;
    foundation::TaskExecutor* m_queue;
    logging::Logger m_logger;
};

} // namespace tessra::file_provider::uploading
