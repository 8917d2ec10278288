#pragma once

#include <tessra/classic_upload/UploadPart.h>

#include <tessra/foundation/Error.h>
#include <tessra/foundation/OperationQueue.h>
#include <tessra/foundation/Progress.h>

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tessra::classic_upload {

class FileUploadJob;

// Uploads one part: a presigned address from the service, then one PUT of
// the part's range with its Content-MD5; a 2xx with an ETag records the tag in
// the job. Failures stay with the operation (the job's pass sees the missing
// tag). Finishes once on every path, at once when cancelled while running.
class PartUploadOperation final : public foundation::Operation {
public:
    // `parentID` as the backend is to be sent it.
    PartUploadOperation(std::shared_ptr<FileUploadJob> job, std::shared_ptr<UploadPart> part, QString parentID,
        QString s3Key, std::shared_ptr<foundation::Progress> progress);

    bool isAsynchronous() const override { return true; }
    void start() override;
    void cancel() override;

    std::optional<foundation::Error> error() const;

private:
    foundation::Result<void> initiate();
    foundation::Result<void> presign();
    foundation::Result<void> upload();

    const std::shared_ptr<FileUploadJob> job_;
    const std::shared_ptr<UploadPart> part_;
    const QString parentID_;
    const QString s3Key_;
    const std::shared_ptr<foundation::Progress> progress_;

    mutable std::mutex mutex_;
    std::optional<foundation::Error> error_;
    QString url_;
    std::function<void()> cancelTransfer_;
    bool cancelled_ = false; // under mutex_, with cancelTransfer_
};

} // namespace tessra::classic_upload
