#include <tessra/system/MountMonitor.h>
#include <tessra/testing/BackgroundChild.h>

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    MountMonitor monitor;
    QSignalSpy mounted(&monitor, &MountMonitor::didMount);
    QSignalSpy unmounted(&monitor, &MountMonitor::didUnmount);
    EXPECT_FALSE(monitor.mountPoints().contains(point));

    QString error;
    std::optional<testing::BackgroundChild> fileSystem = testing::BackgroundChild::start(
        QStringLiteral(TESSRA_STAND_IN_FS), { "-f", point }, {}, QProcessEnvironment::systemEnvironment(), &error);
    ASSERT_TRUE(fileSystem) << error.toStdString();
    ASSERT_TRUE(mounted.wait(10000)) << "the FUSE mount was not seen (is /dev/fuse usable?)";
    EXPECT_EQ(mounted.takeFirst().value(0).toString(), point);
    EXPECT_TRUE(monitor.mountPoints().contains(point));
    EXPECT_TRUE(unmounted.isEmpty());

    ASSERT_EQ(QProcess::execute("fusermount3", { "-u", point }), 0);
    ASSERT_TRUE(unmounted.wait(10000));
    EXPECT_EQ(unmounted.takeFirst().value(0).toString(), point);
    EXPECT_FALSE(monitor.mountPoints().contains(point));
    EXPECT_TRUE(mounted.isEmpty());
    EXPECT_EQ(fileSystem->waitForExit(std::chrono::seconds(5)), 0);
}

} // namespace
} // namespace tessra::system
