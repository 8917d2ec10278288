/*
 * Tests the repository that holds device secrets in memory and stores them as one archived
 * keychain item shared between programs. Most tests run on a memory keychain, where a second
 * repository over the same keychain plays another program or a later run and shows what was really
 * stored. Their common subject is saving: a save applies this run's additions and removals to the
 * list stored at that moment, and must not lose a stored list it could not read. The last test
 * uses the session's real keyring, with secret-tool and Python checking the item and its archive
 * independently of the archiver used here.
 */
#include <tessra/testing/LogCapture.h>
#include "tessra/device/DeviceSecret.h"

#include <tessra/security/LibsecretKeychain.h>
#include <tessra/security/MemoryKeychain.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessra::device {
namespace {

using tessra::testing::LogCapture;

// Each call makes a new object, and comparing these pointers compares identity, not content. A
// test that expects the same record back has to keep the pointer it added.
DeviceSecretPtr secret(const char* digest, const char* host, const char* login, std::optional<QString> email = {})
{
    return std::make_shared<const DeviceSecret>(digest, host, login, std::move(email));
}

// The address under which the repository stores its list. Tests use it to plant bytes or look at
// the item without going through a repository, so it has to match the one the repository uses.
const security::KeychainItemAddress itemAddress { "Tessra Device Restriction", "DeviceSecret", {} };
// The programs keep the item in their keychain's default group; these tests in one of their own.
const QString testAccessGroup = QStringLiteral("com.harrowfield.tessra.device-secret-test");

// GoogleTest builds a new fixture for each test, so each starts with an empty keychain, list and
// log. The keychain is declared before the repository because members are built in that order and
// the repository is constructed from it.
class DeviceSecretRepositoryTest : public ::testing::Test {
protected:
    security::MemoryKeychain keychain { testAccessGroup };
    DeviceSecretRepogitory repository { keychain };
    LogCapture log;
};

// A record is found when the first argument equals its login or its e-mail and the host is equal
// too.
TEST_F(DeviceSecretRepositoryTest, FindsByLoginOrEmailOnTheExactHost)
{
    const DeviceSecretPtr record = secret("d", "H", "L", "M");
    repository.add(record);
    repository.add(record); // the same object is not added twice
    EXPECT_EQ(repository.array().size(), 1u);
    EXPECT_EQ(repository.find("L", std::nullopt, "H"), record);
    // The middle argument does not narrow the search: the record was made without any such value
    // and is still found.
    EXPECT_EQ(repository.find("M", QStringLiteral("any enterprise"), "H"), record);
    // Host and login are compared with regard to case, and a digest does not work as a search key.
    EXPECT_EQ(repository.find("L", std::nullopt, "h"), nullptr);
    EXPECT_EQ(repository.find("l", std::nullopt, "H"), nullptr);
    EXPECT_EQ(repository.find("d", std::nullopt, "H"), nullptr);
}

// An update takes out the first record that matches the new one and appends the new one at the
// end. byLogin goes; byEmail would also be found for "L" on "H" but stays, and elsewhere has
// another host.
TEST_F(DeviceSecretRepositoryTest, UpdateReplacesOnlyTheFirstMatchAndSaves)
{
    const DeviceSecretPtr byLogin = secret("old1", "H", "L");
    const DeviceSecretPtr byEmail = secret("old2", "H", "other", "L");
    const DeviceSecretPtr elsewhere = secret("x", "G", "L");
    for (const DeviceSecretPtr& record : { byLogin, byEmail, elsewhere }) {
        repository.add(record);
    }
    const DeviceSecretPtr fresh = secret("new", "H", "L");
    ASSERT_TRUE(repository.update(fresh).ok());
    // This compares pointers, so it also shows that saving leaves the held objects in the list
    // instead of replacing them with decoded copies.
    EXPECT_EQ(repository.array(), (std::vector<DeviceSecretPtr> { byEmail, elsewhere, fresh }));
    // The older record matched by e-mail stays ahead of the new one.
    EXPECT_EQ(repository.find("L", std::nullopt, "H"), byEmail);

    // A second repository knows only what the keychain holds. It finds the three records although
    // save() was not called here, so update() must have saved by itself.
    DeviceSecretRepogitory reader(keychain);
    ASSERT_TRUE(reader.restore().ok());
    ASSERT_EQ(reader.array().size(), 3u);
    EXPECT_EQ(reader.array()[2]->digest(), "new");
    EXPECT_EQ(reader.array()[0]->email(), "L");
}

// A missing item is not a failure: restore() returns ok, logs one error and leaves the list empty.
// Saving that empty list creates the item, which the second restore then decodes to no records.
TEST_F(DeviceSecretRepositoryTest, MissingItemLeavesAnEmptyListAndAnEmptyListRoundTrips)
{
    EXPECT_TRUE(repository.restore().ok());
    EXPECT_EQ(
        log.count(logging::Level::Error, "[DeviceSecretManager] object not found of DeviceSecret in the keychain."), 1);
    EXPECT_TRUE(repository.array().empty());
    EXPECT_EQ(repository.find("L", std::nullopt, "H"), nullptr);

    ASSERT_TRUE(repository.save().ok());
    ASSERT_TRUE(keychain.get(itemAddress).ok()); // an empty array, not a missing item
    EXPECT_TRUE(repository.restore().ok());
    EXPECT_TRUE(repository.array().empty());
}

// Two programs share the item, so a save cannot just write its own list. The store holds d1 and
// d2, the other program adds d3, and this run then takes out d1 and d2 and adds d4. The result has
// to be d3, d4, although d3 was never added to this repository.
TEST_F(DeviceSecretRepositoryTest, SaveAppliesThisRunsChangesToWhatIsStoredNow)
{
    const DeviceSecretPtr first = secret("d1", "H", "alice");
    const DeviceSecretPtr second = secret("d2", "H", "bob");
    repository.add(first);
    repository.add(second);
    ASSERT_TRUE(repository.save().ok());

    // The other program restores, registers a device and saves while this one runs.
    DeviceSecretRepogitory other(keychain);
    ASSERT_TRUE(other.restore().ok());
    const DeviceSecretPtr theirs = secret("d3", "G", "carol", "carol@example.com");
    ASSERT_TRUE(other.update(theirs).ok());

    const DeviceSecretPtr fresh = secret("d4", "H", "alice");
    ASSERT_TRUE(repository.update(fresh).ok()); // replaces alice's record
    // The removal counts as a change of this run: the next save has to take bob's record out of
    // the stored list and not merge it back in.
    repository.remove("bob", std::nullopt, "H");
    ASSERT_TRUE(repository.save().ok());

    // The merged list also becomes the list in memory. Records that were already stored come
    // first, this run's additions after them.
    ASSERT_EQ(repository.array().size(), 2u);
    EXPECT_EQ(repository.array()[0]->digest(), "d3");
    EXPECT_EQ(repository.array()[1], fresh); // the held object, not a copy
    DeviceSecretRepogitory reader(keychain);
    ASSERT_TRUE(reader.restore().ok());
    QStringList digests;
    for (const DeviceSecretPtr& record : reader.array()) {
        digests << record->digest();
    }
    EXPECT_EQ(digests, QStringList({ "d3", "d4" }));

    // Clearing deletes the item at once; what the other program stores
    // afterwards survives the next save, the cleared records do not.
    repository.removeAll();
    EXPECT_TRUE(repository.array().empty());
    EXPECT_FALSE(keychain.get(itemAddress).ok());
    EXPECT_EQ(log.count(logging::Level::Info, "[DeviceSecretRepogitory] remove all items succeeded"), 1);
    // None of the records stored before the clearing comes back, not even d3, which the other
    // program had added itself. Only d5, stored afterwards, is left.
    ASSERT_TRUE(other.update(secret("d5", "G", "dave")).ok());
    ASSERT_TRUE(repository.save().ok());
    ASSERT_TRUE(reader.restore().ok());
    ASSERT_EQ(reader.array().size(), 1u);
    EXPECT_EQ(reader.array()[0]->digest(), "d5");
}

// Returns bare file names, not paths. A folder that does not exist gives an empty list, so this
// can be called before the first copy is made.
QStringList keptCopies(const QString& folder)
{
    return QDir(folder).entryList({ "DeviceSecret-unreadable-*.bin" }, QDir::Files);
}

// An undecodable item makes restore() fail, sets storedListUnreadable() and leaves the list in
// memory alone. The next update may then replace the item, but the old bytes must first be in a
// file. A successful save clears the flag.
TEST_F(DeviceSecretRepositoryTest, AnUndecodableStoredListIsReplacedAndItsBytesKeptForTheOwnerOnly)
{
    // A record without "login" makes the whole archive unreadable.
    struct NoLogin {
        // This is the class name real records carry, so the archive is refused for its missing
        // login and not for an unknown class.
        static QString archiveClassName() { return "Tessra.DeviceSecret"; }
        void encode(foundation::KeyedEncoder& encoder) const
        {
            encoder.encodeString("digest", QStringLiteral("d"));
            encoder.encodeString("host", QStringLiteral("H"));
        }
    };
    const QByteArray broken = foundation::KeyedArchiver::archiveRecords(std::vector<NoLogin>(1));
    QTemporaryDir logs;
    // Neither level of this folder exists yet, so it has to be created before the first copy can
    // be kept.
    const QString logFolder = logs.filePath("state/logs");
    // Garbage and a list of the wrong shape cannot be decoded either.
    for (const QByteArray& bad :
        { broken, QByteArray("not an archive"), foundation::KeyedArchiver::archiveValue(QString("x")) }) {
        SCOPED_TRACE(bad.left(20).toStdString());
        ASSERT_TRUE(keychain.set(itemAddress, bad).ok());
        DeviceSecretRepogitory stranded(keychain, logFolder);
        // Added before the restore, so that the test can tell a failed restore from one that
        // empties the list.
        stranded.add(secret("kept", "H", "L"));
        EXPECT_FALSE(stranded.restore().ok());
        EXPECT_TRUE(stranded.storedListUnreadable());
        EXPECT_EQ(stranded.array().size(), 1u) << "left as it was";

        // The next registration is stored in place of what nobody can read.
        const QStringList before = keptCopies(logFolder);
        ASSERT_TRUE(stranded.update(secret("new", "H", "M")).ok());
        EXPECT_FALSE(stranded.storedListUnreadable());
        DeviceSecretRepogitory reader(keychain);
        ASSERT_TRUE(reader.restore().ok());
        QStringList digests;
        for (const DeviceSecretPtr& record : reader.array()) {
            digests << record->digest();
        }
        // Nothing is taken over from the bad bytes, and the record added before the restore is
        // stored together with the new one.
        EXPECT_EQ(digests, QStringList({ "kept", "new" }));

        const QStringList after = keptCopies(logFolder);
        // The folder gathers one copy per pass, so the new file is found by comparing the two
        // listings. One name more also means that no earlier copy was overwritten.
        ASSERT_EQ(after.size(), before.size() + 1);
        QString copy;
        for (const QString& name : after) {
            if (!before.contains(name)) {
                copy = QDir(logFolder).filePath(name);
            }
        }
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), bad);
        // Qt reports the rights of the current user in separate User bits beside the owner's. They
        // are masked out here, and what remains must be read and write for the owner and nothing
        // for group or others.
        EXPECT_EQ(file.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    EXPECT_FALSE(log.anyContains("SECRET"));
}

// The copy is a condition for overwriting. A regular file stands where the folder should be, so no
// copy can be made, and the update has to fail and leave the stored bytes as they are.
TEST_F(DeviceSecretRepositoryTest, WithoutACopyTheUndecodableListIsNotWrittenOver)
{
    QTemporaryDir logs;
    QFile blocker(logs.filePath("logs"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder would be
    ASSERT_TRUE(keychain.set(itemAddress, QByteArray("not an archive")).ok());
    DeviceSecretRepogitory stranded(keychain, blocker.fileName());
    const foundation::Result<void> saved = stranded.update(secret("new", "H", "M"));
    ASSERT_FALSE(saved.ok());
    // The keychain itself works in this test, so the error carries the repository's own domain and
    // not the keychain's.
    EXPECT_EQ(saved.error().domain(), deviceSecretErrorDomain);
    EXPECT_EQ(keychain.get(itemAddress).value(), QByteArray("not an archive"));
    EXPECT_EQ(stranded.array().size(), 1u) << "the list in memory keeps the change";
}

// Unlike update(), replaceStoredList() does not merge: the given records become the whole list,
// whatever was stored before and whatever this run had added.
TEST_F(DeviceSecretRepositoryTest, ReplacingTheStoredListDropsEveryOtherRecordEvenAnUnreadableOne)
{
    ASSERT_TRUE(keychain.set(itemAddress, QByteArray("not an archive")).ok());
    EXPECT_FALSE(repository.restore().ok());
    repository.add(secret("mine", "H", "L"));

    // A failed replacement changes nothing in memory, so "mine" is still there. This differs from
    // a failed update(), which keeps its new record in the list.
    keychain.setFailure(security::KeychainErrorKind::Locked);
    EXPECT_FALSE(repository.replaceStoredList({ secret("new", "G", "M") }).ok());
    ASSERT_EQ(repository.array().size(), 1u);
    EXPECT_EQ(repository.array()[0]->digest(), "mine");
    keychain.setFailure(std::nullopt);

    ASSERT_TRUE(repository.replaceStoredList({ secret("new", "G", "M"), secret("two", "G", "N") }).ok());
    EXPECT_FALSE(repository.storedListUnreadable());
    // A save merges this run's pending additions, so a successful replacement has to forget them.
    // Otherwise "mine" would come back as a third record here.
    ASSERT_TRUE(repository.save().ok()) << "this run's earlier additions are not merged back";
    DeviceSecretRepogitory reader(keychain);
    ASSERT_TRUE(reader.restore().ok());
    QStringList digests;
    for (const DeviceSecretPtr& record : reader.array()) {
        digests << record->digest();
    }
    EXPECT_EQ(digests, QStringList({ "new", "two" }));
    EXPECT_EQ(repository.array().size(), 2u);
}

// A list that could not be read must not be taken for an empty one. While the keychain is locked
// both restore and update fail; once it opens, a save has to read the stored list before it
// writes.
TEST_F(DeviceSecretRepositoryTest, AFailedReadIsReadAgainBeforeSavingAndAFailedWriteIsReturned)
{
    {
        // The block stands for an earlier run: the fixture's repository has no knowledge of "old"
        // and can get it only from the keychain.
        DeviceSecretRepogitory earlier(keychain);
        ASSERT_TRUE(earlier.update(secret("old", "G", "L")).ok());
    }
    // A keyring locked at launch.
    keychain.setFailure(security::KeychainErrorKind::Locked);
    const foundation::Result<void> restored = repository.restore();
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error().domain(), keychainErrorDomain);
    EXPECT_EQ(log.sink().texts(logging::Level::Error).size(), 1);
    EXPECT_TRUE(log.sink()
                    .texts(logging::Level::Error)
                    .front()
                    .startsWith("[DeviceSecretRepogitory] failed to restore a credential from keychain. "));
    // Still locked: nothing is written over the stored list.
    EXPECT_FALSE(repository.update(secret("new", "H", "L")).ok());

    // Unlocked later in the session: the save reads the stored list first and keeps its record.
    keychain.setFailure(std::nullopt);
    // The failed update left "new" waiting in memory. This save reads "old" from the store and
    // adds "new" to it, which gives two records; writing the list in memory alone would have lost
    // "old".
    ASSERT_TRUE(repository.save().ok());
    EXPECT_FALSE(repository.storedListUnreadable());
    DeviceSecretRepogitory reader(keychain);
    ASSERT_TRUE(reader.restore().ok());
    ASSERT_EQ(reader.array().size(), 2u);
    EXPECT_EQ(reader.find("L", std::nullopt, "G")->digest(), "old");
    EXPECT_EQ(reader.find("L", std::nullopt, "H")->digest(), "new");

    // No restore comes first this time. The keychain's own error reaches the caller of update(),
    // and the record stays in memory.
    DeviceSecretRepogitory fresh(keychain);
    keychain.setFailure(security::KeychainErrorKind::Failed);
    const foundation::Result<void> saved = fresh.update(secret("d", "H", "L"));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().domain(), keychainErrorDomain);
    EXPECT_EQ(fresh.array().size(), 1u);
}

// The digest is the secret part of a record. The text form shows host, login and e-mail instead,
// with nil for a missing e-mail.
TEST_F(DeviceSecretRepositoryTest, TextFormAndLogsNeverShowTheDigest)
{
    EXPECT_EQ(secret("SECRET-DIGEST", "H", "L")->description(), "<DeviceSecret :{ host=H, login=L, email=nil}>");
    EXPECT_EQ(secret("SECRET-DIGEST", "H", "L", "M")->description(), "<DeviceSecret :{ host=H, login=L, email=M}>");
    // Saving and restoring fill the log, including the dump of the list. Finding the host and
    // login there proves that the record was logged, without which the missing digest would prove
    // nothing.
    repository.add(secret("SECRET-DIGEST", "H", "L"));
    ASSERT_TRUE(repository.save().ok());
    ASSERT_TRUE(repository.restore().ok());
    EXPECT_TRUE(log.anyContains("[DeviceSecretRepogitory] dump: \n"));
    EXPECT_TRUE(log.anyContains("host=H, login=L"));
    EXPECT_FALSE(log.anyContains("SECRET-DIGEST"));
}

// The shared item as other programs see it: written to the test session's
// keyring, read back with secret-tool, and the archive checked with Python's
// plistlib, which knows nothing of our code.
const char* inspectArchive = R"PY(
import json, plistlib, sys
plist = plistlib.load(open(sys.argv[1], 'rb'))
objects = plist['$objects']
assert plist['$archiver'] == 'NSKeyedArchiver', plist['$archiver']
root = objects[plist['$top']['root'].data]
def classname(obj):
    return objects[obj['$class'].data]['$classname']
records = []
for uid in root['NS.objects']:
    record = objects[uid.data]
    fields = {k: objects[v.data] for k, v in record.items() if k != '$class'}
    records.append({'class': classname(record), 'fields': fields})
print(json.dumps({'root': classname(root), 'records': records}, sort_keys=True))
)PY";

