// The mount driven with ordinary tools against the fake service: each
// scenario runs its commands, then every change must have reached the
// service byte for byte, and nothing the user removed may linger there.
#include "MountFixture.h"

#include <tessra/fileprovider_fuse/FuseMount.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>

#include <vector>

using namespace tessra;
using namespace std::chrono_literals;
using tessra::file_provider_daemon::testing::MountFixture;

namespace {

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

enum class Restart { None, Orderly, Crash };

struct Scenario {
    const char* name;
    const char* prepare; // run first, then every change is handed over
    const char* script;  // $M the mount point, $W a scratch folder beside it
    // Service path ← the file in $W whose bytes it must hold.
    std::vector<std::pair<const char*, const char*>> expected;
    std::vector<const char*> absent {}; // service paths that must hold no file
    Restart restart = Restart::None;    // after the script, before `then`
    const char* then = nullptr;         // commands after the restart
    // Run at the end, after a sync: what the mount shows (must exit 0).
    const char* check = nullptr;
    // The service answers `status` (0: drops the connection) to the first
    // `times` matching requests from the script on.
    struct ServiceFault {
        const char* method = nullptr;
        const char* path = nullptr;
        int status = 0;
        int times = 1;
    };
    std::vector<ServiceFault> faults {};
    // Someone else changes the file on the service after the script, while
    // its edit here waits (the faults hold it): both versions must end on
    // the service, the local one beside the other under a conflicting name.
    struct RemoteEdit {
        const char* path = nullptr;      // service path
        const char* bytes = nullptr;     // what the other one wrote
        const char* copyStart = nullptr; // how the conflicting copy's name starts
        const char* local = nullptr;     // the file in $W the copy must hold
    } remote {};
};

// Shell functions the scripts share. save: an editor's save (a temporary
// beside the document, written, flushed to disk before it is closed,
// renamed over it).
const char* const prelude = R"sh(set -e
save() { tmp="$(dirname "$1")/.goutputstream-$(date +%N)"; dd if="$2" of="$tmp" conv=fsync status=none; mv -f "$tmp" "$1"; }
no_temporaries() { test -z "$(find "$M/Plans" -name '.*')"; }
# rsync's own chmod of what it made is refused by the mount; nothing else may fail.
rsync_to() { rsync "$@" 2> "$W/rsync.err" || { test $? -eq 23 && ! grep -v -e 'failed to set permissions' -e 'some files/attrs were not transferred' "$W/rsync.err"; }; }
)sh";

