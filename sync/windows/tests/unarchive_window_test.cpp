// The unarchive window against the real unarchiver service, which the test
// bus starts on demand; archives are made by GNU tar.
#include "WindowsFixture.h"

#include <tessra/classic_texts/LocalizedBundle.h>

#include "tessra/sync_windows/PercentText.h"
#include "tessra/sync_windows/UnarchiveWindowController.h"

#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/ipc/DistributedNotificationCenter.h>
#include <tessra/testing/ChildProcess.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/unarchiver/TarError.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>

namespace tessra::sync_windows {
namespace {

using tessra::testing::processEventsUntil;
using tessra::testing::processQueuedCalls;
using namespace std::chrono_literals;

// The bus matches this name against the service file written below, so the name here, in the
// file's name and in its Name line must stay the same.
const QString serviceName = QStringLiteral("com.harrowfield.tessra.macos.unarchiver");

// The bus starts TessraUnarchiveService from beside this test.
class ServiceActivation {
public:
    // Runs once per test, since every test builds its own fixture. The file is truncated and
    // written again with the same content, so repeated runs do no harm.
    ServiceActivation()
    {
        const QString folder
            = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/dbus-1/services");
        // The variable is checked first, and && stops there if it is not set, so outside the test
        // session neither the folder nor the service file is created in the user's data directory.
        m_ready = qEnvironmentVariable("TESSRA_INSIDE_TEST_SESSION") == QStringLiteral("1") && QDir().mkpath(folder);
        m_file.setFileName(folder + QStringLiteral("/com.harrowfield.tessra.macos.unarchiver.service"));
        if (m_ready && m_file.open(QIODevice::WriteOnly)) {
            m_file.write("[D-BUS Service]\nName=com.harrowfield.tessra.macos.unarchiver\nExec="
                + QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/TessraUnarchiveService"))
                + "\n");
            // Closed before the bus is told to reload, so that the bus reads the complete file and
            // not one whose text is still buffered.
            m_file.close();
            // A running bus may not know of the new file yet. The call waits for the reply, so
            // activation by name can work as soon as the constructor returns.
            QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
                QStringLiteral("ReloadConfig")));
        } else {
            m_ready = false;
        }
    }
    bool ready() const { return m_ready; }

private:
    bool m_ready = false;
    QFile m_file;
};

class UnarchiveWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test touches the
        // controller that would still be null.
        ASSERT_TRUE(activation.ready()) << "needs scripts/with-test-session (a private bus that may start services)";
        controller = std::make_unique<UnarchiveWindowController>(UnarchiveDependencies { serviceName, &center });
        controller->showWindow();
        // Made after showWindow() and tied to this view. A test that replaces the controller has
        // to make a new spy as well.
        spy = std::make_unique<QSignalSpy>(view(), &UnarchiveViewController::replied);
    }

    UnarchiveViewController* view() { return controller->unarchiveViewController(); }

    // Builds an archive of equal files named f0, f1 and so on. The sources lie in "src-" plus the
    // archive's name, so they cannot collide with the folder the extraction creates, such as
    // "Docs" for "Docs.tessrazip".
    QString archive(const QString& name, int files, qint64 size)
    {
        const QString source = scratch.filePath(QStringLiteral("src-") + name);
        EXPECT_TRUE(QDir().mkpath(source));
        QStringList members;
        for (int i = 0; i < files; ++i) {
            QFile out(source + QStringLiteral("/f%1").arg(i));
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            // Sets the length without writing any content, which keeps even the archives of 12
            // times 4 MiB quick to prepare.
            EXPECT_TRUE(out.resize(size));
            members << QStringLiteral("f%1").arg(i);
        }
        const QString path = scratch.filePath(name);
        // With -C and bare member names the archive holds no folder of its own. The folder the
        // files end up in therefore comes from the extraction, not from the archive.
        EXPECT_TRUE(tessra::testing::runChildProcess(QStringLiteral("tar"),
            QStringList { QStringLiteral("--format=gnu"), QStringLiteral("-cf"), path, QStringLiteral("-C"), source }
                + members)
                        .succeeded());
        return path;
    }

    void open(const QString& path)
    {
        // Posts on the notification center that was handed to the controller, so the window is
        // reached within the process and not over the bus.
        center.post(openTessrazipNotification, nullptr, foundation::Dictionary { { openTessrazipPathKey, foundation::Value(path) } });
    }

    int waitForReply()
    {
        // The long limit leaves room for the bus to start the service on the first call.
        EXPECT_TRUE(processEventsUntil([&] { return !spy->isEmpty(); }, 60s)) << "no reply from the service";
        // -100 stands for "no reply" and keeps first() from being called on an empty list. The
        // EXPECT above has already failed the test by then, so tests that merely ask for a code
        // other than 0 do not pass by it.
        return spy->isEmpty() ? -100 : spy->first().first().toInt();
    }

    // Sheets begin on a later turn of the event loop than the reply.
    bool waitForAlert()
    {
        return processEventsUntil([&] { return !alerts.shownAlerts().empty(); }, 10s);
    }

    // Also ends when a reply comes in, so an extraction that fails or finishes early does not use
    // up the whole minute. A true result therefore does not prove that the extraction is still
    // running; the callers see that from the reply code.
    bool waitForExtracting()
    {
        return processEventsUntil(
            [&] { return view()->label()->text().startsWith(QStringLiteral("Extracting...")) || !spy->isEmpty(); },
            60s);
    }

    ServiceActivation activation;
    QTemporaryDir scratch;
    foundation::NotificationCenter center;
    appkit::testing::ScriptedAlertPresenter alerts;
    appkit::ScopedAlertPresenter scopedAlerts { alerts };
    testing::FakeHost host;
    ScopedHostDelegate scopedHost { host };
    // Declared after the center, the presenter and the host, and before the spy. Destruction runs
    // backwards, so the window is gone before the objects it works with.
    std::unique_ptr<UnarchiveWindowController> controller;
    std::unique_ptr<QSignalSpy> spy;
};

TEST_F(UnarchiveWindow, ExtractsBesideTheArchiveAndClosesWithoutAnAlert)
{
    const QString path = archive(QStringLiteral("Docs.tessrazip"), 2, 1000);
    open(path);
    // Checked without running the event loop: the window takes up the notification inside post()
    // and sets the label at once.
    EXPECT_EQ(view()->label()->text(), QStringLiteral("Preparing..."));
    EXPECT_EQ(waitForReply(), 0);
    // An alert would begin on a later turn than the reply, so the queue is run before its absence
    // is checked.
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_TRUE(QFileInfo(scratch.filePath(QStringLiteral("Docs/f1"))).isFile());
    EXPECT_TRUE(alerts.shownAlerts().empty());
    EXPECT_FALSE(controller->isWindowVisible());
}

TEST_F(UnarchiveWindow, FailuresShowTheClientsTextsAndThenClose)
{
    const QString existing = archive(QStringLiteral("Taken.tessrazip"), 1, 10);
    // The archive "Taken.tessrazip" extracts to "Taken", so an empty folder of that name is enough
    // to make the service answer 11.
    ASSERT_TRUE(QDir().mkdir(scratch.filePath(QStringLiteral("Taken"))));
    open(existing);
    EXPECT_EQ(waitForReply(), 11);
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alerts.shownAlerts().front().alert.messageText, QStringLiteral("A folder of the same name is already where the archive extracts"));
    EXPECT_EQ(alerts.shownAlerts().front().alert.informativeText, QStringLiteral("Delete the folder of the same name, then try again."));
    // The window stays until the alert has been answered, so its closing is polled for and not
    // expected right after the alert.
    EXPECT_TRUE(processEventsUntil([&] { return !controller->isWindowVisible(); }, 10s));
}

