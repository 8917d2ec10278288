/*
 * Builds address groups, with their member addresses, from a dictionary, an array of entries or
 * raw JSON bytes. The JSON path only parses and checks the root, then hands over to the dictionary
 * path, so the field mapping lives in one place.
 */
#include "tessra/classic_records/QRVAddressGroup.h"

#include "Describe.h"
#include "RecordLists.h"
#include <tessra/values/QRVValueTransformer.h>

namespace tessra::classic_records {

using detail::describe;
using T = values::QRVValueTransformer;

QRVAddressGroup QRVAddressGroup::fromDictionary(const std::optional<foundation::Dictionary>& dictionary)
{
    QRVAddressGroup group;
    if (!dictionary) {
        return group;
    }
    const auto find = [&](const char* key) { return dictionary->find(QString::fromLatin1(key)); };
    group.identifier = T::numberFromObject(find("id"));
    group.accountID = T::numberFromObject(find("account_id"));
    group.name = T::stringFromObject(find("name"));
    group.memberCount = T::numberFromObject(find("member_count"));
    // An empty member list ends up as none here, because addressesWithEntries doesn't return empty
    // lists.
    group.addresses = QRVAddress::addressesWithEntries(T::arrayFromObject(find("addresses")));
    return group;
}

// Unlike fromDictionary, this reports failure: malformed JSON or a root that is not an object,
// such as an array, gives none rather than a blank group. The ok() test must come first, since
// value() is only meaningful after a successful parse.
std::optional<QRVAddressGroup> QRVAddressGroup::fromJSONData(const QByteArray& data)
{
    const foundation::Result<foundation::Value> parsed = foundation::parseJson(data);
    if (!parsed.ok() || parsed.value().asDictionary() == nullptr) {
        return std::nullopt;
    }
    return fromDictionary(*parsed.value().asDictionary());
}

std::optional<std::vector<QRVAddressGroup>> QRVAddressGroup::addressGroupsWithEntries(
    const std::optional<foundation::Array>& entries)
{
    if (!entries || entries->isEmpty()) {
        return std::nullopt;
    }
    return detail::recordsFromArray<QRVAddressGroup>(*entries);
}

// Returns the member count as text, not a name. The early return keeps the "(null)" that describe
// gives for an absent number out of the result.
std::optional<QString> QRVAddressGroup::firstName() const
{
    if (!memberCount) {
        return std::nullopt;
    }
    return describe(memberCount);
}

QString QRVAddressGroup::description() const
{
    return detail::opening("QRVAddressGroup", this)
        + QStringLiteral("identifier=%1; accountID=%2; name=%3; memberCount=%4; addresses=%5; }>")
              .arg(describe(identifier), describe(accountID), describe(name), describe(memberCount),
                  detail::describeList(addresses));
}

} // namespace tessra::classic_records