void PrintTo(const Scenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

const std::vector<Scenario> scenarios = {
    { .name = "Copy",
        .prepare = nullptr,
        .script = "printf 'first words' > \"$W/a.txt\" && cp \"$W/a.txt\" \"$M/Plans/a.txt\"",
        .expected = { { "Plans/a.txt", "a.txt" } } },
    { .name = "EditorSaveSmall",
        .prepare = "printf 'old' > \"$M/Plans/doc.txt\"",
        .script = "for n in 1 2 3; do printf 'sixteen bytes #%s' $n > \"$W/doc.txt\"; save \"$M/Plans/doc.txt\" \"$W/doc.txt\"; done",
        .expected = { { "Plans/doc.txt", "doc.txt" } },
        .check = "no_temporaries && cmp \"$W/doc.txt\" \"$M/Plans/doc.txt\"" },
    { .name = "EditorSavesUnderOneTemporaryName",
        .prepare = "printf 'old' > \"$M/Plans/doc.txt\"",
        .script = "for n in 1 2 3 4 5 6; do printf 'draft number %s' $n > \"$W/doc.txt\"; dd if=\"$W/doc.txt\" of=\"$M/Plans/.goutputstream-same\" conv=fsync status=none;"
                  "mv -f \"$M/Plans/.goutputstream-same\" \"$M/Plans/doc.txt\";done",
        .expected = { { "Plans/doc.txt", "doc.txt" } },
        .check = "no_temporaries && cmp \"$W/doc.txt\" \"$M/Plans/doc.txt\"" },
    { .name = "EditorSaveLarge",
        .prepare = "printf 'old' > \"$M/Plans/doc.bin\"",
        .script = "head -c 5M /dev/urandom > \"$W/doc.bin\"; save \"$M/Plans/doc.bin\" \"$W/doc.bin\"",
        .expected = { { "Plans/doc.bin", "doc.bin" } } },
    { .name = "EditorSaveBesideAnUpload",
        .prepare = "printf 'old' > \"$M/Plans/doc.txt\"",
        .script = "head -c 30M /dev/urandom > \"$W/big.bin\"; cp \"$W/big.bin\" \"$M/Plans/big.bin\";"
                  "for n in 1 2; do printf 'sixteen bytes #%s' $n > \"$W/doc.txt\"; save \"$M/Plans/doc.txt\" \"$W/doc.txt\"; done",
        .expected = { { "Plans/doc.txt", "doc.txt" }, { "Plans/big.bin", "big.bin" } },
        .check = "no_temporaries && cmp \"$W/doc.txt\" \"$M/Plans/doc.txt\"" },
    { .name = "NewFileSavedByRename",
        .prepare = nullptr,
        .script = "printf 'renamed at once' > \"$W/new.txt\"; save \"$M/Plans/new.txt\" \"$W/new.txt\"",
        .expected = { { "Plans/new.txt", "new.txt" } },
        .check = "no_temporaries && cmp \"$W/new.txt\" \"$M/Plans/new.txt\"" },
    { .name = "RsyncInAndOut",
        .prepare = nullptr,
        .script = "mkdir -p \"$W/tree/d\"; for i in $(seq 1 40); do echo \"file $i\" > \"$W/tree/d/f$i.txt\"; done;"
                  "rsync_to -rt \"$W/tree/\" \"$M/Plans/tree/\"",
        .expected = { { "Plans/tree/d/f1.txt", "tree/d/f1.txt" }, { "Plans/tree/d/f40.txt", "tree/d/f40.txt" } },
        .check = "no_temporaries && rsync -a \"$M/Plans/tree/\" \"$W/out/\" && diff -r \"$W/tree\" \"$W/out\"" },
    { .name = "MoveThenWrite",
        .prepare = "mkdir \"$M/Plans/a\" \"$M/Plans/b\"; printf 'moved' > \"$M/Plans/a/x.txt\"",
        .script = "mv \"$M/Plans/a/x.txt\" \"$M/Plans/b/\"; printf 'after the move' > \"$M/Plans/b/after.txt\";"
                  "printf 'moved' > \"$W/x.txt\"; printf 'after the move' > \"$W/after.txt\"",
        .expected = { { "Plans/b/x.txt", "x.txt" }, { "Plans/b/after.txt", "after.txt" } },
        .absent = { "Plans/a/x.txt" } },
    { .name = "MyFolderAfterARestart",
        .prepare = "printf 'before' > \"$M/My Folder/before.txt\"",
        .script = "printf 'after the restart' > \"$W/new.txt\"",
        .expected = { { "My Folder/new.txt", "new.txt" }, { "Plans/later.txt", "new.txt" } },
        .restart = Restart::Orderly,
        .then = "cp \"$W/new.txt\" \"$M/My Folder/new.txt\"; cp \"$W/new.txt\" \"$M/Plans/later.txt\"" },
    { .name = "FilesInNewFolders",
        .prepare = nullptr,
        .script = "for n in $(seq 1 20); do mkdir \"$M/Plans/d$n\" && echo x > \"$M/Plans/d$n/f\"; done; echo x > \"$W/f\"",
        .expected = { { "Plans/d1/f", "f" }, { "Plans/d20/f", "f" } } },
    { .name = "OwnChangesDoNotComeBack",
        .prepare = "printf 'short-lived' > \"$M/Plans/tmp.txt\"; printf 'old' > \"$M/Plans/x.txt\"",
        .script = "rm \"$M/Plans/tmp.txt\" \"$M/Plans/x.txt\"; printf 'new' > \"$M/Plans/x.txt\"; printf 'new' > \"$W/x.txt\"",
        .expected = { { "Plans/x.txt", "x.txt" } },
        .absent = { "Plans/tmp.txt" },
        .check = "test ! -e \"$M/Plans/tmp.txt\" && cmp \"$W/x.txt\" \"$M/Plans/x.txt\"" },
    { .name = "OutageDuringACreation",
        .prepare = nullptr,
        .script = "printf 'made offline' > \"$W/new.txt\"; cp \"$W/new.txt\" \"$M/Plans/new.txt\"",
        .expected = { { "Plans/new.txt", "new.txt" } },
        .faults = { { "GET", "/api/v1/folders/{id}/knock", 503, 2 } } },
    { .name = "AFolderRefusedForGoodLetsTheRestGo",
        .prepare = nullptr,
        .script = "mkdir \"$M/Plans/refused\"; printf 'after it' > \"$W/after.txt\"; cp \"$W/after.txt\" \"$M/Plans/after.txt\"",
        .expected = { { "Plans/after.txt", "after.txt" } },
        .absent = { "Plans/refused" },
        .check = "test -d \"$M/Plans/refused\"",
        .faults = { { "POST", "/api/v1/folders", 422, 1 } } },
    { .name = "ManySmallFilesAndALargeOne",
        .prepare = nullptr,
        .script = "for d in $(seq 1 20); do mkdir -p \"$W/bulk/d$d\"; for f in $(seq 1 100); do echo \"$d/$f\" > \"$W/bulk/d$d/f$f.txt\"; done; done;"
                  "head -c 300M /dev/urandom > \"$W/bulk/large.bin\"; cp -r \"$W/bulk\" \"$M/Plans/bulk\"",
        .expected = { { "Plans/bulk/large.bin", "bulk/large.bin" }, { "Plans/bulk/d1/f1.txt", "bulk/d1/f1.txt" },
            { "Plans/bulk/d20/f100.txt", "bulk/d20/f100.txt" } },
        .check = "rsync -a \"$M/Plans/bulk/\" \"$W/out/\" && diff -r \"$W/bulk\" \"$W/out\""
                 " && test \"$(find \"$M/Plans/bulk\" -type f | wc -l)\" -eq 2001" },
    { .name = "OutageWhileALargeFileGoesUp",
        .prepare = nullptr,
        .script = "head -c 40M /dev/urandom > \"$W/large.bin\"; cp \"$W/large.bin\" \"$M/Plans/large.bin\";"
                  "printf 'beside it' > \"$W/small.txt\"; cp \"$W/small.txt\" \"$M/Plans/small.txt\"",
        .expected = { { "Plans/large.bin", "large.bin" }, { "Plans/small.txt", "small.txt" } },
        .faults = { { "PUT", "/storage/parts/{key}", 0, 2 },
            { "POST", "/api/v1/folders/{id}/multipart_uploads/{key}/complete", 503, 2 } } },
    { .name = "KillDuringABurstOfEdits",
        .prepare = nullptr,
        .script = "for i in $(seq 1 200); do echo \"line $i\" >> \"$M/Plans/log.txt\"; echo \"line $i\" >> \"$W/log.txt\";"
                  "printf '%s' $i > \"$M/Plans/n$((i % 7)).txt\"; printf '%s' $i > \"$W/n$((i % 7)).txt\"; done",
        .expected = { { "Plans/log.txt", "log.txt" }, { "Plans/n0.txt", "n0.txt" }, { "Plans/n6.txt", "n6.txt" } },
        .restart = Restart::Crash,
        .check = "cmp \"$W/log.txt\" \"$M/Plans/log.txt\"" },
    // What a program was answered is kept through a kill that comes at once:
    // new files, a rename, modes and times set, by hand and by rsync -a
    // (whose temporaries' creations may be on the service unanswered,
    // renamed here since).
    { .name = "KillRightAfterWritesRenamesModesAndTimes",
        .prepare = "mkdir -p \"$M/Plans/k\"; printf 'moved' > \"$M/Plans/k/moved.txt\"",
        .script = "mkdir -p \"$W/k\"; for i in 1 2 3; do echo \"kept $i\" > \"$W/k/f$i.txt\"; done;"
                  "printf 'run me' > \"$W/k/run.sh\"; chmod 755 \"$W/k/run.sh\"; touch -m -d @1000000000 \"$W/k/f1.txt\";"
                  "rsync_to -a \"$W/k/\" \"$M/Plans/k/\";"
                  "printf 'moved' > \"$W/moved.txt\";"
                  "mv \"$M/Plans/k/moved.txt\" \"$M/Plans/k/renamed.txt\";"
                  "printf 'mode' > \"$W/mode.txt\"; cp \"$W/mode.txt\" \"$M/Plans/k/mode.txt\"; chmod 750 \"$M/Plans/k/mode.txt\";"
                  "printf 'dated' > \"$W/dated.txt\"; cp \"$W/dated.txt\" \"$M/Plans/k/dated.txt\";"
                  "touch -m -d @1200000000 \"$M/Plans/k/dated.txt\"",
        .expected = { { "Plans/k/f1.txt", "k/f1.txt" }, { "Plans/k/f3.txt", "k/f3.txt" }, { "Plans/k/run.sh", "k/run.sh" },
            { "Plans/k/renamed.txt", "moved.txt" }, { "Plans/k/mode.txt", "mode.txt" }, { "Plans/k/dated.txt", "dated.txt" } },
        .absent = { "Plans/k/moved.txt" },
        .restart = Restart::Crash,
        .check = "no_temporaries && test ! -e \"$M/Plans/k/moved.txt\""
                 " && test \"$(stat -c %a \"$M/Plans/k/run.sh\") $(stat -c %a \"$M/Plans/k/mode.txt\")\" = '755 750'"
                 " && test \"$(stat -c %Y \"$M/Plans/k/f1.txt\") $(stat -c %Y \"$M/Plans/k/dated.txt\")\" = '1000000000 1200000000'"
                 " || { ls -la --time-style=+%s \"$M/Plans/k\"; find \"$M/Plans\" -name '.*'; false; }" },
    // A sent file dated and at once renamed over another sent one (rsync -a
    // over its earlier copy, its temporary's creation answered before the
    // rename): the name reaches the service after the other's deletion.
    { .name = "ASentFileDatedAndRenamedOverAnother",
        .prepare = "printf 'old' > \"$M/Plans/x.txt\"; printf 'newer bytes' > \"$M/Plans/.x.txt.tmp\"",
        .script = "printf 'newer bytes' > \"$W/x.txt\"; cd \"$M/Plans\";"
                  "python3 -c 'import os; os.utime(\".x.txt.tmp\", (1100000000, 1100000000)); os.rename(\".x.txt.tmp\", \"x.txt\")'",
        .expected = { { "Plans/x.txt", "x.txt" } },
        .absent = { "Plans/.x.txt.tmp" },
        .check = "no_temporaries && cmp \"$W/x.txt\" \"$M/Plans/x.txt\" && test \"$(stat -c %Y \"$M/Plans/x.txt\")\" = 1100000000"
                 " || { ls -la --time-style=+%s \"$M/Plans\"; false; }" },
    { .name = "UnsentEditsSurviveARestart",
        .prepare = "printf 'old' > \"$M/Plans/kept.txt\"",
        .script = "printf 'edited before the quit' > \"$W/kept.txt\"; cp \"$W/kept.txt\" \"$M/Plans/kept.txt\";"
                  "cp \"$W/kept.txt\" \"$M/Plans/new.txt\"",
        .expected = { { "Plans/kept.txt", "kept.txt" }, { "Plans/new.txt", "kept.txt" } },
        .restart = Restart::Orderly,
        // Enough refusals to hold the edits past the quit; more would add
        // doubling retry delays (a creation meets both its routes' refusals).
        .faults = { { "GET", "/api/v1/folders/{id}/knock", 503, 2 },
            { "POST", "/api/v1/folders/{id}/multipart_uploads", 503, 2 },
            { "POST", "/api/v1/files/{id}/multipart_uploads", 503, 2 } } },
    { .name = "ConflictingRemoteEdit",
        .prepare = "printf 'old' > \"$M/Plans/doc.txt\"",
        .script = "printf 'mine' > \"$W/mine.txt\"; cp \"$W/mine.txt\" \"$M/Plans/doc.txt\"",
        .expected = {},
        .check = "cmp \"$W/mine.txt\" \"$M/Plans/doc (conflicting copy from \"*.txt && test \"$(cat \"$M/Plans/doc.txt\")\" = theirs"
                 " || { ls -la \"$M/Plans\"; od -c \"$M/Plans/doc.txt\"; false; }",
        .faults = { { "GET", "/api/v1/folders/{id}/knock", 503, 1 },
            { "POST", "/api/v1/folders/{id}/multipart_uploads", 503, 1 },
            { "POST", "/api/v1/files/{id}/multipart_uploads", 503, 1 } },
        .remote = { "Plans/doc.txt", "theirs", "doc (conflicting copy from ", "mine.txt" } },
};

class MountScenarios : public MountFixture, public ::testing::WithParamInterface<Scenario> {
protected:
    QByteArray workBytes(const char* name) const
    {
        QFile file(workFolder() + u'/' + s(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no such file in $W)");
    }
};

TEST_P(MountScenarios, EveryChangeReachesTheService)
{
    const Scenario& scenario = GetParam();
    ASSERT_TRUE(addDomain());
    if (scenario.prepare) {
        ASSERT_TRUE(run(s(prelude) + s(scenario.prepare)));
        ASSERT_TRUE(waitForChangesHandedOver(90s));
    }
    for (const Scenario::ServiceFault& fault : scenario.faults) {
        auto planned = fault.status ? tessra::testing::Fault::errorAnswer(fault.status, s("refused"), s("refused by the test"))
                                    : tessra::testing::Fault::dropConnection();
        service.faults().add(fault.method, s(fault.path), planned.times(fault.times));
    }
    ASSERT_TRUE(run(s(prelude) + s(scenario.script)));
    if (scenario.remote.path) {
        tessra::testing::FakeItem* item = service.directory().itemById(serviceItem(s(scenario.remote.path))->id);
        ASSERT_TRUE(item);
        item->contents = scenario.remote.bytes;
        item->contentSize = -1;
        item->updatedAt = QDateTime::currentDateTimeUtc().addSecs(60);
        service.directory().addItemEvent(s("modify"), *service.directory().user(alice), *item, s("web"));
        ASSERT_TRUE(synchronise());
    }
    switch (scenario.restart) {
    case Restart::None:
        break;
    case Restart::Orderly:
        ASSERT_TRUE(stopProgram());
        ASSERT_TRUE(startProgram());
        ASSERT_TRUE(waitForMount());
        break;
    case Restart::Crash:
        killProgram();
        ASSERT_TRUE(startProgram());
        ASSERT_TRUE(waitForMount());
        break;
    }
    if (scenario.then) {
        ASSERT_TRUE(run(s(prelude) + s(scenario.then)));
    }
    ASSERT_TRUE(waitForChangesHandedOver(90s));
    for (const auto& [path, reference] : scenario.expected) {
        EXPECT_TRUE(waitForServiceBytes(s(path), workBytes(reference), 20s));
    }
    if (scenario.remote.path) {
        EXPECT_TRUE(waitForServiceBytes(s(scenario.remote.path), scenario.remote.bytes, 20s));
        const QString folder = s(scenario.remote.path).section(u'/', 0, -2);
        QString copy;
        EXPECT_TRUE(waitFor(
            [&] {
                for (const QString& name : serviceNames(folder)) {
                    if (name.startsWith(s(scenario.remote.copyStart)) && serviceBytes(folder + u'/' + name) == workBytes(scenario.remote.local))
                        copy = name;
                }
                return !copy.isEmpty();
            },
            s("the local edit on the service as a conflicting copy"), 60s));
    }
    for (const char* path : scenario.absent) {
        EXPECT_FALSE(serviceItem(s(path))) << path << " is still on the service";
    }
    if (scenario.check) {
        ASSERT_TRUE(synchronise());
        EXPECT_TRUE(run(s(prelude) + s(scenario.check)));
    }
    // No editor's or copier's temporary is left on the service.
    for (const QString& name : serviceNames(s("Plans"))) {
        EXPECT_FALSE(name.section(u'/', -1).startsWith(u'.')) << name.toStdString() << " is on the service";
    }
}

using MountedDomains = MountFixture;

TEST_F(MountedDomains, ASecondDomainOfTheSameNameGetsItsOwnFolder)
{
    ASSERT_TRUE(addDomain());
    fileprovider::Domain second(s("second.example"), s("Tessra"));
    ASSERT_TRUE(addOtherDomain(second));
    const QString secondFolder = mountPoint() + s(" 2");
    EXPECT_TRUE(waitFor([&] { return fileprovider::FuseMount::isMountPoint(secondFolder); }, s("~/Tessra 2 mounted"), 60s));
    // The first domain's folder is still the first domain's.
    EXPECT_TRUE(run(s("ls \"$M/Plans\" > /dev/null && printf 'still here' > \"$M/Plans/still.txt\"")));
    EXPECT_TRUE(waitForServiceBytes(s("Plans/still.txt"), "still here", 60s));
}

// A program uses the files of a folder listed for the first time at once,
// and a crash right after a listing loses nothing (the next start lists the
// folder again if need be).
TEST_F(MountedDomains, AFolderJustListedIsUsableAtOnceAndACrashRightAfterLosesNothing)
{
    auto& directory = service.directory();
    for (const char* folder : { "Big", "Other" }) {
        const QString identifier = directory.addChild(project.itemId, s(folder), true);
        for (int n = 0; n < 600; ++n)
            directory.addChild(identifier, s("f%1.txt").arg(n, 3, 10, QLatin1Char('0')), false, QByteArray::number(n));
    }
    ASSERT_TRUE(addDomain());
    ASSERT_TRUE(run(s("set -e; cd \"$M/Plans/Big\"; test \"$(ls | wc -l)\" = 600; test \"$(cat f123.txt)\" = 123; "
                      "mv f001.txt renamed.txt; rm f002.txt; echo new > f003.txt; test \"$(ls | wc -l)\" = 599; "
                      "test \"$(cat renamed.txt)\" = 1; ! test -e f001.txt; ! test -e f002.txt")));
    ASSERT_TRUE(waitForChangesHandedOver(90s));
    EXPECT_TRUE(waitForServiceBytes(s("Plans/Big/f003.txt"), "new\n", 60s));
    EXPECT_TRUE(waitForServiceBytes(s("Plans/Big/renamed.txt"), "1", 60s));
    EXPECT_FALSE(serviceItem(s("Plans/Big/f002.txt")));

    ASSERT_TRUE(run(s("test \"$(ls \"$M/Plans/Other\" | wc -l)\" = 600")));
    killProgram();
    ASSERT_TRUE(startProgram());
    ASSERT_TRUE(waitForMount());
    EXPECT_TRUE(run(s("set -e; test \"$(ls \"$M/Plans/Other\" | wc -l)\" = 600; test \"$(cat \"$M/Plans/Other/f599.txt\")\" = 599; "
                      "test \"$(ls \"$M/Plans/Big\" | wc -l)\" = 599")));
}

TEST_F(MountedDomains, SigtermDuringAnUploadEndsInOrderAndTheFileGoesOnAfterARestart)
{
    ASSERT_TRUE(addDomain());
    // The upload's last step is answered late, so that it is still in
    // flight when the stop comes.
    const QString complete = s("/api/v1/folders/%1/multipart_uploads/{key}/complete").arg(project.itemId);
    service.faults().add("POST", complete, tessra::testing::Fault::delayedAnswer(5s));
    ASSERT_TRUE(run(s("head -c 2M /dev/urandom > \"$W/big.bin\" && cp \"$W/big.bin\" \"$M/Plans/big.bin\"")));
    ASSERT_TRUE(waitFor(
        [&] {
            for (const auto& request : service.requestLog().all()) {
                if (request.method == "POST" && request.path.endsWith(s("/complete")))
                    return true;
            }
            return false;
        },
        s("the upload's completion asked for"), 90s));
    // Exit status 0: nothing of the daemon or the logs is used after its end.
    EXPECT_TRUE(stopProgram());

    ASSERT_TRUE(startProgram());
    ASSERT_TRUE(waitForMount());
    ASSERT_TRUE(waitForChangesHandedOver(120s));
    QFile expected(workFolder() + s("/big.bin"));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    EXPECT_TRUE(waitForServiceBytes(s("Plans/big.bin"), expected.readAll(), 60s));
}

// A folder moved while its files are still going up ends on the service
// where it was moved, with every file: the move waits for the files'
// creations below it (here refused for a while), nothing else does.
TEST_F(MountedDomains, AFolderMovedWhileItsFilesGoUpEndsWhereItWasMovedWithEveryFile)
{
    ASSERT_TRUE(addDomain());
    ASSERT_TRUE(run(s("mkdir \"$M/Plans/Dest\"")));
    ASSERT_TRUE(waitForChangesHandedOver());
    const auto requests = [&](const QByteArray& method, const QString& ending) {
        QList<qsizetype> at;
        const auto all = service.requestLog().all();
        for (qsizetype n = 0; n < all.size(); ++n) {
            if (all[n].method == method && all[n].path.endsWith(ending))
                at << n;
        }
        return at;
    };
    service.faults().add("POST", s("/api/v1/folders/{id}/multipart_uploads/{key}/complete"),
        tessra::testing::Fault::errorAnswer(503, s("unavailable"), s("down for the test")).times(1000));
    ASSERT_TRUE(run(s("set -e; head -c 300K /dev/urandom > \"$W/a.bin\"; head -c 300K /dev/urandom > \"$W/b.bin\"; "
                      "mkdir -p \"$M/Plans/Tree/sub\"; cp \"$W/a.bin\" \"$M/Plans/Tree/a.bin\"; "
                      "cp \"$W/b.bin\" \"$M/Plans/Tree/sub/b.bin\"")));
    ASSERT_TRUE(waitFor([&] { return requests("POST", s("/complete")).size() >= 2; },
        s("both files' uploads refused at their end"), 90s));
    // A folder made after the move goes up while the move waits for the files.
    ASSERT_TRUE(run(s("mv \"$M/Plans/Tree\" \"$M/Plans/Dest/Tree\" && mkdir \"$M/Plans/Beside\"")));
    ASSERT_TRUE(waitFor([&] { return serviceItem(s("Plans/Beside")) != nullptr; }, s("the later folder on the service"), 90s));
    EXPECT_TRUE(requests("POST", s("/move")).isEmpty()) << "the folder moved while the files below it waited";

    service.faults().clear();
    ASSERT_TRUE(waitForChangesHandedOver());
    QStringList names = serviceNames(s("Plans"));
    names.sort();
    EXPECT_EQ(names, QStringList({ s("Beside"), s("Dest"), s("Dest/Tree"), s("Dest/Tree/a.bin"), s("Dest/Tree/sub"),
                         s("Dest/Tree/sub/b.bin") }));
    for (const char* name : { "a.bin", "sub/b.bin" }) {
        QFile sent(workFolder() + u'/' + s(name).section(u'/', -1));
        ASSERT_TRUE(sent.open(QIODevice::ReadOnly));
        EXPECT_EQ(serviceDigest(s("Plans/Dest/Tree/") + s(name)), digest(sent.readAll())) << name;
    }
    const auto moves = requests("POST", s("/move"));
    ASSERT_EQ(moves.size(), 1);
    EXPECT_GT(moves.front(), requests("POST", s("/complete")).back()) << "the move went before a file's upload ended";
    EXPECT_TRUE(run(s("set -e; cmp \"$W/a.bin\" \"$M/Plans/Dest/Tree/a.bin\"; "
                      "cmp \"$W/b.bin\" \"$M/Plans/Dest/Tree/sub/b.bin\"; ! test -e \"$M/Plans/Tree\"")));
}

// A stop while the service has stopped answering a request the program
// waits on: the request ends as cancelled at once, well before the last
// resort's 20 s, and what it was for is done after the next start. Until
// then other programs' requests are answered.
struct HungRequest {
    const char* name;
    const char* method;
    const char* path;   // %1 the project's id, %2 its folder "Deep"'s, %3 its file "far.txt"'s
    const char* script; // what waits on the request; $W holds the bytes sent
    const char* check;  // after a restart against a service that answers (empty: the upload's bytes)
};

const HungRequest hungRequests[] = {
    { "FolderListing", "GET", "/api/v1/folders/%2/ls",
        "setsid ls \"$M/Plans/Deep\" > /dev/null 2>&1 < /dev/null &",
        "ls \"$M/Plans/Deep\" | grep -qx inside.txt" },
    { "DownloadAddress", "GET", "/api/v1/files/%3/download_url",
        "setsid cat \"$M/Plans/far.txt\" > /dev/null 2>&1 < /dev/null &", "test \"$(cat \"$M/Plans/far.txt\")\" = far" },
    { "DownloadBytes", "GET", "/storage/files/%3",
        "setsid cat \"$M/Plans/far.txt\" > /dev/null 2>&1 < /dev/null &", "test \"$(cat \"$M/Plans/far.txt\")\" = far" },
    { "UploadCompletion", "POST", "/api/v1/folders/%1/multipart_uploads/{key}/complete",
        "head -c 2M /dev/urandom > \"$W/big.bin\" && cp \"$W/big.bin\" \"$M/Plans/big.bin\"", "" },
};

void PrintTo(const HungRequest& hung, std::ostream* out)
{
    *out << hung.name;
}

class StopWhileTheServiceHangs : public MountFixture, public ::testing::WithParamInterface<HungRequest> { };

TEST_P(StopWhileTheServiceHangs, EndsAtOnceAndLosesNothing)
{
    const HungRequest& hung = GetParam();
    const QString deep = service.directory().addChild(project.itemId, s("Deep"), true);
    service.directory().addChild(deep, s("inside.txt"), false, "inside");
    const QString far = service.directory().addChild(project.itemId, s("far.txt"), false, "far");
    ASSERT_TRUE(addDomain());
    // Each marker by name: arg() would fill the lowest one present first.
    const QString route
        = s(hung.path).replace(s("%1"), project.itemId).replace(s("%2"), deep).replace(s("%3"), far);
    const QString routeEnd = route.section(u'/', -1);
    const auto asked = [&] {
        qsizetype count = 0;
        for (const auto& request : service.requestLog().all()) {
            if (request.method == QLatin1String(hung.method) && request.path.endsWith(routeEnd)
                && (!route.contains(deep) || request.path.contains(deep)))
                ++count;
        }
        return count;
    };
    const qsizetype before = asked();
    service.faults().add(hung.method, route, tessra::testing::Fault::noAnswer().times(1000));
    ASSERT_TRUE(run(s(hung.script)));
    ASSERT_TRUE(waitFor([&] { return asked() > before; }, s("the request that gets no answer asked for"), 90s));
    // Meanwhile the mount answers everyone else, long before the hung request gives up.
    EXPECT_TRUE(run(s("timeout 20 ls \"$M/Plans\" | grep -qx far.txt && test \"$(timeout 20 stat -c %s \"$M/Plans/far.txt\")\" = 3")));
    EXPECT_TRUE(stopProgram(10s));

    service.faults().clear();
    ASSERT_TRUE(startProgram());
    ASSERT_TRUE(waitForMount());
    if (*hung.check) {
        EXPECT_TRUE(run(s(hung.check)));
        return;
    }
    ASSERT_TRUE(waitForChangesHandedOver(120s));
    QFile expected(workFolder() + s("/big.bin"));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    EXPECT_TRUE(waitForServiceBytes(s("Plans/big.bin"), expected.readAll(), 60s));
}

INSTANTIATE_TEST_SUITE_P(Mount, StopWhileTheServiceHangs, ::testing::ValuesIn(hungRequests),
    [](const ::testing::TestParamInfo<HungRequest>& info) { return std::string(info.param.name); });

TEST_F(MountedDomains, AnotherAccountNeverSeesTheFirstOnesFilesAndNewProjectsShow)
{
    ASSERT_TRUE(addDomain());
    ASSERT_TRUE(run(s("printf 'from alice' > \"$M/Plans/alice.txt\"")));
    ASSERT_TRUE(waitForChangesHandedOver());
    // One of Alice's files cannot go up yet.
    service.faults().add("GET", s("/api/v1/folders/{id}/knock"),
        tessra::testing::Fault::errorAnswer(503, s("unavailable"), s("down for the test")).times(1000));
    ASSERT_TRUE(run(s("printf 'unsent' > \"$M/Plans/unsent.txt\"")));
    // Bob signs in without Alice having signed out (the host had crashed):
    // his files with his token, nothing of Alice's replica or caches.
    auto& directory = service.directory();
    const qint64 bob = directory.addUser({ .enterpriseId = enterprise, .login = s("bob"), .password = s("bob-pw") }).id;
    tessra::testing::FakeVolume bobs = project;
    bobs.id = 0;
    bobs.name = s("Bobs");
    directory.addProject(bob, bobs);
    directory.myFolder(bob);
    signInAs(bob, s("bob"));
    ASSERT_TRUE(addDomain(s("Bobs")));
    EXPECT_TRUE(run(s("! ls -R \"$M\" | grep -e Plans -e alice.txt -e unsent.txt")));
    // Alice's unsent file is set aside, never sent with Bob's account.
    EXPECT_TRUE(run(s("find '%1/Preserved' -name unsent.txt | grep -q .").arg(container())));
    service.faults().clear();
    ASSERT_TRUE(run(s("printf 'from bob' > \"$M/Bobs/bob.txt\"")));
    ASSERT_TRUE(waitForChangesHandedOver());
    EXPECT_TRUE(waitForServiceBytes(s("Bobs/bob.txt"), "from bob", 60s));

    // A project added on the service shows at the next sign-in, and a restart.
    tessra::testing::FakeVolume later = project;
    later.id = 0;
    later.name = s("Later");
    directory.addProject(bob, later);
    ASSERT_TRUE(addDomain(s("Later")));
    later.name = s("Restarted");
    directory.addProject(bob, later);
    ASSERT_TRUE(stopProgram());
    ASSERT_TRUE(startProgram());
    ASSERT_TRUE(waitForMount(s("Restarted")));
    EXPECT_TRUE(run(s("test \"$(cat \"$M/Bobs/bob.txt\")\" = 'from bob'")));
}

INSTANTIATE_TEST_SUITE_P(Mount, MountScenarios, ::testing::ValuesIn(scenarios),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

} // namespace

namespace {

using tessra::testing::Fault;

QByteArray rawEntry(const char* id, const char* name, const char* type, const char* size)
{
    return QByteArray("{\"id\":\"") + id + "\",\"name\":\"" + name + "\",\"type\":\"" + type + "\",\"size\":" + size
        + ",\"my_permissions\":{\"can_download\":true}}";
}

} // namespace

// What a broken or hostile service answers for one folder: a page past its
// size or a body past any bound fails that folder alone and the mount lives
// (its program's memory capped, so that a regression fails here, not the
// machine); unreadable entries are left out; an entry carrying an
// ancestor's identifier moves nothing, also after a restart.
TEST_F(MountedDomains, HostileListingsFailOneFolderOrLoseOneEntryAndTheMountLives)
{
    capProgramMemory(qint64(1536) << 20);
    auto& directory = service.directory();
    const QString myFolder = directory.myFolder(alice).itemId;
    const QString loop = directory.addChild(myFolder, s("loop"), true);
    directory.addChild(loop, s("inside.txt"), false, "inside");
    struct Case {
        const char* folder;
        Fault fault;
        const char* check; // $F the folder in the mount
    };
    const Case cases[] = {
        { "Oversized", Fault::hostileListing(100000, 100000), "! ls \"$F\" && ! test -e \"$F/hostile-1.txt\"" },
        { "Huge", Fault::hugeBody(qint64(2) << 30), "! ls \"$F\"" },
        { "Unreadable",
            Fault::hostileListing(0, std::nullopt,
                { rawEntry("x-big", "big.bin", "file", "18446744073709551616"), rawEntry("x-real", "frac.bin", "file", "1.5"),
                    rawEntry("x-text", "text.bin", "file", "\"12\""), rawEntry("x-name", "bad\xff.bin", "file", "1"),
                    rawEntry("x-good", "extra.txt", "file", "0") }),
            "test \"$(ls \"$F\" | tr '\\n' ' ')\" = 'extra.txt good.txt ' && test \"$(cat \"$F/good.txt\")\" = good" },
    };
    for (const Case& c : cases) {
        const QString folder = directory.addChild(project.itemId, s(c.folder), true);
        directory.addChild(folder, s("good.txt"), false, "good");
        service.faults().add("GET", s("/api/v1/folders/") + folder + s("/ls"), c.fault);
    }
    service.faults().add("GET", s("/api/v1/folders/") + loop + s("/ls"),
        Fault::hostileListing(0, std::nullopt, { rawEntry(myFolder.toUtf8().constData(), "myfolder_again", "folder", "null") }));
    ASSERT_TRUE(addDomain());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_TRUE(run(s("F=\"$M/Plans/%1\"; %2").arg(s(c.folder), s(c.check))));
        ASSERT_TRUE(programRuns()) << diagnostics();
    }
    // The entry is My Folder under its root's identifier: listing it lists
    // "loop" again, which stays where it is rather than below itself.
    const QString cycleCheck = s("ls \"$M/My Folder/loop/myfolder_again\" > /dev/null 2>&1; "
                                 "ls \"$M/My Folder\" | grep -qx loop && ls \"$M/My Folder/loop\" | grep -qx inside.txt");
    EXPECT_TRUE(run(cycleCheck));
    EXPECT_TRUE(run(s("test \"$(ls \"$M/Plans\" | tr '\\n' ' ')\" = 'Huge Oversized Unreadable '")));
    EXPECT_TRUE(stopProgram());
    ASSERT_TRUE(startProgram());
    ASSERT_TRUE(waitForMount());
    ASSERT_TRUE(synchronise());
    EXPECT_TRUE(run(cycleCheck));
    EXPECT_FALSE(programPassedItsMemoryCap());
}

// Bytes that do not hash to the digest the service announces never reach
// a program: the read fails, and the right bytes are read once they come.
TEST_F(MountedDomains, ADownloadThatDoesNotMatchTheAnnouncedDigestIsRefused)
{
    const QString file = service.directory().addChild(project.itemId, s("d.txt"), false, "hello");
    ASSERT_TRUE(service.setFileContent(file,
        tessra::testing::FileContent { .bytes = "HELLO",
            .sha1 = QString::fromLatin1(QCryptographicHash::hash("hello", QCryptographicHash::Sha1).toHex()) }));
    ASSERT_TRUE(addDomain());
    EXPECT_TRUE(run(s("test \"$(stat -c %s \"$M/Plans/d.txt\")\" = 5 && ! cat \"$M/Plans/d.txt\"")));
    ASSERT_TRUE(service.setFileContent(file, tessra::testing::FileContent { .bytes = "hello" }));
    EXPECT_TRUE(run(s("test \"$(cat \"$M/Plans/d.txt\")\" = hello")));
}

// Any process of the user may call the manager; only the host's program
// (here the test, by its executable) changes domains, also when another
// process holds the host's bus name while Tessra is not running, and no
// identifier reaches the mount's options. The replica's files are the owner's alone.
TEST_F(MountedDomains, APlainBusCallerCannotAddADomainAndTheMountKeepsItsOptions)
{
    ASSERT_TRUE(addDomain());
    const tessra::file_provider_daemon::testing::ShellRun call = shell(s("gdbus call --session -d com.harrowfield.tessra.macos.FileProvider "
                                  "-o /com/harrowfield/tessra/FileProvider/Manager "
                                  "-m com.harrowfield.tessra.FileProvider.Manager.AddDomain 'x,allow_other,dev,suid' Evil false 2>&1"));
    EXPECT_NE(call.status, 0) << call.output.toStdString();
    EXPECT_TRUE(call.output.contains("AccessDenied")) << call.output.toStdString();
    const tessra::file_provider_daemon::testing::ShellRun squatter = shell(s(
        "python3 -c 'import dbus, sys\n"
        "bus = dbus.SessionBus()\n"
        "if bus.request_name(\"com.harrowfield.tessra.macos\", dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != 1: sys.exit(\"name taken\")\n"
        "manager = dbus.Interface(bus.get_object(\"com.harrowfield.tessra.macos.FileProvider\", "
        "\"/com/harrowfield/tessra/FileProvider/Manager\"), \"com.harrowfield.tessra.FileProvider.Manager\")\n"
        "for call in (lambda: manager.AddDomain(\"y,allow_other\", \"Evil\", False), "
        "lambda: manager.Disconnect(\"%1\", \"Evil\", dbus.UInt32(0))):\n"
        "    try: call(); sys.exit(\"served\")\n"
        "    except dbus.DBusException as refused: print(refused.get_dbus_name())\n' 2>&1")
            .arg(domain.identifier()));
    EXPECT_EQ(squatter.status, 0) << squatter.output.toStdString();
    EXPECT_EQ(squatter.output.count("AccessDenied"), 2) << squatter.output.toStdString();
    // Only this test's mounts: other programs of the machine may mount with allow_other.
    EXPECT_TRUE(run(s("! grep \" $(dirname \"$M\")/\" /proc/self/mounts | grep -q -e allow_other -e 'tessra-x' "
                      "&& grep \" $M fuse.tessra \" /proc/self/mounts | grep -q 'nosuid,nodev'")));
    EXPECT_TRUE(run(s("echo x > \"$M/Plans/new.txt\"")));
    ASSERT_TRUE(waitForChangesHandedOver());
    EXPECT_TRUE(run(s("set -e; test -n \"$(find \"$W/..\" -name 'replica.db-wal' 2>/dev/null)\"; "
                      "test -z \"$(find \"$W/..\" -name 'replica.db*' -perm /077 2>/dev/null)\"")));
}
