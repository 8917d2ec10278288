/*
 * Runs the unarchiver end to end on tar archives built in a temporary folder, and checks the
 * finishing code, the files on disk, the alerts and the window. In the fixture tests a path enters
 * through the delegate's openFile, travels by signal to the window's extraction, and comes back as
 * the integer carried by extractionFinished. Alerts land in a scripted presenter that stands in
 * for the real one while its scope is alive. The last two tests need no fixture: one checks the
 * mapping from codes to texts, the other starts the built program as a child process.
 */
#include "AppDelegate.h"
#include "ViewController.h"
#include "tessra/unarchiver/TarError.h"

#include "tessra/appkit/AlertPresenter.h"
#include "tessra/appkit/testing/ScriptedAlertPresenter.h"
#include "tessra/testing/ChildProcess.h"
#include "tessra/testing/EventLoop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tessra::unarchiver;
using tessra::testing::processEventsUntil;
using ScriptedAlertPresenter = tessra::appkit::testing::ScriptedAlertPresenter;

namespace {

// The scripted presenter's record, read as the unarchiver's texts and windows.
struct RecordedAlerts {
    const ScriptedAlertPresenter& presenter;

    // Copies the texts out on each call, so a result taken earlier doesn't grow when another alert
    // appears.
    std::vector<AlertTexts> shown() const
    {
        std::vector<AlertTexts> texts;
        for (const auto& entry : presenter.shownAlerts()) {
            texts.push_back({ entry.alert.messageText, entry.alert.informativeText });
        }
        return texts;
    }
    QWidget* window(std::size_t index) const { return presenter.shownAlerts().at(index).window; }
    // Sheets begin on a later turn of the event loop than the one that asks for them.
    bool waitFor(std::size_t count) const
    {
        // Being satisfied by more than `count` alerts, this can't catch an extra one; tests assert
        // the exact number afterwards.
        return processEventsUntil([&] { return presenter.shownAlerts().size() >= count; });
    }
};

bool run(const QString& program, const QStringList& arguments, const QString& folder = {})
{
    return tessra::testing::runChildProcess(program, arguments, folder).succeeded();
}

class UnarchiverApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        // Sender and receiver live on the same thread, so the slot runs inside openFile itself.
        // Anything that must observe the extraction has to be connected before openFile is called.
        QObject::connect(
            &delegate, &AppDelegate::applicationOpenedFile, &window, &ViewController::extractWithNotification);
        // Shown up front, so that a later check for an invisible window proves it was closed.
        window.show();
    }

    // An archive holding folder "docs" with one file of `size` bytes.
    QString makeArchive(const QString& name, qint64 size = 5)
    {
        // The "src-" prefix keeps the input apart from the extraction folder: a.tessrazip is
        // packed from src-a.tessrazip and unpacks into a.
        const QString source = scratch.filePath("src-" + name);
        EXPECT_TRUE(QDir().mkpath(source + "/docs"));
        QFile file(source + "/docs/f.bin");
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        // Closing flushes the buffered bytes, so tar reads the whole file.
        file.close();
        const QString archive = scratch.filePath(name);
        // With -C, member names start at docs/ instead of carrying the scratch path.
        EXPECT_TRUE(run("tar", { "--format=ustar", "-cf", archive, "-C", source, "docs" }));
        return archive;
    }

    // Opens the archive and returns the code of the first extractionFinished, or -1 if none
    // arrives within 30 seconds. The expectations here are not fatal, so the caller still gets a
    // value to compare.
    int finishWith(const QString& archive)
    {
        QSignalSpy finished(&window, &ViewController::extractionFinished);
        EXPECT_TRUE(delegate.openFile(archive));
        EXPECT_TRUE(processEventsUntil([&] { return !finished.isEmpty(); }, std::chrono::seconds(30)));
        return finished.isEmpty() ? -1 : finished.first().first().toInt();
    }

    // Members are destroyed in reverse order: the window and delegate go first, then the scope,
    // then the presenter it refers to, and the folder last.
    QTemporaryDir scratch;
    ScriptedAlertPresenter presenter;
    tessra::appkit::ScopedAlertPresenter scope { presenter };
    RecordedAlerts alerts { presenter };
    AppDelegate delegate;
    ViewController window;
};