// A list as the authenticator program writes it, made without our archiver.
const char* writeArchive = R"PY(
import plistlib, sys
U = plistlib.UID
objects = ['$null',
    {'NS.objects': [U(2), U(7)], '$class': U(6)},
    {'digest': U(3), 'host': U(4), 'login': U(5), '$class': U(8)},
    'dg-1', 'h.example.com', 'alice',
    {'$classname': 'NSArray', '$classes': ['NSArray', 'NSObject']},
    {'digest': U(9), 'host': U(4), 'login': U(10), 'email': U(11), '$class': U(8)},
    {'$classname': 'Tessra.DeviceSecret', '$classes': ['Tessra.DeviceSecret', 'NSObject']},
    'dg-2', 'bob', 'bob@example.com']
plist = {'$archiver': 'NSKeyedArchiver', '$version': 100000, '$top': {'root': U(1)}, '$objects': objects}
open(sys.argv[1], 'wb').write(plistlib.dumps(plist, fmt=plistlib.FMT_BINARY))
)PY";

// Returns the program's standard output. The checks are EXPECT and not ASSERT because ASSERT can
// only be used in functions that return void, so after a failure the caller goes on with whatever
// was printed.
QByteArray run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// Works on a real keyring, which outlives the process. The item is therefore removed before the
// test, so that a save has nothing old to merge with, and again afterwards.
class DeviceSecretKeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        python = QStandardPaths::findExecutable("python3");
        if (python.isEmpty()) {
            GTEST_SKIP() << "python3 is not installed";
        }
        // Saving merges with what is stored: start from no item. Only this
        // group: other tests use the service in groups of their own.
        keychain.removeAll(DeviceSecretRepogitory::serviceName);
    }
    void TearDown() override { keychain.removeAll(DeviceSecretRepogitory::serviceName); }

    QString python;
    QTemporaryDir dir;
    // The group of its own keeps removeAll() and the test's records away from the item that the
    // programs use in the default group.
    security::LibsecretKeychain keychain { testAccessGroup };
};

