#include <tessra/classic_records/VolumesRoot.h>
#include <tessra/classic_volumes/LocalVolumeService.h>
#include <tessra/testing/BackgroundChild.h>
#include <tessra/testing/ChildProcess.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <list>

using namespace tessra;
using namespace tessra::classic_volumes;
using tessra::testing::BackgroundChild;

namespace {

std::shared_ptr<const classic_auth::AFPClientSettings> relaySettings(const QString& port)
{
    return classic_auth::AFPClientSettings::make(foundation::Dictionary {
        { "stone_host_port", foundation::Value(QString("files.example:443/ssl")) },
        { "stone_sport", foundation::Value(port) } });
}

// Stand-in volumes: FUSE mounts whose source (the file-system name) is the
// address they would be mounted again from.
class MountedVolumes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(root));
        if (!QFile::exists("/dev/fuse")) {
            GTEST_SKIP() << "no FUSE device (/dev/fuse): the stand-in volumes cannot be mounted here";
        }
    }
    void TearDown() override
    {
        for (const QString& mountPoint : mountPoints) {
            if (LocalVolumeService().remountURL(mountPoint)) {
                QProcess::execute("fusermount3", { "-u", "-z", mountPoint });
            }
        }
        mounts.clear();
    }

    void mount(const QString& name, const QString& source)
    {
        const QString mountPoint = root + "/" + name;
        ASSERT_TRUE(QDir().mkpath(mountPoint));
        QString error;
        auto child = BackgroundChild::start(
            AFP_TEST_FS, { "-f", "-o", "fsname=" + source, mountPoint }, {}, QProcessEnvironment::systemEnvironment(), &error);
        ASSERT_TRUE(child) << error.toStdString();
        mountPoints << mountPoint;
        // A loaded machine may take long to start a sanitized child: wait for the
        // mount itself, as long as the child lives.
        QDeadlineTimer deadline(std::chrono::seconds(60));
        while (!LocalVolumeService().remountURL(mountPoint) && !deadline.hasExpired()) {
            ASSERT_TRUE(child->isRunning()) << "the test file system did not mount: " << child->output().toStdString();
            QThread::msleep(10);
        }
        ASSERT_TRUE(LocalVolumeService().remountURL(mountPoint))
            << "not mounted after 60 s: " << child->output().toStdString();
        mounts.push_back(std::move(*child));
    }

    QTemporaryDir dir;
    QString root = dir.path() + "/Volumes";
    classic_records::ScopedVolumesRoot scopedRoot { root };
    QStringList mountPoints;
    std::list<BackgroundChild> mounts;
};

} // namespace

TEST_F(MountedVolumes, KeepsTheAfpVolumesOfTheSecurePortInListingOrder)
{
    LocalVolumeService service;
    EXPECT_EQ(service.connectedVolumePaths(), std::nullopt); // no settings yet
    service.setAfpSettings(relaySettings("10548"));
    EXPECT_EQ(service.connectedVolumePaths(), std::nullopt); // nothing mounted: none, not an empty list
    EXPECT_EQ(service.connectedVolumeURLs(), std::nullopt);
    EXPECT_FALSE(service.hasConnectedVolume());

    const QString decomposed = QString("データ").normalized(QString::NormalizationForm_D);
    mount("P1", "afp://alice@localhost:10548/P1");
    mount(decomposed, "afp://localhost:10548/" + decomposed);
    mount("other port", "afp://localhost:9999/Q");
    mount("no port", "afp://localhost/N");
    ASSERT_TRUE(QDir().mkpath(root + "/plain folder"));

    QStringList expected;
    for (const QString& name : QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        if (name == "P1" || name == decomposed) {
            expected << root + "/" + name;
        }
    }
    EXPECT_EQ(service.connectedVolumePaths(), expected);
    ASSERT_TRUE(service.connectedVolumeURLs());
    EXPECT_EQ(service.connectedVolumeURLs()->size(), 2);
    EXPECT_TRUE(service.hasConnectedVolume());
    EXPECT_EQ(LocalVolumeService().remountURL(root + "/P1/file.txt"), QUrl("afp://alice@localhost:10548/P1"));
    EXPECT_EQ(LocalVolumeService().remountURL(root + "/plain folder"), std::nullopt);
}

