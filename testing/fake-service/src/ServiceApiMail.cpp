// The address book and item mail routes of the fake service.
#include "ServiceApi.h"

#include <QJsonArray>

namespace tessra::testing {

namespace {

QJsonObject entriesAnswer(const QJsonArray& entries)
{
    return QJsonObject { { QStringLiteral("total_count"), static_cast<qint64>(entries.size()) },
        { QStringLiteral("entries"), entries } };
}

} // namespace

HttpAnswer ServiceApi::addresses(Call& call)
{
    QJsonArray entries;
    for (const FakeAddress* address : m_directory.addressesOf(call.enterprise->id)) {
        entries.append(address->toJson());
    }
    return HttpAnswer::json(200, entriesAnswer(entries));
}

HttpAnswer ServiceApi::addressGroups(Call& call)
{
    QJsonArray entries;
    for (const FakeAddressGroup* group : m_directory.addressGroupsOf(call.enterprise->id)) {
        entries.append(m_directory.addressGroupJson(*group));
    }
    return HttpAnswer::json(200, entriesAnswer(entries));
}

} // namespace tessra::testing
