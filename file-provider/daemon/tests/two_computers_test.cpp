// One account on two computers against one service: the fixture's program
// is computer A; computer B is a second TessraFileProvider with a HOME, a
// session bus, a keyring and a mount of its own. After each scenario both
// mounts and the service hold the same tree, every edit's bytes are on the
// service (under the name or in a conflicting copy) and each conflicting
// copy was announced once.
#include "MountFixture.h"

#include <tessra/ipc/TrustedPrograms.h>
#include <tessra/common/CommonNotifications.h>
#include <tessra/fileprovider/Manager.h>
#include <tessra/fileprovider_bus/BusSystem.h>
#include <tessra/fileprovider_fuse/FuseMount.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/NotificationDaemon.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QMap>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <map>
#include <vector>

using namespace tessra;
using namespace std::chrono_literals;
using tessra::file_provider_daemon::testing::MountFixture;
using tessra::file_provider_daemon::testing::ShellRun;
using tessra::testing::BackgroundChild;
using tessra::testing::processEventsUntil;
namespace fp = tessra::fileprovider;

namespace {

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// The account writer is given both names, and the group also names the folder under computer B's
// XDG_DATA_HOME that the account goes into, so all three uses have to come from these constants.
const QString prefix = s(TESSRA_APP_IDENTIFIER_PREFIX);
const QString group = prefix + s("group.com.harrowfield.tessra.macos.mygroup");
const QString programName = s("TessraFileProvider");
// What a conflicting copy is told with: edited on both, or made on both.
const QStringList conflictNotices = { s("was changed elsewhere while you edited it"), s("was also made elsewhere") };

// Turns a call that answers through a handler into one that waits, by running the test's event
// loop until the answer is there. The result and the flag are shared with the handler, because an
// answer that comes after the time limit would otherwise write into a stack frame that is gone.
template <class T> foundation::Result<T> await(const std::function<void(fp::Handler<T>)>& operation)
{
    auto result = std::make_shared<std::optional<foundation::Result<T>>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    operation([result, done](foundation::Result<T> value) {
        // The value goes in before the flag is set: a handler may run on another thread, and
        // whoever sees the flag must find the value complete.
        result->emplace(std::move(value));
        done->store(true);
    });
    if (!processEventsUntil([&] { return done->load(); }, 120s))
        return foundation::Error::withDescription(s("Test.NoAnswer"), 1, s("no answer in time"));
    // Reached only once the flag was set, so the optional is filled; the first star is for the
    // shared pointer, the second for the optional.
    return **result;
}

// Computer B: everything of its own but the service and the network.
class OtherComputer {
public:
    ::testing::AssertionResult start(const QString& accessToken, qint64 user, const fp::Domain& domain)
    {
        // Kept because startProgram hands the domain to the program it has just started.
        domain_ = domain;
        for (const char* folder : { "home", "config", "data", "cache", "state", "work", "runtime" })
            QDir().mkpath(root_.filePath(s(folder)));
        // The XDG rules want the runtime folder open to its owner only (0700), while mkpath leaves
        // the mode to the umask.
        QFile::setPermissions(root_.filePath(s("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The environment begins as a copy of the test's own, so these lines are what keeps B
        // apart: a folder variable left as inherited would have both computers work in the same
        // place.
        environment_.insert(s("HOME"), root_.filePath(s("home")));
        environment_.insert(s("XDG_CONFIG_HOME"), root_.filePath(s("config")));
        environment_.insert(s("XDG_DATA_HOME"), root_.filePath(s("data")));
        environment_.insert(s("XDG_CACHE_HOME"), root_.filePath(s("cache")));
        environment_.insert(s("XDG_STATE_HOME"), root_.filePath(s("state")));
        environment_.insert(s("XDG_RUNTIME_DIR"), root_.filePath(s("runtime")));
        environment_.insert(s("QT_QPA_PLATFORM"), s("offscreen"));
        // The scenarios' scripts name only $M and $W, so the same text runs on either computer and
        // reaches that computer's mount and scratch folder.
        environment_.insert(s("M"), mountPoint());
        environment_.insert(s("W"), root_.filePath(s("work")));
        environment_.remove(s("TESSRA_TEST_HARNESS"));
        // An inherited value would lead the keyring commands below to a keyring daemon that
        // already runs outside computer B.
        environment_.remove(s("GNOME_KEYRING_CONTROL"));
        // This test speaks as computer B's host, by its executable.
        environment_.insert(s("TESSRA_HOST_PROGRAM"), ipc::TrustedPrograms::ownExecutable());

        QString failure;
        // With --nofork the daemon stays the very process started here instead of leaving a
        // detached one behind, and --print-address=1 writes the address to standard output, where
        // the loop below reads it.
        bus_ = BackgroundChild::start(s("dbus-daemon"), { s("--session"), s("--nofork"), s("--print-address=1") },
            root_.path(), environment_, &failure);
        if (!bus_)
            return ::testing::AssertionFailure() << "no bus for computer B: " << failure.toStdString();
        QString address;
        processEventsUntil(
            [&] {
                address = QString::fromUtf8(bus_->output()).section(u'\n', 0, 0).trimmed();
                return address.startsWith(s("unix:"));
            },
            30s);
        // The wait ends on an address or on its time limit, so the address is looked at once more
        // to tell the two apart.
        if (!address.startsWith(s("unix:")))
            return ::testing::AssertionFailure() << "computer B's bus gave no address: " << bus_->output().toStdString();
        // Has to come before the keyring, the notification server, the account writer and the
        // program are started: each gets this environment, and would otherwise look for the bus
        // address inherited from the test.
        environment_.insert(s("DBUS_SESSION_BUS_ADDRESS"), address);
        // A named connection of its own, since Qt's shared session bus connection belongs to the
        // test's environment; stop() disconnects it by the same name.
        connection_.emplace(QDBusConnection::connectToBus(address, s("computer-b")));
        if (!connection_->isConnected())
            return ::testing::AssertionFailure() << "computer B's bus does not answer";
        // The first call reads the password from standard input and unlocks the keyring with it,
        // the second finishes the start of the secrets component. printf adds no newline, which
        // would become part of the password.
        const ShellRun keyring = shell(s("printf throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
                                         "gnome-keyring-daemon --start --components=secrets >/dev/null"));
        if (keyring.status != 0)
            return ::testing::AssertionFailure() << "no keyring on computer B: " << keyring.output.toStdString();
        notifications_.emplace(QString(), *connection_, environment_);
        if (!notifications_->waitUntilServing())
            return ::testing::AssertionFailure() << "no notification server on computer B";
        const QString container = root_.filePath(s("data/") + group);
        // The account is written before the program's first start, with an access token that is
        // B's alone, so that the program comes up with its account in place.
        const ShellRun written = run(s(TESSRA_ACCOUNT_WRITER),
            { container, group, prefix, domain.identifier(), s("alice"), QString::number(user), accessToken });
        if (written.status != 0)
            return ::testing::AssertionFailure() << "computer B's account: " << written.output.toStdString();
        system_.emplace(*connection_, common::extensionBusName);
        manager_ = std::make_shared<fp::Manager>(domain, *system_);
        return startProgram();
    }

    ::testing::AssertionResult startProgram()
    {
        // Starting again replaces the child and its output with it, so what the former one printed
        // is put aside for diagnostics().
        if (program_)
            earlier_ += program_->output();
        QString failure;
        program_ = BackgroundChild::start(s(TESSRA_FILE_PROVIDER_PROGRAM), {}, root_.filePath(s("work")), environment_, &failure);
        if (!program_)
            return ::testing::AssertionFailure() << "computer B's program did not start: " << failure.toStdString();
        const auto owned = [&]() -> bool { return connection_->interface()->isServiceRegistered(common::extensionBusName).value(); };
        // Ends early when the program exits, instead of sitting out the minute. Since the wait may
        // end by the name, an exit or the limit, the name is asked for once more to decide.
        if (!processEventsUntil([&] { return owned() || !program_->isRunning(); }, 60s) || !owned())
            return ::testing::AssertionFailure() << "computer B's program took no bus name" << diagnostics();
        const auto added = await<void>([&](fp::Handler<void> done) { system_->addDomain(domain_, done); });
        if (!added.ok())
            return ::testing::AssertionFailure() << "computer B's AddDomain: " << added.error().description().toStdString();
        // Owning the bus name says nothing yet about files. Only when the mount lists a line that
        // is exactly "Plans" has B got something from the service, and the scenarios' scripts can
        // rely on that folder.
        if (!processEventsUntil([&] { return shell(s("ls \"$M\" | grep -qx Plans")).status == 0; }, 90s))
            return ::testing::AssertionFailure() << "computer B never showed Plans" << diagnostics();
        return ::testing::AssertionSuccess();
    }

    // Takes computer B down from the users to what they use: program, mount, notification server,
    // connection, bus. It also has to cope with a start() that gave up half way, so members that
    // may be empty are checked or merely reset.
    void stop()
    {
        if (program_ && program_->isRunning()) {
            program_->sendSignal(SIGTERM);
            // The program gets time to end by itself after SIGTERM, while its bus and notification
            // server are still there to be used.
            processEventsUntil([&] { return program_->waitForExit(0ms) != -1 || program_->pid() == 0; }, 60s);
        }
        program_.reset();
        // A mount that outlived its program would stand in the way when the temporary folder
        // around it is removed.
        if (fp::FuseMount::isMountPoint(mountPoint()))
            fp::FuseMount::cleanStaleMount(mountPoint(), s("fusermount3"));
        notifications_.reset();
        system_.reset();
        manager_.reset();
        // QDBusConnection is only a handle: Qt keeps the connection under its name until it is
        // disconnected and the last handle is gone, so both steps are needed.
        if (connection_)
            QDBusConnection::disconnectFromBus(s("computer-b"));
        connection_.reset();
        bus_.reset(); // the keyring ends with its bus
    }

    // True only if the answer came in time and was no error; await turns a missing answer into an
    // error as well.
    bool synchronise()
    {
        return await<void>([&](fp::Handler<void> done) { manager_->signalEnumerator(fp::ItemIdentifier::workingSet(), done); }).ok();
    }
    bool waitForChangesHandedOver()
    {
        // Asked for everything below the root, so changes in any folder of the mount count, not
        // just those in Plans.
        return await<void>([&](fp::Handler<void> done) {
            manager_->waitForChangesOnItemsBelow(fp::ItemIdentifier::rootContainer(), done);
        }).ok();
    }

    ShellRun shell(const QString& script) { return run(s("/bin/sh"), { s("-c"), script }); }
    // Empty before the notification server exists and after stop(), so asking is allowed at any
    // time.
    QList<QVariantList> notices() { return notifications_ ? notifications_->notifyCalls(programName) : QList<QVariantList> {}; }
    // Put together here and not asked of the program, so it has to agree with the place below HOME
    // where the program mounts; $M, the wait for Plans and the clean-up all use it.
    QString mountPoint() const { return root_.filePath(s("home/Tessra")); }
    std::string diagnostics(const QStringList& about = {}) const
    {
        // Long outputs are cut to their ends: 6000 characters of what the program printed, 10000
        // bytes of each log. What is known about particular names is therefore searched separately
        // below, as it may lie before the cut.
        std::string text = "\n--- computer B's TessraFileProvider:\n" + earlier_.right(6000).toStdString()
            + (program_ ? program_->output().right(6000).toStdString() : std::string());
        const QString folder = root_.filePath(s("state/TessraFileProvider/logs"));
        const QDir logs(folder);
        for (const QFileInfo& entry : logs.entryInfoList(QDir::Files)) {
            QFile log(entry.filePath());
            if (log.open(QIODevice::ReadOnly))
                text += "\n--- B " + entry.fileName().toStdString() + ":\n" + log.readAll().right(10000).toStdString();
        }
        if (!about.isEmpty())
            text += "\n--- B's lines about " + about.join(u' ').toStdString() + ":\n"
                + tessra::file_provider_daemon::testing::logLinesAbout(folder, about);
        return text;
    }

private:
    // Waits by running the event loop instead of blocking, so that whatever the test serves from
    // that loop goes on answering while the script uses the mount.
    ShellRun run(const QString& program, const QStringList& arguments)
    {
        QString failure;
        std::optional<BackgroundChild> child
            = BackgroundChild::start(program, arguments, root_.filePath(s("work")), environment_, &failure);
        // A program that could not be started gives -1 and the reason as its output, so callers
        // need only compare the status with 0.
        if (!child)
            return { -1, failure.toUtf8() };
        ShellRun finished;
        processEventsUntil(
            [&] {
                // While the child runs the status is -1, and it stays -1 if the four minutes pass,
                // which callers then see as a failed script.
                finished.status = child->waitForExit(0ms);
                return finished.status != -1 || child->pid() == 0;
            },
            4min);
        finished.output = child->output();
        return finished;
    }

    // Declared first and so destroyed last: the folder goes only after the program, the connection
    // and the bus that work in it.
    QTemporaryDir root_;
    QProcessEnvironment environment_ = QProcessEnvironment::systemEnvironment();
    // Holds nothing of use until start() puts the real domain here.
    fp::Domain domain_ { QString(), QString() };
    std::optional<BackgroundChild> bus_;
    std::optional<QDBusConnection> connection_;
    std::optional<tessra::testing::NotificationDaemon> notifications_;
    std::optional<fp::BusSystem> system_;
    std::shared_ptr<fp::Manager> manager_;
    std::optional<BackgroundChild> program_;
    QByteArray earlier_;
};

enum class On { A, B };

// However a step is written down, the test takes its parts in this order: link, script, crash,
// handOver, converge. The last values are given by position, so "Link::Same, false, false, true"
// is a crash without either wait, and "Link::Same, true" waits for the handover only.
struct Step {
    On on;
    const char* script; // $M that computer's mount
    // Before the script: that computer is cut off from the service (until a
    // step lets it through), or let through again.
    enum class Link { Same, CutOff, Through } link = Link::Same;
    bool handOver = false; // waits until that computer handed its changes over
    bool converge = false; // waits until both computers and the service agree
    // For computer A only, as the test asserts.
    bool crash = false;    // after the script: kill -9 of that computer's program, and a start
};

// The edits are looked for by content wherever they ended up, while present and absent look at
// exact paths. An edit that the other computer had already seen when it wrote its own is rightly
// replaced and must not be listed, as with the first step of AnEditEachWay.
struct TwoComputerScenario {
    const char* name;
    const char* prepare; // on A, then both agree
    std::vector<Step> steps;
    // Bytes each on the service in some file below Plans (under the name or a copy).
    std::vector<const char*> edits;
    std::vector<const char*> present {}; // service paths below Plans that must hold a file
    std::vector<const char*> absent {};
    // Edits of one file whose uploads may overlap: the service offers no
    // conditional completion, so one that completed after the other's version
    // check is written over by it and stays only in the service's history.
    const char* racedFile = nullptr; // below Plans
    // Who wrote which bytes. The texts must be the same as in edits, since the test compares them
    // to decide whose loss it may accept.
    std::vector<std::pair<On, const char*>> raced {};
};

// Found by GoogleTest through the type's namespace; without it a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const TwoComputerScenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

using Link = Step::Link;

// A step whose script is "true" is there only for its link. In EditsWhileOneIsCutOff, B is cut off
// and writes, A writes and hands its change over, then B is let through with the older version as
// its base. Both texts must then be on the service, one of them in a conflicting copy. Names must
// be unique and hold only letters, digits and underscores, as they become test names.
const std::vector<TwoComputerScenario> scenarios = {
    { .name = "AnEditEachWay",
        .prepare = "printf 'first' > \"$M/Plans/seq.txt\"",
        .steps = { { On::B, "printf 'edited on B' > \"$M/Plans/seq.txt\"", Link::Same, true, true },
            { On::A, "printf 'edited on A after B' > \"$M/Plans/seq.txt\"", Link::Same, true, true } },
        .edits = { "edited on A after B" } },
    { .name = "EditsOneSecondApart",
        .prepare = "printf 'first' > \"$M/Plans/doc.txt\"",
        .steps = { { On::A, "printf 'edited on A' > \"$M/Plans/doc.txt\"" },
            { On::B, "sleep 1; printf 'edited on B' > \"$M/Plans/doc.txt\"" } },
        .edits = { "edited on A", "edited on B" },
        .racedFile = "doc.txt",
        .raced = { { On::A, "edited on A" }, { On::B, "edited on B" } } },
    { .name = "EditsWhileOneIsCutOff",
        .prepare = "printf 'first' > \"$M/Plans/doc.txt\"",
        .steps = { { On::B, "printf 'edited on B offline' > \"$M/Plans/doc.txt\"", Link::CutOff },
            { On::A, "printf 'edited on A' > \"$M/Plans/doc.txt\"", Link::Same, true },
            { On::B, "true", Link::Through } },
        .edits = { "edited on A", "edited on B offline" } },
    { .name = "DeletedOnAWhileEditedOnB",
        .prepare = "mkdir \"$M/Plans/x\" && printf 'first' > \"$M/Plans/x/new.txt\"",
        .steps = { { On::B, "printf 'edited on B' > \"$M/Plans/x/new.txt\"", Link::CutOff },
            { On::A, "rm \"$M/Plans/x/new.txt\"", Link::Same, true },
            { On::B, "true", Link::Through } },
        .edits = { "edited on B" } },
    { .name = "EditedOnBThenDeletedOnAUnseen",
        .prepare = "mkdir \"$M/Plans/x\" && printf 'first' > \"$M/Plans/x/new.txt\"",
        .steps = { { On::A, "true", Link::CutOff },
            { On::B, "printf 'edited on B' > \"$M/Plans/x/new.txt\"", Link::Same, true },
            { On::A, "rm \"$M/Plans/x/new.txt\"" },
            { On::A, "true", Link::Through } },
        .edits = { "edited on B" } },
    { .name = "FolderRenamedWhileFilesAreAdded",
        .prepare = "mkdir \"$M/Plans/old\" && printf 'inside' > \"$M/Plans/old/in.txt\"",
        .steps = { { On::A, "mv \"$M/Plans/old\" \"$M/Plans/new\"", Link::Same, true },
            { On::B, "printf 'added on B' > \"$M/Plans/old/added.txt\"; printf 'edited on B' > \"$M/Plans/old/in.txt\"" } },
        .edits = { "added on B", "edited on B" },
        .present = { "new/added.txt" },
        .absent = { "old" } },
    { .name = "TreeMovedWhileEdited",
        .prepare = "mkdir -p \"$M/Plans/a/b\" \"$M/Plans/z\" && printf 'deep' > \"$M/Plans/a/b/t.txt\"",
        .steps = { { On::A, "mv \"$M/Plans/a\" \"$M/Plans/z/\"", Link::Same, true },
            { On::B, "printf 'edited on B' > \"$M/Plans/a/b/t.txt\"" } },
        .edits = { "edited on B" },
        .present = { "z/a/b/t.txt" } },
    { .name = "KillDuringAFolderRename",
        .prepare = "printf 'seen' > \"$M/Plans/seen.txt\"",
        .steps = { { On::A,
            "mkdir -p \"$W/K\"; for i in $(seq 1 60); do printf \"r$i\" > \"$W/K/r$i.bin\"; done; cp -r \"$W/K\" \"$M/Plans/K\"; "
            "mv \"$M/Plans/K\" \"$M/Plans/K2\"",
            Link::Same, false, false, true } },
        .edits = { "r1", "r60" },
        .present = { "K2/r1.bin", "K2/r60.bin" },
        .absent = { "K" } },
    // The same folder, and a file of the same name in it, made on both
    // while B is cut off: one folder, every file, the second same name
    // beside the first as a conflicting copy.
    { .name = "SameFolderAndFileMadeOnBoth",
        .prepare = "true",
        .steps = { { On::B, "mkdir \"$M/Plans/N\"; printf 'b' > \"$M/Plans/N/b.txt\"; printf 'same on B' > \"$M/Plans/N/same.txt\"",
                       Link::CutOff },
            { On::A, "mkdir \"$M/Plans/N\"; printf 'a' > \"$M/Plans/N/a.txt\"; printf 'same on A' > \"$M/Plans/N/same.txt\"",
                Link::Same, true },
            { On::B, "true", Link::Through } },
        .edits = { "a", "b", "same on A", "same on B" },
        .present = { "N/a.txt", "N/b.txt", "N/same.txt" } },
    // New files whose rows may wait for a later commit (rsync's temporaries,
    // dated, moded and renamed), then a crash: B gets each once and edits one.
    { .name = "KillRightAfterAnRsync",
        .prepare = "mkdir \"$M/Plans/R\"",
        .steps = { { On::A,
                       "mkdir -p \"$W/R\"; for i in $(seq 1 40); do printf \"s$i\" > \"$W/R/s$i.txt\"; done; "
                       "touch -m -d @1000000000 \"$W/R/s1.txt\"; chmod 640 \"$W/R/s2.txt\"; "
                       "rsync -a \"$W/R/\" \"$M/Plans/R/\" 2> /dev/null || test $? -eq 23",
                       Link::Same, false, false, true },
            { On::B, "printf 'edited on B' > \"$M/Plans/R/s1.txt\"", Link::Same, true, true } },
        .edits = { "edited on B", "s2", "s40" },
        .present = { "R/s1.txt", "R/s40.txt" } },
};

// Computer A comes from MountFixture, computer B from other_, and both reach the same fake service
// as the same user. Agreement is judged by comparing three maps from path to hash: each mount's
// and the service's.
class TwoComputers : public MountFixture, public ::testing::WithParamInterface<TwoComputerScenario> {
protected:
    void SetUp() override
    {
        MountFixture::SetUp();
        // An ASSERT that fails inside the base's SetUp leaves only that function, so without this
        // check the set-up would go on with half a fixture.
        if (HasFatalFailure())
            return;
        notificationsA_.emplace();
        ASSERT_TRUE(notificationsA_->waitUntilServing());
        // Same user, separate token: it lets the service cut off one computer alone, and lets the
        // test tell whose request is whose in the log.
        tokenB_ = service.issueAccessToken(alice);
        ASSERT_TRUE(other_.start(tokenB_, alice, domain)) << other_.diagnostics();
    }
    void TearDown() override
    {
        // B goes first, while the service and the rest of the base fixture are still there.
        // GoogleTest calls TearDown after a failed SetUp too, so B may be only partly started
        // here.
        other_.stop();
        notificationsA_.reset();
        MountFixture::TearDown();
    }
    // Path → SHA-256 of every file below Plans, as a shell on `on` sees it.
    QMap<QString, QString> mountTree(On on)
    {
        // sha256sum prints the hash, two spaces and "./N/a.txt"; sed turns the second space and
        // "./" into a tab, leaving the hash, one space, a tab and "N/a.txt". The left-over space
        // is trimmed below. With no file at all, find runs nothing and the tree is empty.
        const QString script = s("cd \"$M/Plans\" && find . -type f -exec sha256sum {} + | sed 's# \\./#\\t#' | sort");
        const ShellRun listed = on == On::A ? shell(script) : other_.shell(script);
        QMap<QString, QString> tree;
        // A mount that cannot be entered gives a key the service's tree does not hold, so it never
        // passes for an empty folder and converged() keeps trying.
        if (listed.status != 0)
            return { { s("(unreadable)"), QString::fromUtf8(listed.output) } };
        for (const QByteArray& line : listed.output.split('\n')) {
            // Lines without a hash before a tab, such as the empty piece after the last newline,
            // are passed over.
            const qsizetype tab = line.indexOf('\t');
            if (tab > 0)
                tree.insert(QString::fromUtf8(line.mid(tab + 1)), QString::fromLatin1(line.left(tab).trimmed()));
        }
        return tree;
    }
    QMap<QString, QString> serviceTree()
    {
        QMap<QString, QString> tree;
        for (const QString& name : serviceNames(s("Plans"))) {
            // Names the service has no bytes for are left out, as the mounts' side lists files
            // only. The keys are relative to Plans there too, and the two digests must be written
            // alike for the maps to compare equal.
            if (const auto bytes = serviceBytes(s("Plans/") + name))
                tree.insert(name, digest(*bytes));
        }
        return tree;
    }
    static std::string describe(const QMap<QString, QString>& tree)
    {
        std::string text;
        for (auto it = tree.begin(); it != tree.end(); ++it)
            text += "  " + it.key().toStdString() + " " + it.value().left(8).toStdString() + "\n";
        return text;
    }
    // These expectations count in every round of converged(): a synchronisation that fails once
    // fails the test, even if a later round finds agreement.
    void synchroniseBoth()
    {
        EXPECT_TRUE(synchronise());
        EXPECT_TRUE(other_.synchronise());
    }
    ::testing::AssertionResult converged(std::chrono::milliseconds limit = 90s)
    {
        // Declared outside the lambda so that the last round's trees are still there for the
        // failure message.
        QMap<QString, QString> a, b, onService;
        const auto agree = [&] {
            // Each round synchronises first, so that agreement does not hang on a change signal
            // arriving by itself, and then reads all three trees afresh.
            synchroniseBoth();
            onService = serviceTree();
            a = mountTree(On::A);
            b = mountTree(On::B);
            return a == onService && b == onService;
        };
        const auto started = std::chrono::steady_clock::now();
        if (processEventsUntil(agree, limit)) {
            // The propagation time, for the record.
            std::printf("converged after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - started).count()));
            return ::testing::AssertionSuccess();
        }
        // The names the three disagree on, and their identifiers: what the logs say of them.
        QStringList about;
        for (const auto* tree : { &a, &b, &onService }) {
            for (auto it = tree->begin(); it != tree->end(); ++it) {
                // A path missing from a tree gives an empty string, which equals no hash. A file
                // that A and the service hold but B lacks is therefore listed, while one with the
                // same hash in all three is skipped.
                if (a.value(it.key()) == it.value() && b.value(it.key()) == it.value() && onService.value(it.key()) == it.value())
                    continue;
                if (!about.contains(it.key()))
                    about << it.key();
                // A path found on a mount only has no item on the service, hence the check for
                // null. The identifier is added because log lines may name the item by it instead
                // of by path.
                if (const auto* item = serviceItem(s("Plans/") + it.key()); item && !about.contains(item->id))
                    about << item->id;
            }
        }
        return ::testing::AssertionFailure() << "the computers and the service never agreed:\n service:\n" << describe(onService)
                                             << " A:\n" << describe(a) << " B:\n" << describe(b) << diagnostics(about)
                                             << other_.diagnostics(about);
    }
    ::testing::AssertionResult handedOver(On on)
    {
        if (on == On::A)
            return waitForChangesHandedOver(90s);
        if (other_.waitForChangesHandedOver())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "computer B did not hand its changes over" << other_.diagnostics();
    }

    // The computer whose edit of the file the service wrote over inside its
    // window, from the order of the requests it received: the upload that
    // completed last had its version check before the other's completion.
    std::optional<On> overwrittenInTheWindow(const QString& fileId)
    {
        // Both are positions in the request log, with -1 for a request not seen.
        struct Upload {
            qsizetype checked = -1;
            qsizetype completed = -1;
        };
        std::map<On, qsizetype> lastCheck;
        std::map<On, Upload> last;
        const QString item = s("/items/") + fileId, uploads = s("/files/") + fileId + s("/multipart_uploads");
        const QList<tessra::testing::RecordedRequest>& requests = service.requestLog().all();
        for (qsizetype at = 0; at < requests.size(); ++at) {
            const auto& request = requests[at];
            const auto authorization = request.header("authorization");
            if (!authorization)
                continue;
            // The header reads as a scheme, a space and the token; the part after the space is
            // compared. Whatever does not carry B's token counts as A's.
            const On on = QString::fromLatin1(*authorization).section(u' ', 1) == tokenB_ ? On::B : On::A;
            // Only noted here. The check becomes part of an upload when that computer opens one,
            // so a look at the item after the opening does not count as that upload's version
            // check.
            if (request.method == "GET" && request.path.endsWith(item))
                lastCheck[on] = at;
            else if (request.method == "POST" && request.path.endsWith(uploads))
                last[on].checked = lastCheck.count(on) ? lastCheck[on] : -1;
            else if (request.method == "POST" && request.path.contains(uploads + u'/') && request.path.endsWith(s("/complete")))
                last[on].completed = at;
        }
        // Without a check and a completion from both computers nothing can be said about an
        // overlap, so no loss is excused. Indexing the map creates an entry of -1 for a computer
        // that uploaded nothing.
        if (last[On::A].completed < 0 || last[On::B].completed < 0 || last[On::A].checked < 0 || last[On::B].checked < 0)
            return std::nullopt;
        const On later = last[On::A].completed > last[On::B].completed ? On::A : On::B;
        const On earlier = later == On::A ? On::B : On::A;
        // Say A checks at 3 and completes at 9, B checks at 4 and completes at 12: B is later, and
        // 9 > 4 means B looked before A's version was there, so A was written over. Had B checked
        // at 10, it would have seen A's version, and a missing edit would be a failure.
        if (last[earlier].completed > last[later].checked)
            return earlier;
        return std::nullopt;
    }

    OtherComputer other_;
    std::optional<tessra::testing::NotificationDaemon> notificationsA_;
    QString tokenA_, tokenB_;
};

// Runs one scenario from a state both computers agree on, lets everything settle, and then checks
// the edits, the paths, the folders' dates and the notices against the service's final tree.
TEST_P(TwoComputers, ConvergeAndKeepEveryEdit)
{
    const TwoComputerScenario& scenario = GetParam();
    ASSERT_TRUE(addDomain());
    // With "set -e" a failing command in the middle of a script ends it with an error, instead of
    // being hidden by a later one that succeeds.
    ASSERT_TRUE(run(s("set -e; ") + s(scenario.prepare)));
    ASSERT_TRUE(waitForChangesHandedOver(90s));
    // Both computers must hold the prepared files before the first step; otherwise an edit on B
    // would start from a file it has never seen.
    ASSERT_TRUE(converged());
    // A's access token: the one its last request carried.
    for (const auto& request : service.requestLog().all()) {
        // Goes through the whole log without stopping, so a token that A obtained later replaces
        // an earlier one.
        const auto authorization = request.header("authorization");
        const QString token = authorization ? QString::fromLatin1(*authorization).section(u' ', 1) : QString();
        if (!token.isEmpty() && token != tokenB_)
            tokenA_ = token;
    }
    // Cutting A off works by its token, so a scenario that does so would otherwise run with A
    // still connected.
    ASSERT_FALSE(tokenA_.isEmpty());
    // From here the log holds the steps' requests only (it keeps the latest thousand).
    service.requestLog().clear();

    for (const Step& step : scenario.steps) {
        const QString& token = step.on == On::A ? tokenA_ : tokenB_;
        // The link changes before the script runs, so a cut-off computer makes its edit without
        // the service.
        if (step.link == Link::CutOff)
            service.faults().cutOff(token);
        if (step.link == Link::Through)
            service.faults().letThrough(token);
        const ShellRun ran = step.on == On::A ? shell(s("set -e; ") + s(step.script)) : other_.shell(s("set -e; ") + s(step.script));
        ASSERT_EQ(ran.status, 0) << step.script << ":\n" << ran.output.toStdString();
        // Killing, starting and waiting for the mount are the fixture's own and concern computer
        // A. The wait matters because the next step may use the mount at once.
        if (step.crash) {
            ASSERT_EQ(step.on, On::A);
            killProgram();
            ASSERT_TRUE(startProgram());
            ASSERT_TRUE(waitForMount());
        }
        if (step.handOver) {
            ASSERT_TRUE(handedOver(step.on));
        }
        if (step.converge) {
            ASSERT_TRUE(converged());
        }
    }
    // Both uploads have to be complete before the request log is read for an overlap just below.
    EXPECT_TRUE(handedOver(On::A));
    EXPECT_TRUE(handedOver(On::B));
    std::optional<On> overwritten;
    if (scenario.racedFile) {
        const auto* raced = serviceItem(s("Plans/") + s(scenario.racedFile));
        ASSERT_NE(raced, nullptr);
        // Looked up before converged(), whose rounds send requests of their own and could push the
        // uploads out of a log of limited length.
        overwritten = overwrittenInTheWindow(raced->id);
    }
    ASSERT_TRUE(converged());

    const QMap<QString, QString> onService = serviceTree();
    for (const char* bytes : scenario.edits) {
        const QString wanted = digest(QByteArray(bytes));
        // Only the bytes of the computer that was written over may be missing. In
        // EditsOneSecondApart, if A was overwritten, "edited on A" is excused while "edited on B"
        // must still be found.
        const bool lostInTheWindow = overwritten
            && std::any_of(scenario.raced.begin(), scenario.raced.end(), [&](const std::pair<On, const char*>& edit) {
                   return edit.first == *overwritten && std::strcmp(edit.second, bytes) == 0;
               });
        // The excuse is used only when the bytes really are missing; if they did survive in a
        // copy, the ordinary check below runs.
        if (lostInTheWindow && std::find(onService.begin(), onService.end(), wanted) == onService.end()) {
            std::printf("the uploads overlapped: \"%s\" is only in the service's history\n", bytes);
            continue;
        }
        EXPECT_TRUE(std::find(onService.begin(), onService.end(), wanted) != onService.end())
            << "\"" << bytes << "\" is nowhere on the service:\n" << describe(onService) << diagnostics() << other_.diagnostics();
    }
    for (const char* path : scenario.present) {
        EXPECT_TRUE(onService.contains(s(path))) << path << " is not on the service:\n" << describe(onService);
    }
    for (const char* path : scenario.absent) {
        // Asks for the item and not the tree, because these paths can be folders and the tree
        // holds files only.
        EXPECT_FALSE(serviceItem(s("Plans/") + s(path))) << path << " is still on the service";
    }
    // No folder shows 1 January 1970: the service's time, or the newest inside.
    for (const On on : { On::A, On::B }) {
        // Lists folders not newer than the start of 1971, and passes when there are none. Depth 3
        // covers the mount point, Plans and two levels below it.
        const QString script = s("test -z \"$(find \"$M\" -maxdepth 3 -type d ! -newermt 1971-01-01)\"");
        ShellRun dated;
        // Tried again for ten seconds, since a folder's date may settle a little after its
        // contents.
        processEventsUntil(
            [&] {
                dated = on == On::A ? shell(script) : other_.shell(script);
                return dated.status == 0;
            },
            10s);
        EXPECT_EQ(dated.status, 0) << "a folder of 1970 on computer " << (on == On::A ? "A" : "B") << ": "
                                   << (on == On::A ? shell(s("find \"$M\" -maxdepth 3 -type d -exec stat -c '%y %n' {} +"))
                                                   : other_.shell(s("find \"$M\" -maxdepth 3 -type d -exec stat -c '%y %n' {} +")))
                                          .output.toStdString();
    }
    // Each conflicting copy told once, on the computer that made it.
    QStringList told;
    for (const QList<QVariantList>& calls : { notificationsA_->notifyCalls(programName), other_.notices() }) {
        for (const QVariantList& call : calls) {
            // The fifth argument of the desktop Notify call is the body, after the program's name,
            // the replaced notice, the icon and the summary.
            const QString text = call.value(4).toString();
            // Other notices from the program are left out, so that the counts below concern
            // conflicts alone.
            if (std::any_of(conflictNotices.begin(), conflictNotices.end(), [&](const QString& notice) { return text.contains(notice); }))
                told << text;
        }
    }
    qsizetype copies = 0;
    for (const QString& name : onService.keys()) {
        if (!name.contains(s(" (conflicting copy from ")))
            continue;
        ++copies;
        // The notice is searched for the file's own name without its folders: for a copy of
        // N/same.txt, the part after "N/".
        const QString shown = name.section(u'/', -1);
        EXPECT_EQ(told.filter(shown).size(), 1) << shown.toStdString() << " announced " << told.filter(shown).size()
                                                << " times:\n" << told.join(u'\n').toStdString();
    }
    // Catches the other direction: a notice about a copy that is not on the service. In
    // SameFolderAndFileMadeOnBoth one copy is expected, and so one notice from both computers
    // together.
    EXPECT_EQ(told.size(), copies) << told.join(u'\n').toStdString();
}

// The scenario's name ends the test's name, as in
// Mount/TwoComputers.ConvergeAndKeepEveryEdit/TreeMovedWhileEdited, so a single scenario can be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(Mount, TwoComputers, ::testing::ValuesIn(scenarios),
    [](const ::testing::TestParamInfo<TwoComputerScenario>& info) { return std::string(info.param.name); });

} // namespace
