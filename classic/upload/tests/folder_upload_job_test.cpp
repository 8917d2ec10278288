/*
 * Runs a folder upload job against a fake service and compares what the service then holds, the
 * requests it logged and the states the job went through. The fixture starts the service, signs a
 * client in and makes a local folder; each test fills that folder, gets a job from the fixture and
 * starts it with resume(). Jobs work on other threads, so tests turn the event loop until a
 * condition holds, and observers guard what they collect with a mutex. Where retries or waiting
 * turns matter, a manual clock stands in for real time and the test must move it on.
 */
#include <tessra/classic_upload/FileUploadJob.h>
#include <tessra/classic_upload/FolderUploadJob.h>
#include <tessra/classic_upload/RetryCounter.h>
#include <tessra/classic_upload/UploadError.h>
#include <tessra/classic_upload/UploadStates.h>

#include <tessra/testing/LogCapture.h>

#include <tessra/foundation/Clock.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/FakeService.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace tessra::classic_upload;
using tessra::testing::LogCapture;
using tessra::logging::Level;
using tessra::testing::FakeService;
using tessra::testing::Fault;
using tessra::testing::processEventsUntil;
namespace fs = std::filesystem;

namespace {

// Contents that show misplaced parts. The i / 251 term keeps the sequence from repeating every 256
// bytes: with seed 1, the bytes at 0, 1000 and 2000 are 1, 92 and 184, so swapped blocks of 1000
// bytes would not compare equal. Size 0 gives an empty array.
QByteArray pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + seed + i / 251) % 256);
    }
    return bytes;
}

// Fails the walk where a folder of the given name is entered, as reading a
// folder without permission does for any user but root.
class LockedFolderWalker final : public FolderWalker {
public:
    explicit LockedFolderWalker(std::string locked)
        : locked_(std::move(locked))
    {
    }

    // Wraps the caller's visitor and lets the base class do the walking. The name is compared at
    // any depth, and the locked entry itself is still shown to the visitor before the walk stops,
    // so nothing that comes after it is seen.
    Outcome walk(const fs::path& base, const std::function<bool(const FolderEntry&)>& visit) const override
    {
        fs::path failed;
        Outcome outcome = FolderWalker::walk(base, [&](const FolderEntry& entry) {
            // A stop asked for by the visitor is passed on as it is and leaves failed empty, so it
            // is not turned into a permission error.
            if (!visit(entry)) {
                return false;
            }
            if (entry.path.filename() == locked_) {
                failed = entry.path;
                return false;
            }
            return true;
        });
        // The base class sees just a visitor that stopped, so the error has to be put in here. An
        // outcome of any other walk is handed back untouched. permission_denied is the value of
        // EACCES, which the test expects as the job's error code.
        if (!failed.empty()) {
            outcome.error = std::make_error_code(std::errc::permission_denied);
            outcome.failedPath = failed;
        }
        return outcome;
    }

private:
    std::string locked_;
};

// What the upload job showed in each state it entered, as its observers saw it.
struct Flags {
    QString state;
    bool ready, executing, uploading, suspended, finished, terminated;
    bool operator==(const Flags&) const = default;
};

// Lets GoogleTest print a readable row when the lists differ, with the flags as digits in the
// order of their declaration: a suspended job reads "SUSPENDED 100110".
std::ostream& operator<<(std::ostream& out, const Flags& flags)
{
    return out << flags.state.toStdString() << ' ' << flags.ready << flags.executing << flags.uploading
               << flags.suspended << flags.finished << flags.terminated;
}

class FolderUploadJobTest : public ::testing::Test {
protected:
    // Small, so that files of a few thousand bytes are already sent in several parts and a test
    // can step in between them.
    static constexpr std::uint64_t partSize = 1000;

