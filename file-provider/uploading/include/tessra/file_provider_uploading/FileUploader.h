#pragma once

#include "tessra/file_provider_uploading/FileChunkReader.h"
#include "tessra/file_provider_uploading/MultiPartUploadParameter.h"
#include "tessra/file_provider_uploading/PartUploader.h"

#include <tessra/common/ItemRecords.h>
#include <tessra/common/WebConnection.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/Progress.h>
#include <tessra/foundation/Task.h>
#include <tessra/logging/Logger.h>
#include <tessra/network/TransferSession.h>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace tessra::file_provider::uploading {

// Carries one local file to the storage service as one multipart upload and
// answers the service's record of the uploaded file: it sizes the parts,
// starts the upload, sends the contents (an empty file as one empty part,
// any other file as parts four at a time), and completes the upload, or
// aborts it when anything fails after the start or the progress is
// cancelled. Written once for both request sets (MultiPartUploadParameter).
//
// A plain value: copies share the session, queue and clock, which outlive
// every upload. Failures throw foundation::TaskError (the service's, the
// storage's or a ZazizoruError of its own) or foundation::CancellationError.
class FileUploader {
public:
    static constexpr std::uint64_t largestPartCount = 10'000;
    static constexpr std::uint64_t defaultPartSize = 314'572'800; // 300 MiB
    static constexpr std::uint64_t escalatedPartSize = 5'368'709'120; // 5 GiB
    static constexpr std::uint64_t largestSizeWithDefaultParts = largestPartCount * defaultPartSize;
    static constexpr std::uint64_t largestFileSize = largestPartCount * escalatedPartSize;
    static constexpr int partSlots = 4;
    // Base64 of the MD5 of no bytes: the empty part's Content-MD5.
    static inline const QByteArray emptyPartMD5 = QByteArrayLiteral("1B2M2Y8AsgTpgAmY7PhCfg==");

    // Part files go to `partFolder` (the domain's own temporary folder).
    FileUploader(common::WebConnection connection, network::TransferSession& session,
        foundation::TaskExecutor& queue, logging::Logger logger, QString partFolder,
        foundation::Clock& clock = foundation::defaultClock());

    // Test seam: parts of this size, whatever the file's size resolves to.
    void setPartSizeOverride(std::optional<std::uint64_t> partSize) { m_partSizeOverride = partSize; }

    // `itemIdentifier` is the parent folder of a new file or the file whose
    // contents are new; `name` and `mtime` go with the completion only. The
    // progress is the calling entry point's; its cancellation handler is
    // chained while the upload runs and is the caller's again afterwards.
    foundation::Task<common::ZVWItem> uploadFile(QString path, QString itemIdentifier, QString name,
        std::optional<QDateTime> mtime, std::shared_ptr<const MultiPartUploadParameter> parameter,
        std::shared_ptr<foundation::Progress> progress) const;

    // 300 MiB up to 10,000 such parts, 5 GiB up to 10,000 such parts; a
    // larger size throws the general ZazizoruError.
    std::uint64_t resolvedPartSize(std::uint64_t fileSize) const;

    foundation::Task<QString> createMultiPartUpload(
        QString itemIdentifier, std::shared_ptr<const MultiPartUploadParameter> parameter, std::int64_t fileSize) const;
    foundation::Task<QStringList> uploadZeroBytePart(QString itemIdentifier,
        std::shared_ptr<const MultiPartUploadParameter> parameter, QString s3Key,
        std::shared_ptr<foundation::Progress> progress) const;
    // The ETags of every part in part order. The source must still be
    // `expected` when it is opened and once every part is sent.
    foundation::Task<QStringList> uploadParts(QString path, QString itemIdentifier,
        std::shared_ptr<const MultiPartUploadParameter> parameter, QString s3Key, std::int64_t fileSize,
        std::uint64_t partSize, std::shared_ptr<foundation::Progress> progress, SourceState expected) const;
    foundation::Task<common::ZVWItem> completeMultiPartUpload(QString itemIdentifier,
        std::shared_ptr<const MultiPartUploadParameter> parameter, QString s3Key, QStringList eTags, QString name,
        std::optional<QDateTime> mtime) const;
    // One attempt; a failure is only logged.
    foundation::Task<void> abortMultiPartUpload(
        std::shared_ptr<const MultiPartUploadParameter> parameter, QString itemIdentifier, QString s3Key) const;

    PartUploader partUploader() const;
    const logging::Logger& logger() const { return m_logger; }

private:
    common::WebConnection m_connection;
    network::TransferSession* m_session;
    foundation::TaskExecutor* m_queue;
    logging::Logger m_logger;
    QString m_partFolder;
    foundation::Clock* m_clock;
    std::optional<std::uint64_t> m_partSizeOverride;
};

} // namespace tessra::file_provider::uploading
