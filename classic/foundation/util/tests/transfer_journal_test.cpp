/*
 * Checks that a transfer journal reports transfers begun but never ended to the next run that
 * opens the same file, and does so once. Separate TransferJournal objects on one path play the
 * successive runs.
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
    const QString path = scratch.filePath("cache/TessraOSX/transfers.json");
    TransferJournal run;
    run.began("download:1", "ignored: not open yet");
    // The folders cache/TessraOSX do not exist yet, so the journal has to create them.
    EXPECT_TRUE(run.open(path).isEmpty()) << "a first start";
    run.began("download:1", "Download of \"a.pdf\"");
    run.began("upload:7", "Upload of \"Photos\"");
    run.began("upload:8", "Upload of \"Scans\"");
    run.began("download:2", "Download of \"b.pdf\"");
    run.ended("download:2");
    run.endedAll("upload:8");
    run.ended("unknown");

    struct stat status = {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // Only the owner may read and write the file, whose entries name the user's files.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // The process ends here without ending them: the next start is told.
    TransferJournal next;
    // download:2 and upload:8 were ended, and the entry begun before open() was never kept, which
    // leaves two.
    EXPECT_EQ(next.open(path), (QStringList { "Download of \"a.pdf\"", "Upload of \"Photos\"" }));
    TransferJournal third;
    EXPECT_TRUE(third.open(path).isEmpty()) << "told once";

    // Whatever else lies there reads as nothing.
    QFile damaged(path);
    // WriteOnly truncates, so the broken text replaces the whole journal.
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{not json");
    damaged.close();
    EXPECT_TRUE(TransferJournal().open(path).isEmpty());
}

} // namespace
} // namespace tessra::classic_util
