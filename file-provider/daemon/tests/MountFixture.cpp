/*
 * Runs the file-provider program in a private folder tree, with its account and domain prepared,
 * and gives tests ways to drive and watch it. SetUp starts the fake service, fills its directory,
 * writes the account and starts the program last; TearDown undoes this in a guarded order. Waits
 * go through processEventsUntil, because the fake service answers on this same thread: a plain
 * blocking wait would stop the answers the program needs. Scripts run as children with the same
 * environment_ as the program. Failures carry diagnostics(), which joins the output of earlier and
 * current programs with their logs.
 */
#include "MountFixture.h"

#include <tessra/common/CommonNotifications.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/fileprovider/Manager.h>
#include <tessra/fileprovider_fuse/FuseMount.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/ipc/TrustedPrograms.h>
#include <tessra/security/SharedKeychainItems.h>
#include <tessra/testing/EventLoop.h>

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <deque>

#include <sys/resource.h>
#include <unistd.h>

namespace tessra::file_provider_daemon::testing {

using namespace std::chrono_literals;
using tessra::testing::BackgroundChild;
using tessra::testing::processEventsUntil;
namespace fp = tessra::fileprovider;

namespace {

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

const QString prefix = s(TESSRA_APP_IDENTIFIER_PREFIX);
// The programs' app group (this test binary has no bundle of its own).
const QString group = prefix + s("group.com.harrowfield.tessra.macos.mygroup");

// A manager call's answer, the event loop running meanwhile.
template <class T> foundation::Result<T> await(const std::function<void(fp::Handler<T>)>& operation,
    std::chrono::milliseconds limit = 120s)
{
    // Shared with the handler, not kept on this stack: when the limit passes first, a late answer
    // still writes to live memory after this function has returned.
    auto result = std::make_shared<std::optional<foundation::Result<T>>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    operation([result, done](foundation::Result<T> value) {
        result->emplace(std::move(value));
        // Set after the value is in place, so a wait that sees true may read the result, even if
        // the handler ran on another thread.
        done->store(true);
    });
    if (!processEventsUntil([&] { return done->load(); }, limit))
        return foundation::Error::withDescription(s("Test.NoAnswer"), 1, s("no answer in time"));
    return **result;
}

bool busNameOwned()
{
    // A failed bus call yields a default-constructed false here, so it reads as "not owned".
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(common::extensionBusName).value();
}

} // namespace

void MountFixture::SetUp()
{
    // A fatal assertion leaves SetUp at once and skips the test's body, but TearDown still runs;
    // that is why TearDown checks the members that may not be filled yet.
    ASSERT_EQ(qEnvironmentVariable("TESSRA_INSIDE_TEST_SESSION"), s("1")) << "needs scripts/with-test-session";
    ASSERT_TRUE(QFileInfo::exists(s("/dev/fuse"))) << "no /dev/fuse here: the domain cannot be mounted";
    ASSERT_TRUE(root_.isValid());
    for (const char* folder : { "home", "config", "data", "cache", "state", "work" })
        ASSERT_TRUE(QDir().mkpath(root_.filePath(s(folder))));
    ASSERT_TRUE(QDir().mkpath(root_.filePath(s("runtime"))));
    // XDG_RUNTIME_DIR must be open to its owner alone, so the mode becomes 0700 whatever the umask
    // left.
    QFile::setPermissions(root_.filePath(s("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // startProgram takes an owned bus name as the sign that its child is ready; an earlier owner
    // would make that check pass too soon.
    ASSERT_FALSE(busNameOwned()) << "another TessraFileProvider already runs on this bus";

    // The program is built for the local backend; the fake service takes its place.
    const QUrl local = common::baseURL(common::TessraBackend::local);
    domainIdentifier = common::domain(common::TessraBackend::local);
    ASSERT_TRUE(local.host() == s("localhost") || local.host() == s("127.0.0.1"))
        << "the local backend of this build is not on this machine: " << domainIdentifier.toStdString();
    ASSERT_GT(local.port(), 0) << domainIdentifier.toStdString();
    tessra::testing::FakeService::Options options;
    options.port = quint16(local.port());
    QString failure;
    // Another worktree's run may hold the port for a while.
    const bool listening = processEventsUntil([&] { return service.start(options, &failure); }, 180s);
    ASSERT_TRUE(listening) << "the fake service cannot listen at " << domainIdentifier.toStdString() << ": "
                           << failure.toStdString();

    auto& directory = service.directory();
    enterprise = directory.addEnterprise({ .account = s("acme"), .name = s("Acme"), .storageType = s("OBJECT STORAGE") }).id;
    alice = directory.addUser({ .enterpriseId = enterprise, .login = s("alice"), .password = s("alice-pw") }).id;
    tessra::testing::FakeVolume plans;
    plans.name = s("Plans");
    plans.permissions = QJsonObject { { s("can_download"), true }, { s("can_upload"), true }, { s("can_rename"), true },
        { s("can_move"), true }, { s("can_delete"), true }, { s("can_edit_contents"), true } };
    // Keeps the volume the directory returned, not the local `plans`: tests use its itemId as the
    // parent of the files they add.
    project = directory.addProject(alice, plans);
    directory.myFolder(alice);

    // Lies below the folder the program gets as XDG_DATA_HOME, so both sides must change together
    // if this path does.
    container_ = root_.filePath(s("data/") + group);
    // environment_ began as a copy of this process's own, so what is not replaced here, such as a
    // DBUS_SESSION_BUS_ADDRESS, still reaches the children. The values apply to children alone;
    // this process keeps its own HOME and XDG folders.
    environment_.insert(s("HOME"), root_.filePath(s("home")));
    environment_.insert(s("XDG_CONFIG_HOME"), root_.filePath(s("config")));
    environment_.insert(s("XDG_DATA_HOME"), root_.filePath(s("data")));
    environment_.insert(s("XDG_CACHE_HOME"), root_.filePath(s("cache")));
    environment_.insert(s("XDG_STATE_HOME"), root_.filePath(s("state")));
    environment_.insert(s("XDG_RUNTIME_DIR"), root_.filePath(s("runtime")));
    environment_.insert(s("QT_QPA_PLATFORM"), s("offscreen"));
    environment_.insert(s("M"), mountPoint());
    environment_.insert(s("W"), workFolder());
    // The address-space cap is to measure memory, not glibc's arenas: each
    // thread's arena reserves 64 MiB, so a busy machine's extra threads would
    // pass a cap that no allocation did.
    environment_.insert(s("MALLOC_ARENA_MAX"), s("2"));
    environment_.remove(s("TESSRA_TEST_HARNESS"));
    // The domains are the host's to change: this test speaks as the host, by its executable.
    environment_.insert(s("TESSRA_HOST_PROGRAM"), ipc::TrustedPrograms::ownExecutable());

    // secrets_ comes first because keychain_ is built on it, and writeAccount needs keychain_
    // filled.
    secrets_.emplace(security::SharedKeychain::accessGroup(prefix));
    keychain_.emplace(*secrets_, prefix);
    writeAccount(alice, s("alice"));
    busSystem_.emplace(QDBusConnection::sessionBus(), common::extensionBusName);
    installed_.emplace(*busSystem_);
    // This only describes the domain; nothing is registered or mounted until a test calls
    // addDomain.
    domain = fp::Domain(domainIdentifier, s("Tessra"));
    domain.setSupportsStringSearchRequest(true);
    ASSERT_TRUE(startProgram());
}

void MountFixture::TearDown()
{
    // Goes first: stopProgram runs the event loop, where the timer could still fire and kill the
    // program during its shutdown.
    memoryWatch_.reset();
    // A program that a test has already stopped or killed is left out, since stopProgram counts
    // "was not running" as a failure.
    if (programRuns()) {
        EXPECT_TRUE(stopProgram());
    }
    program_.reset();
    // This also catches a test that called killProgram and never started the program again. The
    // stale mount has to go before root_ is destroyed, because QTemporaryDir then deletes the tree
    // that contains the mount point.
    if (fp::FuseMount::isMountPoint(mountPoint())) {
        ADD_FAILURE() << "the mount outlived the file-provider program";
        fp::FuseMount::cleanStaleMount(mountPoint(), s("fusermount3"));
    }
    // The reverse of SetUp's order: installed_ was built on busSystem_.
    installed_.reset();
    busSystem_.reset();
    // Empty when SetUp stopped early. The items are deleted by hand because this process's
    // keychain does not follow the private folders set for the children.
    if (keychain_) {
        EXPECT_TRUE(keychain_->deleteCredentials().ok());
        EXPECT_TRUE(keychain_->deletePasswords().ok());
    }
}

// Rewrites the stored account only: a running program is neither restarted nor told, and the
// domain is not added again.
void MountFixture::signInAs(qint64 user, const QString& login)
{
    writeAccount(user, login);
}

// The account as a finished sign-in leaves it: shared defaults and keychain.
void MountFixture::writeAccount(qint64 user, const QString& login)
{
    // serviceItem looks paths up among this user's volumes, so the helpers built on it follow the
    // new user at once.
    signedIn_ = user;
    {
        common::SharedContainerDefaults shared(
            std::make_unique<foundation::UserDefaults>(container_ + s("/Preferences/") + group + s(".ini")));
        shared.setDomain(domainIdentifier);
        shared.setAccount(login);
        shared.setCurrentUser(foundation::Dictionary(foundation::Dictionary::Storage {
            { s("id"), foundation::Value::integer(user) },
            { s("login"), foundation::Value(login) },
            { s("role"), foundation::Value(s("member")) },
        }));
    }
    // The earlier user's credentials go first, so that a second sign-in leaves the new ones alone.
    // The access token is issued by the fake service, while the refresh token is merely made up,
    // "alice-refresh" for alice; the credential expires in an hour.
    ASSERT_TRUE(keychain_->deleteCredentials().ok());
    const common::Credential credential(service.issueAccessToken(user), login + s("-refresh"),
        QDateTime::currentDateTimeUtc().addSecs(3600), login);
    ASSERT_TRUE(keychain_->save(credential, domainIdentifier).ok());
}

::testing::AssertionResult MountFixture::startProgram()
{
    // The old child's output is saved before the child is dropped, so a failure after a restart
    // can still show what the earlier program said.
    if (program_) {
        earlierOutput_ += program_->output();
        program_.reset();
    }
    QString failure;
    program_ = BackgroundChild::start(s(TESSRA_FILE_PROVIDER_PROGRAM), {}, workFolder(), environment_, &failure);
    if (!program_)
        return ::testing::AssertionFailure() << "TessraFileProvider did not start: " << failure.toStdString();
    // The wait also ends when the program exits, so a crash after two seconds is not waited on for
    // sixty. The second look at the bus name then tells the two endings apart.
    if (!processEventsUntil([&] { return busNameOwned() || !program_->isRunning(); }, 60s) || !busNameOwned())
        return ::testing::AssertionFailure() << "TessraFileProvider did not take its bus name" << diagnostics();
    // An address-space limit belongs to one process, so a cap set before a restart has to be
    // applied to the new one.
    applyMemoryCap();
    return ::testing::AssertionSuccess();
}

void MountFixture::capProgramMemory(qint64 bytes)
{
    memoryCap_ = bytes;
    // One timer serves the whole test: its handler reads memoryCap_ and program_ at each tick, so
    // a changed cap or a restarted program needs no new connection.
    if (!memoryWatch_) {
        memoryWatch_.emplace();
        QObject::connect(&*memoryWatch_, &QTimer::timeout, [this] {
            if (!program_ || program_->pid() == 0)
                return;
            QFile statm(s("/proc/%1/statm").arg(program_->pid()));
            if (!statm.open(QIODevice::ReadOnly))
                return;
            // The second field of statm counts resident pages: "5000 1200 ..." gives 1200, which
            // with 4096-byte pages makes 4,915,200 bytes.
            const qint64 resident = statm.readAll().split(' ').value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
            // Compared with the whole resident size, unlike the address-space limit, which adds
            // the cap to what was already mapped.
            if (resident > memoryCap_) {
                passedMemoryCap_ = true;
                ADD_FAILURE() << "TessraFileProvider passed its memory cap: " << resident << " bytes resident";
                program_->kill();
            }
        });
        // Ticks arrive only while the event loop runs, so a test that blocks this thread is not
        // watched meanwhile.
        memoryWatch_->start(50ms);
    }
    applyMemoryCap();
}

void MountFixture::applyMemoryCap()
{
    if (memoryCap_ <= 0 || !program_ || program_->pid() == 0)
        return;
    // Reads a line like "VmSize:   204800 kB": the seven-character label is cut off and 204800 *
    // 1024 gives 209,715,200 bytes. With a cap of 512 MiB (536,870,912) the limit becomes
    // 746,586,112. If the file cannot be read, mapped stays 0 and the cap alone is the limit.
    QFile status(s("/proc/%1/status").arg(program_->pid()));
    qint64 mapped = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmSize:"))
                mapped = line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    // The hard limit is lowered with the soft one, so an unprivileged caller cannot raise it again
    // for the same process; a larger cap takes a new start.
    const rlimit limit { rlim_t(mapped + memoryCap_), rlim_t(mapped + memoryCap_) };
    EXPECT_EQ(::prlimit(program_->pid(), RLIMIT_AS, &limit, nullptr), 0) << "the address space cannot be capped";
}

bool MountFixture::programRuns()
{
    return program_ && program_->isRunning();
}

::testing::AssertionResult MountFixture::stopProgram(std::chrono::milliseconds limit)
{
    if (!programRuns())
        return ::testing::AssertionFailure() << "TessraFileProvider was not running" << diagnostics();
    program_->sendSignal(SIGTERM);
    // -1 stands for "no normal exit seen". waitForExit(0ms) merely polls, and the pid turning 0
    // ends the wait for a program that a signal ended; it then fails the status check below with
    // -1.
    int status = -1;
    // Its shutdown may still ask the fake service: keep answering.
    const bool ended = processEventsUntil(
        [&] {
            status = program_->waitForExit(0ms);
            return status != -1 || program_->pid() == 0;
        },
        limit);
    // The bus name gets a wait of its own, because the next startProgram would otherwise take the
    // old owner for its new child.
    if (!ended || !processEventsUntil([] { return !busNameOwned(); }, 30s)) {
        // Where it hangs, when gdb is there to tell.
        const QByteArray stacks
            = shell(s("gdb -p %1 -batch -ex 'thread apply all bt 30' 2>&1").arg(program_->pid()), 90s).output;
        return ::testing::AssertionFailure() << "TessraFileProvider did not end on SIGTERM" << diagnostics()
                                             << "\n--- its threads:\n" << stacks.right(30000).toStdString();
    }
    if (status != 0)
        return ::testing::AssertionFailure() << "TessraFileProvider ended with " << status << diagnostics();
    if (fp::FuseMount::isMountPoint(mountPoint()))
        return ::testing::AssertionFailure() << "the mount outlived the program" << diagnostics();
    return ::testing::AssertionSuccess();
}

// The bus name is waited for so that a following startProgram does not see the dead program's.
// program_ is kept, which lets that start save its output.
void MountFixture::killProgram()
{
    if (program_)
        program_->kill();
    processEventsUntil([] { return !busNameOwned(); }, 30s);
}

::testing::AssertionResult MountFixture::addDomain(const QString& shown)
{
    // The answer alone does not prove that the folder is served, so waitForMount follows.
    const auto added = await<void>([this](fp::Handler<void> done) { fp::Manager::addDomain(domain, done); });
    if (!added.ok())
        return ::testing::AssertionFailure() << "AddDomain: " << added.error().description().toStdString() << diagnostics();
    return waitForMount(shown);
}

::testing::AssertionResult MountFixture::addOtherDomain(const fp::Domain& other)
{
    // Waits for the answer only, not for a mount: waitForMount looks at the first domain's folder.
    const auto added = await<void>([&other](fp::Handler<void> done) { fp::Manager::addDomain(other, done); });
    if (!added.ok())
        return ::testing::AssertionFailure() << "AddDomain: " << added.error().description().toStdString() << diagnostics();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult MountFixture::waitForMount(const QString& shown)
{
    // A crash's stale mount is listed too, and an empty folder is no mount:
    // the project shows once the program serves the folder.
    const QByteArray name = (shown.isEmpty() ? project.name : shown).toUtf8();
    // Kept outside the check so that the failure message can show the last listing.
    QByteArray last;
    const auto serving = [&] {
        if (!fp::FuseMount::isMountPoint(mountPoint()))
            return false;
        // The listing runs in a child because reading the mount on this thread could block the
        // service that has to answer it. The name must match a whole line: "Plans2" does not pass
        // for "Plans".
        const ShellRun listed = shell(QStringLiteral("ls \"$M\""), 30s);
        last = listed.output;
        return listed.status == 0 && listed.output.split('\n').contains(name);
    };
    if (!processEventsUntil(serving, 90s))
        return ::testing::AssertionFailure() << "~/Tessra was never mounted and showing " << name.toStdString()
                                             << "; it shows:\n" << last.toStdString() << diagnostics();
    return ::testing::AssertionSuccess();
}

std::optional<QString> MountFixture::removeDomain()
{
    const auto removed = await<std::optional<QString>>([this](fp::Handler<std::optional<QString>> done) {
        fp::Manager::removeDomain(domain, fp::DomainRemovalMode::PreserveDirtyUserData, done);
    });
    if (!removed.ok()) {
        ADD_FAILURE() << "RemoveDomain: " << removed.error().description().toStdString() << diagnostics();
        return std::nullopt;
    }
    // Folds "nothing was set aside" into an empty string, so that nullopt is left to mean that the
    // removal failed.
    return removed.value().value_or(QString());
}

ShellRun MountFixture::shell(const QString& script, std::chrono::milliseconds limit)
{
    QString failure;
    std::optional<BackgroundChild> child
        = BackgroundChild::start(s("/bin/sh"), { s("-c"), script }, workFolder(), environment_, &failure);
    // A shell that cannot be started looks like any other failed run: status -1, with the reason
    // as its output.
    if (!child)
        return { -1, failure.toUtf8() };
    ShellRun finished;
    const bool ended = processEventsUntil(
        [&] {
            // A zero-length wait polls between events, so the fake service goes on answering. At
            // the limit the status is still -1 and the output so far is returned with a note.
            finished.status = child->waitForExit(0ms);
            return finished.status != -1 || child->pid() == 0;
        },
        limit);
    finished.output = child->output();
    if (!ended)
        finished.output += "\n(still running after the time limit)";
    return finished;
}

::testing::AssertionResult MountFixture::run(const QString& script)
{
    const ShellRun ran = shell(script);
    if (ran.status == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "`" << script.toStdString() << "` ended with " << ran.status << ":\n"
                                         << ran.output.toStdString() << diagnostics();
}

::testing::AssertionResult MountFixture::waitForChangesHandedOver(std::chrono::milliseconds limit)
{
    const auto manager = fp::Manager::forDomain(domain);
    if (!manager)
        return ::testing::AssertionFailure() << "no manager for the domain";
    // One wait answers "unreachable" after a minute: ask again until the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The limit bounds each attempt as well as the start of new ones, so the whole may take up to
    // nearly twice as long: an attempt begun just before a three-minute deadline has three minutes
    // of its own. At least one attempt is made, even with a limit of 0.
    foundation::Result<void> waited;
    do {
        waited = await<void>(
            [&](fp::Handler<void> done) { manager->waitForChangesOnItemsBelow(fp::ItemIdentifier::rootContainer(), done); },
            limit);
    } while (!waited.ok() && std::chrono::steady_clock::now() < deadline);
    if (!waited.ok())
        return ::testing::AssertionFailure() << "changes were not handed over: "
                                             << waited.error().description().toStdString() << diagnostics();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult MountFixture::synchronise()
{
    const auto manager = fp::Manager::forDomain(domain);
    if (!manager)
        return ::testing::AssertionFailure() << "no manager for the domain";
    // Success means that the signal was answered, not that the changes have arrived; tests wait
    // for their effect afterwards, for example with waitFor.
    const auto signalled
        = await<void>([&](fp::Handler<void> done) { manager->signalEnumerator(fp::ItemIdentifier::workingSet(), done); });
    if (!signalled.ok())
        return ::testing::AssertionFailure() << "the signal failed: " << signalled.error().description().toStdString()
                                             << diagnostics();
    return ::testing::AssertionSuccess();
}

const tessra::testing::FakeItem* MountFixture::serviceItem(const QString& path)
{
    auto& directory = service.directory();
    // Empty parts are skipped, so "Plans//a/" means the same as "Plans/a". For "Plans/a/b.txt" the
    // first name picks one of the user's volumes, then "a" and "b.txt" are looked up among the
    // children of the item found before.
    const QStringList names = path.split(u'/', Qt::SkipEmptyParts);
    const tessra::testing::FakeUser* user = directory.user(signedIn_);
    if (names.isEmpty() || !user)
        return nullptr;
    QString current;
    // The loop does not stop at a match, so of two volumes with the same name the last counts; the
    // same holds for children below.
    for (const tessra::testing::FakeVolume& volume : user->volumes) {
        if (volume.name == names.first())
            current = volume.itemId;
    }
    if (current.isEmpty())
        return nullptr;
    for (qsizetype i = 1; i < names.size(); ++i) {
        QString next;
        for (const tessra::testing::FakeItem* child : directory.children(current)) {
            if (child->name() == names.at(i))
                next = child->id;
        }
        if (next.isEmpty())
            return nullptr;
        current = next;
    }
    return directory.item(current);
}

std::optional<QByteArray> MountFixture::serviceBytes(const QString& path)
{
    const tessra::testing::FakeItem* item = serviceItem(path);
    // Folders and trashed items count as no file, while an empty file gives an empty array, not
    // nullopt.
    if (!item || item->folder || item->trashed)
        return std::nullopt;
    return item->contents;
}

QStringList MountFixture::serviceNames(const QString& folderPath)
{
    QStringList names;
    const tessra::testing::FakeItem* folder = serviceItem(folderPath);
    if (!folder)
        return names;
    // A stack of folders still to list, each with its path relative to the start. A folder "a"
    // holding "b.txt" gives "a" and "a/b.txt", so folders are listed as well; the final sort makes
    // the walking order irrelevant.
    std::vector<std::pair<QString, QString>> pending { { folder->id, QString() } };
    while (!pending.empty()) {
        // Copied, not bound by reference: pop_back destroys the element on the next line.
        const auto [id, prefix] = pending.back();
        pending.pop_back();
        for (const tessra::testing::FakeItem* child : service.directory().children(id)) {
            const QString path = prefix + child->name();
            names << path;
            if (child->folder)
                pending.emplace_back(child->id, path + u'/');
        }
    }
    names.sort();
    return names;
}

QString MountFixture::digest(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString MountFixture::serviceDigest(const QString& path)
{
    const auto bytes = serviceBytes(path);
    // An empty string cannot be mistaken for an empty file, whose digest still has 64 hex digits.
    return bytes ? digest(*bytes) : QString();
}

::testing::AssertionResult MountFixture::waitForServiceBytes(
    const QString& path, const QByteArray& bytes, std::chrono::milliseconds limit)
{
    // Hashed once here, while the service's side is hashed again at each poll. A missing file
    // gives "", which never equals a digest, so the wait goes on until the file appears.
    const QString wanted = digest(bytes);
    if (processEventsUntil([&] { return serviceDigest(path) == wanted; }, limit))
        return ::testing::AssertionSuccess();
    const auto held = serviceBytes(path);
    return ::testing::AssertionFailure() << "the service never held the " << bytes.size() << " bytes at "
                                         << path.toStdString() << "; it holds "
                                         << (held ? std::to_string(held->size()) + " bytes: " + held->left(80).toStdString()
                                                  : std::string("no file"))
                                         << diagnostics();
}

::testing::AssertionResult MountFixture::waitFor(
    const std::function<bool()>& condition, const QString& what, std::chrono::milliseconds limit)
{
    // The condition runs on this thread, so it has to look at the mount through shell, not by
    // itself.
    if (processEventsUntil(condition, limit))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "never: " << what.toStdString() << diagnostics();
}

QString MountFixture::mountPoint() const
{
    return root_.filePath(s("home/Tessra"));
}

QString MountFixture::workFolder() const
{
    return root_.filePath(s("work"));
}

std::string MountFixture::diagnostics(const QStringList& about) const
{
    // The ends are kept, not the beginnings, because what led to a failure is usually written
    // last.
    std::string text = "\n--- TessraFileProvider:\n" + earlierOutput_.right(8000).toStdString()
        + (program_ ? program_->output().right(8000).toStdString() : std::string());
    // Follows from the XDG_STATE_HOME set in SetUp. The logs are read from disk, so they can be
    // shown after the program has died; a missing folder simply adds nothing.
    const QString folder = root_.filePath(s("state/TessraFileProvider/logs"));
    const QDir logs(folder);
    for (const QFileInfo& entry : logs.entryInfoList(QDir::Files)) {
        QFile log(entry.filePath());
        if (log.open(QIODevice::ReadOnly))
            text += "\n--- " + entry.fileName().toStdString() + ":\n" + log.readAll().right(12000).toStdString();
    }
    if (!about.isEmpty())
        text += "\n--- lines about " + about.join(u' ').toStdString() + ":\n" + logLinesAbout(folder, about);
    return text;
}

std::string logLinesAbout(const QString& folder, const QStringList& words, int keep)
{
    // The day's files go on in ".1.log", ".2.log": by time, not by name.
    QFileInfoList files = QDir(folder).entryInfoList(QDir::Files);
    std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.lastModified() < b.lastModified();
    });
    // A window over all files together: with keep = 2, matches a, b, c leave b and c.
    std::deque<QByteArray> kept;
    for (const QFileInfo& entry : files) {
        QFile log(entry.filePath());
        if (!log.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : log.readAll().split('\n')) {
            // An empty word is passed over because every line contains it. The match is on UTF-8
            // bytes and case-sensitive, and one word is enough.
            const bool names = std::any_of(words.begin(), words.end(),
                [&](const QString& word) { return !word.isEmpty() && line.contains(word.toUtf8()); });
            if (!names)
                continue;
            // Cut at 600 bytes, after matching, so a word beyond the cut still selects its line.
            kept.push_back(line.left(600));
            if (kept.size() > static_cast<std::size_t>(keep))
                kept.pop_front();
        }
    }
    std::string text;
    for (const QByteArray& line : kept)
        text += line.toStdString() + "\n";
    return text;
}

} // namespace tessra::file_provider_daemon::testing
