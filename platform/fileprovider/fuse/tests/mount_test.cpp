#include "../../replica/tests/ServiceExtension.h"

#include <tessra/fileprovider_fuse/FuseMount.h>
#include <tessra/testing/BackgroundChild.h>
#include <tessra/testing/ChildProcess.h>

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <cstring>
#include <future>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

using namespace tessra;
using namespace tessra::fileprovider;
using namespace std::chrono_literals;
using tessra::fileprovider::testing::ServiceExtension;
namespace fs = std::filesystem;

namespace {

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// A folder's names, sorted.
std::vector<std::string> names(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

// The size stat() shows, or -1 when there is nothing there.
std::int64_t sizeOf(const fs::path& path)
{
    // An empty file gives 0, so callers test for a missing one with `< 0`. The call goes through
    // the kernel, so it can show a cached size, which is what the cache tests look for.
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0 ? std::int64_t(st.st_size) : std::int64_t(-1);
}

// A file that cannot be opened also gives an empty string, so a comparison with some expected text
// proves more than one with nothing.
std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls every 10 ms for up to 20 s. The condition runs on the calling thread, many times over, so
// it must be cheap to repeat and change nothing.
bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the deadline: the condition may have come true during the final sleep.
    return condition();
}

// The arguments go over as a list, so a path with spaces needs quotes only inside the text given
// to `sh -c`. The requests then come from another process than the one that serves the mount.
tessra::testing::ChildRun shell(const QString& program, const QStringList& arguments)
{
    return tessra::testing::runChildProcess(program, arguments, {}, QProcessEnvironment::systemEnvironment(), 60s);
}

// A real mount of a replica whose extension is an in-memory service.
class Mount : public ::testing::Test {
public:
    void SetUp() override
    {
        if (!QFileInfo::exists(s("/dev/fuse")))
            GTEST_SKIP() << "/dev/fuse is missing: this machine offers no FUSE mounts";
        service->add(s("docs"), ItemIdentifier::rootContainer().text(), s("Docs"), true);
        service->decorations[s("docs")] = QStringList { s("com.example.projectFolder"), s("com.example.owner") };
        // Kept for the extension, never shown as an attribute.
        service->items[s("docs")].userInfo = foundation::Dictionary { { s("projectRole"), foundation::Value(s("owner")) } };
        service->add(s("a"), s("docs"), s("a.txt"), false, "alpha\n");
        service->add(s("slash"), s("docs"), s("x/y"), false, "odd name");
        service->add(s("ro"), ItemIdentifier::rootContainer().text(), s("readonly.txt"), false, "fixed");
        {
            std::lock_guard lock(service->mutex);
            service->items[s("ro")].capabilities = ItemCapability::Reading;
        }
        SyncEngine::Options options;
        options.domain = Domain(s("example.org"), s("Tessra"));
        options.folder = scratch.filePath(s("domain"));
        options.preservedRoot = scratch.filePath(s("preserved"));
        options.extension = service;
        options.clock = &clock;
        engine = SyncEngine::open(options).value();
        std::promise<foundation::Result<void>> synced;
        engine->synchronise([&](foundation::Result<void> result) { synced.set_value(result); });
        ASSERT_TRUE(synced.get_future().get().ok());
        point = scratch.filePath(s("Tessra"));
        auto mounted = FuseMount::mount({ .mountPoint = point, .engine = engine });
        ASSERT_TRUE(mounted.ok()) << mounted.error().description().toStdString();
        mount = std::move(mounted).value();
        root = point.toStdString();
    }

    // Runs after a skipped SetUp() too, where the pointer is null and reset() does nothing.
    void TearDown() override
    {
        mount.reset();
    }

    // Call it before reading sentChanges(), or the last change may still be on its way. A failed
    // ASSERT here leaves only this helper: the test is marked as failed but goes on.
    void idle() { ASSERT_TRUE(eventually([&] { return engine->isIdle(); })); }

