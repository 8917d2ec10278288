#pragma once

#include <tessra/classic_records/QRVAddress.h>
#include <tessra/classic_records/QRVEnterprise.h>
#include <tessra/classic_records/QRVUser.h>
#include <tessra/foundation/Observable.h>

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessra::classic_records {

// The account cache: the signed-in user, the current enterprise and the
// enterprise's users. It fetches nothing; the code that receives the service's
// answers stores records here. Each field is read and replaced atomically (a
// reader holds an immutable snapshot that stays valid while it is held); the
// three fields are not updated together. Observers of a field are told of
// every set (equal values too), synchronously on the setter's thread, after
// the value is stored.
class QRVUsersManager {
public:
    using UserPointer = std::shared_ptr<const QRVUser>;
    using EnterprisePointer = std::shared_ptr<const QRVEnterprise>;
    using UsersPointer = std::shared_ptr<const std::vector<QRVUser>>;
    template <class Pointer> using Observer = std::function<void(const Pointer& oldValue, const Pointer& newValue)>;

    QRVUsersManager() = default;
    QRVUsersManager(const QRVUsersManager&) = delete;
    QRVUsersManager& operator=(const QRVUsersManager&) = delete;

    // The one shared instance, made on first use.
    static QRVUsersManager& sharedManager();

    // Null when absent.
    UserPointer me() const { return me_.get(); }
    // Stores a copy of the user; std::nullopt clears it.
    void setMe(std::optional<QRVUser> user);
    EnterprisePointer currentEnterprise() const { return currentEnterprise_.get(); }
    void setCurrentEnterprise(std::optional<QRVEnterprise> enterprise);
    UsersPointer users() const { return users_.get(); }
    void setUsers(std::optional<std::vector<QRVUser>> users);

    [[nodiscard]] foundation::ObservationToken observeMe(Observer<UserPointer> observer) const;
    [[nodiscard]] foundation::ObservationToken observeCurrentEnterprise(Observer<EnterprisePointer> observer) const;
    [[nodiscard]] foundation::ObservationToken observeUsers(Observer<UsersPointer> observer) const;

    // The first cached user whose identifier equals `identifier`, both as
    // 64-bit integers with absent counting 0; null when none matches.
    UserPointer userWithID(const std::optional<foundation::Number>& identifier) const;
    // An address-book entry per user with a non-empty e-mail address, in order;
    // absent when there are no users.
    std::optional<std::vector<QRVAddress>> emailFilterdAddress() const;
    // The signed-in user's cloudHome; absent without a signed-in user.
    std::optional<QString> currentUserMyFolderName() const;

private:
    foundation::Observable<UserPointer> me_;
    foundation::Observable<EnterprisePointer> currentEnterprise_;
    foundation::Observable<UsersPointer> users_;
};

} // namespace tessra::classic_records