// One test, as the item's address is fixed and tests run in parallel.
TEST_F(DeviceSecretKeyringTest, SharedItemAndArchiveAreReadAndWrittenLikeOtherPrograms)
{
    // The first half checks writing: two records, one without and one with an e-mail, are saved by
    // the repository and then read with tools that share no code with it.
    DeviceSecretRepogitory repository(keychain);
    repository.add(secret("dg-1", "h.example.com", "alice"));
    repository.add(secret("dg-2", "h.example.com", "bob", "bob@example.com"));
    ASSERT_TRUE(repository.save().ok());

    // Other programs find the item by these attribute names and values, so changing any of them
    // would hide the stored list from those programs.
    const QByteArray stored = run("secret-tool",
        { "lookup", "service", "Tessra Device Restriction", "account", "DeviceSecret", "access-group",
            testAccessGroup });
    // Every binary property list of this format version begins with these eight bytes.
    ASSERT_TRUE(stored.startsWith("bplist00"));
    const QString archivePath = dir.filePath("archive.plist");
    QFile file(archivePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(stored);
    // Closing writes out the buffered bytes. Without it Python could open an incomplete file.
    file.close();

    const QJsonObject summary = QJsonDocument::fromJson(run(python, { "-c", inspectArchive, archivePath })).object();
    EXPECT_EQ(summary.value("root").toString(), "NSArray");
    const QByteArray records = QJsonDocument(summary.value("records").toArray()).toJson(QJsonDocument::Compact);
    // Keys come out sorted, so the text can be compared as a whole. The first record has no
    // "email" field at all: a missing e-mail is left out and not stored as null.
    EXPECT_EQ(records,
        R"([{"class":"Tessra.DeviceSecret","fields":{"digest":"dg-1","host":"h.example.com","login":"alice"}},)"
        R"({"class":"Tessra.DeviceSecret","fields":{"digest":"dg-2","email":"bob@example.com","host":"h.example.com","login":"bob"}}])");

    // A list as the authenticator program writes it.
    const QString foreignPath = dir.filePath("foreign.plist");
    // Both records in this archive point to the same host string, and the second one refers to
    // objects that stand after it. Reading it depends on following the references, not on the
    // order of the objects.
    run(python, { "-c", writeArchive, foreignPath });
    QFile foreign(foreignPath);
    ASSERT_TRUE(foreign.open(QIODevice::ReadOnly));
    // Puts the foreign bytes straight into the item, past the repository. The reader below is new,
    // so what it holds can come only from them.
    ASSERT_TRUE(keychain.set(itemAddress, foreign.readAll()).ok());

    DeviceSecretRepogitory reader(keychain);
    const foundation::Result<void> restored = reader.restore();
    ASSERT_TRUE(restored.ok()) << restored.error().description().toStdString();
    ASSERT_EQ(reader.array().size(), 2u);
    EXPECT_EQ(reader.array()[0]->digest(), "dg-1");
    // A record without the "email" key is accepted and gives no e-mail, not an empty one.
    EXPECT_EQ(reader.array()[0]->email(), std::nullopt);
    EXPECT_EQ(reader.find("bob@example.com", std::nullopt, "h.example.com")->digest(), "dg-2");
}

} // namespace
} // namespace tessra::device
