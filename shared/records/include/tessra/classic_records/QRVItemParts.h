#pragma once

#include <tessra/classic_records/QRVVolume.h>
#include <tessra/foundation/Value.h>

#include <QString>

#include <optional>
#include <vector>

// The smaller records that hang off an item or describe one level of the tree.
namespace tessra::classic_records {

// Media and document details of a file.
struct QRVItemExtra {
    std::optional<foundation::Number> audioChannels;
    std::optional<QString> audioCodec;
    std::optional<foundation::Number> audioSampleRate;
    std::optional<foundation::Number> bitrate;
    std::optional<QString> colorspace;
    std::optional<foundation::Number> duration;
    std::optional<foundation::Number> frameRate;
    std::optional<foundation::Number> height;
    std::optional<foundation::Number> pageCount;
    std::optional<foundation::Number> pdfVersion;
    std::optional<foundation::Array> subtitles; // the JSON array as it came
    std::optional<QString> timecode;
    std::optional<QString> videoCodec;
    std::optional<foundation::Number> width;

    static QRVItemExtra fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    QString description() const;
};

// The user who uploaded a file; the name comes from "user_name".
struct QRVItemUploader {
    std::optional<foundation::Number> accountID;
    std::optional<QString> avatarURL;
    std::optional<foundation::Number> identifier;
    std::optional<QString> login;
    std::optional<QString> name;

    static QRVItemUploader fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    QString description() const;
};

struct QRVItemTag {
    std::optional<foundation::Number> identifier;
    std::optional<QString> word;

    static QRVItemTag fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    QString description() const;
};

// The reference to an item's parent folder.
struct QRVParentItem {
    std::optional<QString> identifier;
    std::optional<QString> name;
    std::optional<QString> type;

    static QRVParentItem fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    QString description() const;
};

// One element of an item's ancestry; its flags come under "isVolume" and
// "isArchive".
struct QRVPath {
    bool isVolume = false;
    bool isArchive = false;
    std::optional<QString> identifier;
    std::optional<QString> name;
    std::optional<QString> type;
    std::optional<QString> avatarName;
    std::optional<QString> avatarURL;

    static QRVPath fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    QString description() const;
};

// One entry of a folder-tree listing.
struct QRVNode {
    enum Type : unsigned { file = 0, folder = 1 };

    bool volume = false;
    std::optional<QString> identifier;
    std::optional<QString> name;
    unsigned type = file;
    std::optional<QRVVolumePermissions> myPermissions;

    // Absent for an absent dictionary, and for an entry whose "type" is not
    // "file" or "folder" (logged as "Unsupported type: <value>").
    static std::optional<QRVNode> fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    // The nodes of the entries in order; refused and non-dictionary entries
    // are left out. Empty for an absent array.
    static std::vector<QRVNode> nodesWithEntries(const std::optional<foundation::Array>& entries);

    // The name without a leading ".".
    std::optional<QString> displayName() const;
    QString description() const;
};

} // namespace tessra::classic_records
