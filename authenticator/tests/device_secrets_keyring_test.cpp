/*
 * Checks against the system's keyring, through libsecret, that two programs sharing one item of
 * device secrets do not lose each other's records. Several repositories over one keychain play the
 * programs, and the stored item is then read by a Python script, so the archive format is judged
 * independently of our own decoder. It needs a reachable keyring and /usr/bin/python3.
 */
#include <tessra/testing/LogCapture.h>

#include <tessra/classic_auth/ClassicKeychain.h>
#include <tessra/device/DeviceSecret.h>
#include <tessra/security/LibsecretKeychain.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessra::authenticator {
namespace {

using device::DeviceSecret;
using device::DeviceSecretPtr;
using device::DeviceSecretRepogitory;

// The records of a keyed archive as [digest, host, login, email or null].
const char* readArchive = R"PY(
import json, plistlib, sys
plist = plistlib.load(open(sys.argv[1], 'rb'))
objects = plist['$objects']
def get(ref): return objects[ref.data] if isinstance(ref, plistlib.UID) else ref
root = get(plist['$top']['root'])
out = []
for ref in root['NS.objects']:
    record = get(ref)
    assert get(record['$class'])['$classname'] == 'Tessra.DeviceSecret'
    out.append([get(record['digest']), get(record['host']), get(record['login']),
                get(record['email']) if 'email' in record else None])
print(json.dumps(out))
)PY";

// Returns the program's standard output, or nothing if it cannot be started. A non-zero exit is a
// test failure that shows the program's error output, so a failed assert in the Python script is
// visible.
QByteArray run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << program.toStdString() << " cannot be started";
        return {};
    }
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// The host is the same for all records, so they differ by digest, login and email.
DeviceSecretPtr secret(const char* digest, const char* login, std::optional<QString> email = {})
{
    return std::make_shared<const DeviceSecret>(digest, "files.example.com", login, std::move(email));
}

TEST(DeviceSecretsKeyringTest, TerminationSaveKeepsWhatTheClassicClientStoredMeanwhile)
{
    // A group of its own: the sign-in core's tests use the shared item at the
    // same time, and the group takes no part in what is tested here.
    security::LibsecretKeychain keychain(classic_auth::classicAccessGroup + QStringLiteral(".merge-test"));
    // The keyring outlives the process; a run that stopped at a failed assertion may have left its
    // item behind.
    keychain.removeAll(DeviceSecretRepogitory::serviceName);
    tessra::testing::LogCapture log;

    DeviceSecretRepogitory seed(keychain);
    ASSERT_TRUE(seed.update(secret("dg-alice", "alice")).ok());

    DeviceSecretRepogitory authenticator(keychain);
    DeviceSecretRepogitory classicClient(keychain);
    // Both restore before either writes, so each starts out knowing only alice.
    ASSERT_TRUE(authenticator.restore().ok());
    ASSERT_TRUE(classicClient.restore().ok());
    ASSERT_TRUE(authenticator.update(secret("dg-carol", "carol", "carol@example.com")).ok());
    ASSERT_TRUE(classicClient.update(secret("dg-bob", "bob")).ok()); // written between restore and save
    // The save comes after bob was stored by the other repository and must not overwrite the item
    // with only what this one holds.
    ASSERT_TRUE(authenticator.save().ok());

    const QByteArray stored = keychain.get({ DeviceSecretRepogitory::serviceName, DeviceSecretRepogitory::key, {} }).value();
    QTemporaryDir dir;
    QFile file(dir.filePath("item.plist"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(stored);
    // Closed so that the Python process reads the complete archive. After -c and the script, the
    // file name is sys.argv[1].
    file.close();
    const QByteArray records = run("/usr/bin/python3", { "-c", readArchive, file.fileName() }).trimmed();
    EXPECT_EQ(records.toStdString(),
        R"([["dg-alice", "files.example.com", "alice", null], )"
        R"(["dg-carol", "files.example.com", "carol", "carol@example.com"], )"
        R"(["dg-bob", "files.example.com", "bob", null]])");
    // Each digest in this test begins with "dg-", so this one search covers all of them.
    EXPECT_FALSE(log.anyContains("dg-"));

    // Clearing deletes the item; the next save writes no cleared record back.
    authenticator.removeAll();
    EXPECT_FALSE(keychain.get({ DeviceSecretRepogitory::serviceName, DeviceSecretRepogitory::key, {} }).ok());
    // Saving must succeed with no records left, and must not bring back those it had restored or
    // merged before.
    ASSERT_TRUE(authenticator.save().ok());
    // A new repository holds nothing of its own, so an empty array after restore() shows what the
    // keyring itself contains.
    DeviceSecretRepogitory reader(keychain);
    ASSERT_TRUE(reader.restore().ok());
    EXPECT_TRUE(reader.array().empty());
    keychain.removeAll(DeviceSecretRepogitory::serviceName);
}

} // namespace
} // namespace tessra::authenticator
