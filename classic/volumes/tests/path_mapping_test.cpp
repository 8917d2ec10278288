#include <tessra/classic_records/VolumesRoot.h>
#include <tessra/classic_volumes/PathMapping.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessra;
using namespace tessra::classic_volumes;
using classic_records::QRVUser;
using classic_records::QRVVolume;
using classic_records::QRVVolumeUser;
using foundation::Number;

namespace {

constexpr qint64 kMe = 7;

QRVVolume project(qint64 id, const QString& name, const QString& withoutPrefix, qint64 ownerId)
{
    QRVVolume volume;
    volume.identifier = Number::integer(id);
    volume.name = name;
    volume.nameWithoutPrefix = withoutPrefix;
    QRVVolumeUser owner;
    owner.role = Number::integer(0);
    owner.userID = Number::integer(ownerId);
    volume.volumeUsers = std::vector<QRVVolumeUser> { owner };
    return volume;
}

class PathMapping : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        for (const char* folder : { "H/a/b", "P/a/b", "S/a", "Project/a", "データ/x", "elsewhere/x" }) {
            ASSERT_TRUE(QDir(root).mkpath(QString::fromUtf8(folder).normalized(QString::NormalizationForm_D)));
        }
        for (const char* file : { "H/a/f", "H/f", "P/f", "P/a/f" }) {
            QFile created(root + "/" + file);
            ASSERT_TRUE(created.open(QIODevice::WriteOnly));
        }
        user.identifier = Number::integer(kMe);
        user.cloudHome = "H";
        user.volumes = std::vector<QRVVolume> { project(1, "Proj", "Proj", kMe), project(2, "P", "P", kMe),
            project(3, "Project", "Project", kMe), project(4, "S", "T", 99), project(5, "データ", "データ", kMe) };
    }

    QString path(const QString& relative) const { return root + "/" + relative; }

    QTemporaryDir dir;
    QString root = dir.path() + "/Volumes";
    classic_records::ScopedVolumesRoot scopedRoot { root };
    QRVUser user;
};

} // namespace

TEST_F(PathMapping, FoldersAndItemsMapToServicePaths)
{
    struct Case {
        QString local;
        std::optional<QString> folder;
        std::optional<QString> item;
    };
    const std::optional<QString> none;
    const Case cases[] = {
        { "H", "/", "/" },
        { "H/a/b", "/a/b", "/a/b" },
        { "H/a/f", "/a/f", "/a/f" }, // a file's folder path is its own text here
        { "H/f", "/f", "//f" },
        { "P", "/P", "/P" },
        { "P/a/b", "/P/a/b/", "/P/a/b/" },
        { "P/f", "/P/f/", "/P/f" },
        { "P/a/f", "/P/a/f/", "/P/a//f" },
        { "S", "/.T", "/.T" },
        { "S/a", "/.T/a/", "/.T/a/" },
        { "Project/a", "/Project/a/", "/Project/a/" }, // whole names: not through Proj
        { QString("データ/x").normalized(QString::NormalizationForm_D), "/データ/x/", "/データ/x/" },
        { "elsewhere/x", none, none },
        // Written loosely, the same place; through "..", refused whatever it names.
        { "H/./a//b/", "/a/b", "/a/b" },
        { "H/../P/a/b", none, none },
        { "P/a/../../../../etc/passwd", none, none },
        { "P/..", none, none },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local.toStdString());
        EXPECT_EQ(remotePath(path(c.local), user), c.folder);
        EXPECT_EQ(remotePathForLocalItemPath(path(c.local), user), c.item);
    }
    EXPECT_EQ(remotePath(path("H"), user, QString("/f")), "/f/0");
    EXPECT_EQ(remotePath("/Users/x/a", user), std::nullopt);
    EXPECT_EQ(remotePath(root, user), std::nullopt);
    EXPECT_EQ(remotePath(root + "/./", user), std::nullopt);
    EXPECT_EQ(remotePathForLocalItemPath(path("H/f").mid(1), user), std::nullopt) << "a relative path";
    // The root's text further in is an ordinary folder name.
    EXPECT_EQ(remotePath(path("P") + root + "/x", user), "/P" + root + "/x/");
    EXPECT_EQ(remotePath("/elsewhere" + root + "/P", user), std::nullopt);
}

TEST_F(PathMapping, ListsVolumesAndFolders)
{
    EXPECT_EQ(remotePaths({ path("P/f"), "/Users/x/a", path("H/a/b") }, user), QStringList({ "/P/f", "/a/b" }));
    EXPECT_EQ(directoryPath(path("P/a")), path("P/a"));
    EXPECT_EQ(directoryPath(path("P/missing/file")), path("P/missing"));
    EXPECT_EQ(fileURLs({ "/a b/c", "/d" }), QList<QUrl>({ QUrl::fromLocalFile("/a b/c"), QUrl::fromLocalFile("/d") }));

    EXPECT_EQ(volume(path("Project/a"), user)->identifier, Number::integer(3));
    EXPECT_EQ(volume(path("S/a"), user)->identifier, Number::integer(4));
    EXPECT_EQ(volume(path(QString("データ").normalized(QString::NormalizationForm_D)), user)->identifier,
        Number::integer(5));
    EXPECT_EQ(volume(path("H/a"), user), std::nullopt); // the personal folder is no volume record here
    EXPECT_EQ(volume("/Users/x", user), std::nullopt);
    EXPECT_EQ(volume(path("P/../S/a"), user), std::nullopt);
}
