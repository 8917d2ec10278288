#include "tessra/file_provider/Extension.h"

namespace tessra::file_provider {

foundation::Task<common::ZVWItem> Extension::uploadFile(QString path, QString itemIdentifier, QString name,
    std::optional<QDateTime> mtime, std::shared_ptr<const uploading::MultiPartUploadParameter> parameter,
    std::shared_ptr<foundation::Progress> progress) const
{
    // The uploader is a value over the extension's session and queue, which
    // the task keeps alive through the extension.
    const std::shared_ptr<const Extension> self = shared_from_this();
    const uploading::FileUploader uploader = *self->m_uploader;
    auto uploaded = uploader.uploadFile(std::move(path), std::move(itemIdentifier), std::move(name), std::move(mtime),
        std::move(parameter), std::move(progress));
    co_return co_await std::move(uploaded);
}

} // namespace tessra::file_provider
