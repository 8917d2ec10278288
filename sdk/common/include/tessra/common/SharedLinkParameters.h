#pragma once

#include "tessra/common/SharedLinkRecords.h"
#include "tessra/common/WebService.h"

#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <cstdint>
#include <optional>

// Shared links (docs/service-api.md, "Shared links"): drafts, the files
// uploaded into a draft, and the small pictures of the items a link shares.
namespace tessra::common {

// A shared link as the service answers it. A draft has only its identifier
// and key until it is finished.
struct SharedLink {
    std::int64_t id = 0;
    QString accessKey;
    QString title;
    bool isDraft = true;
    foundation::Dictionary json; // the whole answer, for the callers' other keys
    // Once finished: the keys of its pages, the method and the recipients.
    std::optional<QString> downloadAccessKey;
    std::optional<QString> previewAccessKey;
    SharedLinkAuthenticationMethod authenticationMethod = SharedLinkAuthenticationMethod::none;
    std::vector<AuthorizedRecipient> authorizedRecipients;

    static foundation::Result<SharedLink> decode(const foundation::Dictionary& answer);
};

// A file uploaded into a shared link.
struct PostedItem {
    QString id;
    QString name;
    std::int64_t size = 0;

    static foundation::Result<PostedItem> decode(const foundation::Dictionary& answer);
};

} // namespace tessra::common

namespace tessra::common::WebService {

// A new, empty draft shared link.
struct CreateDraftSharedLinkParameter {
    using ReturnType = SharedLink;
    static constexpr const char* name = "CreateDraftSharedLinkParameter";
    static constexpr const char* method = "POST";
    static constexpr const char* path = "/shared_links/drafts";
    static constexpr Target target = Target::api;

    // {"item_ids": []}
    static foundation::Result<QByteArray> bodyData();
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer);
};

// Turns the draft shared link `id` into the finished link; the body is a
// SharedLinkRequest, the answer the finished link.
struct UpdateDraftSharedLinkParameter {
    using ReturnType = SharedLink;
    static constexpr const char* name = "UpdateDraftSharedLinkParameter";
    static constexpr const char* method = "PUT";
    static constexpr Target target = Target::api;

    std::int64_t id = 0;
    QString requestPath() const;
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer);
};

// Removes a shared link (a draft the user gave up) with its posted files.
struct DeleteDraftSharedLinkParameter {
    using ReturnType = foundation::Dictionary;
    static constexpr const char* name = "DeleteDraftSharedLinkParameter";
    static constexpr const char* method = "DELETE";
    static constexpr Target target = Target::api;

    std::int64_t id = 0;
    QString requestPath() const;
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer) { return answer; }
};

// Takes a posted file out of a draft shared link.
struct DeletePostedItemParameter {
    using ReturnType = foundation::Dictionary;
    static constexpr const char* name = "DeletePostedItemParameter";
    static constexpr const char* method = "DELETE";
    static constexpr Target target = Target::api;

    std::int64_t sharedLinkID = 0;
    QString postedItemID;
    QString requestPath() const;
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer) { return answer; }
};

// The multipart upload of one file into a draft shared link
// ("/shared_links/{id}/multipart_uploads/…"); the draft is named by its
// identifier as decimal text.
struct CreateSharedLinkMultiPartUploadParameter {
    using ReturnType = MultiPartUpload;
    static constexpr const char* name = "CreateSharedLinkMultiPartUploadParameter";
    static constexpr const char* method = "POST";
    static constexpr Target target = Target::api;

    QString sharedLinkID;
    QString requestPath() const;
    // {"size"}; fails for an identifier that is not decimal digits.
    static foundation::Result<QByteArray> bodyData(const QString& sharedLinkID, std::int64_t size);
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer);
};

struct SharedLinkPresignedURLParameter {
    using ReturnType = PresignedURL;
    static constexpr const char* name = "SharedLinkPresignedURLParameter";
    static constexpr const char* method = "GET";
    static constexpr Target target = Target::api;

    QString sharedLinkID;
    QString s3Key;
    std::uint64_t partNumber = 1;
    QString requestPath() const;
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer);
};

struct CompleteSharedLinkMultiPartUploadParameter {
    using ReturnType = PostedItem;
    static constexpr const char* name = "CompleteSharedLinkMultiPartUploadParameter";
    static constexpr const char* method = "POST";
    static constexpr Target target = Target::api;

    QString sharedLinkID;
    QString s3Key;
    QString requestPath() const;
    // {"etags", "name"}
    static foundation::Result<QByteArray> bodyData(
        const QString& sharedLinkID, const QString& s3Key, const QStringList& eTags, const QString& name);
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer);
};

struct AbortSharedLinkMultiPartUploadParameter {
    using ReturnType = foundation::Dictionary;
    static constexpr const char* name = "AbortSharedLinkMultiPartUploadParameter";
    static constexpr const char* method = "DELETE";
    static constexpr Target target = Target::api;

    QString sharedLinkID;
    QString s3Key;
    QString requestPath() const;
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer) { return answer; }
};

// The image of a file's thumbnail (bytes, not JSON; the path says ".jpg"
// whatever the format): only its request is built.
struct FetchThumbnailParameter {
    static constexpr const char* method = "GET";
    static constexpr Target target = Target::api;

    QString identifier;
    QUrlQuery query;

    QString requestPath() const;
    QUrlQuery queryItems() const { return query; }
};

} // namespace tessra::common::WebService