TEST_F(UnarchiveWindow, ATruncatedMemberIsADamagedArchive)
{
    const QString path = archive(QStringLiteral("Cut.tessrazip"), 1, 100000);
    QFile file(path);
    // A tar member starts with a header block of 512 bytes. This cut keeps the header whole and
    // 50,000 of the 100,000 bytes it announces, so the failure comes from the missing data and
    // gives code 4 rather than one of the header errors.
    ASSERT_TRUE(file.resize(512 + 50000));
    open(path);
    EXPECT_EQ(waitForReply(), 4);
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alerts.shownAlerts().front().alert.messageText, QStringLiteral("The archive is damaged"));
}

TEST_F(UnarchiveWindow, AnEmptyFileEndsInTheAlertOfItsCode)
{
    const QString path = scratch.filePath(QStringLiteral("Empty.tessrazip"));
    QFile empty(path);
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    open(path);
    const int code = waitForReply();
    // The test does not fix which code an empty file gives, just that it is an error. The alert is
    // then compared with the table's text for the code that came back.
    ASSERT_NE(code, 0);
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alerts.shownAlerts().front().alert.messageText, unarchiver::clientAlertTextsForCode(code).message);
}

TEST_F(UnarchiveWindow, ACancelledExtractionClosesWithoutAnAlert)
{
    // 12 files of 4 MiB make 48 MiB, so that the extraction is likely still running when the
    // cancel is sent.
    open(archive(QStringLiteral("Big.tessrazip"), 12, 4 << 20));
    ASSERT_TRUE(waitForExtracting());
    view()->cancel();
    const int code = waitForReply();
    // Code 0 would mean that the archive was extracted completely, and the checks below would say
    // little about cancelling.
    EXPECT_NE(code, 0) << "the extraction ended before the cancel reached it";
    EXPECT_TRUE(view()->isCancelled());
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    // A cancelled extraction also replies with a code other than 0, but unlike a failure it must
    // close the window silently. The folder with the files extracted so far must be gone too.
    EXPECT_TRUE(alerts.shownAlerts().empty());
    EXPECT_FALSE(controller->isWindowVisible());
    EXPECT_FALSE(QFileInfo::exists(scratch.filePath(QStringLiteral("Big"))));
}

TEST_F(UnarchiveWindow, AServiceThatLeavesTheBusEndsInTheUnknownErrorAlert)
{
    open(archive(QStringLiteral("Killed.tessrazip"), 12, 4 << 20));
    ASSERT_TRUE(waitForExtracting());
    // Asks the bus which process owns the name, since the bus started the service and the test has
    // no handle on it.
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(serviceName);
    ASSERT_TRUE(pid.isValid());
    ::kill(static_cast<pid_t>(pid.value()), SIGKILL);
    // SIGKILL cannot be caught, so the service sends no reply. The bus reports the lost call, and
    // the view turns that into its own code, -1, which then appears in the alert's text.
    EXPECT_EQ(waitForReply(), UnarchiveViewController::busFailureCode);
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alerts.shownAlerts().front().alert.messageText, QStringLiteral("Unknown error"));
    EXPECT_EQ(alerts.shownAlerts().front().alert.informativeText, QStringLiteral("Please contact the developer. (-1)"));
}

