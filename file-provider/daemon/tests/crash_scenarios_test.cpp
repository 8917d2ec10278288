// The program killed at moments a user cannot choose, through the real
// daemon and mount against the fake service: whatever was answered is kept,
// each file once, with its bytes, mode and time.
#include "MountFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <vector>

#include <csignal>

using namespace tessra;
using namespace std::chrono_literals;
using tessra::file_provider_daemon::testing::MountFixture;
using tessra::file_provider_daemon::testing::ShellRun;

namespace {

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// rsync's own chmod of what it made is refused by the mount; nothing else may fail.
const char* const rsyncTo = R"sh(set -e
rsync_to() { rsync "$@" 2> "$W/rsync.err" || { test $? -eq 23 && ! grep -v -e 'failed to set permissions' -e 'some files/attrs were not transferred' "$W/rsync.err"; }; }
)sh";

// New files answered and killed with the program before any later commit
// (their writer still holds them: no close, no fsync), and rsync's
// temporary written, dated and moded, killed before or after its rename:
// after the restart each file is there once, under the name it was given,
// with its bytes, mode and time, and reaches the service.
struct KillCase {
    const char* name;
    // Python run with the folder as its working directory: it leaves its files open.
    const char* writes;
    // Service path under Plans/k ← the bytes it must hold; then the mount's
    // names in the folder (sorted) and "name mode [time]" of each one checked.
    std::vector<std::pair<const char*, const char*>> expected;
    const char* names;
    std::vector<const char*> stat;
};

void PrintTo(const KillCase& c, std::ostream* out)
{
    *out << c.name;
}

const std::vector<KillCase> killCases = {
    { .name = "NewFilesWrittenAndHeldOpen",
        .writes = "held = []\n"
                  "for name, text, mode in (('a.txt', 'first', None), ('b.sh', 'run me', 0o750), ('c.txt', 'third', 0o640)):\n"
                  "    f = open(name, 'w'); f.write(text); f.flush(); held.append(f)\n"
                  "    if mode is not None: os.chmod(name, mode)\n",
        .expected = { { "a.txt", "first" }, { "b.sh", "run me" }, { "c.txt", "third" } },
        .names = "a.txt b.sh c.txt",
        .stat = { "b.sh 750", "c.txt 640" } },
    { .name = "RemovedAndMadeAgainUnderItsName",
        .writes = "f = open('x.txt', 'w'); f.write('first'); f.flush(); os.unlink('x.txt')\n"
                  "h = open('gone.txt', 'w'); h.write('gone'); h.flush(); os.unlink('gone.txt')\n"
                  // The removals' pump has committed by then: the new x.txt waits for the next commit.
                  "time.sleep(1)\n"
                  "g = open('x.txt', 'w'); g.write('second'); g.flush(); os.chmod('x.txt', 0o604)\n",
        .expected = { { "x.txt", "second" } },
        .names = "x.txt",
        .stat = { "x.txt 604" } },
    { .name = "RsyncsTemporaryBeforeItsRename",
        .writes = "f = open('.x.txt.Ab12Cd', 'w'); f.write('copied'); f.flush()\n"
                  "os.utime('.x.txt.Ab12Cd', (1100000000, 1100000000)); os.chmod('.x.txt.Ab12Cd', 0o600)\n",
        .expected = { { ".x.txt.Ab12Cd", "copied" } },
        .names = ".x.txt.Ab12Cd",
        .stat = { ".x.txt.Ab12Cd 600 1100000000" } },
    { .name = "RsyncsTemporaryAfterItsRename",
        .writes = "f = open('.x.txt.Ab12Cd', 'w'); f.write('copied'); f.flush()\n"
                  "os.utime('.x.txt.Ab12Cd', (1100000000, 1100000000)); os.chmod('.x.txt.Ab12Cd', 0o600)\n"
                  "os.rename('.x.txt.Ab12Cd', 'x.txt')\n",
        .expected = { { "x.txt", "copied" } },
        .names = "x.txt",
        .stat = { "x.txt 600 1100000000" } },
};

class KillBeforeTheNextCommit : public MountFixture, public ::testing::WithParamInterface<KillCase> {
};

