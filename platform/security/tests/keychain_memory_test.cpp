/*
 * Checks the in-memory keychain against the rules that the libsecret tests check on a real
 * service: replacing, default groups, removal by service and group, and errors that name their
 * operation. Each test builds its own MemoryKeychain, so no stored item passes from one test to
 * another. Results are tested for failure or read directly through value() and error(), while
 * count() shows what is left in the store.
 */
#include "tessra/security/MemoryKeychain.h"

#include <gtest/gtest.h>

namespace tessra::security {
namespace {

const KeychainItemAddress kItem { "Tessra", "alice", {} };

TEST(MemoryKeychain, StoresReplacesAndRemovesInTheDefaultGroup)
{
    MemoryKeychain keychain("TEAM.com.harrowfield.TessraOSX");
    EXPECT_TRUE(keychain.get(kItem).error().isNotFound());

    ASSERT_TRUE(keychain.set(kItem, "first"));
    ASSERT_TRUE(keychain.set(kItem, "second"));
    EXPECT_EQ(keychain.count(), 1);
    EXPECT_EQ(keychain.get(kItem).value(), "second");
    // An empty group and the default group name address the same item.
    EXPECT_EQ(keychain.get({ "Tessra", "alice", "TEAM.com.harrowfield.TessraOSX" }).value(), "second");
    // The group is part of the address, so the same service and key elsewhere is a different item.
    EXPECT_TRUE(keychain.get({ "Tessra", "alice", "other.group" }).error().isNotFound());

    ASSERT_TRUE(keychain.remove(kItem));
    const auto again = keychain.remove(kItem);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().operation, KeychainOperation::Delete);
    EXPECT_TRUE(again.error().isNotFound());
}

TEST(MemoryKeychain, RemoveAllTakesOneServiceAndOneGroupOrEveryGroup)
{
    MemoryKeychain keychain("default.group");
    ASSERT_TRUE(keychain.set({ "Tessra", "a", {} }, "1"));
    ASSERT_TRUE(keychain.set({ "Tessra", "b", {} }, "2"));
    ASSERT_TRUE(keychain.set({ "Tessra", "a", "shared.group" }, "3"));
    ASSERT_TRUE(keychain.set({ "Tessra Device Restriction", "DeviceSecret", {} }, "4"));

    // Takes "a" and "b" from default.group, so 4 items become 2. removeAllGroups then takes the
    // one in shared.group, leaving 1: the longer service name is not matched by its beginning.
    ASSERT_TRUE(keychain.removeAll("Tessra"));
    EXPECT_EQ(keychain.count(), 2);
    EXPECT_EQ(keychain.get({ "Tessra", "a", "shared.group" }).value(), "3");

    ASSERT_TRUE(keychain.removeAllGroups("Tessra"));
    EXPECT_EQ(keychain.count(), 1);
    EXPECT_EQ(keychain.get({ "Tessra Device Restriction", "DeviceSecret", {} }).value(), "4");
    EXPECT_TRUE(keychain.removeAll("nothing here")) << "removing from an empty set is success";
}

TEST(MemoryKeychain, InjectedFailuresNameTheOperationAndKeepTheValueOutOfTheText)
{
    MemoryKeychain keychain;
    ASSERT_TRUE(keychain.set(kItem, "hunter2"));
    // The failure stays in force for later calls, reads and writes alike, until it is replaced or
    // cleared with nullopt.
    keychain.setFailure(KeychainErrorKind::Locked);

    const auto read = keychain.get(kItem);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, KeychainErrorKind::Locked);
    EXPECT_FALSE(read.error().isNotFound());
    EXPECT_EQ(read.error().description(), "keychain get failed: the keychain is locked: memory keychain");

    const auto write = keychain.set(kItem, "hunter3");
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().operation, KeychainOperation::Set);
    // The shared beginning "hunter" catches both the stored value and the rejected one.
    EXPECT_FALSE(write.error().description().contains("hunter"));

    keychain.setFailure(KeychainErrorKind::NoService);
    EXPECT_EQ(keychain.removeAll("Tessra").error().kind, KeychainErrorKind::NoService);
    keychain.setFailure(std::nullopt);
    EXPECT_EQ(keychain.get(kItem).value(), "hunter2") << "a failed write changes nothing";
}

TEST(MemoryKeychain, EmptyServiceOrKeyIsAnInvalidArgument)
{
    MemoryKeychain keychain;
    struct Case {
        KeychainOperation operation;
        KeychainError error;
    };
    // Each call has to fail, since its error is read at once. Either an empty service or an empty
    // key is enough, and removeAllGroups reports DeleteAll just as removeAll does.
    const Case cases[] = {
        { KeychainOperation::Get, keychain.get({ "", "k", {} }).error() },
        { KeychainOperation::Set, keychain.set({ "s", "", {} }, "v").error() },
        { KeychainOperation::Delete, keychain.remove({ "", "", {} }).error() },
        { KeychainOperation::DeleteAll, keychain.removeAll("").error() },
        { KeychainOperation::DeleteAll, keychain.removeAllGroups("").error() },
    };
    for (const auto& [operation, error] : cases) {
        EXPECT_EQ(error.operation, operation);
        EXPECT_EQ(error.kind, KeychainErrorKind::InvalidArgument);
    }
    // The rejected set must not have stored its value.
    EXPECT_EQ(keychain.count(), 0);
}

} // namespace
} // namespace tessra::security