// None of these files exists, so the answer depends on the name alone, and the suffix has to come
// last: a.tessrazip.txt is refused.
TEST_F(UnarchiverApp, OnlyArchivesAreOpened)
{
    QSignalSpy opened(&delegate, &AppDelegate::applicationOpenedFile);
    EXPECT_FALSE(delegate.openFile(scratch.filePath("a.tar")));
    EXPECT_FALSE(delegate.openFile(scratch.filePath("a.tessrazip.txt")));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(delegate.openFile(scratch.filePath("a.tessrazip")));
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(UnarchiverApp, ExtractsBesideTheArchiveAndCloses)
{
    const QString archive = makeArchive("Docs.tessrazip", 9 * 1024 * 1024);
    EXPECT_EQ(finishWith(archive), tarEndOfArchive);
    // The finishing signal may come before the window closes. The result is ignored because the
    // next line reports a window that stayed open.
    processEventsUntil([&] { return !window.isVisible(); });
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(alerts.shown().empty());
    EXPECT_EQ(QFileInfo(scratch.filePath("Docs/docs/f.bin")).size(), 9 * 1024 * 1024);
    EXPECT_GT(window.progressValue(), 0.9);
}

TEST_F(UnarchiverApp, ExistingDestinationIsLeftAlone)
{
    const QString archive = makeArchive("a.tessrazip");
    // The obstacle is a plain file, which must block extraction just as a folder would.
    QFile existing(scratch.filePath("a"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("mine");
    existing.close();
    EXPECT_EQ(finishWith(archive), 11);
    EXPECT_TRUE(alerts.waitFor(1));
    ASSERT_EQ(alerts.shown().size(), 1u);
    EXPECT_EQ(alerts.shown()[0], (AlertTexts { "Cannot extract", "A folder of the same name as the destination is already there." }));
    EXPECT_EQ(alerts.window(0), &window) << "the alert is a sheet on the window";
    EXPECT_EQ(presenter.shownAlerts()[0].presentation, ScriptedAlertPresenter::Presentation::Sheet);
    EXPECT_EQ(presenter.shownAlerts()[0].alert.effectiveButtonTitles(), QStringList { "OK" });
    EXPECT_EQ(presenter.shownAlerts()[0].alert.style, tessra::appkit::AlertStyle::Warning);
    EXPECT_FALSE(window.isVisible()) << "the alert's completion closes the window";
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), "mine");
}

TEST_F(UnarchiverApp, FailuresShowTheirTexts)
{
    // A symbolic link member: the reader refuses its type.
    const QString source = scratch.filePath("links");
    ASSERT_TRUE(QDir().mkpath(source + "/d"));
    // Only the link is created and packed; its target is never read. The folder d precedes it in
    // the archive, so something is extracted before the failure.
    ASSERT_TRUE(QFile::link("/etc/passwd", source + "/d/link"));
    const QString linked = scratch.filePath("linked.tessrazip");
    ASSERT_TRUE(run("tar", { "--format=ustar", "-cf", linked, "-C", source, "d" }));
    EXPECT_EQ(finishWith(linked), unknownHeaderType);
    EXPECT_TRUE(alerts.waitFor(1));
    ASSERT_EQ(alerts.shown().size(), 1u);
    EXPECT_EQ(alerts.shown()[0], (AlertTexts { "The archive has an unknown header", "Download the archive again, then try again." }));
    EXPECT_FALSE(QFileInfo::exists(scratch.filePath("linked"))) << "what was extracted before goes with its folder";

    // An archive that cannot be opened: the code shows, no empty folder stays.
    EXPECT_EQ(finishWith(scratch.filePath("missing.tessrazip")), 16);
    // The presenter keeps its record across both extractions, so the second alert is awaited as
    // number two and read at index 1.
    EXPECT_TRUE(alerts.waitFor(2));
    ASSERT_EQ(alerts.shown().size(), 2u);
    EXPECT_EQ(alerts.shown()[1], (AlertTexts { "Unknown error", "Please contact the developer. (16)" }));
    EXPECT_FALSE(QFileInfo::exists(scratch.filePath("missing")));
}

TEST_F(UnarchiverApp, AlertRunsModallyWhenNoSheetCanBegin)
{
    // The presenter asked for the sheet is gone before the sheet would begin.
    auto doomed = std::make_unique<ScriptedAlertPresenter>();
    // Created after the fixture's scope, this one takes over until it is reset; then the fixture's
    // presenter receives the alert.
    auto doomedScope = std::make_unique<tessra::appkit::ScopedAlertPresenter>(*doomed);
    QObject::connect(&window, &ViewController::extractionFinished, &window, [&] {
        // The scope refers to the presenter, so it has to go first.
        doomedScope.reset();
        doomed.reset();
    });
    EXPECT_EQ(finishWith(scratch.filePath("missing.tessrazip")), 16);
    EXPECT_TRUE(alerts.waitFor(1));
    ASSERT_EQ(alerts.shown().size(), 1u);
    EXPECT_EQ(alerts.shown()[0], (AlertTexts { "Unknown error", "Please contact the developer. (16)" }));
    EXPECT_EQ(presenter.shownAlerts()[0].presentation, ScriptedAlertPresenter::Presentation::Modal);
    EXPECT_FALSE(window.isVisible()) << "the window closes after the modal alert";
}

TEST_F(UnarchiverApp, CancellingRemovesTheDestination)
{
    const QString archive = makeArchive("big.tessrazip", 12 * 1024 * 1024);
    // Cancelling comes before the archive is opened, so the outcome doesn't depend on how fast the
    // extraction runs.
    window.cancelButton()->click();
    EXPECT_EQ(finishWith(archive), tarCancelled);
    EXPECT_FALSE(QFileInfo::exists(scratch.filePath("big")));
    // Cancelling is the user's own choice and raises no alert, unlike the failures above.
    EXPECT_TRUE(alerts.shown().empty());
    processEventsUntil([&] { return !window.isVisible(); });
    EXPECT_FALSE(window.isVisible());
}

TEST(UnarchiverTexts, CodesMapToTheirTexts)
{
    // Codes outside the enumeration give an empty result. 11, the code for an occupied
    // destination, is one of them, although it has alert texts of its own.
    EXPECT_FALSE(tarErrorFromRawValue(0));
    EXPECT_FALSE(tarErrorFromRawValue(11));
    EXPECT_EQ(tarErrorFromRawValue(10), TarError::pathTooLong);
    EXPECT_EQ(alertTextsForCode(2),
        (AlertTexts { "An extracted file cannot be written",
            "Check the free space on the computer or the folder's permissions, then try again." }));
    EXPECT_EQ(alertTextsForCode(3), (AlertTexts { "Out of memory", "Please try again." }));
    EXPECT_EQ(
        alertTextsForCode(10), (AlertTexts { "A path is too long", "Move the archive to another folder, then try once more." }));
    // A code without its own text falls back to the general one, with the number in parentheses.
    EXPECT_EQ(alertTextsForCode(240), (AlertTexts { "Unknown error", "Please contact the developer. (240)" }));
}

TEST(UnarchiverProgram, ExtractsTheArchiveOnItsCommandLineAndEnds)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(QDir().mkpath(scratch.filePath("src/top")));
    QFile file(scratch.filePath("src/top/a.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    file.close();
    // The dot inside the name shows that just the last suffix is removed: x.y.tessrazip unpacks
    // into x.y.
    const QString archive = scratch.filePath("x.y.tessrazip");
    ASSERT_TRUE(run("tar", { "--format=ustar", "-cf", archive, "-C", scratch.filePath("src"), "top" }));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the child create its window on a machine without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    const auto program = tessra::testing::runChildProcess(QCoreApplication::applicationDirPath() + "/TessraUnarchiver",
        { archive }, {}, environment, std::chrono::seconds(30));
    // The exit code means something only if the child ended by itself within the time limit, so
    // this check is fatal.
    ASSERT_TRUE(program.finished);
    EXPECT_EQ(program.exitCode, 0);
    QFile extracted(scratch.filePath("x.y/top/a.txt"));
    ASSERT_TRUE(extracted.open(QIODevice::ReadOnly));
    EXPECT_EQ(extracted.readAll(), "hello");
}

} // namespace
