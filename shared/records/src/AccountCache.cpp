/*
 * Keeps the values behind me, the current enterprise and the user list in one process-wide manager
 * and answers lookups over them. Each setter wraps its argument in a new immutable snapshot and
 * replaces the old one, so a reader still holding an earlier pointer sees unchanged data. The
 * observe methods subscribe to the same three holders and hand back a token. The lookups fetch one
 * snapshot first and work on that alone.
 */
#include "tessra/classic_records/QRVUsersManager.h"

namespace tessra::classic_records {

namespace {

// An absent record becomes a null pointer, but an empty list becomes a non-null pointer to an
// empty vector, so "not set" and "empty" stay distinct.
template <class Record> std::shared_ptr<const Record> snapshot(std::optional<Record> record)
{
    return record ? std::make_shared<const Record>(std::move(*record)) : nullptr;
}

qint64 integerValue(const std::optional<foundation::Number>& number)
{
    return number ? number->toInt64() : 0;
}

} // namespace

QRVUsersManager& QRVUsersManager::sharedManager()
{
    static QRVUsersManager manager;
    return manager;
}

void QRVUsersManager::setMe(std::optional<QRVUser> user)
{
    me_.set(snapshot(std::move(user)));
}

void QRVUsersManager::setCurrentEnterprise(std::optional<QRVEnterprise> enterprise)
{
    currentEnterprise_.set(snapshot(std::move(enterprise)));
}

void QRVUsersManager::setUsers(std::optional<std::vector<QRVUser>> users)
{
    users_.set(snapshot(std::move(users)));
}

foundation::ObservationToken QRVUsersManager::observeMe(Observer<UserPointer> observer) const
{
    return me_.observe(std::move(observer));
}

foundation::ObservationToken QRVUsersManager::observeCurrentEnterprise(Observer<EnterprisePointer> observer) const
{
    return currentEnterprise_.observe(std::move(observer));
}

foundation::ObservationToken QRVUsersManager::observeUsers(Observer<UsersPointer> observer) const
{
    return users_.observe(std::move(observer));
}

// An absent identifier counts as 0 on both sides, so asking with none finds the first user whose
// identifier is 0 or absent. With duplicates the first in list order wins.
QRVUsersManager::UserPointer QRVUsersManager::userWithID(const std::optional<foundation::Number>& identifier) const
{
    const UsersPointer list = users();
    if (!list) {
        return nullptr;
    }
    const qint64 wanted = integerValue(identifier);
    for (const QRVUser& user : *list) {
        if (integerValue(user.identifier) == wanted) {
            // Shares ownership of the list, so the record stays valid while held.
            return UserPointer(list, &user);
        }
    }
    return nullptr;
}

// None when the list is missing or empty, but an empty vector when there are users and none has an
// email.
std::optional<std::vector<QRVAddress>> QRVUsersManager::emailFilterdAddress() const
{
    const UsersPointer list = users();
    if (!list || list->empty()) {
        return std::nullopt;
    }
    std::vector<QRVAddress> addresses;
    for (const QRVUser& user : *list) {
        if (user.email && !user.email->isEmpty()) {
            addresses.push_back(QRVAddress::fromUser(user));
        }
    }
    return addresses;
}

std::optional<QString> QRVUsersManager::currentUserMyFolderName() const
{
    const UserPointer user = me();
    return user ? user->cloudHome : std::nullopt;
}

} // namespace tessra::classic_records
