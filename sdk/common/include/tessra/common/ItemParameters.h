#pragma once

#include "tessra/common/ItemRecords.h"
#include "tessra/common/WebService.h"

#include <QUrlQuery>

#include <cstdint>

// The item look-ups of the File Provider extension (docs/service-api.md,
// "Items").
namespace tessra::common::WebService {

// One node by its identifier, which travels as one percent-encoded path
// segment ("/", "?", spaces); callers refuse what isSendablePathSegment does not take.
struct ZVWItemParameter {
    using ReturnType = ZVWItem;
    static constexpr const char* method = "GET";
    static constexpr Target target = Target::api;

    QString identifier;
    QUrlQuery queryItems_;

    ZVWItemParameter(QString identifier, QUrlQuery queryItems = {})
        : identifier(std::move(identifier))
        , queryItems_(std::move(queryItems))
    {
    }
    QString requestPath() const;
    QUrlQuery queryItems() const { return queryItems_; }
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer) { return ZVWItem::decode(answer); }
};

// The signed-in user's My Folder.
struct MyFolderParameter {
    using ReturnType = ZVWItem;
    static constexpr const char* method = "GET";
    static constexpr const char* path = "/users/me/my_folder";
    static constexpr Target target = Target::api;

    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer) { return ZVWItem::decode(answer); }
};

// Moves a file (contentType "public.item") or a folder ("public.folder",
// with everything below it) into the service's trash. The answer is not read.
struct TrashParameter {
    using ReturnType = foundation::Dictionary;
    static constexpr const char* method = "POST";
    static constexpr Target target = Target::api;

    QString identifier;
    QString contentType;
    QUrlQuery queryItems_;

    QString requestPath() const;
    QUrlQuery queryItems() const { return queryItems_; }
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer) { return answer; }
};

// Moves an item into another folder; the answer is not read.
struct MoveParameter {
    using ReturnType = foundation::Dictionary;
    static constexpr const char* method = "POST";
    static constexpr Target target = Target::api;

    QString id;
    QUrlQuery queryItems_;

    QString requestPath() const;
    QUrlQuery queryItems() const { return queryItems_; }
    // {"parent_id"}; an identifier that cannot travel as a segment fails.
    static foundation::Result<QByteArray> bodyData(const QString& id, const QString& parentIdentifier);
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer) { return answer; }
};

// A new name for a file ("/files/<id>") or a folder ("/folders/<id>" for
// "public.folder"); the answer is the item after the rename.
struct RenameParameter {
    using ReturnType = ZVWItem;
    static constexpr const char* method = "PUT";
    static constexpr Target target = Target::api;

    QString id;
    QString contentType;
    QUrlQuery queryItems_;

    QString requestPath() const;
    QUrlQuery queryItems() const { return queryItems_; }
    // {"name"}; a name that is empty, "." or "..", or holds "/" or NUL fails.
    static foundation::Result<QByteArray> bodyData(const QString& name);
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer) { return ZVWItem::decode(answer); }
};

// The answer of a download address request: the address, when the service
// gave a text. The address is a secret (its query signs it): never logged
// with its query.
struct DownloadURL {
    std::optional<QString> url;
    static foundation::Result<DownloadURL> decode(const foundation::Dictionary& answer);
};

// A file's presigned download address ("/files/<id>/download_url").
struct DownloadParameter {
    using ReturnType = DownloadURL;
    static constexpr const char* method = "GET";
    static constexpr Target target = Target::api;

    QString identifier;
    QUrlQuery queryItems_;

    QString requestPath() const;
    QUrlQuery queryItems() const { return queryItems_; }
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer) { return DownloadURL::decode(answer); }
};

// What a file's contents must hash to ("/files/<id>/digest"): the SHA-1 in
// 40 hexadecimal digits, as given; anything else is a bad answer.
struct DigestParameter {
    using ReturnType = QString;
    static constexpr const char* method = "GET";
    static constexpr Target target = Target::api;

    QString identifier;

    QString requestPath() const;
    QUrlQuery queryItems() const { return {}; }
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer);
};

// A new folder named `name` in the folder `parentIdentifier` ("01": My
// Folder); the answer is the new folder. A name that is taken answers 409
// with the item there in the error's `info.id`.
struct CreateFolderParameter {
    using ReturnType = ZVWItem;
    static constexpr const char* method = "POST";
    static constexpr const char* path = "/folders";
    static constexpr Target target = Target::api;

    QUrlQuery queryItems_;

    QUrlQuery queryItems() const { return queryItems_; }
    // {"name", "parent_id"}; a bad name or an identifier that cannot be sent fails.
    static foundation::Result<QByteArray> bodyData(const QString& name, const QString& parentIdentifier);
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer) { return ZVWItem::decode(answer); }
};

// Asks, before any upload, whether a file of that name and size may be added
// to the folder: refused for a taken name (409), without the permission
// (403) or over the quota (422). Query only; the answer is not read. A bad
// name or a folder identifier that cannot be sent fails the request's path.
struct ZVWKnockParameter {
    using ReturnType = foundation::Dictionary;
    static constexpr const char* method = "GET";
    static constexpr Target target = Target::api;

    QString name;
    std::int64_t size = 0;
    QString parentItemIdentifier;

    // Checks what `requestPath` and `queryItems` send.
    static foundation::Result<ZVWKnockParameter> make(QString name, std::int64_t size, QString parentItemIdentifier);
    QString requestPath() const;
    QUrlQuery queryItems() const;
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer) { return answer; }
};

// Whether the service takes a text as an item's name: not empty, "." or
// "..", and without "/" or NUL.
bool isSendableName(const QString& name);

// One path segment: every character but the unreserved letters, digits and
// "-._~" percent-encoded, "/" included.
QString encodedPathSegment(const QString& segment);
// Whether a text can travel as one segment: not empty, ".", or "..", which
// address libraries and servers take as steps of the path whatever their
// encoding.
bool isSendablePathSegment(const QString& segment);

} // namespace tessra::common::WebService