    // Members are destroyed from the last to the first, and the order matters: the mount goes
    // before the engine it serves, the engine before the clock whose address it was given, and the
    // folder with the replica in it goes last.
    QTemporaryDir scratch;
    foundation::ManualClock clock;
    std::shared_ptr<ServiceExtension> service = std::make_shared<ServiceExtension>();
    std::shared_ptr<SyncEngine> engine;
    QString point;
    fs::path root;
    std::unique_ptr<FuseMount> mount;
};

TEST_F(Mount, TheTreeListsStatsAndReadsFromTheReplica)
{
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(root))
        top.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared.
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string> { "Docs", "readonly.txt" }));

    // Docs was never listed: its listing comes before the answer.
    std::vector<std::string> docs;
    for (const auto& entry : fs::directory_iterator(root / "Docs"))
        docs.push_back(entry.path().filename().string());
    std::sort(docs.begin(), docs.end());
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs[0], "a.txt");
    // The name must start with this prefix; what follows the "~" is left open, so later steps use
    // docs[1] instead of a fixed name.
    EXPECT_TRUE(docs[1].rfind("x_y ~", 0) == 0) << docs[1]; // a "/" in a service name

    struct stat st = {};
    ASSERT_EQ(::stat((root / "Docs").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits: 0700 gives the owner everything
    // and others nothing.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((root / "Docs/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Five letters and the newline. The size is known before the contents have been fetched.
    EXPECT_EQ(st.st_size, 6);
    ASSERT_EQ(::stat((root / "readonly.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u); // no write bit without the capability
    EXPECT_EQ(service->fetches, 0); // a stat costs no request

    EXPECT_EQ(slurp(root / "Docs/a.txt"), "alpha\n");
    EXPECT_EQ(slurp(root / "Docs" / docs[1]), "odd name");
    const auto cat = shell(s("cat"), { point + s("/Docs/a.txt") });
    EXPECT_TRUE(cat.succeeded());
    // Three reads but two fetches: a.txt and the odd-named file are fetched when first read, and
    // cat then finds a.txt in the replica.
    EXPECT_EQ(service->fetches, 2); // materialised once each

    EXPECT_FALSE(fs::exists(root / "nothing"));
    // Trash folder names are refused in the root of the mount. errno is read straight after the
    // call, before another one can change it.
    EXPECT_NE(::mkdir((root / ".Trash").c_str(), 0700), 0);
    EXPECT_EQ(errno, EPERM);
    // Permission bits are kept here for the programs that set them, less what the service refuses.
    ASSERT_EQ(::chmod((root / "Docs/a.txt").c_str(), 0750), 0) << std::strerror(errno);
    ASSERT_EQ(::stat((root / "Docs/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_EQ(::chmod((root / "readonly.txt").c_str(), 0664), 0) << std::strerror(errno);
    ASSERT_EQ(::stat((root / "readonly.txt").c_str(), &st), 0);
    // The call succeeds but the write bits are dropped: 0664 without 0222 is 0444.
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    // A group of -1 means "leave it as it is", so this asks for another owner alone and is
    // refused. Naming the present owner and group, as below, is accepted.
    EXPECT_NE(::chown((root / "Docs/a.txt").c_str(), ::getuid() + 1, gid_t(-1)), 0);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(::chown((root / "Docs/a.txt").c_str(), ::getuid(), ::getgid()), 0);
    EXPECT_NE(::open((root / "readonly.txt").c_str(), O_WRONLY), 0);
}

TEST_F(Mount, WritesMovesAndDeletionsReachTheEngineAndTheService)
{
    // New file with the shell, then into a new folder, renamed, and gone.
    ASSERT_TRUE(shell(s("sh"), { s("-c"), s("printf 'made here' > '%1/new.txt'").arg(point) }).succeeded());
    idle();
    // An ASSERT, because front() and back() below need at least one entry.
    ASSERT_FALSE(service->sentChanges().empty());
    // The shell's redirection flushes once before it writes: a creation, then the contents.
    EXPECT_EQ(service->sentChanges().front().kind, s("create"));
    EXPECT_EQ(service->sentChanges().front().filename, s("new.txt"));
    EXPECT_EQ(service->sentChanges().back().contents, QByteArray("made here"));
    EXPECT_EQ(slurp(root / "new.txt"), "made here");

    fs::create_directory(root / "Folder");
    idle();
    EXPECT_EQ(service->sentChanges().back().kind, s("create"));
    EXPECT_EQ(service->sentChanges().back().filename, s("Folder"));

    // Moving to another folder under a new name reaches the service as a modification of the same
    // item, not as a deletion and a creation, and the contents stay readable at the new path.
    ASSERT_TRUE(shell(s("mv"), { point + s("/new.txt"), point + s("/Folder/renamed.txt") }).succeeded());
    idle();
    EXPECT_EQ(service->sentChanges().back().kind, s("modify"));
    EXPECT_EQ(service->sentChanges().back().filename, s("renamed.txt"));
    EXPECT_EQ(slurp(root / "Folder/renamed.txt"), "made here");

    ASSERT_TRUE(shell(s("cp"), { point + s("/Docs/a.txt"), point + s("/Folder/copy.txt") }).succeeded());
    idle();
    EXPECT_EQ(service->sentChanges().back().contents, QByteArray("alpha\n"));

    // Appending edits the dirty copy, handed over on close.
    {
        // The inner scope closes the stream. Without it the idle() below could return before the
        // engine had been given the edit.
        std::ofstream out(root / "Docs/a.txt", std::ios::app);
        out << "beta\n";
    }
    idle();
    EXPECT_EQ(service->sentChanges().back().kind, s("modify"));
    EXPECT_EQ(service->sentChanges().back().contents, QByteArray("alpha\nbeta\n"));

    // The folder still holds renamed.txt and copy.txt, so rmdir must fail. `rm -r` empties it
    // first and then removes it.
    EXPECT_NE(::rmdir((root / "Folder").c_str()), 0);
    EXPECT_EQ(errno, ENOTEMPTY);
    ASSERT_TRUE(shell(s("rm"), { s("-r"), point + s("/Folder") }).succeeded());
    idle();
    EXPECT_FALSE(fs::exists(root / "Folder"));
    EXPECT_EQ(service->sentChanges().back().kind, s("delete"));

    // A symbolic link is created with the link type; utimens sets the date.
    ASSERT_EQ(::symlink("Docs/a.txt", (root / "link").c_str()), 0) << std::strerror(errno);
    // The target comes back as the very text given to symlink(), still relative and not resolved.
    EXPECT_EQ(fs::read_symlink(root / "link"), fs::path("Docs/a.txt"));
    const fs::file_time_type when = fs::file_time_type::clock::now() - 24h;
    fs::last_write_time(root / "Docs/a.txt", when);
    idle();
    // The link was made before the date was set, so the last change sent is the one for the date,
    // and its fields must say so.
    EXPECT_TRUE(service->sentChanges().back().fields.testFlag(ItemField::ContentModificationDate));
}

// The kernel keeps entries, attributes and listings as long as the replica
// has them unchanged; what the service changes shows at once after a sync.
TEST_F(Mount, TheKernelsCachesFollowWhatTheServiceChanges)
{
    const std::vector<std::string> before = names(root / "Docs");
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(sizeOf(root / "Docs/a.txt"), 6);
    EXPECT_EQ(slurp(root / "Docs/a.txt"), "alpha\n");
    EXPECT_EQ(sizeOf(root / "readonly.txt"), 5);
    // Asked for before they exist: the kernel keeps their absence, until the replica adds them.
    EXPECT_LT(sizeOf(root / "Docs/new.txt"), 0);
    EXPECT_LT(sizeOf(root / "Docs/renamed.txt"), 0);

    service->update(s("a"), s("docs"), s("a.txt"), false, "a longer alpha\n");
    service->update(s("slash"), s("docs"), s("renamed.txt"), false, "odd name");
    service->update(s("n"), s("docs"), s("new.txt"), false, "new");
    service->remove(s("ro"));
    std::promise<foundation::Result<void>> synced;
    engine->synchronise([&](foundation::Result<void> result) { synced.set_value(result); });
    ASSERT_TRUE(synced.get_future().get().ok());

    // Before any listing, which would bring the names back by itself.
    EXPECT_TRUE(eventually([&] { return sizeOf(root / "Docs/new.txt") == 3 && sizeOf(root / "Docs/renamed.txt") == 8; }));
    EXPECT_TRUE(eventually([&] { return names(root / "Docs") == std::vector<std::string> { "a.txt", "new.txt", "renamed.txt" }; }));
    EXPECT_TRUE(eventually([&] { return sizeOf(root / "Docs/a.txt") == 15; }));
    EXPECT_EQ(slurp(root / "Docs/a.txt"), "a longer alpha\n");
    EXPECT_TRUE(eventually([&] { return sizeOf(root / "readonly.txt") < 0 && sizeOf(root / "Docs" / before[1]) < 0; }));
    EXPECT_EQ(names(root), (std::vector<std::string> { "Docs" }));
}

// A folder read afresh (the service's changes below it asked again) is
// unlisted until its new listing ends; what the kernel was answered before
// about its names still goes when that listing brings new ones: names
// looked up (one found, one missing) in Docs, a listing read of More.
TEST_F(Mount, AFolderListedAgainDropsWhatTheKernelWasAnsweredAboutItsNames)
{
    const auto readAgain = [&](const ItemIdentifier& folder) {
        std::promise<foundation::Result<void>> relisted;
        engine->reimportItemsBelow(folder, [&](foundation::Result<void> result) { relisted.set_value(result); });
        return relisted.get_future().get().ok();
    };
    EXPECT_EQ(sizeOf(root / "Docs/a.txt"), 6);
    EXPECT_LT(sizeOf(root / "Docs/late.txt"), 0);
    service->add(s("more"), ItemIdentifier::rootContainer().text(), s("More"), true);
    service->add(s("first"), s("more"), s("first.txt"), false, "1");
    ASSERT_TRUE(readAgain(ItemIdentifier::rootContainer()));
    ASSERT_EQ(names(root / "More"), std::vector<std::string> { "first.txt" });

    service->add(s("late"), s("docs"), s("late.txt"), false, "late");
    service->add(s("second"), s("more"), s("second.txt"), false, "2");
    ASSERT_TRUE(readAgain(ItemIdentifier(s("docs"))));
    ASSERT_TRUE(readAgain(ItemIdentifier(s("more"))));

    EXPECT_TRUE(eventually([&] { return sizeOf(root / "Docs/late.txt") == 4; }));
    EXPECT_EQ(slurp(root / "Docs/late.txt"), "late");
    EXPECT_TRUE(eventually([&] { return names(root / "More") == std::vector<std::string> { "first.txt", "second.txt" }; }));
}

// What is made through the mount shows in listings the kernel read before
// (it drops those itself), with the attributes it has; what the service
// changes or adds in it afterwards shows too, as does what is moved in.
TEST_F(Mount, ListingsReadBeforeShowWhatIsMadeHereAndWhatTheServiceChangesInIt)
{
    ASSERT_EQ(names(root / "Docs").size(), 2u);
    ASSERT_EQ(names(root).size(), 2u);
    ASSERT_TRUE(shell(s("sh"), { s("-c"), s("printf 'made here' > '%1/Docs/made.txt' && mkdir '%1/Docs/Sub' && ln -s made.txt '%1/Docs/link' && : > '%1/empty.txt'").arg(point) }).succeeded());
    const std::vector<std::string> docs = names(root / "Docs");
    EXPECT_EQ(docs.size(), 5u);
    EXPECT_TRUE(std::find(docs.begin(), docs.end(), "made.txt") != docs.end());
    EXPECT_TRUE(std::find(docs.begin(), docs.end(), "Sub") != docs.end());
    EXPECT_TRUE(std::find(docs.begin(), docs.end(), "link") != docs.end());
    EXPECT_EQ(names(root), (std::vector<std::string> { "Docs", "empty.txt", "readonly.txt" }));
    EXPECT_EQ(sizeOf(root / "Docs/made.txt"), 9);
    EXPECT_TRUE(names(root / "Docs/Sub").empty());
    char value[16] = {};
    EXPECT_LT(::getxattr((root / "Docs/made.txt").c_str(), "security.capability", value, sizeof value), 0);
    EXPECT_EQ(errno, ENODATA);
    idle();

    // Taken by the service (its identifier now), then changed there.
    const auto made = engine->childNamed(ItemIdentifier(s("docs")), s("made.txt"));
    ASSERT_TRUE(made);
    ASSERT_FALSE(made->identifier.text().startsWith(s("local-")));
    // Into the folder made here, past the kernel: a file moved in, and one the service adds.
    const auto sub = engine->childNamed(ItemIdentifier(s("docs")), s("Sub"));
    ASSERT_TRUE(sub);
    const auto empty = engine->childNamed(ItemIdentifier::rootContainer(), s("empty.txt"));
    ASSERT_TRUE(empty);
    // Names asked for first, so the kernel holds their absence.
    EXPECT_FALSE(fs::exists(root / "Docs/Sub/moved.txt"));
    EXPECT_FALSE(fs::exists(root / "Docs/Sub/added.txt"));
    ASSERT_TRUE(engine->moveItem(empty->identifier, sub->identifier, s("moved.txt")).ok());
    EXPECT_TRUE(eventually([&] { return fs::exists(root / "Docs/Sub/moved.txt"); }));
    service->update(s("added"), sub->identifier.text(), s("added.txt"), false, "added there");
    service->update(made->identifier.text(), s("docs"), s("changed.txt"), false, "changed there");
    {
        // A content version of its own (the in-memory service counts both kinds from 1).
        std::lock_guard lock(service->mutex);
        service->items[made->identifier.text()].version.contentVersion = "changed there";
        service->events.back().updated->version = service->items[made->identifier.text()].version;
    }
    std::promise<foundation::Result<void>> synced;
    engine->synchronise([&](foundation::Result<void> result) { synced.set_value(result); });
    ASSERT_TRUE(synced.get_future().get().ok());
    EXPECT_TRUE(eventually([&] {
        const auto now = names(root / "Docs");
        return std::find(now.begin(), now.end(), "changed.txt") != now.end()
            && std::find(now.begin(), now.end(), "made.txt") == now.end();
    }));
    EXPECT_TRUE(eventually([&] { return sizeOf(root / "Docs/changed.txt") == 13; }));
    EXPECT_EQ(slurp(root / "Docs/changed.txt"), "changed there");
    EXPECT_TRUE(eventually([&] { return sizeOf(root / "Docs/Sub/added.txt") == 11; }));
    EXPECT_EQ(slurp(root / "Docs/Sub/added.txt"), "added there");
    EXPECT_EQ(names(root / "Docs/Sub"), (std::vector<std::string> { "added.txt", "moved.txt" }));
}

// rsync -a again over its earlier copy: its temporary, with the mode and
// time it set, replaces the file; the file shows them, and the replica
// keeps them (a standard mode as none of its own).
TEST_F(Mount, ACopyOverAnEarlierOneKeepsTheModeAndTimeSetOnIt)
{
    QTemporaryDir source;
    const QString file = source.filePath(s("x"));
    struct Run {
        const char* bytes;
        int mode;
        std::int64_t seconds;
    };
    for (const Run& run : { Run { "one", 0644, 1000000000 }, Run { "changed, longer", 0600, 1100000000 },
             Run { "again", 0755, 1200000000 } }) {
        SCOPED_TRACE(run.bytes);
        {
            std::ofstream out(file.toStdString(), std::ios::binary | std::ios::trunc);
            out << run.bytes;
        }
        const timespec times[2] = { { time_t(run.seconds), 0 }, { time_t(run.seconds), 0 } };
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), mode_t(run.mode)), 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
        const auto copied = shell(s("rsync"), { s("-a"), source.path() + u'/', point + s("/copies/") });
        ASSERT_TRUE(copied.succeeded()) << copied.standardError.toStdString();
        idle();
        struct stat st = {};
        ASSERT_EQ(::stat((root / "copies/x").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode_t(run.mode));
        EXPECT_EQ(st.st_mtim.tv_sec, run.seconds);
        EXPECT_EQ(slurp(root / "copies/x"), run.bytes);
        const auto folder = engine->childNamed(ItemIdentifier::rootContainer(), s("copies"));
        ASSERT_TRUE(folder);
        const auto item = engine->childNamed(folder->identifier, s("x"));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->localMode.value_or(0600), run.mode);
        EXPECT_EQ(item->localModified.value_or(0) / 1'000'000'000, run.seconds);
    }
}

TEST_F(Mount, AttributesAreReadableAndADisconnectedDomainIsReadOnly)
{
    char value[128] = {};
    const ssize_t length = ::getxattr((root / "Docs").c_str(), "user.tessra.decorations", value, sizeof value);
    ASSERT_GT(length, 0) << std::strerror(errno);
    // getxattr() writes no terminating zero, so the string is built from the returned length. The
    // decorations are joined by commas in the service's order.
    EXPECT_EQ(std::string(value, size_t(length)), "com.example.projectFolder,com.example.owner");
    const ssize_t linkable = ::getxattr((root / "Docs").c_str(), "user.tessra.linkable", value, sizeof value);
    ASSERT_GT(linkable, 0);
    EXPECT_EQ(std::string(value, size_t(linkable)), "false");
    char names[256] = {};
    const ssize_t listed = ::listxattr((root / "Docs").c_str(), names, sizeof names);
    // Names come back one after another, each ended by a zero byte: 23 + 1 and 20 + 1 make 45. The
    // length is given because a plain literal would be cut at the first zero.
    EXPECT_EQ(std::string(names, size_t(listed)), std::string("user.tessra.decorations\0user.tessra.linkable\0", 45));
    EXPECT_LT(::getxattr((root / "readonly.txt").c_str(), "user.tessra.linkable", value, sizeof value), 0);
    EXPECT_EQ(errno, ENODATA);

    // This read brings the contents into the replica while the domain is still connected; the read
    // after the disconnect relies on it.
    EXPECT_EQ(slurp(root / "Docs/a.txt"), "alpha\n");
    engine->disconnect(s("Terminate"));
    EXPECT_EQ(slurp(root / "Docs/a.txt"), "alpha\n"); // a materialised file stays readable
    EXPECT_NE(::mkdir((root / "late").c_str(), 0700), 0);
    EXPECT_EQ(errno, EROFS);
    // Refused when opening, so a program learns of it before it has written anything.
    EXPECT_LT(::open((root / "Docs/a.txt").c_str(), O_WRONLY | O_APPEND), 0);
    EXPECT_EQ(errno, EROFS);
}

TEST(MountPoint, AFolderThatIsNotEmptyIsNeverMountedOver)
{
    if (!QFileInfo::exists(s("/dev/fuse")))
        GTEST_SKIP() << "/dev/fuse is missing: this machine offers no FUSE mounts";
    QTemporaryDir scratch;
    SyncEngine::Options options;
    options.domain = Domain(s("example.org"), s("Tessra"));
    options.folder = scratch.filePath(s("domain"));
    options.extension = std::make_shared<ServiceExtension>();
    auto engine = SyncEngine::open(options).value();
    QDir().mkpath(scratch.filePath(s("Busy")));
    // The temporary QFile creates the file and closes it again at the end of the statement; one
    // entry is enough to make the folder count as not empty.
    QFile(scratch.filePath(s("Busy/mine.txt"))).open(QIODevice::WriteOnly);
    const auto refused = FuseMount::mount({ .mountPoint = scratch.filePath(s("Busy")), .engine = engine });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), qint64(FuseMount::ErrorCode::NotEmpty));
    EXPECT_TRUE(QFileInfo::exists(scratch.filePath(s("Busy/mine.txt"))));
}

TEST(MountPoint, AfterAKillTheNextStartCleansTheStaleMountAndKeepsTheDirtyFiles)
{
    if (!QFileInfo::exists(s("/dev/fuse")))
        GTEST_SKIP() << "/dev/fuse is missing: this machine offers no FUSE mounts";
    QTemporaryDir scratch;
    const QString folder = scratch.filePath(s("domain"));
    const QString point = scratch.filePath(s("Tessra"));
    QString failure;
    // A separate process, since SIGKILL must end the mount's server without ending the test. Its
    // service fails its answers, so what is written stays unsent and dirty.
    auto helper = tessra::testing::BackgroundChild::start(TESSRA_MOUNT_HELPER, { folder, point }, {},
        QProcessEnvironment::systemEnvironment(), &failure);
    ASSERT_TRUE(helper) << failure.toStdString();
    // The helper prints "ready" once its mount is up. Writing sooner could put the draft in the
    // plain folder underneath.
    ASSERT_TRUE(eventually([&] { return helper->output().contains("ready"); })) << helper->output().toStdString();
    ASSERT_TRUE(shell(s("sh"), { s("-c"), s("printf 'unsent work' > '%1/draft.txt'").arg(point) }).succeeded());

    helper->sendSignal(SIGKILL);
    helper->waitForExit(20s);
    struct stat st = {};
    EXPECT_NE(::stat(QFile::encodeName(point).constData(), &st), 0); // the mount is left stale
    // The kernel keeps a mount whose server has died and answers ENOTCONN for it, so the path
    // exists but cannot be used until it is unmounted.
    EXPECT_EQ(errno, ENOTCONN);
    ASSERT_TRUE(FuseMount::isMountPoint(point));

    SyncEngine::Options options;
    options.domain = Domain(s("example.org"), s("Tessra"));
    options.folder = folder;
    options.preservedRoot = scratch.filePath(s("preserved"));
    options.extension = std::make_shared<ServiceExtension>();
    auto engine = SyncEngine::open(options).value();
    // Looked up in the engine, before there is a new mount: this shows that the replica on disk
    // kept the file and the mark that it is unsent.
    const auto draft = engine->childNamed(ItemIdentifier::rootContainer(), s("draft.txt"));
    ASSERT_TRUE(draft);
    EXPECT_TRUE(draft->dirty);
    engine->shutdown(); // nothing is sent: only the mount is looked at
    // The same path as the stale mount, with no unmount by the test: mount() has to clear it away
    // itself.
    auto mounted = FuseMount::mount({ .mountPoint = point, .engine = engine });
    ASSERT_TRUE(mounted.ok()) << mounted.error().description().toStdString();
    EXPECT_EQ(slurp(fs::path(point.toStdString()) / "draft.txt"), "unsent work");
}

// What rsync -a, chmod and touch were answered is there after a kill that
// follows at once, before the uploads (the service takes none) and before
// the engine's next commit.
TEST(MountPoint, ModesAndTimesAnsweredBeforeAKillAreKept)
{
    if (!QFileInfo::exists(s("/dev/fuse")))
        GTEST_SKIP() << "/dev/fuse is missing: this machine offers no FUSE mounts";
    QTemporaryDir scratch;
    const QString folder = scratch.filePath(s("domain"));
    const QString point = scratch.filePath(s("Tessra"));
    const QString source = scratch.filePath(s("source"));
    QString failure;
    auto helper = tessra::testing::BackgroundChild::start(TESSRA_MOUNT_HELPER, { folder, point }, {},
        QProcessEnvironment::systemEnvironment(), &failure);
    ASSERT_TRUE(helper) << failure.toStdString();
    ASSERT_TRUE(eventually([&] { return helper->output().contains("ready"); })) << helper->output().toStdString();
    const QString script = s("set -e; mkdir -p '%1'; printf one > '%1/run.sh'; chmod 755 '%1/run.sh';"
                             " printf two > '%1/old.txt'; touch -m -d @1000000000 '%1/old.txt';"
                             " rsync -a '%1/' '%2/k/';"
                             " printf three > '%2/k/set.txt'; chmod 640 '%2/k/set.txt'; touch -m -d @1200000000 '%2/k/set.txt';"
                             " kill -9 %3")
                               .arg(source, point)
                               .arg(helper->pid());
    const auto run = shell(s("sh"), { s("-c"), script });
    ASSERT_TRUE(run.succeeded()) << run.standardError.toStdString();
    helper->waitForExit(20s);

    SyncEngine::Options options;
    options.domain = Domain(s("example.org"), s("Tessra"));
    options.folder = folder;
    options.preservedRoot = scratch.filePath(s("preserved"));
    options.extension = std::make_shared<ServiceExtension>();
    auto engine = SyncEngine::open(options).value();
    engine->shutdown(); // nothing is sent: only the replica is looked at
    const auto k = engine->childNamed(ItemIdentifier::rootContainer(), s("k"));
    ASSERT_TRUE(k);
    struct Expected {
        const char* name;
        int mode;
        std::int64_t seconds; // 0: any
    };
    for (const Expected& e : { Expected { "run.sh", 0755, 0 }, Expected { "old.txt", 0644, 1000000000 },
             Expected { "set.txt", 0640, 1200000000 } }) {
        SCOPED_TRACE(e.name);
        const auto item = engine->childNamed(k->identifier, s(e.name));
        ASSERT_TRUE(item);
        EXPECT_TRUE(item->dirty);
        EXPECT_EQ(item->localMode.value_or(-1), e.mode);
        if (e.seconds != 0) {
            EXPECT_EQ(item->localModified.value_or(0) / 1'000'000'000, e.seconds);
        }
    }
    EXPECT_GE(engine->pendingChanges().size(), 4u);
    shell(s("fusermount3"), { s("-u"), s("-z"), point });
}

// A replica on a small disk: df shows that disk; a file whose snapshot does
// not fit waits with one notice while other changes go on, and a writer
// that fills the disk gets ENOSPC.
TEST(MountPoint, AFullReplicaDiskGivesEnospcToTheWriterAndHoldsUpNothingElse)
{
    if (!QFileInfo::exists(s("/dev/fuse")))
        GTEST_SKIP() << "/dev/fuse is missing: this machine offers no FUSE mounts";
    QTemporaryDir scratch;
    const QString disk = scratch.filePath(s("disk"));
    QDir().mkpath(disk);
    const auto mounted = shell(s("mount"), { s("-t"), s("tmpfs"), s("-o"), s("size=4m"), s("tmpfs"), disk });
    ASSERT_TRUE(mounted.succeeded()) << "a small tmpfs cannot be mounted (needs root): " << mounted.standardError.toStdString();
    // Runs on a failed ASSERT too. Being declared before the engine and the mount, it is destroyed
    // after them, and before the scratch folder is removed. The unmount is a lazy one (-l), which
    // works even if something still has a file open there.
    struct Unmount {
        QString path;
        ~Unmount() { shell(s("umount"), { s("-l"), path }); }
    } unmountLater { disk };

    auto service = std::make_shared<ServiceExtension>();
    service->keepsContents = false;
    // On the service already: a new file's bytes would go with its
    // creation, snapshotted while they are still being written.
    service->add(s("big"), ItemIdentifier::rootContainer().text(), s("big.bin"), false);
    // Declared before the engine, as its notify callback refers to both; the mutex is there
    // because the callback may run on another thread.
    std::mutex noticesMutex;
    std::vector<QString> notices;
    SyncEngine::Options options;
    options.domain = Domain(s("example.org"), s("Tessra"));
    options.folder = disk + s("/domain");
    options.preservedRoot = scratch.filePath(s("preserved"));
    options.extension = service;
    options.notify = [&](const QString&, const QString& text) {
        std::lock_guard lock(noticesMutex);
        notices.push_back(text);
    };
    auto engine = SyncEngine::open(options).value();
    std::promise<foundation::Result<void>> synced;
    engine->synchronise([&](foundation::Result<void> result) { synced.set_value(result); });
    ASSERT_TRUE(synced.get_future().get().ok());
    const QString point = scratch.filePath(s("Tessra"));
    auto mount = FuseMount::mount({ .mountPoint = point, .engine = engine });
    ASSERT_TRUE(mount.ok()) << mount.error().description().toStdString();

    struct statvfs ours = {}, theirs = {};
    ASSERT_EQ(::statvfs(QFile::encodeName(point).constData(), &ours), 0);
    ASSERT_EQ(::statvfs(QFile::encodeName(disk).constData(), &theirs), 0);
    // Compared in bytes, since the two file systems may count in blocks of different sizes.
    EXPECT_EQ(ours.f_blocks * ours.f_frsize, theirs.f_blocks * theirs.f_frsize);
    EXPECT_EQ(ours.f_namemax, 255u);

    // Written whole, but its snapshot for sending does not fit beside it.
    // One descriptor: a shell's redirection closes one first, and what that
    // close sends is snapshotted while the writer still needs the room.
    {
        // No O_CREAT: the file must already be there from the sync.
        const int big = ::open(QFile::encodeName(point + s("/big.bin")).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(big, 0) << std::strerror(errno);
        const std::string block(100000, '\0');
        // 25 blocks of 100,000 bytes are 2,500,000 of the disk's 4,194,304. At most 1,694,304 are
        // left, too few for a second copy.
        for (int n = 0; n < 25; ++n)
            ASSERT_EQ(::write(big, block.data(), block.size()), ssize_t(block.size())) << std::strerror(errno);
        ASSERT_EQ(::close(big), 0) << std::strerror(errno);
    }
    // The notice shows that the engine has met the full disk, so the folder made next really comes
    // after it.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(noticesMutex);
        return !notices.empty();
    }));
    fs::create_directory(fs::path(point.toStdString()) / "later");
    EXPECT_TRUE(eventually([&] {
        for (const auto& sent : service->sentChanges()) {
            if (sent.filename == s("later"))
                return true;
        }
        return false;
    })) << "a folder made after the full disk never reached the service";
    // Another 2,500,000 bytes cannot fit in what is left, so the writer itself must see the error.
    const auto filled = shell(s("sh"), { s("-c"), s("head -c 2500000 /dev/zero > '%1/more.bin'").arg(point) });
    EXPECT_FALSE(filled.succeeded());
    EXPECT_TRUE(filled.standardError.contains("No space left on device")) << filled.standardError.toStdString();
    std::lock_guard lock(noticesMutex);
    // Still one: neither the waiting file nor the writer that failed has added another.
    EXPECT_EQ(notices.size(), 1u);
    // Its bytes wait for room.
    for (const auto& sent : service->sentChanges())
        EXPECT_FALSE(sent.filename == s("big.bin") && sent.kind == s("modify")) << "sent without a snapshot";
}

} // namespace