    // The order matters: the enterprise's id is needed for the user and the folder, and the
    // service must be running before its address can go into the client's settings. A fatal
    // failure in here makes GoogleTest skip the test body, but TearDown still runs.
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(service.start(FakeService::Options {}, &error)) << error.toStdString();
        auto& directory = service.directory();
        enterprise = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
        const qint64 alice = directory.addUser({ .enterpriseId = enterprise, .login = "alice", .password = "pw" }).id;
        remoteID = directory.addFolder(enterprise, remoteRoot);
        client = std::make_unique<tessra::zvwsdk::ZVWRestClient>(std::make_shared<tessra::security::MemoryKeychain>());
        const QUrl base = service.webBase();
        client->setSettings(tessra::zvwsdk::ZVWRestClientSettings(base.scheme(),
            base.host() + QLatin1Char(':') + QString::number(base.port()), service.clientId(), service.clientSecret()));
        client->setRequestTimeout(10s);
        client->setCredential(tessra::zvwsdk::ZVWOAuthCredential(
            service.issueAccessToken(alice), "unused", QDateTime::currentDateTimeUtc().addSecs(3600), "alice"));
        root = fs::path(dir.path().toStdString()) / "tree";
        fs::create_directory(root);
    }

    void TearDown() override
    {
        // Callbacks still under way may hold the last reference to a job, so they are drained
        // before the jobs are expected to be gone.
        FileUploadJob::drainCallbacks();
        for (const auto& weak : made) {
            // The jobs hold a plain pointer to the client, which is destroyed with the fixture
            // right after this. A job that lived longer would use a client that no longer exists.
            EXPECT_TRUE(processEventsUntil([&] { return weak.expired(); })) << "a job outlived its test";
        }
        // Names that are not UTF-8 are beyond QDir's reach.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Native names: any bytes, not only UTF-8.
    void file(const std::string& relative, const QByteArray& bytes)
    {
        std::ofstream out(root / relative, std::ios::binary);
        out.write(bytes.constData(), bytes.size());
        // A fatal assertion leaves just this helper: the test is marked as failed but its body
        // runs on. The parent folder must have been made before, since an ofstream creates no
        // directories.
        ASSERT_TRUE(out.good());
    }
    // Makes missing parents too, so "a/b" gives both "a" and "a/b".
    void folder(const std::string& relative) { fs::create_directories(root / relative); }

    // Builds a job for the remote folder made in SetUp; an empty base means the fixture's own
    // tree. The walker and the clock are passed on as plain pointers and must outlive the job.
    // With a ManualClock the job's waits end when the test advances it.
    std::shared_ptr<FolderUploadJob> job(
        const FolderWalker* walker = nullptr, std::string base = {}, tessra::foundation::Clock* clock = nullptr)
    {
        FolderUploadEnvironment environment;
        environment.files.clock = clock;
        environment.files.client = client.get();
        environment.files.basePartSize = partSize;
        // No real pause after a failure, so the tests need not sit through one.
        environment.files.failurePause = 0ms;
        environment.walker = walker;
        auto created = FolderUploadJob::create(remoteID, base.empty() ? root : fs::path(base), "tree", environment);
        // Kept as a weak pointer, so that the list does not itself keep the job alive and TearDown
        // can tell whether something else does.
        made.push_back(created);
        return created;
    }

    // Moves the clock on by 0.1 s at a time while the event loop runs.
    static bool drive(tessra::foundation::ManualClock& clock, const std::function<bool()>& done)
    {
        // The goal is checked before the clock moves, so time stands still once it is reached. The
        // 30 s limit is real time, not the job's.
        return processEventsUntil(
            [&] {
                if (done()) {
                    return true;
                }
                clock.advance(100ms);
                return false;
            },
            30s);
    }

    // Each state is one shared object, so comparing addresses is enough. The state is polled: one
    // that the job merely passes through can be missed, so wait for states in which the job rests
    // or is held by a delayed answer.
    static bool waitFor(const FolderUploadJob& job, const TransferState& state, std::chrono::milliseconds timeout = 30s)
    {
        return processEventsUntil([&] { return job.state().get() == &state; }, timeout);
    }

    // The remote tree below the upload's folder: relative path to contents,
    // a folder as "/".
    std::map<QString, QByteArray> remoteTree()
    {
        std::map<QString, QByteArray> tree;
        for (const auto* item : service.directory().items(enterprise)) {
            // The added slash leaves out the upload's folder itself and neighbours whose names
            // start alike, such as "/Projects/tree2".
            if (!item->path.startsWith(remoteRoot + QLatin1Char('/'))) {
                continue;
            }
            // One more than the root's length also drops the slash: "/Projects/tree/a/b" becomes
            // "a/b".
            const QString relative = item->path.mid(remoteRoot.size() + 1);
            // "?" marks a file without uploaded contents, so that it cannot pass for an empty file
            // that was uploaded.
            tree[relative] = item->folder ? QByteArray("/") : service.uploadedContents(item->id).value_or("?");
        }
        return tree;
    }

    // Matches the end of the path, so "/upload_precheck" counts the folder's and the files'
    // prechecks together, and an empty suffix counts every request with that method.
    qsizetype requests(const QByteArray& method, const QString& suffix)
    {
        qsizetype count = 0;
        for (const auto& request : service.requestLog().all()) {
            count += request.method == method && request.path.endsWith(suffix) ? 1 : 0;
        }
        return count;
    }

    // The names of the folder creations, in the order they were sent, with
    // the parent they went to.
    QStringList folderCreations()
    {
        QStringList names;
        for (const auto& request : service.requestLog().all()) {
            if (request.method == "POST" && request.path.endsWith(QStringLiteral("/folders"))) {
                // The parent's id is the last but one piece of the path: ".../folders/17/folders"
                // gives "17". Folders made directly in the upload's folder are listed by bare
                // name, deeper ones as "17:name".
                const QString parent = request.path.section(u'/', -2, -2);
                names.append((parent == remoteID ? QString() : parent + QLatin1Char(':'))
                    + request.jsonBody().value(QStringLiteral("name")).toString());
            }
        }
        return names;
    }

    const QString remoteRoot = QStringLiteral("/Projects/tree");
    // Members are destroyed in reverse order: the client goes before the service it talks to, then
    // the temporary folder, and the log capture last of these.
    LogCapture log;
    std::vector<std::weak_ptr<FolderUploadJob>> made;
    QTemporaryDir dir;
    fs::path root;
    FakeService service;
    std::unique_ptr<tessra::zvwsdk::ZVWRestClient> client;
    qint64 enterprise = 0;
    QString remoteID;
};

