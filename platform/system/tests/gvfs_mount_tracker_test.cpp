/*
 * Runs the mount tracker against a real gvfs daemon, from mounting an archive to unmounting it.
 * The fixture packs one text file into a tar archive, and the tests mount it, find it in the list
 * and read the file back through the FUSE folder. Several effects show up some time after the call
 * that caused them, so the tests poll while they run the event loop. The tracker works on the
 * peer's connection and is therefore created after it and dropped before it.
 */
#include <tessra/system/GvfsMountTracker.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/GvfsPeer.h>

#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace tessra::system {
namespace {

// The real gvfs daemon with its FUSE root, mounting a tar archive through its
// archive backend: a mount that needs no server.
class GvfsDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFile::exists("/dev/fuse")) {
            GTEST_SKIP() << "no FUSE device (/dev/fuse): gvfs's FUSE root cannot be mounted here";
        }
        QString error;
        peer = testing::GvfsPeer::start(scratch.path(), true, &error);
        ASSERT_TRUE(peer) << error.toStdString();
        tracker.emplace(peer->connection());
        ASSERT_TRUE(QDir().mkpath(scratch.filePath("content")));
        QFile notes(scratch.filePath("content/notes.txt"));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly) && notes.write("through gvfs") > 0);
        // Closed before tar runs, so that the buffered text is on disk when it is packed.
        notes.close();
        ASSERT_EQ(QProcess::execute("tar", { "cf", archive, "-C", scratch.filePath("content"), "notes.txt" }), 0);
    }
    void TearDown() override
    {
        tracker.reset();
        peer.reset();
    }

    GvfsMountSpec archiveSpec(const QString& path) const
    {
        GvfsMountSpec mountSpec;
        mountSpec.items["type"] = "archive";
        mountSpec.items["host"] = QString::fromLatin1(QUrl::toPercentEncoding(QUrl::fromLocalFile(path).toString()));
        return mountSpec;
    }
    // Turns the callback into a return value. An empty result means that no answer came within 60
    // seconds, which is different from an answer that carries an error.
    std::optional<ipc::IpcStatus> mount(const GvfsMountSpec& mountSpec)
    {
        std::optional<ipc::IpcStatus> outcome;
        tracker->mountLocation(mountSpec, std::nullopt, [&](const ipc::IpcStatus& status) { outcome = status; });
        testing::processEventsUntil([&] { return outcome.has_value(); }, std::chrono::seconds(60));
        return outcome;
    }
    // A failed listing is recorded as a test failure and then treated as an empty list, so the
    // search itself does not need a value.
    std::optional<GvfsMount> archiveMount()
    {
        const auto mounts = tracker->listMounts();
        EXPECT_TRUE(mounts) << mounts.error().description().toStdString();
        for (const GvfsMount& mount : mounts ? mounts.value() : std::vector<GvfsMount>()) {
            if (mount.mountSpec.value("type") == "archive") {
                return mount;
            }
        }
        return std::nullopt;
    }

    QTemporaryDir scratch;
    // Initialised from scratch, so it must stay declared after it.
    QString archive = scratch.filePath("sources.tar");
    std::optional<testing::GvfsPeer> peer;
    std::optional<GvfsMountTracker> tracker;
};

TEST_F(GvfsDaemon, MountsListsWithItsFuseFolderAndUnmounts)
{
    const std::optional<ipc::IpcStatus> mounted = mount(archiveSpec(archive));
    ASSERT_TRUE(mounted) << "gvfs did not answer: " << peer->output().toStdString();
    ASSERT_TRUE(mounted->ok()) << mounted->error().description().toStdString();

    const std::optional<GvfsMount> found = archiveMount();
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->userVisible);
    EXPECT_EQ(found->mountSpec, archiveSpec(archive)); // our byte strings came back whole
    ASSERT_TRUE(found->fuseMountPoint.startsWith(peer->fuseRoot() + "/")) << found->fuseMountPoint.toStdString();
    QFile file(found->fuseMountPoint + "/notes.txt");
    // gvfsd-fuse learns of the mount from gvfs's signal, a moment after the answer.
    ASSERT_TRUE(testing::processEventsUntil([&] { return file.open(QIODevice::ReadOnly); }, std::chrono::seconds(20)));
    EXPECT_EQ(file.readAll(), "through gvfs");
    file.close();

    // gvfsd-fuse lets go of a closed file a little later; until then gvfs says busy.
    GvfsUnmountResult result = GvfsUnmountResult::busy;
    // Each pass asks for the unmount again and stops at the first answer other than busy, be it
    // success or failure; the check below tells which.
    testing::processEventsUntil(
        [&] {
            result = tracker->unmount(*found);
            return result != GvfsUnmountResult::busy;
        },
        std::chrono::seconds(20));
    EXPECT_EQ(result, GvfsUnmountResult::done);
    EXPECT_TRUE(testing::processEventsUntil([&] { return !archiveMount(); }, std::chrono::seconds(20)));
    QString message;
    // The description found earlier is used once more on purpose: it names a mount that no longer
    // exists.
    EXPECT_EQ(tracker->unmount(*found, &message), GvfsUnmountResult::failed); // gone: gvfs says so
    EXPECT_FALSE(message.isEmpty());
}

TEST_F(GvfsDaemon, AFailedMountComesBackWithGvfsMessage)
{
    const std::optional<ipc::IpcStatus> mounted = mount(archiveSpec(scratch.filePath("missing.tar")));
    ASSERT_TRUE(mounted);
    ASSERT_FALSE(mounted->ok());
    // The kind shows that the refusal was gvfs's own answer. The missing archive must also leave
    // no mount behind.
    EXPECT_EQ(mounted->error().kind, ipc::IpcErrorKind::RemoteError);
    EXPECT_FALSE(archiveMount());
}

} // namespace
} // namespace tessra::system
