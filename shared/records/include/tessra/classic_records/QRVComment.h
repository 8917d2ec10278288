#pragma once

#include <tessra/classic_records/QRVUser.h>
#include <tessra/foundation/Value.h>

#include <QDateTime>
#include <QString>

#include <optional>

namespace tessra::classic_records {

// The comment a reply answers.
struct QRVParentMessage {
    std::optional<foundation::Number> identifier;

    static QRVParentMessage fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    // Same identifier as an unsigned integer (absent counts 0).
    bool isEqual(const QRVParentMessage& other) const;
    QString description() const;
};

// One comment on an item.
struct QRVComment {
    bool hasChildren = false; // set by the comment windows when it has replies
    std::optional<foundation::Number> identifier;
    std::optional<QString> message;
    std::optional<QDateTime> createdAt;
    std::optional<foundation::Number> unread; // a JSON boolean, as a number
    std::optional<QRVUser> user;
    std::optional<QRVParentMessage> parentMessage;

    static QRVComment fromDictionary(const std::optional<foundation::Dictionary>& dictionary);

    bool isChild() const { return parentMessage.has_value(); }
    // Identifier, message, date, parent identifier and hasChildren; not
    // `unread` or `user`.
    bool isEqual(const QRVComment& other) const;
    QString description() const;
};

} // namespace tessra::classic_records