// Pauses a job that was never started, continues it and lets it run to the end, so that one
// sequence covers the paused and the working states. The tree holds one empty folder and no file,
// yet the job still passes through RUNNING.
TEST_F(FolderUploadJobTest, FlagsOfEveryStateOnTheWayThroughAPauseAndAnUpload)
{
    folder("empty");
    const auto upload = job();
    // Both figures are unsigned, so a sum of 0 means that each of them is 0 before the scan.
    EXPECT_EQ(upload->totalBytesExpected().get() + upload->totalCountsExpected().get(), 0u);
    EXPECT_EQ(upload->progress().get()->kind(), tessra::foundation::Progress::kindFile);
    EXPECT_EQ(upload->progress().get()->fileOperationKind(), tessra::foundation::Progress::fileOperationKindUploading);
    // The observer may be called on another thread while the test reads the list.
    std::mutex mutex;
    std::vector<Flags> seen;
    const auto flags = [&](const TransferState* state) {
        return Flags { state->name(), upload->isReady(), upload->isExecuting(), upload->isUploading(),
            upload->isSuspended(), upload->isFinished(), upload->isTerminated() };
    };
    // Recorded by hand, because the observer is told of changes and not of the state the job
    // already has.
    seen.push_back(flags(upload->state().get()));
    auto token = upload->state().observe([&](const TransferState*, const TransferState* state) {
        std::lock_guard lock(mutex);
        seen.push_back(flags(state));
    });

    upload->cancel(true);
    ASSERT_TRUE(waitFor(*upload, FolderUploadSuspendedState::shared()));
    // The pause remembers the state it interrupted, and continuing leads back there: hence
    // RESUMING is followed by a second INITIAL in the list below.
    EXPECT_EQ(upload->cancelledState(), &FolderUploadInitialState::shared());
    EXPECT_TRUE(upload->isCancelled());
    upload->resume();
    // The observer is told after the state is stored: wait for its last call.
    ASSERT_TRUE(processEventsUntil([&] {
        std::lock_guard lock(mutex);
        return !seen.empty() && seen.back().state == "TERMINATED";
    }));
    token.reset();

    // The flags stand in the order ready, executing, uploading, suspended, finished, terminated. A
    // suspended job counts as finished but not as terminated, and RUNNING is the one state that
    // counts as uploading. The two passing states SUSPENDING and RESUMING are ready and nothing
    // else.
    const std::vector<Flags> expected = {
        { "INITIAL", false, false, false, false, false, false },
        { "SUSPENDING", true, false, false, false, false, false },
        { "SUSPENDED", true, false, false, true, true, false },
        { "RESUMING", true, false, false, false, false, false },
        { "INITIAL", false, false, false, false, false, false },
        { "SCANNING", true, true, false, false, false, false },
        { "PRECHECKING", true, true, false, false, false, false },
        { "CREATING", true, true, false, false, false, false },
        { "RUNNING", true, true, true, false, false, false },
        { "TERMINATING", true, false, false, false, false, false },
        { "TERMINATED", true, false, false, false, true, true },
    };
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(upload->error().has_value());
    EXPECT_EQ(remoteTree(), (std::map<QString, QByteArray> { { "empty", "/" } }));
    EXPECT_EQ(log.count(Level::Info, "INITIAL -> SCANNING"), 1);
}

// resume() takes two ways, out of INITIAL and out of SUSPENDED, and both must clear the count.
// Otherwise failures from before a pause would use up the retries of the run after it.
TEST_F(FolderUploadJobTest, StartingAndContinuingResetTheRetryCount)
{
    folder("empty");
    for (const bool pausedFirst : { false, true }) {
        SCOPED_TRACE(pausedFirst ? "continued" : "started");
        const auto upload = job();
        if (pausedFirst) {
            upload->cancel(true);
            ASSERT_TRUE(waitFor(*upload, FolderUploadSuspendedState::shared()));
        }
        // Two failures are counted by hand while the job stands still, so a count of 0 at the end
        // can come only from the reset.
        upload->retry().increment(std::nullopt);
        upload->retry().increment(std::nullopt);
        ASSERT_EQ(upload->retry().count(), 2);
        upload->resume();
        ASSERT_TRUE(waitFor(*upload, FolderUploadTerminatedState::shared()));
        EXPECT_FALSE(upload->error().has_value());
        EXPECT_EQ(upload->retry().count(), 0);
    }
}

