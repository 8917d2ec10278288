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
    classic_util::TransferJournal::shared().began("upload:1", "Upload of \"Photos\"");
    classic_util::TransferJournal::shared().ended("upload:1");
    QFile partial(cache.filePath("Downloads/CFNetworkDownload_x1.tmp"));
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    partial.write(QByteArray(4096, 'x'));
    partial.close();
    EXPECT_TRUE(told.isEmpty());

    EXPECT_EQ(classic_app::reportUnfinishedTransfers(cache.path(), notify), QStringList { "Download of \"big.iso\"" });
    EXPECT_FALSE(partial.exists()) << "no job resumes it";
    EXPECT_EQ(told, QStringList { "Some transfers did not finish | When TESSRA last ended, these transfers were not "
                                  "finished: Download of \"big.iso\". Start them again to complete them." });
    EXPECT_TRUE(classic_app::reportUnfinishedTransfers(cache.path(), notify).isEmpty());
    EXPECT_EQ(told.size(), 1) << "once";
}
