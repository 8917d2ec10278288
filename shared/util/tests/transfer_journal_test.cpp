/*
 * Plays several program runs against one journal file to check that transfers left unfinished are
 * reported at the next start, and only then. Each TransferJournal object stands for one run: open
 * returns what the previous run left, and later calls record starts, created folders and ends
 * under a transfer's key.
 */
#include <tessra/classic_util/TransferJournal.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tessra::classic_util {
namespace {

TEST(TransferJournal, TheNextRunLearnsWhatDidNotEndOnce)
{
    QTemporaryDir scratch;
    // The two parent folders do not exist yet, so the journal has to create them.
    const QString path = scratch.filePath("cache/TessraOSX/transfers.json");
    TransferJournal run;
    run.began("download:1", "ignored: not open yet");
    EXPECT_TRUE(run.open(path).texts.isEmpty()) << "a first start";
    run.began("download:1", "Download of \"a.pdf\"");
    run.began("upload:7", "Upload of \"Photos\"");
    run.began("upload:8", "Upload of \"Scans\"");
    run.began("download:2", "Download of \"b.pdf\"");
    run.madeFolder("download:1", "/home/u/Downloads/Plans");
    run.madeFolder("download:2", "/home/u/Downloads/Done");
    // This key never began, so its folder must not turn up in the next run.
    run.madeFolder("download:9", "/home/u/Downloads/Unknown");
    run.ended("download:2");
    run.endedAll("upload:8");
    run.ended("unknown");

    struct stat status = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // The process ends here without ending them: the next start is told.
    TransferJournal next;
    // The first journal is still alive here, so its entries must have reached the disk as they
    // were made, not in its destructor.
    const TransferJournal::Unfinished left = next.open(path);
    EXPECT_EQ(left.texts, (QStringList { "Download of \"a.pdf\"", "Upload of \"Photos\"" }));
    EXPECT_EQ(left.folders, QStringList { "/home/u/Downloads/Plans" }) << "only those of transfers that did not end";
    TransferJournal third;
    EXPECT_TRUE(third.open(path).texts.isEmpty()) << "told once";

    // What an earlier version wrote: the texts alone, and no relative folder is taken.
    QFile earlier(path);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    // Two entry forms in one array: a bare string has a text and no folders, an object has both.
    // WriteOnly emptied the file first, so only these entries are read.
    earlier.write(R"(["Download of \"c.pdf\"", {"text": "Upload of \"X\"", "folders": ["relative/x", "/abs/y"]}])");
    earlier.close();
    const TransferJournal::Unfinished mixed = TransferJournal().open(path);
    EXPECT_EQ(mixed.texts, (QStringList { "Download of \"c.pdf\"", "Upload of \"X\"" }));
    EXPECT_EQ(mixed.folders, QStringList { "/abs/y" });

    // Whatever else lies there reads as nothing.
    QFile damaged(path);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{not json");
    damaged.close();
    EXPECT_TRUE(TransferJournal().open(path).texts.isEmpty());
}

} // namespace
} // namespace tessra::classic_util
