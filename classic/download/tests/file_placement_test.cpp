/*
 * Checks how a downloaded file gets its place in a folder: checkRemoteName decides whether a name
 * may be used at all, freeNameIn finds one that is not taken, and placeFile moves the file there
 * without replacing anything. The last refuses bad and taken names by itself, so it does not
 * depend on the other two having been called. The tests work on real temporary folders and share
 * no state, apart from the process-wide umask that one of them changes for a single call.
 */
#include <tessra/classic_download/FilePlacement.h>

#include <tessra/classic_util/DateUtilities.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tessra::classic_download {
namespace {

// True only if the file opened and took all the bytes. It is closed on return, so the content is
// on the file system before the code under test looks at it.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file that can't be examined gives 0, which matches no mode expected here.
mode_t modeOf(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? (status.st_mode & 0777) : 0;
}

TEST(RemoteNameTest, OnlySinglePathComponentsPass)
{
    struct Case {
        QString name;
        bool ok;
    };
    // A name has to be a single path component of 1 to 255 bytes, without slash or NUL, and
    // neither "." nor "..". Three dots are an ordinary name. The length counts in UTF-8: 128 times
    // é is only 128 characters but 256 bytes, one too many.
    const std::vector<Case> cases { { QStringLiteral("report.pdf"), true }, { QStringLiteral(".hidden"), true },
        { QStringLiteral("...") , true }, { QString(255, QLatin1Char('a')), true }, { QString(), false },
        { QStringLiteral("."), false }, { QStringLiteral(".."), false }, { QStringLiteral("a/b"), false },
        { QStringLiteral("/etc"), false }, { QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"), false },
        { QString(256, QLatin1Char('a')), false }, { QString(128, QChar(u'\u00e9')), false } /* 256 bytes */ };
    for (const Case& test : cases) {
        const auto checked = checkRemoteName(test.name);
        EXPECT_EQ(checked.ok(), test.ok) << test.name.left(40).toStdString();
        if (!checked.ok()) {
            EXPECT_FALSE(checked.error().localizedDescription().isEmpty());
        }
    }
}

TEST(FilePlacementTest, TakenNamesGetTheTimestampBeforeTheExtension)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A manual clock stands still, so the stamp computed here is the very one freeNameIn uses, and
    // whole names can be compared.
    foundation::ManualClock clock;
    const QString stamp = classic_util::currentTimestampString(clock);
    ASSERT_EQ(stamp.size(), 14);
    for (const char* taken : { "a.txt", "README", ".bashrc", "archive.tar.gz", "trailing.", "folder.d" }) {
        if (QString::fromLatin1(taken) == QLatin1String("folder.d")) {
            ASSERT_TRUE(QDir(folder.path()).mkdir(QString::fromLatin1(taken)));
        } else {
            ASSERT_TRUE(writeFile(folder.filePath(QString::fromLatin1(taken)), "x"));
        }
    }
    // A link to nowhere still takes its name. An existence check that follows links would call it
    // free, so the link itself has to be looked at.
    ASSERT_EQ(::symlink("/nonexistent", QFile::encodeName(folder.filePath(QStringLiteral("dangling"))).constData()), 0);
    struct Case {
        const char* name;
        QString expected;
    };
    // The last dot starts the extension, so "archive.tar.gz" keeps only ".gz" behind the stamp. A
    // leading dot, as in ".bashrc", or one at the very end starts none, and the stamp goes last. A
    // folder's name is split like a file's.
    const std::vector<Case> cases { { "free.txt", QStringLiteral("free.txt") },
        { "a.txt", QStringLiteral("a ") + stamp + QStringLiteral(".txt") },
        { "README", QStringLiteral("README ") + stamp }, { ".bashrc", QStringLiteral(".bashrc ") + stamp },
        { "archive.tar.gz", QStringLiteral("archive.tar ") + stamp + QStringLiteral(".gz") },
        { "trailing.", QStringLiteral("trailing. ") + stamp },
        { "folder.d", QStringLiteral("folder ") + stamp + QStringLiteral(".d") },
        { "dangling", QStringLiteral("dangling ") + stamp } };
    for (const Case& test : cases) {
        EXPECT_EQ(freeNameIn(folder.path(), QString::fromLatin1(test.name), clock), test.expected) << test.name;
    }
}

TEST(FilePlacementTest, NeverReplacesAndGivesTheUsualMode)
{
    QTemporaryDir cache;
    QTemporaryDir folder;
    ASSERT_TRUE(cache.isValid() && folder.isValid());
    const QString source = cache.filePath(QStringLiteral("body"));
    ASSERT_TRUE(writeFile(source, "downloaded"));
    // The source is made private to its owner, so the mode checked at the end can't simply have
    // been carried over from it.
    ASSERT_TRUE(QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_TRUE(writeFile(folder.filePath(QStringLiteral("taken.txt")), "keep me"));

    // The refusal has to leave both files as they were; the same source is placed further down.
    const auto refused = placeFile(source, folder.path(), QStringLiteral("taken.txt"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), EEXIST);
    EXPECT_EQ(readFile(folder.filePath(QStringLiteral("taken.txt"))), "keep me");
    EXPECT_TRUE(QFile::exists(source)) << "the download is kept for the caller";

    for (const char* hostile : { "../escape.txt", "..", "" }) {
        EXPECT_FALSE(placeFile(source, folder.path(), QString::fromLatin1(hostile)).ok()) << hostile;
    }
    EXPECT_FALSE(QFile::exists(QDir(folder.path()).absoluteFilePath(QStringLiteral("../escape.txt"))));

    // 0666 & ~027 = 0640, a result that the common umask of 022 would not give. The old mask is
    // put back before the first assertion, which could leave the test early.
    const mode_t previous = ::umask(027);
    const auto placed = placeFile(source, folder.path(), QStringLiteral("new.txt"));
    ::umask(previous);
    ASSERT_TRUE(placed.ok()) << placed.error().description().toStdString();
    EXPECT_EQ(*placed, folder.filePath(QStringLiteral("new.txt")));
    EXPECT_EQ(readFile(*placed), "downloaded");
    EXPECT_EQ(modeOf(*placed), 0640u);
    EXPECT_FALSE(QFile::exists(source));
}

// /dev/shm is a tmpfs on most machines, apart from the temporary folder.
TEST(FilePlacementTest, AcrossFileSystemsThroughAHiddenCopy)
{
    struct stat shm {};
    struct stat tmp {};
    QTemporaryDir cache;
    ASSERT_TRUE(cache.isValid());
    // Different device numbers mean different file systems, between which a rename or a hard link
    // fails. Only then does placeFile have to copy.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(cache.path()).constData(), &tmp) != 0
        || shm.st_dev == tmp.st_dev) {
        GTEST_SKIP() << "no tmpfs apart from the temporary folder on this machine";
    }
    QTemporaryDir folder(QStringLiteral("/dev/shm/placement-XXXXXX"));
    ASSERT_TRUE(folder.isValid());
    const QString source = cache.filePath(QStringLiteral("body"));
    // One million bytes, so a copy that stopped early would show in the comparison.
    const QByteArray bytes = QByteArray("0123456789").repeated(100000);
    ASSERT_TRUE(writeFile(source, bytes));
    ASSERT_TRUE(writeFile(folder.filePath(QStringLiteral("taken.bin")), "keep"));

    // A taken name is refused on this road too, and the source survives, since the next call
    // places it.
    const auto refused = placeFile(source, folder.path(), QStringLiteral("taken.bin"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), EEXIST);
    EXPECT_EQ(readFile(folder.filePath(QStringLiteral("taken.bin"))), "keep");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 1)
        << "no hidden copy is left behind";

    const auto placed = placeFile(source, folder.path(), QStringLiteral("copied.bin"));
    ASSERT_TRUE(placed.ok()) << placed.error().description().toStdString();
    EXPECT_EQ(readFile(*placed), bytes);
    EXPECT_FALSE(QFile::exists(source));
    // The two entries are taken.bin and copied.bin; a hidden copy left behind would be a third.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
}

} // namespace
} // namespace tessra::classic_download
