/*
 * Checks file attributes looked up by URL, and the parser that finds a mount's source. The fixture
 * creates a file, a folder and a symbolic link in a temporary directory, and the tests query them
 * next to a missing name and web addresses. The mount parser is given fixed text, so it needs no
 * real mounts.
 */
#include <tessra/classic_util/URLResources.h>

#include "MountInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessra::classic_util;

namespace {

class Items : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp keeps the test body from running on missing items.
        ASSERT_TRUE(m_directory.isValid());
        QFile file(path("file.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1234, 'x'));
        // Closing flushes the 1234 bytes, which the size test reads back through the file system.
        file.close();
        ASSERT_TRUE(QDir(m_directory.path()).mkpath(QStringLiteral("Package.app/Contents")));
        ASSERT_TRUE(QFile::link(path("Package.app"), path("link-to-folder")));
    }
    QString path(const char* name) const { return m_directory.filePath(QString::fromUtf8(name)); }
    QUrl url(const char* name) const { return QUrl::fromLocalFile(path(name)); }

private:
    QTemporaryDir m_directory;
};

} // namespace

TEST_F(Items, FolderAndSize)
{
    // Size exists for regular files only: folder, link and missing item give no value, not 0.
    const struct {
        const char* name;
        bool folder;
        std::optional<qint64> size;
    } cases[] = {
        { "file.txt", false, 1234 },
        { "Package.app", true, std::nullopt },
        { "link-to-folder", false, std::nullopt }, // the link itself, not followed
        { "missing", false, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isFolder(url(c.name)), c.folder);
        EXPECT_EQ(resourceFileSize(url(c.name)), c.size);
    }
    EXPECT_EQ(numberWithResourceKey(url("Package.app"), URLResourceKey::isDirectory), 1);
    // The trailing slash does not count: a URL that is not a local file is never a folder here.
    EXPECT_FALSE(isFolder(QUrl(QStringLiteral("https://example.com/folder/"))));
    EXPECT_EQ(resourceFileSize(QUrl(QStringLiteral("https://example.com/file.txt"))), std::nullopt);
}

TEST_F(Items, ValuesOfAnotherTypeAreAbsent)
{
    // Asking for an attribute as the wrong type gives no value, with no conversion attempted.
    EXPECT_EQ(urlWithResourceKey(url("file.txt"), URLResourceKey::fileSize), std::nullopt);
    EXPECT_EQ(dateWithResourceKey(url("file.txt"), URLResourceKey::isDirectory), std::nullopt);
    EXPECT_EQ(valueWithResourceKey<qint64>(url("file.txt"), URLResourceKey::fileSize), 1234);
}

TEST_F(Items, CreationDateWhereTheFileSystemKeepsIt)
{
    const auto created = resourceCreationDate(url("file.txt"));
    if (!created)
        GTEST_SKIP() << "this file system records no birth time";
    const qint64 age = created->secsTo(QDateTime::currentDateTimeUtc());
    // The age may be slightly negative because file times and the current time can come from
    // clocks of different precision. The upper limit leaves room for a slow run.
    EXPECT_GE(age, -5);
    EXPECT_LE(age, 600);
    EXPECT_EQ(resourceCreationDate(url("missing")), std::nullopt);
}

TEST_F(Items, LocalVolumesHaveNoRemountingURL)
{
    EXPECT_EQ(resourceVolumeURLForRemounting(url("file.txt")), std::nullopt);
    EXPECT_EQ(resourceVolumeURLForRemounting(url("missing")), std::nullopt);
}

TEST(MountInfo, SourceByMountId)
{
    // The first field is the mount id; the source is the second field after the lone dash. The
    // number of optional fields before the dash varies, with one, two and none here, so the dash
    // has to be searched for. A space inside a field is written as octal 040, which must be turned
    // back.
    const QByteArray mountInfo = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                 "35 22 0:45 / /run/user/1000/tessra/Volumes/My\\040Project rw,nosuid master:7 "
                                 "shared:9 - fuse.afpfs afp://alice@files.example.com/My\\040Project rw\n"
                                 "36 22 0:46 / /mnt/odd rw - tmpfs\n";
    EXPECT_EQ(detail::mountSource(mountInfo, 22), QStringLiteral("/dev/sda1"));
    EXPECT_EQ(detail::mountSource(mountInfo, 35), QStringLiteral("afp://alice@files.example.com/My Project"));
    EXPECT_EQ(detail::mountSource(mountInfo, 36), std::nullopt); // truncated line
    EXPECT_EQ(detail::mountSource(mountInfo, 99), std::nullopt);
    EXPECT_EQ(detail::mountSource(QByteArray(), 22), std::nullopt);
}
