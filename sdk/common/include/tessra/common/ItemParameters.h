#pragma once

#include "tessra/common/ItemRecords.h"
#include "tessra/common/WebService.h"

#include <QUrlQuery>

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

// One path segment: every character but the unreserved letters, digits and
// "-._~" percent-encoded, "/" included.
QString encodedPathSegment(const QString& segment);
// Whether a text can travel as one segment: not empty, ".", or "..", which
// address libraries and servers take as steps of the path whatever their
// encoding.
bool isSendablePathSegment(const QString& segment);

} // namespace tessra::common::WebService
