// What programs expect of a folder, through the program's mount against the
// fake service: each case runs its phases with /bin/sh; between two phases
// every change is handed to the service and the domain synchronised, so
// that what the service answers has had its chance to undo what a program
// set.
#include "MountFixture.h"

#include <tessra/fileprovider/Manager.h>
#include <tessra/testing/EventLoop.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include <atomic>
#include <vector>

using namespace tessra;
using namespace std::chrono_literals;
using tessra::file_provider_daemon::testing::MountFixture;
using tessra::file_provider_daemon::testing::ShellRun;
using tessra::testing::Fault;
namespace fp = tessra::fileprovider;

namespace {

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

struct PosixCase {
    const char* name;
    std::vector<const char*> phases; // $M the mount point, $W a scratch folder beside it
};

void PrintTo(const PosixCase& posixCase, std::ostream* out)
{
    *out << posixCase.name;
}

const std::vector<PosixCase> cases = {
    { .name = "rsync_in_and_out",
        .phases = {
            "mkdir -p \"$W/tree/sub\" && printf 'one' > \"$W/tree/a.txt\" && printf '#!/bin/sh\\n' > \"$W/tree/sub/run.sh\""
            " && chmod 640 \"$W/tree/a.txt\" && chmod 755 \"$W/tree/sub/run.sh\""
            " && touch -d '2020-01-02 03:04:05.123456789' \"$W/tree/a.txt\" && touch -d '2019-05-06 07:08:09' \"$W/tree/sub\""
            " && rsync -a \"$W/tree/\" \"$M/Plans/tree/\"",
            // Nothing to copy again, and the way back gives the same tree, modes and times.
            "out=$(rsync -a --itemize-changes \"$W/tree/\" \"$M/Plans/tree/\") && test -z \"$out\" || { echo \"copied again: $out\"; exit 1; }"
            " && rsync -a \"$M/Plans/tree/\" \"$W/back/\" && diff -r \"$W/tree\" \"$W/back\""
            " && (cd \"$W/tree\" && find . -exec stat -c '%n %a %Y' {} + | sort) > \"$W/tree.list\""
            " && (cd \"$W/back\" && find . -exec stat -c '%n %a %Y' {} + | sort) > \"$W/back.list\""
            " && diff \"$W/tree.list\" \"$W/back.list\"",
        } },
    { .name = "touch_d_is_kept",
        .phases = {
            "printf 'x' > \"$M/Plans/t.txt\"",
            "touch -d '2001-02-03 04:05:06' \"$M/Plans/t.txt\"",
            "test \"$(stat -c %Y \"$M/Plans/t.txt\")\" = \"$(date -d '2001-02-03 04:05:06' +%s)\""
            " || { stat \"$M/Plans/t.txt\"; exit 1; }",
        } },
    { .name = "hard_links_are_refused_as_without_them",
        .phases = {
            "printf 'x' > \"$M/Plans/l.txt\" && ! ln \"$M/Plans/l.txt\" \"$M/Plans/l2.txt\" 2> \"$W/err\""
            " && grep -q 'Operation not permitted' \"$W/err\" && test ! -e \"$M/Plans/l2.txt\"",
        } },
};

class Posix : public MountFixture, public ::testing::WithParamInterface<PosixCase> {
protected:
    // A synchronisation, as the host's signal starts one.
    ::testing::AssertionResult synchronise()
    {
        const auto manager = fp::Manager::forDomain(domain);
        if (!manager)
            return ::testing::AssertionFailure() << "no manager for the domain";
        auto done = std::make_shared<std::atomic<bool>>(false);
        manager->signalEnumerator(fp::ItemIdentifier::workingSet(), [done](foundation::Result<void>) { done->store(true); });
        return waitFor([&] { return done->load(); }, s("the signalled synchronisation"));
    }
};

TEST_P(Posix, ProgramsFindTheFolderAsTheyExpect)
{
    const PosixCase& posixCase = GetParam();
    ASSERT_TRUE(addDomain());
    for (std::size_t phase = 0; phase < posixCase.phases.size(); ++phase) {
        if (phase > 0) {
            ASSERT_TRUE(waitForChangesHandedOver());
            ASSERT_TRUE(synchronise());
        }
        ASSERT_TRUE(run(s(posixCase.phases[phase]))) << "phase " << phase + 1;
    }
    // Nothing left in flight when the program stops.
    EXPECT_TRUE(waitForChangesHandedOver());
}

INSTANTIATE_TEST_SUITE_P(Mount, Posix, ::testing::ValuesIn(cases),
    [](const ::testing::TestParamInfo<PosixCase>& info) { return std::string(info.param.name); });

// Names up to Linux's 255 bytes reach the service and come back on a new
// replica (downloads take short names of their own); one more byte is
// ENAMETOOLONG, as a local file system answers.
TEST_F(MountFixture, NamesOfUpTo255BytesTravelBothWays)
{
    ASSERT_TRUE(addDomain());
    const char* makeNames = "for n in 200 240 255; do printf \"$n\" > \"$M/Plans/$(printf 'n%.0s' $(seq $n))\" || exit 1; done";
    ASSERT_TRUE(run(s(makeNames)));
    const ShellRun tooLong = shell(s("touch \"$M/Plans/$(printf 'n%.0s' $(seq 256))\""));
    EXPECT_NE(tooLong.status, 0);
    EXPECT_TRUE(tooLong.output.contains("File name too long")) << tooLong.output.toStdString();
    ASSERT_TRUE(waitForChangesHandedOver());
    for (const int bytes : { 200, 240, 255 })
        EXPECT_TRUE(waitForServiceBytes(s("Plans/") + QString(bytes, u'n'), QByteArray::number(bytes)));
    ASSERT_TRUE(addDomain()); // a new replica, listed and fetched from the service
    ASSERT_TRUE(run(s("for n in 200 240 255; do test \"$(cat \"$M/Plans/$(printf 'n%.0s' $(seq $n))\")\" = \"$n\" || exit 1; done")));
}

// A folder the service refuses or no longer has: errors programs act on.
TEST_F(MountFixture, RefusedAndMissingFoldersGiveEaccesAndEnoent)
{
    const QString closed = service.directory().addChild(project.itemId, s("Closed"), true);
    const QString gone = service.directory().addChild(project.itemId, s("Gone"), true);
    service.faults().add("GET", s("/api/v1/folders/") + closed + s("/ls"), Fault::errorAnswer(403, s("forbidden"), s("No.")));
    service.faults().add("GET", s("/api/v1/folders/") + gone + s("/ls"), Fault::errorAnswer(404, s("not_found"), s("Gone.")));
    ASSERT_TRUE(addDomain());
    const ShellRun refused = shell(s("ls \"$M/Plans/Closed\""));
    EXPECT_TRUE(refused.output.contains("Permission denied")) << refused.output.toStdString() << diagnostics();
    const ShellRun missing = shell(s("ls \"$M/Plans/Gone\""));
    EXPECT_TRUE(missing.output.contains("No such file or directory")) << missing.output.toStdString();
}

// The program's logs name the user's files: the owner's only. A new
// domain's first listing is its import, which the extension hears of.
TEST_F(MountFixture, LogsAreTheOwnersOnlyAndTheImportIsTold)
{
    ASSERT_TRUE(addDomain());
    const QDir logs(workFolder() + s("/../state/TessraFileProvider/logs"));
    QString text;
    EXPECT_TRUE(waitFor([&] {
        text.clear();
        for (const QFileInfo& entry : logs.entryInfoList(QDir::Files)) {
            QFile log(entry.filePath());
            if (log.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(log.readAll());
        }
        return text.contains(s("importDidFinish()"));
    }, s("the import told to the extension")));
    ASSERT_FALSE(logs.entryInfoList(QDir::Files).isEmpty());
    const auto user = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    for (const QFileInfo& entry : logs.entryInfoList(QDir::Files))
        EXPECT_EQ(QFile(entry.filePath()).permissions() & ~user, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            << entry.fileName().toStdString();
    EXPECT_EQ(QFile(logs.path()).permissions() & ~user, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// df shows the user's quota as the service gives it. An upload the service
// refuses for want of room stays here and is tried again while the other
// changes go on, and the user is told once; once the quota is used up, a
// writer gets ENOSPC; once there is room, the waiting file goes.
TEST_F(MountFixture, TheServicesQuotaIsTheFoldersSpace)
{
    constexpr qint64 mebibyte = 1 << 20;
    tessra::testing::FakeUser* user = service.directory().user(alice);
    ASSERT_NE(user, nullptr);
    user->spaceAmount = 10 * mebibyte;
    user->spaceUsed = 4 * mebibyte;
    ASSERT_TRUE(addDomain());
    const auto dfShows = [&](const char* expected) {
        return run(s("test \"$(df -B1 --output=size,used \"$M\" | tail -1 | awk '{print $1, $2}')\" = '") + s(expected)
            + s("' || { df -B1 \"$M\"; exit 1; }"));
    };
    ASSERT_TRUE(dfShows("10485760 4194304"));

    for (tessra::testing::FakeVolume& volume : user->volumes) {
        if (volume.itemId == project.itemId) {
            volume.spaceAmount = mebibyte;
            volume.spaceUsed = mebibyte;
        }
    }
    const auto knocks = [&] {
        return service.requestLog().matching("GET", s("/api/v1/folders/") + project.itemId + s("/knock")).size();
    };
    ASSERT_TRUE(run(s("printf 'over' > \"$W/over.txt\" && cp \"$W/over.txt\" \"$M/Plans/over.txt\"")));
    ASSERT_TRUE(waitFor([&] { return knocks() >= 1; }, s("the refused upload")));
    ASSERT_TRUE(run(s("printf 'elsewhere' > \"$M/My Folder/elsewhere.txt\"")));
    EXPECT_TRUE(waitForServiceBytes(s("My Folder/elsewhere.txt"), "elsewhere"));
    EXPECT_TRUE(waitFor([&] { return knocks() >= 2; }, s("the refused upload tried again")));
    EXPECT_EQ(serviceItem(s("Plans/over.txt")), nullptr);
    const QDir logs(workFolder() + s("/../state/TessraFileProvider/logs"));
    QString text;
    for (const QFileInfo& entry : logs.entryInfoList(QDir::Files)) {
        QFile log(entry.filePath());
        if (log.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(log.readAll());
    }
    EXPECT_EQ(text.count(s("The service has no room left: “over.txt”")), 1) << diagnostics();
    ASSERT_TRUE(run(s("test \"$(cat \"$M/Plans/over.txt\")\" = over")));

    // Used up: the next look at the space (a refusal, or df a while later) shows it.
    user = service.directory().user(alice);
    user->spaceUsed = 10 * mebibyte;
    auto lastLook = std::chrono::steady_clock::now() - 1h;
    EXPECT_TRUE(waitFor([&] {
        if (std::chrono::steady_clock::now() - lastLook < 500ms)
            return false;
        lastLook = std::chrono::steady_clock::now();
        return shell(s("df -B1 --output=used \"$M\" | tail -1 | grep -qx ' *10485760'")).status == 0;
    }, s("df showing the quota used up"), 2min));
    const ShellRun full = shell(s("dd if=/dev/zero of=\"$M/Plans/more.bin\" bs=4096 count=4"));
    EXPECT_NE(full.status, 0);
    EXPECT_TRUE(full.output.contains("No space left on device")) << full.output.toStdString();

    // Room again: the waiting file goes.
    user = service.directory().user(alice);
    user->spaceUsed = 4 * mebibyte;
    for (tessra::testing::FakeVolume& volume : user->volumes)
        volume.spaceUsed = 0;
    EXPECT_TRUE(waitForServiceBytes(s("Plans/over.txt"), "over"));
}

// Walks ask for no pictures; a file manager's opening asks for those of the
// kinds the service makes, and for nothing else.
TEST_F(MountFixture, ThumbnailsAreFetchedForFileManagersOnly)
{
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QBuffer jpeg;
    jpeg.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&jpeg, "JPG"));
    const QString photo = service.directory().addChild(project.itemId, s("photo.jpg"), false, "jpeg bytes");
    const QString notes = service.directory().addChild(project.itemId, s("notes.txt"), false, "words");
    service.directory().setThumbnail(photo, s("jpg"), jpeg.data());
    const auto asked = [&](const QString& identifier) {
        return service.requestLog().matching("GET", s("/api/v1/files/") + identifier + s("/thumbnail.jpg")).size();
    };
    ASSERT_TRUE(addDomain());
    ASSERT_TRUE(run(s("find \"$M\" > /dev/null && ls -l \"$M/Plans\" > /dev/null")));
    EXPECT_EQ(asked(photo), 0u);
    // A program by a file manager's name opens the folder.
    ASSERT_TRUE(run(s("cp /bin/ls \"$W/nautilus\" && \"$W/nautilus\" \"$M/Plans\" > /dev/null")));
    EXPECT_TRUE(waitFor([&] { return asked(photo) == 1; }, s("the photo's thumbnail asked for")));
    EXPECT_EQ(asked(notes), 0u);
}

} // namespace
