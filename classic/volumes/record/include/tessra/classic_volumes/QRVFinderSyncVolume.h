#pragma once

#include <tessra/foundation/KeyedArchive.h>
#include <tessra/foundation/Value.h>

#include <QString>
#include <QStringList>

#include <optional>

namespace tessra::classic_records {
struct QRVEnterpriseSettings;
struct QRVUser;
struct QRVVolume;
} // namespace tessra::classic_records

namespace tessra::classic_volumes {

// What the file-manager extension needs of one volume of the signed-in user:
// the names under which it shows up in mounted paths and the commands the
// user may use on it. The class name and keys are the archived form that the
// client and the extension share. A plain value: copies are independent.
struct QRVFinderSyncVolume {
    std::optional<foundation::Number> identifier; // 0 for the personal folder
    std::optional<QString> name;
    std::optional<QString> nameWithoutPrefix;
    std::optional<QString> nameByNFD;
    std::optional<QString> nameWithoutPrefixByNFD;
    bool canComment = false;
    bool canCreateSharableLink = false;
    bool canEditMetadata = false;
    bool canSendDirectFileDelivery = false;
    bool canSendItemMail = false;
    bool canViewOnWeb = false;

    QRVFinderSyncVolume() = default;
    // A project volume; the permissions read the account cache now.
    explicit QRVFinderSyncVolume(const classic_records::QRVVolume& volume);
    // The user's personal folder. Its names are kept as the user record holds
    // them, without kana decomposition.
    QRVFinderSyncVolume(const classic_records::QRVUser& homeOf, const classic_records::QRVEnterpriseSettings* teamSettings);

    // "<QRVFinderSyncVolume 0x…:{identifier=…; name=…; canComment=YES; …}>"
    QString description() const;

    bool operator==(const QRVFinderSyncVolume&) const = default;

    static QString archiveClassName() { return QStringLiteral("QRVFinderSyncVolume"); }
    void encode(foundation::KeyedEncoder& encoder) const;
    // A field of another type than its own reads as absent (or false); it
    // never fails the archive.
    static QRVFinderSyncVolume decode(const foundation::KeyedDecoder& decoder);
};

} // namespace tessra::classic_volumes
