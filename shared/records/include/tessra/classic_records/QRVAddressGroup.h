#pragma once

#include <tessra/classic_records/QRVAddress.h>
#include <tessra/foundation/Value.h>

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace tessra::classic_records {

// One address group of the enterprise's address book. It answers the
// address's display keys too, so that a group can stand where an address is
// shown.
struct QRVAddressGroup {
    std::optional<foundation::Number> identifier;
    std::optional<foundation::Number> accountID;
    std::optional<QString> name;
    std::optional<foundation::Number> memberCount;
    std::optional<std::vector<QRVAddress>> addresses;

    // Missing keys and values of the wrong kind leave a field absent.
    static QRVAddressGroup fromDictionary(const std::optional<foundation::Dictionary>& dictionary);
    // Absent when the data is no JSON or not an object.
    static std::optional<QRVAddressGroup> fromJSONData(const QByteArray& data);
    // Absent for an absent or empty list.
    static std::optional<std::vector<QRVAddressGroup>> addressGroupsWithEntries(
        const std::optional<foundation::Array>& entries);

    std::optional<QString> familyName() const { return name; }
    // The member count as text.
    std::optional<QString> firstName() const;
    std::optional<QString> email() const { return std::nullopt; }
    std::optional<QString> commonPostName() const { return std::nullopt; }

    QString description() const;
};

} // namespace tessra::classic_records
