/*
 * Reads the service's event feed into records and prints them. A response holds events; an event
 * holds its access, account and target, which in turn hold a user or items, and each level is read
 * by the factory of its own type through one helper. The event factories return none for an absent
 * dictionary, so a missing part stays unset all the way up. Action names become numeric codes on
 * reading and names again on printing, both through the same table.
 */
#include "tessra/classic_records/QRVEvent.h"

#include "Describe.h"
#include "RecordLists.h"
#include <tessra/values/QRVValueTransformer.h>

#include <array>

namespace tessra::classic_records {

using detail::describe;
using foundation::Dictionary;
using T = values::QRVValueTransformer;

namespace {

// The position in this array is the action code: "copy" is 0, "trash" 5 and
// "destroy_property_value" 10. Inserting or reordering entries changes the codes, so new names
// belong at the end, with the size raised to match. A size larger than the list would leave null
// pointers that the lookups below would read.
const std::array<const char*, 11> actionNames { "copy", "create", "modify", "move", "rename", "trash", "update_tags",
    "update_metadata", "create_property_value", "update_property_value", "destroy_property_value" };

const foundation::Value* find(const Dictionary& dictionary, const char* key)
{
    return dictionary.find(QString::fromLatin1(key));
}

// Works for any record with a static fromDictionary, whether that returns the record or an
// optional of it, since both convert to the return type.
template <class Record> std::optional<Record> nested(const Dictionary& dictionary, const char* key)
{
    if (const std::optional<Dictionary> value = T::dictionaryFromObject(find(dictionary, key))) {
        return Record::fromDictionary(*value);
    }
    return std::nullopt;
}

} // namespace

std::optional<QRVEventAccess> QRVEventAccess::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    if (!dictionary) {
        return std::nullopt;
    }
    QRVEventAccess access;
    access.app = T::stringFromObject(find(*dictionary, "app"));
    return access;
}

QString QRVEventAccess::description() const
{
    return detail::opening("QRVEventAccess", this) + QStringLiteral("app=%1; }>").arg(describe(app));
}

std::optional<QRVEventUser> QRVEventUser::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    if (!dictionary) {
        return std::nullopt;
    }
    QRVEventUser user;
    user.identifier = T::numberFromObject(find(*dictionary, "id"));
    user.name = T::stringFromObject(find(*dictionary, "name"));
    return user;
}

QString QRVEventUser::description() const
{
    return detail::opening("QRVEventUser", this)
        + QStringLiteral("id=%1; name=%2; }>").arg(describe(identifier), describe(name));
}

std::optional<QRVEventAccount> QRVEventAccount::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    if (!dictionary) {
        return std::nullopt;
    }
    QRVEventAccount account;
    account.enterpriseID = T::numberFromObject(find(*dictionary, "enterprise_id"));
    // The user is read from inside the account dictionary, not from the event itself.
    account.user = nested<QRVEventUser>(*dictionary, "user");
    return account;
}

QString QRVEventAccount::description() const
{
    return detail::opening("QRVEventAccount", this)
        + QStringLiteral("enterpriseID=%1; user=%2; }>").arg(describe(enterpriseID), describe(user));
}

std::optional<QRVEventItem> QRVEventItem::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    if (!dictionary) {
        return std::nullopt;
    }
    QRVEventItem item;
    item.identifier = T::stringFromObject(find(*dictionary, "id"));
    item.path = T::stringFromObject(find(*dictionary, "path"));
    item.projectName = T::stringFromObject(find(*dictionary, "project_name"));
    item.scheme = T::stringFromObject(find(*dictionary, "scheme"));
    item.type = T::stringFromObject(find(*dictionary, "type"));
    return item;
}

QString QRVEventItem::description() const
{
    return detail::opening("QRVEventItem", this)
        + QStringLiteral("id=%1; path=%2; projectName=%3; scheme=%4; type=%5; }>")
              .arg(describe(identifier), describe(path), describe(projectName), describe(scheme), describe(type));
}

// The two items are read independently, so either may be missing; a target with neither is still a
// set target, not none.
std::optional<QRVEventTarget> QRVEventTarget::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    if (!dictionary) {
        return std::nullopt;
    }
    QRVEventTarget target;
    target.item = nested<QRVEventItem>(*dictionary, "item");
    target.toItem = nested<QRVEventItem>(*dictionary, "to_item");
    return target;
}