// A command that does not fit leaves the state as it is and writes a warning. No state change
// tells of it, so the test waits for the log lines instead.
TEST_F(FolderUploadJobTest, CommandsThatDoNotFitTheStateAreRefused)
{
    const auto upload = job();
    upload->cancel(true);
    ASSERT_TRUE(waitFor(*upload, FolderUploadSuspendedState::shared()));
    upload->cancel(true);
    ASSERT_TRUE(processEventsUntil([&] { return log.count(Level::Warning, "now SUSPENDED, ignored") == 1; }));
    EXPECT_TRUE(upload->needsResume());

    // cancel(false) ends the job for good, while cancel(true) pauses it. Ending is allowed from
    // the paused state and leaves a cancelByUser error, with no state to go back to.
    upload->cancel(false);
    ASSERT_TRUE(waitFor(*upload, FolderUploadTerminatedState::shared()));
    ASSERT_TRUE(upload->error().has_value());
    EXPECT_TRUE(UploadError::is(*upload->error(), UploadError::Case::cancelByUser));
    EXPECT_EQ(upload->cancelledState(), nullptr);
    EXPECT_FALSE(upload->needsResume());

    upload->resume();
    upload->cancel(true);
    upload->cancel(false);
    // One warning for each of the three commands above; even a second cancel(false) is refused
    // once the job has ended.
    ASSERT_TRUE(processEventsUntil([&] { return log.count(Level::Warning, "now TERMINATED, ignored") == 3; }));
    EXPECT_TRUE(upload->isTerminated());
    EXPECT_EQ(requests("POST", "/upload_precheck"), 0);
}