TEST_F(UnarchiveWindow, BadInputIsLoggedAndChangesNothing)
{
    testing::CapturedLogs logs;
    // A post without a path is refused inside post(), so the log can be read right away. The
    // missing file below is reported through a log line that is polled for.
    center.post(openTessrazipNotification);
    EXPECT_TRUE(logs.texts(logging::Level::Error)
                    .contains(QStringLiteral("UnarchiveViewController.unarchive(notification:) Not found path")));
    open(scratch.filePath(QStringLiteral("missing.tessrazip")));
    ASSERT_TRUE(processEventsUntil(
        [&] {
            return logs.texts(logging::Level::Error)
                .contains(QStringLiteral("UnarchiveViewController.unarchive(notification:) Cannot get file size"));
        },
        10s));
    EXPECT_EQ(view()->label()->text(), QStringLiteral("Preparing..."));

    // Progress posted by a program that is not the service does not count.
    // A marker the stranger posts next reaches the window's connection after
    // it, so once the marker is in, the progress has been judged.
    const QString marker = QStringLiteral("com.harrowfield.tessra.test.marker.") + QUuid::createUuid().toString(QUuid::Id128);
    // Listens on the window's own connection. The bus keeps the order of messages from one sender
    // to one receiver, which is what makes the marker prove that the progress has come in; on
    // another connection it would prove little.
    ipc::DistributedNotificationCenter markerWatch(view()->connection());
    bool markerIn = false;
    markerWatch.addObserver(marker, &markerWatch, [&markerIn](const ipc::DistributedNotification&) { markerIn = true; });
    ipc::DistributedNotificationCenter stranger(QDBusConnection::sessionBus());
    ASSERT_TRUE(markerWatch.isListening());
    // The watcher's match rule is in place once a post of its own comes back.
    ASSERT_TRUE(markerWatch.post(marker));
    ASSERT_TRUE(processEventsUntil([&] { return markerIn; }));
    // Reset so that the next wait ends with the stranger's marker and not with the watcher's own.
    markerIn = false;
    ASSERT_TRUE(stranger.post(QString::fromLatin1(UnarchiveViewController::progressNotification),
        { { QStringLiteral("progress"), 1.0 } }));
    ASSERT_TRUE(stranger.post(marker));
    ASSERT_TRUE(processEventsUntil([&] { return markerIn; }));
    // Lets updates that the progress might have queued run before the value is compared with 0.
    ASSERT_TRUE(processQueuedCalls());
    EXPECT_EQ(view()->progressValue(), 0.0);
    EXPECT_TRUE(spy->isEmpty());
    // This test makes no archive, so an entry here would have come from the refused requests.
    EXPECT_TRUE(QDir(scratch.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(UnarchiveWindow, ProgressIsTheShareOfTheArchiveRead)
{
    // A service name nobody serves: the size is read, the call then fails.
    controller = std::make_unique<UnarchiveWindowController>(UnarchiveDependencies {
        QStringLiteral("com.harrowfield.tessra.test.nobody.u") + QUuid::createUuid().toString(QUuid::Id128), &center });
    controller->showWindow();
    // The spy from SetUp watched the view that was just replaced, so a new one is needed to see
    // the reply.
    spy = std::make_unique<QSignalSpy>(view(), &UnarchiveViewController::replied);
    const QString path = scratch.filePath(QStringLiteral("Sized.tessrazip"));
    QFile sized(path);
    ASSERT_TRUE(sized.open(QIODevice::WriteOnly));
    // 100 MiB in length, without writing them. The view reads this size when it opens the file and
    // divides later progress by it.
    ASSERT_TRUE(sized.resize(104857600));
    sized.close();
    open(path);
    // The failed call ends the request, but the view keeps the size it read, so the cases below
    // work without a service.
    EXPECT_EQ(waitForReply(), UnarchiveViewController::busFailureCode);

    testing::CapturedLogs logs;
    struct Case {
        QVariantMap userInfo;
        double value;
        QString label;
    };
    const QString half = QStringLiteral("Extracting...") + percentText(0.5);
    // The order matters, because the view keeps its value between the cases. 52,428,800 of
    // 104,857,600 bytes is 0.5; the text "lots" is not a number and must leave that 0.5 in place;
    // 1e12 is more than the whole archive and is held at 1.0.
    for (const Case& c : std::vector<Case> { { { { QStringLiteral("progress"), 52428800.0 } }, 0.5, half },
             { { { QStringLiteral("progress"), QStringLiteral("lots") } }, 0.5, half },
             // No "progress": one byte read.
             { { { QStringLiteral("other"), 3.0 } }, 0.0, QStringLiteral("Extracting...") + percentText(0.0) },
             { { { QStringLiteral("progress"), 1e12 } }, 1.0, QStringLiteral("Extracting...") + percentText(1.0) } }) {
        // Called directly, so the test needs neither the bus nor a sender that the window accepts.
        view()->refresh(ipc::DistributedNotification { QString::fromLatin1(UnarchiveViewController::progressNotification),
            c.userInfo, QString() });
        QCoreApplication::processEvents();
        EXPECT_DOUBLE_EQ(view()->progressValue(), c.value);
        EXPECT_EQ(view()->label()->text(), c.label);
    }
    // One line for the value that is not a number. A missing "progress" is not treated as invalid
    // and adds none.
    EXPECT_EQ(logs.texts(logging::Level::Error)
                  .count(QStringLiteral("UnarchiveViewController.refresh(notification:) Invalid UserInfo")),
        1);
}

TEST_F(UnarchiveWindow, ClosingWhileOnlyUnarchivingEndsTheProcessWithZero)
{
    host.unarchiving = true;
    host.mode = LaunchMode::unarchiving;
    // The fake host records the exit code instead of ending the test process, so the effect of
    // closing can be read from its list.
    controller->close();
    EXPECT_FALSE(host.unarchiving);
    EXPECT_EQ(host.terminations, std::vector<int> { 0 });

    host.unarchiving = true;
    host.mode = LaunchMode::normal;
    controller->showWindow();
    controller->close();
    EXPECT_FALSE(host.unarchiving);
    // In normal mode closing clears the flag too, but the process goes on, so the list still holds
    // just the entry from the first part.
    EXPECT_EQ(host.terminations.size(), 1u);
}

TEST_F(UnarchiveWindow, EachWindowHasABusConnectionOfItsOwn)
{
    UnarchiveWindowController other(UnarchiveDependencies { serviceName, &center });
    other.window();
    // baseService() is the unique name the bus gives a connection, so different names mean
    // different connections. It is empty for a connection that is not established, which is why
    // the window's own name is also checked for content.
    EXPECT_NE(other.unarchiveViewController()->connection().baseService(), view()->connection().baseService());
    EXPECT_FALSE(view()->connection().baseService().isEmpty());
}

TEST(UnarchiveAlertTexts, FollowTheClientsTable)
{
    struct Case {
        int code;
        const char* message;
        const char* informative;
    };
    // The first three codes have texts of their own. 12 and 255 have none and fall back to the
    // general text with the number filled in, so a user can report it.
    for (const Case& c : std::vector<Case> {
             { 10, "A path is too long", "Move the archive to another folder, then try again." },
             { 11, "A folder of the same name is already where the archive extracts", "Delete the folder of the same name, then try again." },
             { 16, "The extraction cannot start", "Check that access to the folder is allowed, then try again." },
             { 12, "Unknown error", "Please contact the developer. (12)" },
             { 255, "Unknown error", "Please contact the developer. (255)" } }) {
        EXPECT_EQ(unarchiver::clientAlertTextsForCode(c.code),
            (unarchiver::AlertTexts { QString::fromUtf8(c.message), QString::fromUtf8(c.informative) }))
            << c.code;
    }
    EXPECT_EQ(unarchiver::alertTextsForCode(10).informativeText, QStringLiteral("Move the archive to another folder, then try once more."))
        << "the stand-alone program keeps its own wording";
    // 11 has a client text but is not one of the tar errors, so the conversion has to return no
    // value.
    EXPECT_FALSE(unarchiver::tarErrorFromRawValue(11).has_value());
}

// The English texts are the keys; the tables the programs carry give the
// Japanese ones on a Japanese desktop, and an English desktop finds no table.
TEST(UnarchiveAlertTexts, TheJapaneseTablesGiveTheJapaneseTexts)
{
    const QString source = QStringLiteral(TESSRA_SOURCE_DIR);
    const auto windows = classic_texts::LocalizedBundle::loadLocalization(source + "/sync/windows/resources", { "ja-JP" });
    const auto unarchiving = classic_texts::LocalizedBundle::loadLocalization(source + "/shared/unarchive/resources", { "ja-JP" });
    // The cases below take the addresses of both tables, so they must have been loaded.
    ASSERT_TRUE(windows && unarchiving);
    EXPECT_FALSE(classic_texts::LocalizedBundle::loadLocalization(source + "/shared/unarchive/resources", { "en-GB", "de" }));
    struct Case {
        const classic_texts::StringsTable* table;
        unarchiver::AlertTexts english;
        const char* message;
        const char* informative;
    };
    const auto texts = [](int code) { return unarchiver::clientAlertTextsForCode(code); };
    // The English side comes from the texts the program really uses, where it can. If such a text
    // is changed without its key in the table, the lookup fails here. Placeholders stay unfilled,
    // since the key holds "%1" and not a number.
    for (const Case& c : std::vector<Case> {
             { &*unarchiving, texts(1), "圧縮ファイルが開けません", "再度ダウンロードしてからお試しください。" },
             { &*unarchiving, texts(2), "出力ファイルが開けません", "コンピュータの空き容量、またはフォルダの権限を確認してからお試しください。" },
             { &*unarchiving, texts(3), "メモリエラー", "再度お試しください。" },
             { &*unarchiving, texts(4), "ファイルが破損しています", "再度ダウンロードしてからお試しください。" },
             { &*unarchiving, texts(5), "未知のヘッダーです", "再度ダウンロードしてからお試しください。" },
             { &*unarchiving, texts(6), "ヘッダーが破損しています", "再度ダウンロードしてからお試しください。" },
             { &*unarchiving, texts(7), "不正なヘッダーです", "再度ダウンロードしてからお試しください。" },
             { &*unarchiving, texts(8), "圧縮ファイルが不正です", "再度ダウンロードしてからお試しください。" },
             { &*unarchiving, texts(9), "フォルダが作成できません", "コンピュータの空き容量、またはフォルダの権限を確認してからお試しください。" },
             { &*unarchiving, texts(10), "パスが長すぎます", "別のフォルダに置いてからお試しください。" },
             { &*unarchiving, unarchiver::alertTextsForCode(10), "パスが長すぎます", "別のフォルダに置いてから再度お試しください。" },
             { &*unarchiving, texts(11), "展開先に同じ名前のフォルダがあります", "同じ名前のフォルダを削除してからお試しください。" },
             { &*unarchiving, texts(16), "展開が開始できません", "フォルダへのアクセスが許可されているかを確認してからお試しください。" },
             { &*unarchiving, { unarchiver::unarchiverText("Unknown error"), unarchiver::unarchiverText("Please contact the developer. (%1)") },
                 "未知のエラーです", "開発会社にご連絡ください。 (%1)" },
             { &*unarchiving, { unarchiver::unarchiverText("Cancel"), unarchiver::unarchiverText("Extracting…") }, "キャンセル", "展開しています…" },
             { &*unarchiving, { unarchiver::unarchiverText("Cannot extract"), unarchiver::unarchiverText("A folder of the same name as the destination is already there.") },
                 "展開できません", "展開先と同じ名前のフォルダがあります。" },
             { &*windows, { unarchiver::unarchiverText("Preparing..."), unarchiver::unarchiverText("Extracting...") }, "準備しています...", "展開しています..." },
             { &*windows, { QStringLiteral("File link "), QString() }, "ファイルリンク ", "" } }) {
        const auto japanese = [&](const QString& english) {
            // "<missing>" is what comes back when a key is not in the table, so a gap shows up as
            // a mismatch instead of passing as English text. An empty English text, as beside
            // "File link ", is not looked up at all.
            return english.isEmpty() ? QString() : classic_texts::localizedString(c.table, english, QStringLiteral("<missing>"));
        };
        EXPECT_EQ(japanese(c.english.message), QString::fromUtf8(c.message)) << c.english.message.toStdString();
        EXPECT_EQ(japanese(c.english.informativeText), QString::fromUtf8(c.informative))
            << c.english.informativeText.toStdString();
    }
}

} // namespace
} // namespace tessra::sync_windows
