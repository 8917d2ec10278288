/*
 * Exercises the in-memory account cache, which holds the signed-in user, the enterprise and the
 * user list. Setters store a copy and then notify observers, while getters hand out a snapshot or
 * nothing. The first tests fix what is stored and looked up, the next the timing and thread of
 * notifications, and the last runs setters and getters against each other from several threads.
 */
#include "RecordsTestSupport.h"

#include <tessra/classic_records/QRVUsersManager.h>

#include <atomic>
#include <thread>

namespace tessra::classic_records {
namespace {

using foundation::Number;
using testing::json;

// Without an id the identifier stays unset, which is not the same as id 0. A missing email and an
// empty one are likewise distinct inputs.
QRVUser userWith(std::optional<qint64> id, const char* login, std::optional<QString> email = std::nullopt)
{
    QRVUser user;
    if (id) {
        user.identifier = Number::integer(*id);
    }
    user.login = QString::fromLatin1(login);
    user.email = std::move(email);
    return user;
}

TEST(QRVUsersManagerTest, EmptyCacheAnswersNothing)
{
    const QRVUsersManager cache;
    EXPECT_FALSE(cache.me());
    EXPECT_FALSE(cache.currentEnterprise());
    EXPECT_FALSE(cache.users());
    EXPECT_FALSE(cache.userWithID(Number::integer(1)));
    EXPECT_FALSE(cache.emailFilterdAddress());
    EXPECT_FALSE(cache.currentUserMyFolderName());
    EXPECT_EQ(&QRVUsersManager::sharedManager(), &QRVUsersManager::sharedManager());
}

TEST(QRVUsersManagerTest, StoresCopies)
{
    QRVUsersManager cache;
    QRVUser user = userWith(1, "hana");
    cache.setMe(user);
    user.login = "changed";
    EXPECT_EQ(cache.me()->login, "hana");
    EXPECT_FALSE(cache.currentUserMyFolderName()) << "no cloud_home";

    // An empty visitor object is enough for visitor to test true, since its presence counts and
    // not its content.
    QRVEnterprise enterprise = QRVEnterprise::fromDictionary(json(R"({"settings": {"visitor": {}}})"));
    cache.setCurrentEnterprise(enterprise);
    enterprise.settings.reset();
    EXPECT_TRUE(cache.currentEnterprise()->settings->visitor);

    // A reader's snapshot stays valid and unchanged while the field is replaced.
    const QRVUsersManager::UserPointer held = cache.me();
    cache.setMe(std::nullopt);
    EXPECT_FALSE(cache.me());
    EXPECT_EQ(held->login, "hana");
}

TEST(QRVUsersManagerTest, Lookups)
{
    QRVUsersManager cache;
    // Id 5 occurs twice and the last user has no id, so the lookups below show that the first
    // match wins.
    cache.setUsers(std::vector {
        userWith(3, "a"), userWith(5, "b", "b@x"), userWith(5, "c", ""), userWith(std::nullopt, "d", "d@x") });
    EXPECT_EQ(cache.userWithID(Number::integer(5))->login, "b");
    EXPECT_FALSE(cache.userWithID(Number::boolean(true))) << "no user with id 1";
    // An absent id is itself a search key: it finds the user without an id.
    EXPECT_EQ(cache.userWithID(std::nullopt)->login, "d");
    EXPECT_FALSE(cache.userWithID(Number::integer(9)));

    const auto addresses = cache.emailFilterdAddress();
    // Four users give two addresses, because "a" has no email and "c" has an empty one.
    ASSERT_EQ(addresses->size(), 2u);
    EXPECT_EQ((*addresses)[0].email, "b@x");
    EXPECT_EQ((*addresses)[1].email, "d@x");

    // A list without usable addresses gives a present but empty result, whereas a cache with no
    // list gives none.
    cache.setUsers(std::vector { userWith(1, "e", ""), userWith(2, "f") });
    ASSERT_TRUE(cache.emailFilterdAddress());
    EXPECT_TRUE(cache.emailFilterdAddress()->empty());

    // Logging out clears me and the enterprise only.
    cache.setMe(userWith(1, "e"));
    cache.setMe(std::nullopt);
    cache.setCurrentEnterprise(std::nullopt);
    EXPECT_EQ(cache.userWithID(Number::integer(2))->login, "f");
}

TEST(QRVUsersManagerTest, ObserversAreToldOfEverySetOnTheWritersThread)
{
    QRVUsersManager cache;
    std::vector<std::optional<QString>> logins;
    std::vector<std::thread::id> threads;
    // The callback calls cache.me(), so the setter must not hold a lock that the getter needs
    // while it notifies.
    auto token = cache.observeMe([&](const QRVUsersManager::UserPointer&, const QRVUsersManager::UserPointer& now) {
        logins.push_back(now ? now->login : std::nullopt);
        threads.push_back(std::this_thread::get_id());
        EXPECT_EQ(cache.me(), now) << "told after the value is stored";
    });
    int enterprises = 0;
    auto enterpriseToken = cache.observeCurrentEnterprise([&](auto&, auto&) { ++enterprises; });

    const QRVUser user = userWith(1, "hana");
    cache.setMe(user);
    // Storing the same user again still notifies, as setters do not compare old and new.
    cache.setMe(user);
    // The join makes the other thread's additions visible before the unguarded vectors are read.
    std::thread([&] { cache.setMe(std::nullopt); }).join();
    cache.setCurrentEnterprise(QRVEnterprise {});

    EXPECT_EQ(logins, (std::vector<std::optional<QString>> { "hana", "hana", std::nullopt }));
    EXPECT_EQ(threads[0], std::this_thread::get_id());
    EXPECT_NE(threads[2], std::this_thread::get_id());
    EXPECT_EQ(enterprises, 1);

    token.reset();
    cache.setMe(user);
    EXPECT_EQ(logins.size(), 3u);
}

// Run under ThreadSanitizer too: concurrent setters and readers of every field.
TEST(QRVUsersManagerTest, ConcurrentSetAndGet)
{
    QRVUsersManager cache;
    std::atomic<int> notifications { 0 };
    auto token = cache.observeUsers([&](auto&, auto&) { notifications.fetch_add(1); });
    constexpr int rounds = 400;
    std::vector<std::thread> threads;
    for (int writer = 0; writer < 3; ++writer) {
        threads.emplace_back([&, writer] {
            for (int i = 0; i < rounds; ++i) {
                // Logins differ between writers: writer 2 in round 5 stores "805".
                const QByteArray login = QByteArray::number(writer * rounds + i);
                cache.setMe(userWith(i, login.constData()));
                cache.setCurrentEnterprise(QRVEnterprise {});
                // Each stored list has two users and one email. Readers check exactly those sizes,
                // so a half-replaced list would show up.
                cache.setUsers(std::vector { userWith(i, login.constData(), "x@y"), userWith(i + 1, "n") });
            }
        });
    }
    for (int reader = 0; reader < 3; ++reader) {
        threads.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                if (const auto me = cache.me()) {
                    EXPECT_TRUE(me->login.has_value());
                }
                if (const auto users = cache.users()) {
                    EXPECT_EQ(users->size(), 2u);
                }
                // Id 1 is found just while a list from round 0 or 1 is stored, so a missing user
                // is normal here.
                if (const auto user = cache.userWithID(Number::integer(1))) {
                    EXPECT_TRUE(user->login.has_value());
                }
                if (const auto addresses = cache.emailFilterdAddress()) {
                    EXPECT_EQ(addresses->size(), 1u);
                }
                (void)cache.currentEnterprise();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Three writers call setUsers once per round, which makes 3 * 400 = 1200 notifications.
    EXPECT_EQ(notifications.load(), 3 * rounds);
    EXPECT_TRUE(cache.me());
}

} // namespace
} // namespace tessra::classic_records
