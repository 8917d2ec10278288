#pragma once

#include <tessra/common/WebService.h>
#include <tessra/logging/Logger.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>

namespace tessra::file_provider::uploading {

// A request and the body it sends.
using RequestWithBody = std::pair<common::WebService::AnyParameter, QByteArray>;

// The four calls of one multipart upload, for a new file in a folder or for
// new contents of a file; the upload is written once against this. Each
// builds a request, never sends it. `itemIdentifier` is the parent folder of
// a new file, or the file itself. Failures throw foundation::TaskError.
class MultiPartUploadParameter {
public:
    virtual ~MultiPartUploadParameter() = default;

    virtual RequestWithBody parametersForCreating(const QString& itemIdentifier, std::int64_t fileSize) const = 0;
    virtual common::WebService::AnyParameter parametersForPresignedURL(
        const QString& itemIdentifier, const QString& s3Key, std::uint64_t partNumber) const = 0;
    virtual RequestWithBody parametersForCompleting(const QString& itemIdentifier, const QString& s3Key,
        const QStringList& eTags, const QString& name, const std::optional<QDateTime>& mtime) const = 0;
    virtual common::WebService::AnyParameter parametersForAborting(
        const QString& itemIdentifier, const QString& s3Key) const = 0;
};

// A new file in the folder `itemIdentifier`.
class CreatingMultiPartUploadParameter final : public MultiPartUploadParameter {
public:
    CreatingMultiPartUploadParameter();

    RequestWithBody parametersForCreating(const QString& itemIdentifier, std::int64_t fileSize) const override;
    common::WebService::AnyParameter parametersForPresignedURL(
        const QString& itemIdentifier, const QString& s3Key, std::uint64_t partNumber) const override;
    RequestWithBody parametersForCompleting(const QString& itemIdentifier, const QString& s3Key,
        const QStringList& eTags, const QString& name, const std::optional<QDateTime>& mtime) const override;
    common::WebService::AnyParameter parametersForAborting(
        const QString& itemIdentifier, const QString& s3Key) const override;

private:
    logging::Logger m_logger;
};

// New contents of the file `itemIdentifier`; the file keeps its name, so the
// completion sends none.
class ModifyingMultiPartUploadParameter final : public MultiPartUploadParameter {
public:
    ModifyingMultiPartUploadParameter();

    RequestWithBody parametersForCreating(const QString& itemIdentifier, std::int64_t fileSize) const override;
    common::WebService::AnyParameter parametersForPresignedURL(
        const QString& itemIdentifier, const QString& s3Key, std::uint64_t partNumber) const override;
    RequestWithBody parametersForCompleting(const QString& itemIdentifier, const QString& s3Key,
        const QStringList& eTags, const QString& name, const std::optional<QDateTime>& mtime) const override;
    common::WebService::AnyParameter parametersForAborting(
        const QString& itemIdentifier, const QString& s3Key) const override;

private:
    logging::Logger m_logger;
};

} // namespace tessra::file_provider::uploading
