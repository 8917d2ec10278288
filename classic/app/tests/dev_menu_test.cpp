// The developer menu: its fixed test data and the upload test trees.
#include <tessra/testing/LogCapture.h>

#include <tessra/classic_app/DevMenu.h>
#include <tessra/classic_records/VolumesRoot.h>
#include <tessra/testing/EventLoop.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessra;
using namespace tessra::classic_app;
using tessra::testing::LogCapture;
using logging::Level;

namespace {

// Runs the developer menu against a shell that opens nothing, then compares what the menu asked
// for and which files it left on disk. Each request becomes one text entry in a shared list, so
// arguments and order are checked together. The fixture gives the menu a temporary home folder and
// a small size for the large file, which keeps the trees short-lived and quick to write. A tree is
// reported for upload once it is built, so a test first waits for that entry and only then looks
// at the files.
class RecordingDevShell final : public DevMenuShell {
public:
    // Entries are a prefix followed by the paths joined with commas: an upload of a and b reads
    // "upload a,b". The wait for uploads searches for that prefix, so changing its wording breaks
    // the wait as well.
    QStringList calls;
    std::optional<QString> chosenFile; // none: the dialog is cancelled

    void showMetadataWindow(const QString& path) override { calls << "metadata " + path; }
    void showShareLinkWindow(const QStringList& paths) override { calls << "share link " + paths.join(','); }
    void showCommentWindow(const QString& path) override { calls << "comment " + path; }
    void showItemMailWindow(const QStringList& paths) override { calls << "item mail " + paths.join(','); }
    void showDirectItemMailWindow(const QStringList& paths) override { calls << "direct " + paths.join(','); }
    void showSearchWindow() override { calls << "search"; }
    void crash() override { calls << "crash"; }
    void dumpEvents() override { calls << "events"; }
    void showChooseUploadFolderWindow(const QStringList& paths) override { calls << "upload " + paths.join(','); }
    void showChooseDownloadItemWindow() override { calls << "download"; }
    // The callback runs inside this call, after the request is recorded, so whatever it opens
    // follows "choose file" in the list.
    void chooseFile(std::function<void(const QString&)> chosen) override
    {
        calls << "choose file";
        if (chosenFile) {
            chosen(*chosenFile);
        }
    }
};

class DevMenuTest : public ::testing::Test {
protected:
    QTemporaryDir home;
    QMenu menu;
    RecordingDevShell shell;
    LogCapture log;
    // Large enough for several 4 MiB pieces and a remainder.
    static constexpr qint64 largeSize = (qint64(9) << 20) + 3;
    // Declared after the menu, shell and folder it is given, so it is destroyed before them.
    std::unique_ptr<DevMenu> dev;

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        dev = std::make_unique<DevMenu>(menu, shell, DevMenuData { .homeDirectory = home.path(), .largeFileSize = largeSize });
    }

    QString tree(const QString& name) const { return home.filePath(".Tessra/Debug/" + name); }

    // Every file and folder below `root`, relative, sorted.
    static QStringList contents(const QString& root)
    {
        QStringList entries;
        // Hidden entries must be asked for, or ".e" and "d/.HiddenTestImage.tif" would be missing
        // from the result.
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            entries << QDir(root).relativeFilePath(it.next());
        }
        // The iterator promises no order. The sort is case-sensitive, which puts "TestImage.tif"
        // before "a".
        entries.sort();
        return entries;
    }

    // The count is cumulative since the list was last cleared: a second upload in the same test
    // has to wait for 2, as 1 would be met at once by the first.
    bool waitForUpload(int count)
    {
        return tessra::testing::processEventsUntil([&] { return shell.calls.filter("upload ").size() >= count; });
    }
};

TEST_F(DevMenuTest, TheItemsCallTheWindowsWithTheTestData)
{
    const QString testPath = classic_records::volumesRoot() + "/Project-X/TestImage.tif";
    EXPECT_EQ(dev->testPath(), testPath);
    // The folder uploads build trees on disk and have their own tests; the crash entry is called
    // directly further down.
    for (QAction* action : menu.actions()) {
        if (!action->isSeparator() && action->text() != "Crash" && !action->text().startsWith("Upload a Folder")) {
            action->trigger();
        }
    }
    const QString movie = home.filePath(".tessra/映画の試写会.mov");
    const QString large = home.filePath(".tessra/") + DevMenu::largeMovieName();
    EXPECT_EQ(shell.calls,
        (QStringList { "metadata " + testPath, "share link " + testPath, "comment " + testPath,
            "item mail " + testPath, "choose file", "search", "upload " + movie, "upload " + large, "download",
            "events" }))
        << "a cancelled file choice opens nothing";
    shell.calls.clear();
    shell.chosenFile = "/home/me/a.pdf";
    dev->debugDirectItemMailAction();
    dev->debugCrash();
    EXPECT_EQ(shell.calls, (QStringList { "choose file", "direct /home/me/a.pdf", "crash" }));

    // The large movie's name is stored decomposed.
    const QString name = DevMenu::largeMovieName();
    // ギ, ガ and バ each split into a base letter and the combining mark U+3099, which makes three; イ
    // and ト carry none. Composing the name again must give the ordinary spelling.
    EXPECT_EQ(name.count(QChar(0x3099)), 3);
    EXPECT_EQ(name.at(name.indexOf(QChar(0x30AD)) + 1), QChar(0x3099)) << "after キ";
    EXPECT_EQ(name.at(name.indexOf(QChar(0x30CF)) + 1), QChar(0x3099)) << "after ハ";
    EXPECT_EQ(name.normalized(QString::NormalizationForm_C), QStringLiteral("10ギガバイト.mov"));
}

