#pragma once

#include <tessra/foundation/Value.h>

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// The records of the service's activity log, and the backend information. All
// but QRVBackendInfo refuse an absent dictionary (std::nullopt).
namespace tessra::classic_records {

struct QRVEventAccess {
    std::optional<QString> app;
    static std::optional<QRVEventAccess> fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    QString description() const;
};

struct QRVEventUser {
    std::optional<foundation::Number> identifier;
    std::optional<QString> name;
    static std::optional<QRVEventUser> fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    QString description() const;
};

struct QRVEventAccount {
    std::optional<foundation::Number> enterpriseID;
    std::optional<QRVEventUser> user;
    static std::optional<QRVEventAccount> fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    QString description() const;
};

struct QRVEventItem {
    std::optional<QString> identifier;
    std::optional<QString> path;
    std::optional<QString> projectName;
    std::optional<QString> scheme;
    std::optional<QString> type;
    static std::optional<QRVEventItem> fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    QString description() const;
};

struct QRVEventTarget {
    std::optional<QRVEventItem> item;
    std::optional<QRVEventItem> toItem; // the destination of a move or rename
    static std::optional<QRVEventTarget> fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    QString description() const;
};

struct QRVEvent {
    // Codes of "action"; 11 is any other text, or none.
    enum Action : unsigned {
        copy = 0,
        create,
        modify,
        move,
        rename,
        trash,
        updateTags,
        updateMetadata,
        createPropertyValue,
        updatePropertyValue,
        destroyPropertyValue,
        unknown
    };

    std::optional<QRVEventAccess> access;
    std::optional<QRVEventAccount> account;
    std::optional<QRVEventTarget> target;
    std::optional<QDateTime> performedAt;
    std::optional<QString> actionID;
    unsigned action = unknown;

    static std::optional<QRVEvent> fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    // The action's text ("trash"), "unknown" for codes above 10.
    static QString actionName(unsigned action);

    QString logDescription() const;
    QString description() const;
};

// One page of events.
struct QRVEventResponse {
    std::optional<foundation::Number> totalCount;
    std::optional<std::vector<QRVEvent>> entries; // present (even empty) when "entries" was an array
    static std::optional<QRVEventResponse> fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    QString description() const;
};

// Which push-messaging application key this backend uses.
struct QRVBackendInfo {
    std::optional<QString> env;
    std::optional<QString> pusherAppID;
    static QRVBackendInfo fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    QString description() const;
};

} // namespace tessra::classic_records
