/*
 * Simulates a killed run inside one process: it records transfers in the process-wide
 * TransferJournal, leaves behind the folders and the partial file of such a run, then calls
 * reportUnfinishedTransfers as the next start would. Entries begun but not ended come back as
 * labels, go into one message through notify and have their leftovers cleaned. The journal is
 * shared state, so the order counts: an empty report first, then the entries, then the report that
 * uses them up.
 */
#include <tessra/classic_app/UnfinishedTransfers.h>
#include <tessra/classic_util/TransferJournal.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessra;

TEST(UnfinishedTransfers, AStartAfterAKillCleansThePartialDownloadsAndTellsTheUserOnce)
{
    QTemporaryDir cache;
    ASSERT_TRUE(QDir(cache.path()).mkpath("Downloads"));
    QStringList told;
    const auto notify = [&told](const QString& title, const QString& text) { told << title + " | " + text; };

    // A run that began two transfers and ended one before it was killed.
    EXPECT_TRUE(classic_app::reportUnfinishedTransfers(cache.path(), notify).isEmpty());
    classic_util::TransferJournal::shared().began("download:f1", "Download of \"big.iso\"");
    // A folder download killed part way: what it placed stays, its empty folders go.
    QTemporaryDir downloads;
    const QString made = downloads.filePath("Plans");
    // Plans/empty/deeper has to go from the inside out, since a folder that still holds another is
    // not empty. Plans/.hidden covers entries that a QDir listing leaves out unless QDir::Hidden
    // is asked for.
    for (const char* folder : { "Plans/empty/deeper", "Plans/kept", "Plans/.hidden" }) {
        ASSERT_TRUE(QDir(downloads.path()).mkpath(folder));
    }
    QFile placed(downloads.filePath("Plans/kept/done.pdf"));
    ASSERT_TRUE(placed.open(QIODevice::WriteOnly));
    placed.close();
    ASSERT_TRUE(QDir(downloads.path()).mkpath("Elsewhere"));
    // The link's target is itself an empty folder, so a cleanup that went through the link would
    // find something to remove there, and the check on Elsewhere would fail.
    ASSERT_TRUE(QFile::link(downloads.filePath("Elsewhere"), downloads.filePath("Plans/link")));
    classic_util::TransferJournal::shared().began("download:d1", "Download of \"Plans\"");
    classic_util::TransferJournal::shared().madeFolder("download:d1", made);
    // One killed before its first file left only empty folders: all of them go.
    ASSERT_TRUE(QDir(downloads.path()).mkpath("Empty/sub"));
    classic_util::TransferJournal::shared().began("download:d3", "Download of \"Empty\"");
    classic_util::TransferJournal::shared().madeFolder("download:d3", downloads.filePath("Empty"));
    // A finished one keeps its empty folder.
    classic_util::TransferJournal::shared().began("download:d2", "Download of \"Done\"");
    ASSERT_TRUE(QDir(downloads.path()).mkpath("Done/empty"));
    classic_util::TransferJournal::shared().madeFolder("download:d2", downloads.filePath("Done"));
    classic_util::TransferJournal::shared().ended("download:d2");
    classic_util::TransferJournal::shared().began("upload:1", "Upload of \"Photos\"");
    classic_util::TransferJournal::shared().ended("upload:1");
    QFile partial(cache.filePath("Downloads/CFNetworkDownload_x1.tmp"));
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    partial.write(QByteArray(4096, 'x'));
    partial.close();
    EXPECT_TRUE(told.isEmpty());

    // The labels come in the order of the keys, download:d1, download:d3, download:f1, although f1
    // was begun first. The ended d2 and upload:1 are absent.
    EXPECT_EQ(classic_app::reportUnfinishedTransfers(cache.path(), notify),
        (QStringList { "Download of \"Plans\"", "Download of \"Empty\"", "Download of \"big.iso\"" }));
    EXPECT_FALSE(partial.exists()) << "no job resumes it";
    EXPECT_TRUE(placed.exists());
    for (const char* gone : { "Plans/empty", "Plans/.hidden", "Empty" }) {
        EXPECT_FALSE(QFileInfo::exists(downloads.filePath(gone))) << gone;
    }
    // isSymLink looks at the link itself, where exists would answer for its target.
    EXPECT_TRUE(QFileInfo(downloads.filePath("Plans/link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(downloads.filePath("Elsewhere"))) << "a link is not followed";
    EXPECT_TRUE(QFileInfo::exists(downloads.filePath("Done/empty"))) << "a finished download's folder stays";
    EXPECT_EQ(told, QStringList { "Some transfers did not finish | When TESSRA last ended, these transfers were not "
                                  "finished: Download of \"Plans\", Download of \"Empty\", Download of "
                                  "\"big.iso\". Start them again to complete them." });
    EXPECT_TRUE(classic_app::reportUnfinishedTransfers(cache.path(), notify).isEmpty());
    EXPECT_EQ(told.size(), 1) << "once";
}