TEST_F(DevMenuTest, TheBasicAndInvalidTreesAreBuiltAndRebuilt)
{
    const QString basic = tree("FolderUploadsContainingBasicFiles");
    // The second pass runs over the existing tree and must leave the same contents. The run number
    // doubles as the number of uploads to wait for.
    for (int run = 1; run <= 2; ++run) {
        dev->debugUploadSingleFolder();
        ASSERT_TRUE(waitForUpload(run));
        EXPECT_EQ(shell.calls.last(), "upload " + basic);
    }
    EXPECT_EQ(contents(basic),
        (QStringList { ".e", "TestImage.tif", "a", "a/foo", "a/foo/bar", "a/foo/bar/baz", "a/foo/bar/baz/TestImage.tif",
            "b", "b/hoge", "c", "c/fuga", "c/fuga/piyo", "d", "d/.HiddenTestImage.tif", "d/TestImage.tif" }));
    QFile image(basic + "/d/TestImage.tif");
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    QFile original(":/classic_app/Upload/TestImage.tif");
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(image.readAll(), original.readAll());
    // A file copied out of a Qt resource comes out read-only, so the copy needs write permission
    // added.
    EXPECT_TRUE(QFileInfo(basic + "/d/TestImage.tif").isWritable()) << "a copy can be replaced";

    dev->debugUploadSingleFolderWithInvalidFiles();
    ASSERT_TRUE(waitForUpload(3));
    // The selector U+E0100 lies outside the 16-bit range, so it is built from one UTF-32 unit and
    // takes two QChars in the name.
    const QString variation = QStringLiteral("葛飾区") + QString::fromUcs4(U"\U000E0100", 1) + QStringLiteral("役所");
    EXPECT_TRUE(QFile::exists(tree("FolderUploadsContainingInvalidFiles") + "/" + variation + "/TestImage.tif"));
    EXPECT_TRUE(log.texts(Level::Error).isEmpty());
}

TEST_F(DevMenuTest, TheLargeFileIsWrittenOnceAtItsSize)
{
    const QString root = tree("FolderUploadsContainingLargeFiles");
    const QString large = root + "/d/Large.dat";
    dev->debugUploadSingleFolderWithLargeFiles();
    ASSERT_TRUE(waitForUpload(1));
    EXPECT_EQ(shell.calls.last(), "upload " + root) << "after the file was written";
    ASSERT_EQ(QFileInfo(large).size(), largeSize);
    // The contents are random, so an equal digest later means the file was not written again,
    // which its size alone could not show.
    const auto digest = [&] {
        QFile file(large);
        return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                              : QByteArray();
    };
    const QByteArray first = digest();
    QFile file(large);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray head = file.read(4 << 20);
    // The second read continues where the first stopped, so this compares the first 4 MiB with the
    // next 4 MiB. The file has 9 MiB and 3 bytes, enough to fill both.
    EXPECT_NE(head, file.read(4 << 20)) << "random pieces, not one repeated";
    file.close();

    dev->debugUploadSingleFolderWithLargeFiles();
    ASSERT_TRUE(waitForUpload(2));
    EXPECT_EQ(digest(), first) << "the right size is kept";

    // Cutting the file to 100 bytes makes its size differ from the configured one, which is what
    // triggers the rewrite.
    ASSERT_TRUE(QFile::resize(large, 100));
    dev->debugUploadSingleFolderWithLargeFiles();
    ASSERT_TRUE(waitForUpload(3));
    EXPECT_EQ(QFileInfo(large).size(), largeSize) << "a short file is written again";
    EXPECT_NE(digest(), first);
}

TEST_F(DevMenuTest, AMissingTestImageTouchesNothing)
{
    DevMenu broken(menu, shell, DevMenuData { .homeDirectory = home.path(), .testImage = ":/no/such.tif" });
    broken.debugUploadSingleFolder();
    broken.debugUploadSingleFolderWithLargeFiles();
    // Checked without running the event loop: each of the two calls has to report its error before
    // it returns.
    EXPECT_EQ(log.count(Level::Error, "unexpected"), 2);
    EXPECT_FALSE(QFileInfo::exists(home.filePath(".Tessra")));
    EXPECT_TRUE(shell.calls.isEmpty());
}

} // namespace