TEST_P(KillBeforeTheNextCommit, KeepsEveryFileOnceWithItsBytesModeAndTime)
{
    const KillCase& c = GetParam();
    ASSERT_TRUE(addDomain());
    ASSERT_TRUE(run(s("mkdir \"$M/Plans/k\"")));
    ASSERT_TRUE(waitForChangesHandedOver(90s));
    // The writer stays (its files open) until the program is killed: no close
    // hands them over first.
    const QString script = s("import os, sys, time\nos.chdir(sys.argv[1])\n") + s(c.writes)
        + s("open(sys.argv[2], 'w').close()\ntime.sleep(600)\n");
    const QString ready = workFolder() + s("/ready");
    // A failure on the way must not leave the writer holding the dead mount.
    struct WriterEnds {
        QString pidFile;
        ~WriterEnds()
        {
            QFile file(pidFile);
            if (const qint64 pid = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0; pid > 0)
                ::kill(pid_t(pid), SIGKILL);
        }
    } writerEnds { workFolder() + s("/writer.pid") };
    ASSERT_TRUE(run(s("setsid python3 -c '%1' \"$M/Plans/k\" \"%2\" < /dev/null > \"$W/writer.out\" 2>&1 & echo $! > \"$W/writer.pid\"; "
                      "for n in $(seq 1 600); do test -e \"%2\" && exit 0; kill -0 $(cat \"$W/writer.pid\") || break; sleep 0.1; done; "
                      "cat \"$W/writer.out\"; exit 1")
                        .arg(QString(script).replace(s("'"), s("'\\''")), ready)));
    killProgram();
    ASSERT_TRUE(run(s("kill -9 $(cat \"$W/writer.pid\") && rm \"$W/writer.pid\"")));
    ASSERT_TRUE(startProgram());
    ASSERT_TRUE(waitForMount());
    ASSERT_TRUE(waitForChangesHandedOver(90s));
    for (const auto& [name, bytes] : c.expected)
        EXPECT_TRUE(waitForServiceBytes(s("Plans/k/") + s(name), bytes, 30s)) << name;
    EXPECT_EQ(serviceNames(s("Plans/k")).size(), c.expected.size()) << serviceNames(s("Plans/k")).join(u' ').toStdString();
    QString stats;
    for (const char* name : c.stat)
        stats += s(" && test \"$(stat -c '%3' '%1')\" = '%2'")
                     .arg(s(name).section(u' ', 0, 0), s(name), s(name).count(u' ') == 2 ? s("%n %a %Y") : s("%n %a"));
    EXPECT_TRUE(run(s("cd \"$M/Plans/k\" && test \"$(ls -A | sort | xargs)\" = '%1'%2 || { ls -la --time-style=+%s; false; }")
                        .arg(s(c.names), stats)));
    for (const auto& [name, bytes] : c.expected)
        EXPECT_TRUE(run(s("test \"$(cat \"$M/Plans/k/%1\")\" = '%2'").arg(s(name), s(bytes))));
}

