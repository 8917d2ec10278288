/*
 * Checks VolumeHistory, a newest-first list of volumes kept as an archive under one defaults key.
 * The fixture holds a single defaults store, and each history() call builds a fresh object over
 * it, so a second call shows what append() and clear() really stored. Two tests also write the key
 * directly, to see how overlong and unreadable values load, and the last one reads the archive
 * with Python.
 */
#include <tessra/classic_volumes/VolumeHistory.h>
#include <tessra/foundation/UserDefaults.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessra;
using namespace tessra::classic_volumes;
using classic_records::QRVVolume;
using foundation::Number;

namespace {

QRVVolume named(qint64 id, const QString& name)
{
    QRVVolume volume;
    volume.identifier = Number::integer(id);
    volume.name = name;
    volume.nameWithoutPrefix = name;
    return volume;
}

QStringList names(const std::vector<QRVVolume>& volumes)
{
    QStringList list;
    for (const QRVVolume& volume : volumes) {
        // A volume without a name shows as "?", so it still takes its place in the compared order.
        list << volume.name.value_or("?");
    }
    return list;
}

class VolumeHistoryTest : public ::testing::Test {
protected:
    VolumeHistory history() { return VolumeHistory(std::make_unique<UserDefaultsBackend>(defaults)); }

    QTemporaryDir dir;
    foundation::UserDefaults defaults { dir.filePath("defaults.ini") };
};

} // namespace

TEST_F(VolumeHistoryTest, NewestFirstWithoutRepeatsAndAtMostTwenty)
{
    VolumeHistory first = history();
    EXPECT_TRUE(first.volumes().empty());
    first.append(named(1, "a"));
    first.append(named(2, "b"));
    first.append(named(3, "c"));
    // Appending a known volume moves it to the front: c, b, a becomes a, c, b, with no second a.
    first.append(named(1, "a"));
    EXPECT_EQ(names(first.volumes()), QStringList({ "a", "c", "b" }));
    // Same identifier and name but new contents: the later record must replace the stored one, not
    // just move it.
    QRVVolume renewed = named(2, "b");
    renewed.spaceUsed = Number::integer(42);
    first.append(renewed);
    EXPECT_EQ(names(first.volumes()), QStringList({ "b", "a", "c" }));
    EXPECT_EQ(first.volumes().front().spaceUsed, Number::integer(42));

    // Twenty new volumes, 10 to 29, fill the list exactly and push out a, b and c, leaving v29
    // first and v10 last.
    for (qint64 id = 10; id < 30; ++id) {
        first.append(named(id, QString("v%1").arg(id)));
    }
    EXPECT_EQ(first.volumes().size(), 20u);
    EXPECT_EQ(first.volumes().front().name, "v29");
    EXPECT_EQ(first.volumes().back().name, "v10");

    // A later launch reads what was stored.
    EXPECT_EQ(names(history().volumes()), names(first.volumes()));
}

TEST_F(VolumeHistoryTest, LongStoredListsLoadWholeAndTrimOnAppend)
{
    std::vector<QRVVolume> stored;
    for (qint64 id = 0; id < 25; ++id) {
        stored.push_back(named(id, QString("v%1").arg(id)));
    }
    defaults.setData(kVolumeHistoryKey, QRVVolume::archivedVolumes(stored));
    VolumeHistory loaded = history();
    EXPECT_EQ(loaded.volumes().size(), 25u);
    // Loading keeps all 25; the append makes 26 and cuts the list to 20, with the new one in
    // front.
    loaded.append(named(100, "new"));
    EXPECT_EQ(loaded.volumes().size(), 20u);
    EXPECT_EQ(loaded.volumes().front().name, "new");
}

TEST_F(VolumeHistoryTest, ClearStoresAnEmptyArchiveAndBadValuesLoadEmpty)
{
    VolumeHistory cleared = history();
    cleared.append(named(1, "a"));
    cleared.clear();
    // The key must still hold data after clear(): an empty archive, not a removed value.
    ASSERT_TRUE(defaults.data(kVolumeHistoryKey));
    EXPECT_TRUE(history().volumes().empty());

    for (const foundation::Value& bad :
        { foundation::Value(QString("a string")), foundation::Value(QByteArray("not an archive")),
            foundation::Value(QByteArray("bplist00garbage")) }) {
        // The values are, in turn, of the wrong type, bytes that are no archive, and bytes that
        // begin like a binary property list but go on as garbage.
        defaults.setObject(kVolumeHistoryKey, bad);
        EXPECT_TRUE(history().volumes().empty());
        EXPECT_TRUE(defaults.object(kVolumeHistoryKey).has_value()); // left until the next save
    }
}

TEST_F(VolumeHistoryTest, TheStoredArchiveReadsWithPlistlib)
{
    VolumeHistory stored = history();
    stored.append(named(1, "Alpha"));
    stored.append(named(2, "ベータ"));
    const QString file = dir.filePath("history.plist");
    {
        // The inner block closes the file, which writes out its buffer before Python opens it.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(defaults.data(kVolumeHistoryKey).value_or(QByteArray()));
    }
    // Follows the archive's references: '$top' gives the root's index in '$objects', and the
    // root's entries are indexes into the same table. A failed assert makes Python exit with a
    // status other than 0.
    const char* script = R"PY(
import plistlib, sys
plist = plistlib.load(open(sys.argv[1], 'rb'))
objects = plist['$objects']
assert plist['$archiver'] == 'NSKeyedArchiver'
root = objects[plist['$top']['root'].data]
def classname(obj):
    return objects[obj['$class'].data]['$classname']
out = [classname(root)]
for uid in root['NS.objects']:
    record = objects[uid.data]
    out.append(classname(record) + ':' + objects[record['name'].data])
print('|'.join(out))
)PY";
    QProcess python;
    python.start("/usr/bin/python3", { "-c", script, file });
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // Alpha was appended first, so it comes last; the other name checks that text outside ASCII
    // survives.
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()).trimmed(), "NSArray|QRVVolume:ベータ|QRVVolume:Alpha");
}
