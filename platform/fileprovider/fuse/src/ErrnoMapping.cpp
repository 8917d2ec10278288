/*
 * Chooses the errno that answers a failed request. errnoFor asks the program's own mapping first
 * and falls back to standardErrno, which goes by the error's domain and then by its code within
 * that domain.
 */
#include "ErrnoMapping.h"

#include <tessra/fileprovider/Errors.h>
#include <tessra/fileprovider_replica/SyncEngine.h>

#include <cerrno>

namespace tessra::fileprovider::fuse {

// Codes are compared only after the domain matches, since the same number can mean something else
// in another domain. An unknown domain or an unlisted code ends as EIO, so there is an errno for
// whatever error comes in.
int standardErrno(const foundation::Error& error)
{
    if (error.domain() == errors::fileProviderDomain) {
        switch (error.code()) {
        case qint64(errors::FileProviderCode::NoSuchItem):
            return ENOENT;
        case qint64(errors::FileProviderCode::NotAuthenticated):
            return EACCES;
        case qint64(errors::FileProviderCode::InsufficientQuota):
            return ENOSPC;
        case qint64(errors::FileProviderCode::DeletionRejected):
            return EACCES;
        default:
            return EIO;
        }
    }
    if (error.domain() == errors::cocoaDomain) {
        if (error.code() == qint64(errors::CocoaCode::UserCancelled))
            return EINTR;
        if (error.code() == qint64(errors::CocoaCode::FileReadNoPermission))
            return EACCES;
        if (error.code() == qint64(errors::CocoaCode::FeatureUnsupported))
            return ENOTSUP;
        return EIO;
    }
    if (error.domain() == SyncEngine::errorDomain) {
        // A code outside the enum is caught by the default branch.
        switch (SyncEngine::ErrorCode(error.code())) {
        case SyncEngine::ErrorCode::Disconnected:
            return EROFS;
        case SyncEngine::ErrorCode::NoSuchItem:
            return ENOENT;
        case SyncEngine::ErrorCode::NameTaken:
            return EEXIST;
        case SyncEngine::ErrorCode::NotAFolder:
            return ENOTDIR;
        case SyncEngine::ErrorCode::FolderNotEmpty:
            return ENOTEMPTY;
        case SyncEngine::ErrorCode::InvalidName:
            return EINVAL;
        case SyncEngine::ErrorCode::NoSpace:
            return ENOSPC;
        default:
            return EIO;
        }
    }
    return EIO;
}

// The program may know the service's refusals better (403, quota, ...).
int errnoFor(Context& ctx, const foundation::Error& error)
{
    // The hook may be unset, or may give nothing for this error; both lead to the standard
    // mapping. Its number is passed on unchecked, so it has to be a positive errno, as
    // fuse_reply_err expects.
    if (ctx.errorNumber) {
        if (const auto known = ctx.errorNumber(error))
            return *known;
    }
    return standardErrno(error);
}

} // namespace tessra::fileprovider::fuse
