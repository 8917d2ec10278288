#pragma once

#include <tessra/classic_records/QRVAddress.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/foundation/Value.h>

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The item-mail (file delivery and share link) records built from the
// service's answers, the editable recipient row, and the request body.
namespace tessra::classic_actions {

// One item a delivery carries.
struct QRVPostedItem {
    std::optional<foundation::Number> identifier;
    std::optional<QString> accessKey;
    std::optional<foundation::Number> size;
    std::optional<QString> name;
    std::optional<QString> type;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    static std::optional<QRVPostedItem> fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    QString description() const;
};

// One recipient of a delivery, or one share link.
struct QRVItemMailDestination {
    std::optional<foundation::Number> identifier;
    std::optional<QString> email;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;
    std::optional<QString> linkName; // "identifier" on the service
    std::optional<foundation::Number> downloadLimit; // none: unlimited
    std::optional<QString> accessKey;
    bool checked = false;

    static std::optional<QRVItemMailDestination> fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    QString description() const;
};

// A delivery or a set of share links. A value: copies are deep.
struct QRVItemMail {
    std::optional<foundation::Number> identifier;
    std::optional<QString> accessKey;
    std::optional<QString> message;
    std::optional<QDateTime> expiresAt;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;
    bool hasPassword = false;
    bool notify = false;
    bool shareLink = false;
    bool isDirect = false; // set by the window after a direct send; no JSON key
    std::vector<QRVPostedItem> postedItems;
    std::vector<QRVItemMailDestination> destinations;

    static std::optional<QRVItemMail> fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    QString description() const;
};

// The download limits of a row: none is unlimited, 1 only once, 0 limited.
inline constexpr int kUnlimitedDownloadLimitTag = 100;
// The menu tag of a limit (100 for none), none for any other value.
std::optional<int> downloadLimitMenuTag(const std::optional<qint64>& limit);
// The limit of a menu tag; none (unlimited) for 100 and anything unknown.
std::optional<qint64> downloadLimitForMenuTag(int tag);
// The label of a limit; empty for a value without one.
QString downloadLimitLabel(const std::optional<qint64>& limit);
// A new row's limit: 0 when the enterprise restricts downloads, else none.
std::optional<qint64> defaultDownloadLimit(const classic_records::QRVUsersManager* cache = nullptr);

// An editable recipient row: an address-book entry plus the row's choices.
struct QRVItemMailDestinationAddress : classic_records::QRVAddress {
    QString lang; // "ja" or "en"; empty for a plainly made row
    std::optional<qint64> downloadLimit;
    std::optional<QString> linkIdentifier;

    // commonInit: empty texts, no limit, "ja".
    static QRVItemMailDestinationAddress commonInit();
    // From an address-book entry: its names and address, not its identifier.
    static QRVItemMailDestinationAddress fromAddress(const classic_records::QRVAddress& address);

    QString description() const;
};

// The body of an item-mail creation. Holds a password: never log it.
struct ItemMailRequest {
    QStringList itemIDs;
    std::vector<foundation::Dictionary> destinations;
    QString title; // left out when empty
    QString message; // left out when empty
    bool notify = false;
    std::optional<QString> password; // with auto_send, when the password option is on
    bool autoSend = false;
    std::optional<QDate> expiresAt; // "yyyy-MM-dd"; none sends null
    bool shareLink = false; // the share-link window's requests

    foundation::Dictionary parameters() const;
};

// A delivery row: "email", "lang", and "download_limit" only with a limit.
foundation::Dictionary deliveryDestination(const QRVItemMailDestinationAddress& row);
// Share-link rows: "download_limit" (null for unlimited), "identifier" (an
// unnamed row is "URL <n>", counted among the unnamed rows from 1), and "id"
// for a link that exists already.
std::vector<foundation::Dictionary> shareLinkDestinations(const std::vector<QRVItemMailDestinationAddress>& rows);

} // namespace tessra::classic_actions
