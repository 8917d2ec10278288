#pragma once

#include <tessra/foundation/Value.h>

#include <QString>

#include <optional>

namespace tessra::classic_records {

// The storage types of an enterprise.
inline const QString blockStorageType = QStringLiteral("BLOCK STORAGE");
inline const QString objectStorageType = QStringLiteral("OBJECT STORAGE");

// The settings groups. Each is built from its JSON object; a flag is false
// unless a non-zero number (or true) came, values are absent unless of their type.
struct QRVEnterpriseEntireSettings {
    bool showGroupIcon = false;
    bool withSama = false;
    bool useArchive = false;
    static QRVEnterpriseEntireSettings fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
};

struct QRVEnterpriseAddressesSettings {
    bool paramsRequired = false;
    static QRVEnterpriseAddressesSettings fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
};

struct QRVEnterpriseFilesSettings {
    bool byGroup = false;
    bool canVerify = false;
    bool highQualityStreaming = false;
    bool nonCache = false;
    bool notificationDefaultOff = false;
    bool withoutPoster = false;
    static QRVEnterpriseFilesSettings fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
};

struct QRVEnterpriseItemMailSettings {
    bool autoRemove = false;
    bool autoSendPassword = false;
    bool downloadRestricted = false;
    std::optional<foundation::Number> expirationDays; // -1: no limit
    bool expiresAtRequired = false;
    std::optional<foundation::Number> maxLimit;
    bool notifyDefaultOff = false;
    bool passwordRequired = false;
    static QRVEnterpriseItemMailSettings fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
};

struct QRVEnterpriseMailSettings {
    bool withGroup = false;
    static QRVEnterpriseMailSettings fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
};

struct QRVEnterpriseSecuritySettings {
    bool onetimePasswordRequired = false;
    static QRVEnterpriseSecuritySettings fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
};

struct QRVEnterpriseShareLinkSettings {
    bool createShareLink = false;
    bool enabled = false;
    static QRVEnterpriseShareLinkSettings fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
};

struct QRVEnterpriseSoftwaresSettings {
    bool useOSXApp = false;
    static QRVEnterpriseSoftwaresSettings fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
};

struct QRVEnterpriseTemplatesSettings {
    std::optional<QString> itemMailTitle;
    std::optional<QString> itemMailMessage;
    static QRVEnterpriseTemplatesSettings fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
};

struct QRVEnterpriseCommentsSettings {
    bool deletable = false;
    static QRVEnterpriseCommentsSettings fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
};

struct QRVEnterpriseVisitorSettings {
    bool banItemMail = false;
    static QRVEnterpriseVisitorSettings fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
};

// The enterprise's settings: one optional group per key, present only when the
// key holds a JSON object. Records are values, so a group read from a settings
// record is always whole.
struct QRVEnterpriseSettings {
    std::optional<QRVEnterpriseEntireSettings> entire;
    std::optional<QRVEnterpriseAddressesSettings> addresses;
    std::optional<QRVEnterpriseFilesSettings> files;
    std::optional<QRVEnterpriseItemMailSettings> itemMail;
    std::optional<QRVEnterpriseMailSettings> mail;
    std::optional<QRVEnterpriseSecuritySettings> security;
    std::optional<QRVEnterpriseShareLinkSettings> shareLink;
    std::optional<QRVEnterpriseSoftwaresSettings> softwares;
    std::optional<QRVEnterpriseTemplatesSettings> templates;
    std::optional<QRVEnterpriseCommentsSettings> comments;
    std::optional<QRVEnterpriseVisitorSettings> visitor;

    static QRVEnterpriseSettings fromDictionary(const std::optional<foundation::Dictionary>& dictionary);

    // The template's subject when not empty, else the localized default subject.
    QString defaultItemMailTitle() const;
    // The template's message when not empty, else the empty text.
    QString defaultItemMailMessage() const;
    // True unless the item-mail group's expirationDays is present and not -1.
    bool isItemMailUnlimitExpirationDays() const;

    QString description() const;
};

// The signed-in user's enterprise.
struct QRVEnterprise {
    std::optional<foundation::Number> identifier;
    std::optional<QString> authType;
    std::optional<QString> authAddress;
    std::optional<QString> account;
    std::optional<QString> domain;
    std::optional<foundation::Number> logo;
    std::optional<QString> name;
    std::optional<QString> afpsURL;
    std::optional<QString> orgType;
    std::optional<foundation::Number> tessraType;
    // "BLOCK STORAGE" when the answer has no string for it.
    std::optional<QString> storageType = blockStorageType;
    std::optional<QString> storageAddress;
    std::optional<QString> plan;
    std::optional<QRVEnterpriseSettings> settings;

    static QRVEnterprise fromDictionary(const std::optional<foundation::Dictionary>& dictionary);

    QString description() const;
};

} // namespace tessra::classic_records