QString QRVEventTarget::description() const
{
    QString text = detail::opening("QRVEventTarget", this) + QStringLiteral("\n    item=%1; ").arg(describe(item));
    // item is printed even when absent, as "(null)", while toItem gets a line only when it is set.
    if (toItem) {
        text += QStringLiteral("\n    toItem=%1; ").arg(toItem->description());
    }
    return text + QStringLiteral("}>");
}

std::optional<QRVEvent> QRVEvent::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    if (!dictionary) {
        return std::nullopt;
    }
    QRVEvent event;
    event.access = nested<QRVEventAccess>(*dictionary, "access");
    event.account = nested<QRVEventAccount>(*dictionary, "account");
    event.target = nested<QRVEventTarget>(*dictionary, "target");
    event.performedAt = T::dateFromObject(find(*dictionary, "performed_at"));
    event.actionID = T::stringFromObject(find(*dictionary, "action_id"));
    // Set before the search, so that a missing action and a name not in the table both end up as
    // unknown.
    event.action = unknown;
    if (const std::optional<QString> action = T::stringFromObject(find(*dictionary, "action"))) {
        for (std::size_t code = 0; code < actionNames.size(); ++code) {
            // The comparison is exact and case-sensitive: "update_tags" gives 6, while
            // "Update_Tags" matches nothing and stays unknown.
            if (*action == QLatin1String(actionNames[code])) {
                event.action = static_cast<unsigned>(code);
                break;
            }
        }
    }
    return event;
}

// The reverse of the lookup in fromDictionary. The range check comes before the array access, so a
// code of 11 or above, whatever its origin, prints "unknown" instead of reading past the table.
QString QRVEvent::actionName(unsigned action)
{
    return action < actionNames.size() ? QString::fromLatin1(actionNames[action]) : QStringLiteral("unknown");
}

// Short form for logs: it leaves out the account, the target and the time, which description()
// includes.
QString QRVEvent::logDescription() const
{
    return detail::opening("QRVEvent", this)
        + QStringLiteral("action=%1; actionID=%2; }>").arg(actionName(action), describe(actionID));
}

QString QRVEvent::description() const
{
    return detail::opening("QRVEvent", this)
        + QStringLiteral("\n  access=%1; \n  account=%2; \n  action=%3; \n  actionID=%4; \n  performedAt=%5; "
                         "\n  target=%6; }>")
              .arg(describe(access), describe(account), actionName(action), describe(actionID), describe(performedAt),
                  describe(target));
}

// The total is stored as sent and not compared with the number of entries read, so the two may
// differ. entries stays unset if the key yields no array.
std::optional<QRVEventResponse> QRVEventResponse::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    if (!dictionary) {
        return std::nullopt;
    }
    QRVEventResponse response;
    response.totalCount = T::numberFromObject(find(*dictionary, "total_count"));
    if (const std::optional<foundation::Array> entries = T::arrayFromObject(find(*dictionary, "entries"))) {
        response.entries = detail::recordsFromArray<QRVEvent>(*entries);
    }
    return response;
}

QString QRVEventResponse::description() const
{
    return detail::opening("QRVEventResponse", this) + QStringLiteral("totalCount=%1; ").arg(describe(totalCount))
        + QStringLiteral("entries= {\n") + QStringLiteral("entries= { %1\n").arg(detail::describeList(entries))
        + QStringLiteral("}>");
}

// Returns a blank record for an absent dictionary, unlike the event factories above, so callers
// have to look at the fields to see whether anything was read.
QRVBackendInfo QRVBackendInfo::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    QRVBackendInfo info;
    if (dictionary) {
        info.env = T::stringFromObject(find(*dictionary, "env"));
        info.pusherAppID = T::stringFromObject(find(*dictionary, "pusher_app_id"));
    }
    return info;
}

QString QRVBackendInfo::description() const
{
    return detail::opening("QRVBackendInfo", this)
        + QStringLiteral("env=%1; pusherAppID=%2; }>").arg(describe(env), describe(pusherAppID));
}

} // namespace tessra::classic_records
