/*
 * Keeps the address book part of the directory: addresses and address groups are appended to its
 * lists, picked out by enterprise and turned into reply JSON. A group holds address ids only, so
 * addressGroupJson looks its members up again at each call.
 */
#include "tessra/testing/FakeDirectory.h"

namespace tessra::testing {

namespace {

QJsonValue orNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

// Empty texts go out as null, and updated_at repeats the creation time.
QJsonObject FakeAddress::toJson() const
{
    const QString created = createdAt.toUTC().toString(Qt::ISODate);
    return QJsonObject {
        { QStringLiteral("id"), id },
        { QStringLiteral("company"), orNull(company) },
        { QStringLiteral("department"), orNull(department) },
        { QStringLiteral("post"), orNull(post) },
        { QStringLiteral("family_name"), orNull(familyName) },
        { QStringLiteral("first_name"), orNull(firstName) },
        { QStringLiteral("email"), orNull(email) },
        { QStringLiteral("created_at"), created },
        { QStringLiteral("updated_at"), created },
    };
}

// An id of 0 asks for a fresh one and an invalid creation time becomes now; a given id is kept and
// not checked for duplicates.
FakeAddress& FakeDirectory::addAddress(FakeAddress address)
{
    if (address.id == 0) {
        address.id = nextId();
    }
    if (!address.createdAt.isValid()) {
        address.createdAt = QDateTime::currentDateTimeUtc();
    }
    return m_addresses.emplace_back(std::move(address));
}

FakeAddressGroup& FakeDirectory::addAddressGroup(FakeAddressGroup group)
{
    if (group.id == 0) {
        group.id = nextId();
    }
    return m_addressGroups.emplace_back(std::move(group));
}

// The pointers lead to the directory's own entries, in the order they were added; an enterprise
// without addresses gives an empty list.
QList<const FakeAddress*> FakeDirectory::addressesOf(qint64 enterpriseId) const
{
    QList<const FakeAddress*> found;
    for (const FakeAddress& address : m_addresses) {
        if (address.enterpriseId == enterpriseId) {
            found.append(&address);
        }
    }
    return found;
}

QList<const FakeAddressGroup*> FakeDirectory::addressGroupsOf(qint64 enterpriseId) const
{
    QList<const FakeAddressGroup*> found;
    for (const FakeAddressGroup& group : m_addressGroups) {
        if (group.enterpriseId == enterpriseId) {
            found.append(&group);
        }
    }
    return found;
}

QJsonObject FakeDirectory::addressGroupJson(const FakeAddressGroup& group) const
{
    QJsonArray members;
    // Members follow the order of addressIds. An id with no address, or with one of another
    // enterprise, is passed over, so ids 5 and 9 with 9 belonging elsewhere give a member_count of
    // 1.
    for (const qint64 id : group.addressIds) {
        for (const FakeAddress& address : m_addresses) {
            if (address.id == id && address.enterpriseId == group.enterpriseId) {
                members.append(address.toJson());
            }
        }
    }
    return QJsonObject {
        { QStringLiteral("id"), group.id },
        { QStringLiteral("account_id"), group.enterpriseId },
        { QStringLiteral("name"), group.name },
        { QStringLiteral("member_count"), static_cast<qint64>(members.size()) },
        { QStringLiteral("addresses"), members },
    };
}

} // namespace tessra::testing
