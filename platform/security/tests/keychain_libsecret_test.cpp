// Runs against the Secret Service of the test session (a throw-away
// gnome-keyring); each test uses services of its own.
#include "tessra/security/LibsecretKeychain.h"

#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tessra::security {
namespace {

// Each call adds a fresh UUID, so items left by an aborted run or by another test cannot match
// this test's lookups and counts.
QString uniqueService(const char* base)
{
    return QStringLiteral("%1 %2").arg(QLatin1String(base), QUuid::createUuid().toString(QUuid::WithoutBraces));
}

struct ToolResult {
    int exitCode = -1;
    QByteArray output;
};

ToolResult secretTool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("secret-tool"), arguments);
    // False when secret-tool cannot be started as well as after 30 seconds. The result then keeps
    // exit code -1 and no output, and QProcess's destructor kills a process that is still running.
    if (!process.waitForFinished(30000)) {
        return {};
    }
    return { process.exitCode(), process.readAllStandardOutput() };
}

int itemCount(const QStringList& attributes)
{
    const ToolResult found = secretTool(QStringList { "search", "--all" } + attributes);
    int count = 0;
    for (const QByteArray& line : found.output.split('\n')) {
        // Counts the heading line of each item found, which starts with "[/"; other lines add
        // nothing.
        count += line.startsWith("[/") ? 1 : 0;
    }
    return count;
}

class LibsecretKeychainTest : public ::testing::Test {
protected:
    const QString group = QStringLiteral("TEAM.com.harrowfield.TessraOSX");
    // Built from group, which has to be declared first because members are initialised in
    // declaration order.
    LibsecretKeychain keychain { group };
};

TEST_F(LibsecretKeychainTest, ValueWrittenHereIsFoundBySecretToolByServiceAndKey)
{
    const QString service = uniqueService("Tessra");
    // The empty group in the address stands for the fixture's group; the second lookup proves it
    // by naming that group as access-group.
    ASSERT_TRUE(keychain.set({ service, "alice@example.com", {} }, "s3cret"));

    const ToolResult lookup = secretTool({ "lookup", "service", service, "account", "alice@example.com" });
    EXPECT_EQ(lookup.exitCode, 0);
    // The exact comparison works because secret-tool adds a newline only when it writes to a
    // terminal, and here it writes to a pipe.
    EXPECT_EQ(lookup.output, "s3cret");
    const ToolResult withGroup
        = secretTool({ "lookup", "service", service, "account", "alice@example.com", "access-group", group });
    EXPECT_EQ(withGroup.output, "s3cret");
    EXPECT_TRUE(keychain.removeAllGroups(service));
}

TEST_F(LibsecretKeychainTest, SetReplacesGetReadsAndRemoveDeletes)
{
    const QString service = uniqueService("Tessra");
    const KeychainItemAddress address { service, "alice", {} };
    EXPECT_TRUE(keychain.get(address).error().isNotFound());

    ASSERT_TRUE(keychain.set(address, "first"));
    // Binary values (keyed archives) survive unchanged.
    const QByteArray archive("bplist00\x00\x01\xff\xfe", 12);
    // The array is 8 + 4 = 12 bytes with a NUL at index 8, so a value cut at the NUL would come
    // back as 8 bytes and fail the comparison below.
    ASSERT_TRUE(keychain.set(address, archive));
    // Two calls of set leave 1 item; a duplicate stored beside the first would give 2.
    EXPECT_EQ(itemCount({ "service", service, "account", "alice" }), 1);
    EXPECT_EQ(keychain.get(address).value(), archive);

    // Another process of the suite, with its own connection, sees the same item.
    LibsecretKeychain other(group);
    EXPECT_EQ(other.get(address).value(), archive);
    EXPECT_TRUE(other.get({ service, "alice", "other.group" }).error().isNotFound());

    ASSERT_TRUE(keychain.remove(address));
    EXPECT_TRUE(keychain.get(address).error().isNotFound());
    // Removing a missing item is an error here, unlike removeAll, which succeeds with nothing
    // left.
    const auto again = keychain.remove(address);
    EXPECT_EQ(again.error().operation, KeychainOperation::Delete);
    EXPECT_TRUE(again.error().isNotFound());
}

TEST_F(LibsecretKeychainTest, RemoveAllTakesOnlyTheNamedServiceAndGroup)
{
    const QString service = uniqueService("Tessra");
    const QString deviceService = uniqueService("Tessra Device Restriction");
    const QString sharedGroup = QStringLiteral("TEAM.com.harrowfield.tessra.macos.keychain.shared");
    ASSERT_TRUE(keychain.set({ service, "a", {} }, "1"));
    ASSERT_TRUE(keychain.set({ service, "b", {} }, "2"));
    ASSERT_TRUE(keychain.set({ service, "a", sharedGroup }, "3"));
    // This service name also begins with "Tessra", so the item shows that removal compares more
    // than the first word.
    ASSERT_TRUE(keychain.set({ deviceService, "DeviceSecret", {} }, "4"));

    ASSERT_TRUE(keychain.removeAll(service));
    EXPECT_TRUE(keychain.get({ service, "a", {} }).error().isNotFound());
    EXPECT_TRUE(keychain.get({ service, "b", {} }).error().isNotFound());
    EXPECT_EQ(keychain.get({ service, "a", sharedGroup }).value(), "3");
    EXPECT_EQ(keychain.get({ deviceService, "DeviceSecret", {} }).value(), "4");

    ASSERT_TRUE(keychain.removeAll(service, sharedGroup));
    EXPECT_EQ(itemCount({ "service", service }), 0);
    EXPECT_TRUE(keychain.removeAll(service)) << "nothing left to remove is success";
    ASSERT_TRUE(keychain.removeAllGroups(deviceService));
}

// Runs in a child process: libsecret reads the service's bus name once per process.
bool everyOperationReportsNoService()
{
    // Has to come before this process first uses libsecret, or the name already read would stay in
    // use.
    qputenv("SECRET_SERVICE_BUS_NAME", "com.harrowfield.tessra.test.NoSecretService");
    LibsecretKeychain absent;
    const KeychainItemAddress address { "Tessra", "alice", {} };
    const std::pair<KeychainOperation, KeychainError> results[] = {
        { KeychainOperation::Get, absent.get(address).error() },
        { KeychainOperation::Set, absent.set(address, "hunter2").error() },
        { KeychainOperation::Delete, absent.remove(address).error() },
        { KeychainOperation::DeleteAll, absent.removeAll("Tessra").error() },
    };
    bool ok = true;
    for (const auto& [operation, error] : results) {
        const QString text = error.description();
        if (error.operation != operation || error.kind != KeychainErrorKind::NoService || text.contains("hunter2")
            || !text.startsWith("keychain " + toString(operation) + " failed: no keychain service is available")) {
            // The parent judges the child by its exit status alone, so the reason for a failure is
            // printed here.
            fprintf(stderr, "unexpected error: %s\n", qPrintable(text));
            ok = false;
        }
    }
    return ok;
}

TEST(LibsecretKeychainNoService, EveryOperationReportsNoServiceWithoutTheValue)
{
    // The threadsafe style starts the test binary afresh for the child. A plain fork would inherit
    // the bus name that libsecret read in earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(everyOperationReportsNoService() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tessra::security