// The whole way against the service, in real time: what the service holds
// afterwards is the local tree, but for what the job names as left out.
TEST_F(FolderUploadJobTest, TheServiceHoldsTheLocalTreeButForWhatTheJobNames)
{
    const QByteArray deep = pattern(2500, 1);
    const QByteArray hidden = pattern(10, 2);
    // An empty file counts as one of the files to upload but adds nothing to the expected bytes.
    const QByteArray top = pattern(0, 3);
    const QByteArray beside = pattern(1200, 4);
    folder("a/b");
    folder("empty");
    file("a/b/deep.bin", deep);
    file(".hidden", hidden);
    file("top.txt", top);
    file("a/beside.bin", beside);
    // A named pipe is neither file nor folder, and opening one for reading could block until
    // somebody writes to it. The job has to leave it out and name it.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    // A link to a file inside the tree is uploaded as a plain file with the target's contents,
    // which is why deep appears twice in the remote tree and in the byte sum.
    fs::create_symlink("a/b/deep.bin", root / "inside-link");
    // Lies beside the tree in the temporary folder, so the link to it points out of what is being
    // uploaded.
    QFile outside(dir.filePath("outside.txt"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    fs::create_symlink(outside.fileName().toStdString(), root / "outside-link");
    fs::create_symlink("a", root / "folder-link");
    // The byte 0xFF never occurs in UTF-8, so this name cannot be turned into text without loss.
    file("bad\xff", "x");
    // This name and the next look the same but differ in bytes: one has a single code point for
    // the accented letter, the other a plain e with a combining accent. They are equal once
    // normalized, and the job leaves out both instead of choosing one.
    file("caf\xc3\xa9", "composed");
    file("cafe\xcc\x81", "decomposed");

    const auto upload = job();
    upload->resume();
    // Paused once the first file is up, then continued.
    ASSERT_TRUE(processEventsUntil([&] { return upload->totalCounts().get() >= 1; }, 30s));
    upload->cancel(true);
    ASSERT_TRUE(waitFor(*upload, FolderUploadSuspendedState::shared()));
    // Shows that the pause fell into the upload itself, so the second run continues with the files
    // and not with an earlier step.
    EXPECT_EQ(upload->cancelledState(), &FolderUploadRunningState::shared());
    const auto uploadedBefore = upload->totalCounts().get();
    upload->resume();
    ASSERT_TRUE(waitFor(*upload, FolderUploadTerminatedState::shared(), 60s));

    EXPECT_EQ(remoteTree(),
        (std::map<QString, QByteArray> {
            { "a", "/" },
            { "a/b", "/" },
            { "a/b/deep.bin", deep },
            { "a/beside.bin", beside },
            { "empty", "/" },
            { ".hidden", hidden },
            { "inside-link", deep },
            { "top.txt", top },
        }));
    // Leaving something out does not stop the other files, but the job still ends with an error
    // that lists the names.
    ASSERT_TRUE(upload->error().has_value());
    const QString named = upload->error()->localizedDescription();
    // "bad" is just the readable start of the name with the 0xFF byte, so the check does not
    // depend on how the rest is shown.
    for (const char* leftOut : { "pipe", "outside-link", "folder-link", "bad", "caf\xc3\xa9", "cafe\xcc\x81" }) {
        EXPECT_TRUE(named.contains(QString::fromUtf8(leftOut))) << leftOut << " in " << named.toStdString();
    }
    EXPECT_EQ(upload->leftOut().size(), 6);
    // Counted again from 0 in the second run; the progress starts from what was up.
    EXPECT_EQ(upload->totalCounts().get() + uploadedBefore, 5u);
    // The five are deep.bin, beside.bin, .hidden, top.txt and inside-link. If two were up at the
    // pause, the second run counts three, and 3 + 2 gives 5.
    EXPECT_EQ(upload->totalCountsExpected().get(), 5u);
    // 2500 * 2 + 10 + 1200 = 6210 bytes; the empty file adds none.
    EXPECT_EQ(upload->totalBytesExpected().get(), static_cast<std::uint64_t>(deep.size() * 2 + hidden.size() + beside.size()));
    EXPECT_EQ(upload->progress().get()->totalUnitCount(), static_cast<std::int64_t>(upload->totalBytesExpected().get()));
}

// Files go up one after another in the order of their names, so a refusal of the second leaves the
// first uploaded and the third untouched.
TEST_F(FolderUploadJobTest, ARefusedFileStopsTheJobWithItsErrorAfterTheFilesBefore)
{
    file("1.bin", pattern(100, 1));
    file("2.bin", pattern(100, 2));
    file("3.bin", pattern(100, 3));
    // The service already has a "2.bin": its precheck is refused.
    service.directory().addFile(enterprise, remoteRoot + "/2.bin");
    const auto upload = job();
    upload->resume();
    ASSERT_TRUE(waitFor(*upload, FolderUploadTerminatedState::shared()));

    ASSERT_TRUE(upload->error().has_value());
    EXPECT_TRUE(UploadError::is(*upload->error(), UploadError::Case::httpClientError));
    EXPECT_EQ(upload->totalCounts().get(), 1u);
    EXPECT_EQ(upload->totalBytes().get(), 100u);
    // The list holds a job for every file from the scan, also for those that never got their turn.
    const auto jobs = upload->fileUploadJobs();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_TRUE(jobs[0]->file()->isUploaded());
    EXPECT_FALSE(jobs[1]->file()->isUploaded());
    EXPECT_FALSE(jobs[2]->isReady()) << "the third file job never started";
    EXPECT_EQ(requests("POST", "/upload_precheck"), 3) << "the folder's and two files'";
    EXPECT_EQ(log.texts(Level::Debug).filter("❌️ file upload error: ").size(), 1);
}

// The job asks for every folder, also for one that is already there. When told that "a" exists, it
// takes over the existing id and puts "c" into it.
TEST_F(FolderUploadJobTest, FoldersAreMadeParentFirstIntoFoldersThatExistAlready)
{
    folder("a/c");
    folder("a b");
    folder("z/y/x");
    const QString existing = service.directory().addFolder(enterprise, remoteRoot + "/a");
    const auto upload = job();
    upload->resume();
    ASSERT_TRUE(waitFor(*upload, FolderUploadTerminatedState::shared()));
    // GoogleTest evaluates the message only when the check fails, so error() is read here only if
    // it holds something.
    EXPECT_FALSE(upload->error().has_value()) << upload->error()->localizedDescription().toStdString();

    const QString z = service.directory().item(enterprise, remoteRoot + "/z", true)->id;
    const QString y = service.directory().item(enterprise, remoteRoot + "/z/y", true)->id;
    // "a b" comes between "a" and its child "a/c" because a space (0x20) sorts before a slash
    // (0x2F). Each parent still precedes its children, which need its id to be created.
    EXPECT_EQ(folderCreations(), QStringList({ "a", "a b", existing + ":c", "z", z + ":y", y + ":x" }));
    // The map goes from the native local path to the remote id; here it must hold the id from
    // before the upload, not a new one.
    EXPECT_EQ(upload->folderIDs()->get(QString::fromStdString((root / "a").native())), existing);
    EXPECT_EQ(log.count(Level::Debug,
                  QStringLiteral("💬 folder already exists in remote, attempt folder path: %1 parent: %2 name: a "
                                 "parentFolderID: %3")
                      .arg(QString::fromStdString((root / "a").native()), QString::fromStdString(root.native()),
                          remoteID)),
        1);
}

// A folder that exists is taken over, but a file with the same name is a real conflict. The job
// ends with the service's 409, asks for no further folder and makes no file jobs, so "c/late.bin"
// is never tried.
TEST_F(FolderUploadJobTest, AFolderThatCannotBeMadeEndsTheJobThere)
{
    folder("a");
    folder("b");
    folder("c");
    file("c/late.bin", "x");
    // A file holds the name "b".
    service.directory().addFile(enterprise, remoteRoot + "/b");
    const auto upload = job();
    upload->resume();
    ASSERT_TRUE(waitFor(*upload, FolderUploadTerminatedState::shared()));

    ASSERT_TRUE(upload->error().has_value());
    EXPECT_EQ(upload->error()->code(), 409);
    EXPECT_EQ(folderCreations(), QStringList({ "a", "b" }));
    EXPECT_TRUE(upload->fileUploadJobs().empty());
    const QString bPath = QString::fromStdString((root / "b").native());
    // A start line without its end line marks the creation that failed.
    EXPECT_EQ(log.texts(Level::Debug).filter(" start createChildFolderInRemote(" + bPath + ")").size(), 1);
    EXPECT_EQ(log.texts(Level::Debug).filter(" ended createChildFolderInRemote(" + bPath + ")").size(), 0);
}

TEST_F(FolderUploadJobTest, AWalkThatCannotStartOrFinishEndsTheJobBeforeAnythingIsSent)
{
    folder("open");
    folder("locked/inner");
    file("open/x.bin", "x");
    // Declared outside the loop because the jobs keep a plain pointer to it.
    const LockedFolderWalker walker("locked");
    struct Case {
        const char* what;
        const FolderWalker* walker;
        std::string base;
        int code;
        QString path;
    };
    // Three ways for a walk to fail: partway, at a base that is missing, and at a base that is no
    // folder. Each must give the matching errno value and name the path concerned.
    const Case cases[] = {
        { "unreadable folder", &walker, {}, EACCES, QString::fromStdString((root / "locked").native()) },
        { "missing base", nullptr, (root / "gone").native(), ENOENT, QString::fromStdString((root / "gone").native()) },
        { "base is a file", nullptr, (root / "open/x.bin").native(), ENOTDIR, "x.bin" },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        const auto upload = job(row.walker, row.base);
        upload->resume();
        ASSERT_TRUE(waitFor(*upload, FolderUploadTerminatedState::shared()));
        ASSERT_TRUE(upload->error().has_value());
        EXPECT_EQ(upload->error()->domain(), posixErrorDomain);
        EXPECT_EQ(upload->error()->code(), row.code);
        EXPECT_TRUE(upload->error()->localizedDescription().contains(row.path));
    }
    // Covers all three jobs: the scan is complete before the first request goes out, so a failed
    // one leaves nothing behind on the service.
    EXPECT_EQ(service.requestLog().all().size(), 0);
}

TEST_F(FolderUploadJobTest, APauseDuringThePrecheckWaitsForItsAnswerAndSendsItAgain)
{
    file("x.bin", "x");
    // The service holds the answer back in real time, while the job's own waiting turns follow the
    // manual clock. The test can thus take several turns with the answer still out.
    service.faults().add("POST", "/api/v1/folders/{id}/upload_precheck", Fault::delayedAnswer(1500ms).times(1));
    tessra::foundation::ManualClock clock;
    const auto upload = job(nullptr, {}, &clock);
    upload->resume();
    ASSERT_TRUE(processEventsUntil([&] { return requests("POST", "/upload_precheck") == 1; }));
    upload->cancel(true);
    ASSERT_TRUE(waitFor(*upload, FolderUploadSuspendingState::shared()));
    // One line for the whole wait, however many turns it takes, and no parking while the answer is out.
    const QString waiting = QStringLiteral("🕐 wait until request completed");
    // The job has now scheduled its next look at the request; advancing the clock earlier could
    // miss that wait.
    ASSERT_TRUE(clock.waitUntilScheduled(1));
    EXPECT_EQ(log.count(Level::Debug, waiting), 1);
    for (int turn = 0; turn < 3; ++turn) {
        clock.advance(100ms);
        ASSERT_TRUE(clock.waitUntilScheduled(1));
    }
    EXPECT_TRUE(isState<FolderUploadSuspendingState>(upload->state().get()));
    // The answer is in, but the job notices it only on its next turn, so the clock has to move
    // once more before it can park.
    ASSERT_TRUE(processEventsUntil([&] { return !upload->requestInFlight(); }));
    clock.advance(100ms);
    ASSERT_TRUE(waitFor(*upload, FolderUploadSuspendedState::shared()));
    EXPECT_EQ(log.count(Level::Debug, waiting), 1);
    // The answer's own thread says so, maybe after the job has parked.
    EXPECT_TRUE(processEventsUntil([&] { return log.count(Level::Info, "cancelled of PRECHECKING state") == 1; }));
    EXPECT_EQ(folderCreations().size(), 0);

    upload->resume();
    // From here on the job's waits need a moving clock, so the test advances it until the end.
    ASSERT_TRUE(drive(clock, [&] { return upload->isTerminated(); }));
    EXPECT_FALSE(upload->error().has_value());
    EXPECT_EQ(requests("POST", "/upload_precheck"), 3) << "the folder's twice, then the file's";
    EXPECT_EQ(remoteTree().count("x.bin"), 1u);
}

// The pause reaches the folder job before its file job, which waits for its
// completion's answer; a quick continuation must finish that file job, not
// count the file while its job is still parked.
TEST_F(FolderUploadJobTest, AContinuationFinishesAFileJobThatWasStillPausing)
{
    const QByteArray bytes = pattern(2500, 5);
    file("x.bin", bytes);
    // Holds the file job in its last step for two seconds, long enough to pause and continue the
    // folder job in the meantime.
    service.faults().add("POST", "/api/v1/folders/{id}/multipart_uploads/{key}/complete",
        Fault::delayedAnswer(2000ms).times(1));
    const auto upload = job();
    upload->resume();
    ASSERT_TRUE(processEventsUntil([&] { return requests("POST", "/complete") == 1; }, 30s));
    upload->cancel(true);
    ASSERT_TRUE(waitFor(*upload, FolderUploadSuspendedState::shared()));
    // Taken before the continuation, so that the checks at the end look at this same file job and
    // would notice if another had replaced it.
    const auto fileJob = upload->currentFileUploadJob();
    ASSERT_TRUE(fileJob);
    // The folder job is already parked while its file job still waits for the answer. This is the
    // gap in which the continuation must arrive.
    EXPECT_TRUE(isState<FileUploadSuspendingState>(fileJob->state().get()));
    upload->resume();
    ASSERT_TRUE(waitFor(*upload, FolderUploadTerminatedState::shared(), 30s));

    EXPECT_FALSE(upload->error().has_value());
    // An uploaded file alone would not prove the point: the file job itself must have ended, and
    // without an error.
    EXPECT_TRUE(fileJob->isTerminated());
    EXPECT_FALSE(fileJob->error().has_value());
    EXPECT_TRUE(fileJob->file()->isUploaded());
    EXPECT_EQ(remoteTree().at("x.bin"), bytes);
}

TEST_F(FolderUploadJobTest, EndingAPausedJobEndsItsPausedFileJobAndItsUpload)
{
    file("x.bin", pattern(2500, 6));
    // Keeps one part on its way, so that the pause falls into an open multipart upload.
    service.faults().add("PUT", "/storage/parts/{key}", Fault::delayedAnswer(1500ms).times(1));
    const auto upload = job();
    upload->resume();
    ASSERT_TRUE(processEventsUntil([&] { return requests("PUT", "-1") == 1; }, 30s));
    upload->cancel(true);
    ASSERT_TRUE(waitFor(*upload, FolderUploadSuspendedState::shared()));
    const auto fileJob = upload->currentFileUploadJob();
    ASSERT_TRUE(fileJob);
    // The folder job parks without waiting for its file job, so the file job's own pause is
    // awaited separately.
    ASSERT_TRUE(processEventsUntil([&] { return fileJob->isSuspended(); }));

    upload->cancel(false);
    ASSERT_TRUE(waitFor(*upload, FolderUploadTerminatedState::shared()));
    ASSERT_TRUE(processEventsUntil([&] { return fileJob->isTerminated(); }));
    EXPECT_TRUE(UploadError::is(*fileJob->error(), UploadError::Case::cancelByUser));
    // The empty suffix counts every DELETE, so this asks for exactly one in the whole test: the
    // one that drops the open upload.
    EXPECT_TRUE(processEventsUntil([&] { return requests("DELETE", "") == 1; }));
    EXPECT_EQ(remoteTree().count("x.bin"), 0u);
}

// The folder's progress (what its transfer row shows) follows the bytes
// sent, also once a pause and a continuation have replaced it.
TEST_F(FolderUploadJobTest, TheProgressFollowsTheBytesSentThroughAPauseAndAContinuation)
{
    for (const char* name : { "1.bin", "2.bin", "3.bin" }) {
        // The first character of the name is the seed ('1' is 49), which gives the three files
        // different contents.
        file(name, pattern(3000, name[0]));
    }
    // Slow parts, so that the progress is seen between files.
    service.faults().add("PUT", "/storage/parts/{key}", Fault::delayedAnswer(150ms));
    const auto upload = job();
    std::mutex mutex;
    double beforeFirstFile = 0;
    double afterContinuation = 0;
    bool continued = false;
    // Observes one Progress object and keeps the highest fraction seen, separately for the time
    // before the first file is done and the time after the continuation. The returned token must
    // be kept, as the observation ends with it.
    const auto follow = [&](const std::shared_ptr<tessra::foundation::Progress>& progress) {
        return progress->observeFractionCompleted([&](double, double fraction) {
            std::lock_guard lock(mutex);
            if (continued) {
                afterContinuation = std::max(afterContinuation, fraction);
            } else if (upload->totalCounts().get() == 0) {
                beforeFirstFile = std::max(beforeFirstFile, fraction);
            }
        });
    };
    auto watch = follow(upload->progress().get());
    upload->resume();
    ASSERT_TRUE(processEventsUntil([&] { return upload->totalCounts().get() >= 1; }, 30s));
    upload->cancel(true);
    ASSERT_TRUE(waitFor(*upload, FolderUploadSuspendedState::shared()));
    const double paused = upload->progress().get()->fractionCompleted();
    {
        std::lock_guard lock(mutex);
        EXPECT_GT(beforeFirstFile, 0.0) << "the bytes of the first file were never counted";
        // The three files have equal size, so the first one accounts for at most 3000 of 9000
        // bytes, or 1/3. The small margin allows for rounding.
        EXPECT_LT(beforeFirstFile, 1.0 / 3 + 1e-9);
        continued = true;
    }
    EXPECT_GE(paused, 1.0 / 3 - 1e-9);
    EXPECT_LT(paused, 1.0);

    // A continuation puts a new Progress object in place of the old one, so the watch has to move
    // over to it; the old object would stay at the figure of the pause. The handler takes the same
    // mutex, which is not recursive, so observing must not call back at once.
    auto replaced = upload->progress().observe(
        [&](const std::shared_ptr<tessra::foundation::Progress>&, const std::shared_ptr<tessra::foundation::Progress>& now) {
            std::lock_guard lock(mutex);
            watch = follow(now);
        });
    upload->resume();
    ASSERT_TRUE(waitFor(*upload, FolderUploadTerminatedState::shared(), 60s));
    // Stopped first, so that no new watch is put in place while the last one is being taken down.
    replaced.reset();
    EXPECT_FALSE(upload->error().has_value());
    EXPECT_TRUE(upload->progress().get()->isFinished());
    std::lock_guard lock(mutex);
    watch.reset();
    EXPECT_GT(afterContinuation, paused) << "the progress froze at the figure of the pause";
}

// A file whose retries are spent parks its job with its upload open; ending
// The folder's row shows its job: the job says the service is busy while its
// current file's does, and no longer once the file is answered.
TEST_F(FolderUploadJobTest, TheJobSaysTheServiceIsBusyWhileItsCurrentFileDoes)
{
    file("1.bin", pattern(1500, 1));
    // The opening of the multipart upload is refused four times and then goes through, so the file
    // succeeds in the end and the job has no error.
    service.faults().add(
        "POST", "/api/v1/folders/{id}/multipart_uploads", Fault::errorAnswer(429, "slow_down").times(4));
    tessra::foundation::ManualClock clock;
    const auto upload = job(nullptr, {}, &clock);
    std::vector<bool> told;
    std::mutex mutex;
    const auto watching = upload->serviceBusy().observe([&](const bool&, const bool& busy) {
        std::lock_guard lock(mutex);
        told.push_back(busy);
    });
    upload->resume();
    ASSERT_TRUE(processEventsUntil(
        [&] {
            if (upload->isTerminated()) {
                return true;
            }
            // Steps of 3 s instead of the 0.1 s of drive() get the job through its retry pauses in
            // few turns.
            clock.advance(3s);
            return false;
        },
        60s));
    EXPECT_FALSE(upload->error().has_value());
    EXPECT_EQ(remoteTree().count("1.bin"), 1u);
    std::lock_guard lock(mutex);
    // Observers hear of changes only: four refusals in a row give a single true, and the answer
    // that gets through gives the false.
    EXPECT_EQ(told, (std::vector<bool> { true, false }));
}

// the folder job must abort that upload on the service.
TEST_F(FolderUploadJobTest, AFileThatSpentItsRetriesHasItsUploadAbortedWhenTheJobEnds)
{
    file("1.bin", pattern(1500, 1));
    file("2.bin", pattern(1500, 2));
    // One more than the 100 retries a RetryCounter allows: the 101st failure is the one that makes
    // the file give up.
    service.faults().add("POST", "/api/v1/folders/{id}/multipart_uploads/{key}/complete",
        Fault::errorAnswer(503, "down").times(101));
    tessra::foundation::ManualClock clock;
    const auto upload = job(nullptr, {}, &clock);
    upload->resume();
    ASSERT_TRUE(processEventsUntil(
        [&] {
            if (upload->isTerminated()) {
                return true;
            }
            // 180 s is the longest delay between retries, so each turn of the clock gets past a
            // whole pause.
            clock.advance(180s);
            return false;
        },
        120s));
    ASSERT_TRUE(upload->error().has_value());
    EXPECT_EQ(upload->error()->domain(), MaximumRetriesError::domain);
    const auto jobs = upload->fileUploadJobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_FALSE(jobs[1]->isReady()) << "the second file never started";
    // The folder job may end before its file job has, so the file job's end is awaited on its own.
    ASSERT_TRUE(processEventsUntil([&] { return jobs[0]->isTerminated(); }));
    // The path must end in the first file's key, which ties the abort to that very upload.
    EXPECT_TRUE(processEventsUntil([&] { return requests("DELETE", jobs[0]->s3Key()) == 1; }))
        << "the first file's upload was left open";
    EXPECT_EQ(remoteTree().count("1.bin"), 0u);
}

} // namespace
