#pragma once

#include <tessra/classic_records/QRVUser.h>
#include <tessra/foundation/Value.h>

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace tessra::classic_records {

// One address-book entry.
struct QRVAddress {
    std::optional<foundation::Number> identifier;
    std::optional<QString> company;
    std::optional<QString> department;
    std::optional<QString> post;
    std::optional<QString> familyName;
    std::optional<QString> firstName;
    std::optional<QString> email;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> updatedAt;

    static QRVAddress fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    // Only the user's e-mail address, family name and first name.
    static QRVAddress fromUser(const QRVUser& user);
    // Absent for an absent or empty list.
    static std::optional<std::vector<QRVAddress>> addressesWithEntries(const std::optional<foundation::Array>& entries);

    // The non-empty ones of company, department and post, joined by blanks.
    QString commonPostName() const;
    // The non-empty ones of family and first name, family first, joined by a blank.
    QString fullName() const;
    // The non-empty ones of e-mail, commonPostName and fullName, one per line.
    QString toolTipString() const;

    QString description() const;
};

} // namespace tessra::classic_records
