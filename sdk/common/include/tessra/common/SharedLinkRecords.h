#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>
#include <vector>

namespace tessra::common {

// One recipient of an e-mail-protected link as the client sends it; a new
// recipient has no identifier yet.
struct AuthorizedRecipientAttribute {
    std::optional<qint64> id;
    QString email;
};

// What finishes a draft shared link (docs/service-api.md, "Shared links").
// Absent members are left out of the body.
struct SharedLinkRequest {
    std::optional<QStringList> itemIDs;
    QString authenticationMethod; // "email", "password" or "none"
    qint64 downloadLimit = 0; // 0: no limit
    QString title;
    std::optional<std::vector<AuthorizedRecipientAttribute>> authorizedRecipientsAttributes;
    std::optional<QString> password;
    std::optional<QString> startedAt;
    std::optional<QString> expiredAt;
    bool enableNotification = false;

    QByteArray encoded() const;

    // The form of the two dates: local time of "Asia/Tokyo" with its offset
    // ("2024-05-01T09:30:00+09:00"), whatever this computer's zone is.
    static QString dateText(const QDateTime& date);
    // "Asia/Tokyo", or an invalid zone when the system does not know it (the
    // date then keeps the offset it came with).
    static QTimeZone dateZone();
};

// How a finished link is protected; the order is the service's.
enum class SharedLinkAuthenticationMethod { email, password, none };
QString title(SharedLinkAuthenticationMethod method);
QString rawValue(SharedLinkAuthenticationMethod method);
int index(SharedLinkAuthenticationMethod method);

struct AuthorizedRecipient {
    qint64 id = 0;
    std::optional<QString> email;
};

// The members of a finished link in a shared-link answer: the two access
// keys, the method (none when the answer has none, as a draft's) and the
// recipients. False when a present member has the wrong type or the method
// is unknown.
struct SharedLinkProtection {
    std::optional<QString> downloadAccessKey;
    std::optional<QString> previewAccessKey;
    SharedLinkAuthenticationMethod authenticationMethod = SharedLinkAuthenticationMethod::none;
    std::vector<AuthorizedRecipient> authorizedRecipients;

    static bool decode(const foundation::Dictionary& json, SharedLinkProtection& out);
};

} // namespace tessra::common
