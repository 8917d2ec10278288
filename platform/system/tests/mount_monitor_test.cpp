/*
 * Checks the mount monitor against a real FUSE mount and against announced unmounts. The first
 * test starts a small file system program, waits for the monitor's signal, unmounts and waits
 * again, while signal spies keep what arrived and a filter on the path leaves out mounts made by
 * others. The second test mounts nothing: it calls the static announcement and counts which live
 * monitors heard it.
 */
#include <tessra/system/MountMonitor.h>
#include <tessra/testing/BackgroundChild.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace tessra::system {
namespace {

TEST(MountMonitorTest, ReportsAFuseFileSystemMountedAndUnmounted)
{
    if (!QFile::exists("/dev/fuse")) {
        GTEST_SKIP() << "no FUSE device (/dev/fuse): the test file system cannot be mounted here";
    }
    QTemporaryDir scratch;
    const QString point = scratch.filePath("volume");
    ASSERT_TRUE(QDir().mkpath(point));
    // The monitor and its spies must exist before the file system starts, so that the mount
    // arrives as a change they can record.
    MountMonitor monitor;
    QSignalSpy mounted(&monitor, &MountMonitor::didMount);
    QSignalSpy unmounted(&monitor, &MountMonitor::didUnmount);
    EXPECT_FALSE(monitor.mountPoints().contains(point));

    QString error;
    // With libfuse's -f the program stays in the foreground, so this child is the process that
    // serves the mount and its exit can be awaited at the end.
    std::optional<testing::BackgroundChild> fileSystem = testing::BackgroundChild::start(
        QStringLiteral(TESSRA_STAND_IN_FS), { "-f", point }, {}, QProcessEnvironment::systemEnvironment(), &error);
    ASSERT_TRUE(fileSystem) << error.toStdString();
    // Other tests mount and unmount beside this one: only our point counts.
    const auto reported = [&point](QSignalSpy& spy) {
        return std::count_if(spy.begin(), spy.end(), [&](const QList<QVariant>& arguments) {
            return arguments.value(0).toString() == point;
        });
    };
    const auto waitFor = [&](QSignalSpy& spy) {
        const QDeadlineTimer deadline(10000);
        // wait() also returns early for a signal about another path, so the count is taken again
        // each time until ten seconds are over.
        while (reported(spy) == 0 && !deadline.hasExpired()) {
            spy.wait(100);
        }
        return reported(spy) > 0;
    };
    ASSERT_TRUE(waitFor(mounted)) << "the FUSE mount was not seen (is /dev/fuse usable?)";
    EXPECT_EQ(reported(mounted), 1);
    EXPECT_TRUE(monitor.mountPoints().contains(point));
    EXPECT_EQ(reported(unmounted), 0);

    ASSERT_EQ(QProcess::execute("fusermount3", { "-u", point }), 0);
    ASSERT_TRUE(waitFor(unmounted));
    EXPECT_EQ(reported(unmounted), 1);
    EXPECT_FALSE(monitor.mountPoints().contains(point));
    EXPECT_EQ(reported(mounted), 1);
    EXPECT_EQ(fileSystem->waitForExit(std::chrono::seconds(5)), 0);
}

TEST(MountMonitorTest, AnAnnouncedUnmountReachesEveryLiveMonitorAtOnce)
{
    MountMonitor first;
    QSignalSpy toldFirst(&first, &MountMonitor::willUnmount);
    {
        MountMonitor gone;
        QSignalSpy toldGone(&gone, &MountMonitor::willUnmount);
        MountMonitor::announceUnmount("/run/user/1/volumes/a");
        // No event loop runs before this count, so the announcement has to be delivered within the
        // call itself.
        EXPECT_EQ(toldGone.size(), 1);
    }
    MountMonitor::announceUnmount("/run/user/1/volumes/b"); // the destroyed one is not told
    ASSERT_EQ(toldFirst.size(), 2);
    EXPECT_EQ(toldFirst.at(1).value(0).toString(), "/run/user/1/volumes/b");
}

} // namespace
} // namespace tessra::system