INSTANTIATE_TEST_SUITE_P(Mount, KillBeforeTheNextCommit, ::testing::ValuesIn(killCases),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// A copy into the folder cut short by a crash of the program, and run again
// once it is back (as people do): the service and the folder end as the
// source, each file once with its bytes, mode and time, whatever the
// moment of the crash (a file being written, its creation on its way or
// answered and not yet committed, a temporary before or after its rename).
struct CutCopy {
    const char* name;
    const char* copy; // from "$W/src/" into "$M/Plans/r/" (rsync_to: rsync, its refused chmods let pass)
    int killAfter;    // files seen in the folder when the program is killed
};

void PrintTo(const CutCopy& c, std::ostream* out)
{
    *out << c.name;
}

const std::vector<CutCopy> cutCopies = {
    { "RsyncKilledAtItsFirstFile", "rsync_to -a \"$W/src/\" \"$M/Plans/r/\"", 1 },
    { "RsyncKilledMidway", "rsync_to -a \"$W/src/\" \"$M/Plans/r/\"", 300 },
    { "CopyKilledMidway", "cp -r --preserve=mode,timestamps \"$W/src/.\" \"$M/Plans/r/\"", 300 },
};

class CopyCutByACrash : public MountFixture, public ::testing::WithParamInterface<CutCopy> {
};

TEST_P(CopyCutByACrash, RunAgainLeavesTheServiceAndTheFolderAsTheSource)
{
    const CutCopy& c = GetParam();
    ASSERT_TRUE(addDomain());
    // 600 files in six folders, with modes and times of their own.
    ASSERT_TRUE(run(s("python3 - \"$W/src\" <<'EOF'\n"
                      "import os, sys\n"
                      "for d in range(6):\n"
                      "    folder = os.path.join(sys.argv[1], 'd%d' % d); os.makedirs(folder)\n"
                      "    for i in range(100):\n"
                      "        path = os.path.join(folder, 'f%03d.txt' % i)\n"
                      "        with open(path, 'w') as f: f.write(('file %d/%d\\n' % (d, i)) * (1 + i % 17))\n"
                      "        os.chmod(path, (0o600, 0o640, 0o750)[i % 3])\n"
                      "        os.utime(path, (1000000000 + i, 1000000000 + 1000 * d + i))\n"
                      "EOF\n"
                      "mkdir \"$M/Plans/r\"")));
    ASSERT_TRUE(waitForChangesHandedOver(90s));
    ASSERT_NE(programPid(), 0);
    // The copier is this script's own child, so that its end is waited for.
    ASSERT_TRUE(run(s(rsyncTo) + s("%1 2> \"$W/first.err\" & copier=$!\n"
                      "while kill -0 $copier 2> /dev/null && test \"$(find \"$M/Plans/r\" -type f | wc -l)\" -lt %2; do sleep 0.02; done\n"
                      "kill -9 %3\n"
                      "wait $copier || true")
                        .arg(s(c.copy))
                        .arg(c.killAfter)
                        .arg(programPid())));
    killProgram();
    ASSERT_TRUE(startProgram());
    ASSERT_TRUE(waitForMount());
    ASSERT_TRUE(run(s(rsyncTo) + s(c.copy)));
    ASSERT_TRUE(waitForChangesHandedOver(90s));

    // A temporary the cut copier could not remove stays, in the folder as on
    // a disk that lost its power; the service holds what the folder shows.
    const auto namesIn = [&](const QString& folder) {
        const auto listed = shell(s("cd \"%1\" && find . -mindepth 1 | cut -c3-").arg(folder));
        QStringList names = listed.status == 0 ? QString::fromUtf8(listed.output).split(u'\n', Qt::SkipEmptyParts) : QStringList();
        names.sort();
        return names;
    };
    const QStringList source = namesIn(workFolder() + s("/src"));
    const QStringList shown = namesIn(mountPoint() + s("/Plans/r"));
    ASSERT_EQ(source.size(), 606);
    QStringList left;
    for (const QString& name : shown) {
        if (!source.contains(name))
            left << name;
    }
    const QRegularExpression temporary(s("(^|/)\\.[^/]+\\.[A-Za-z0-9]{6}$"));
    for (const QString& name : left)
        EXPECT_TRUE(temporary.match(name).hasMatch()) << name.toStdString() << " is in the folder";
    EXPECT_EQ(QStringList(shown).filter(temporary).size(), left.size()); // none left as a name of the source's
    EXPECT_EQ(serviceNames(s("Plans/r")).join(u'\n').toStdString(), shown.join(u'\n').toStdString())
        << diagnostics({ s("kept on this computer"), s("conflict"), s("gone from the service") });
    for (const QString& name : shown) {
        QFile file(mountPoint() + s("/Plans/r/") + name);
        if (QFileInfo(file).isFile() && file.open(QIODevice::ReadOnly)) {
            EXPECT_EQ(serviceDigest(s("Plans/r/") + name), digest(file.readAll())) << name.toStdString();
        }
    }
    EXPECT_TRUE(run(s("diff -r -x '.*' \"$W/src\" \"$M/Plans/r\" && "
                      "files() { (cd \"$1\" && find . -type f ! -name '.*' -printf '%p %m %Ts\\n' | LC_ALL=C sort); }; "
                      "files \"$W/src\" > \"$W/src.list\"; files \"$M/Plans/r\" > \"$W/mount.list\"; "
                      "diff \"$W/src.list\" \"$W/mount.list\"")));
}

INSTANTIATE_TEST_SUITE_P(Mount, CopyCutByACrash, ::testing::ValuesIn(cutCopies),
    [](const ::testing::TestParamInfo<CutCopy>& info) { return std::string(info.param.name); });

} // namespace