TEST_F(MountedVolumes, AnotherSchemeOnTheSecurePortCountsOnlyAsConnected)
{
    LocalVolumeService service;
    service.setAfpSettings(relaySettings("+10548"));
    mount("share", "smb://localhost:10548/share");
    EXPECT_EQ(service.connectedVolumePaths(), std::nullopt);
    EXPECT_TRUE(service.hasConnectedVolume());

    classic_records::ScopedVolumesRoot missing(dir.path() + "/missing");
    EXPECT_EQ(service.connectedVolumePaths(), std::nullopt);
    EXPECT_FALSE(service.hasConnectedVolume());
}

#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/classic_auth/ClassicKeychain.h>
#include <tessra/classic_auth/StringCipher.h>
#include <tessra/classic_auth/UserSecretInfo.h>
#include <tessra/classic_volumes/AFPMounter.h>
#include <tessra/classic_volumes/QRVStoneExecutor.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/security/MemoryKeychain.h>

TEST_F(MountedVolumes, UnmountStopsAtABusyVolumeWithItsAlert)
{
    LocalVolumeService service;
    service.setAfpSettings(relaySettings("10548"));
    mount("A", "afp://localhost:10548/A");
    mount("B", "afp://localhost:10548/B");
    mount("elsewhere", "afp://localhost:9/E");
    const QStringList paths = service.connectedVolumePaths().value_or(QStringList());
    ASSERT_EQ(paths.size(), 2);

    foundation::UserDefaults defaults(dir.filePath("defaults.ini"));
    security::MemoryKeychain keychain(classic_auth::classicAccessGroup);
    classic_auth::LocalStringCipher cipher;
    classic_auth::UserSecretStore secrets(defaults, keychain, cipher);
    QRVStoneExecutor executor;
    AFPMounter mounter(secrets, executor, service);
    appkit::testing::ScriptedAlertPresenter alerts;
    appkit::ScopedAlertPresenter scopedAlerts(alerts);

    {
        QFile held(paths.first() + "/file.txt"); // keeps the first volume busy
        ASSERT_TRUE(held.open(QIODevice::ReadOnly));
        EXPECT_FALSE(mounter.unmountVolumes());
        ASSERT_EQ(alerts.shownAlerts().size(), 1u);
        EXPECT_EQ(alerts.shownAlerts()[0].alert.informativeText,
            "Please do over again after ending the application where the file on TESSRA is opened.");
        EXPECT_EQ(service.connectedVolumePaths(), paths); // the second one too
    }
    EXPECT_TRUE(mounter.unmountVolumes());
    ASSERT_EQ(alerts.shownAlerts().size(), 1u) << alerts.shownAlerts().back().alert.informativeText.toStdString();
    EXPECT_EQ(service.connectedVolumePaths(), std::nullopt);
    EXPECT_TRUE(LocalVolumeService().remountURL(root + "/elsewhere").has_value());
    EXPECT_TRUE(mounter.unmountVolumes()); // nothing left: true, no alert
}

// A volume busy only for a moment (a file closed just before, whose release
// the kernel has not finished) is unmounted once it is free, without an alert.
TEST_F(MountedVolumes, AVolumeBusyForAMomentIsUnmountedWithoutAnAlert)
{
    LocalVolumeService service;
    service.setAfpSettings(relaySettings("10548"));
    mount("A", "afp://localhost:10548/A");
    // Answers busy twice, then unmounts.
    const QString busyTwice = dir.filePath("fusermount-busy-twice");
    {
        QFile script(busyTwice);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n"
                     "n=$(cat \"$0.count\" 2> /dev/null || echo 0); echo $((n + 1)) > \"$0.count\"\n"
                     "if [ \"$n\" -lt 2 ]; then echo \"fusermount3: failed to unmount $2: Device or resource busy\" >&2; exit 1; fi\n"
                     "exec fusermount3 \"$@\"\n");
        ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    foundation::UserDefaults defaults(dir.filePath("defaults.ini"));
    security::MemoryKeychain keychain(classic_auth::classicAccessGroup);
    classic_auth::LocalStringCipher cipher;
    classic_auth::UserSecretStore secrets(defaults, keychain, cipher);
    QRVStoneExecutor executor;
    AFPMounter mounter(secrets, executor, service, busyTwice);
    appkit::testing::ScriptedAlertPresenter alerts;
    appkit::ScopedAlertPresenter scopedAlerts(alerts);

    EXPECT_TRUE(mounter.unmountVolumes());
    EXPECT_TRUE(alerts.shownAlerts().empty()) << alerts.shownAlerts()[0].alert.informativeText.toStdString();
    EXPECT_EQ(service.connectedVolumePaths(), std::nullopt);
}
