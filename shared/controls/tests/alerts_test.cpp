/*
 * Tests alert sheets, the base window controller and the help popover, with a scripted presenter
 * that records alerts and hands back queued responses. Sheets and window closes happen on a later
 * turn of the event loop, so a test acts, lets the loop turn, and then reads what was recorded.
 * The base window tests also touch the shared log system and the installed error traits, both of
 * which outlive a test and are put back in teardown.
 */
#include "tessra/classic_controls/AlertAdditions.h"
#include "tessra/classic_controls/BackendErrorTraits.h"
#include "tessra/classic_controls/QRVBaseWindowController.h"
#include "tessra/classic_controls/QRVHelpPopoverViewController.h"

#include <tessra/appkit/Modal.h>
#include <tessra/appkit/Popover.h>
#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/testing/EventLoop.h>

#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace tessra::classic_controls {
namespace {

using appkit::AlertStyle;
using appkit::testing::ScriptedAlertPresenter;

// Runs several turns because handling one event may queue another. Deferred deletes are sent by
// hand, since processEvents outside a running event loop leaves them pending.
void drainEvents()
{
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::processEvents();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The presenter has to be declared before the scope that refers to it: members are destroyed in
// reverse order, so the scope ends while the presenter still exists.
class Sheets : public ::testing::Test {
protected:
    ScriptedAlertPresenter presenter;
    appkit::ScopedAlertPresenter scope { presenter };
};

TEST(StandardAlert, HasTheMessageTheStyleAndOneOkButton)
{
    const appkit::Alert empty = standardAlertMessage(QString(), AlertStyle::Critical);
    // Both checks are needed, as isEmpty is also true for a null string. The null text passed in
    // has to come out empty but not null.
    EXPECT_FALSE(empty.messageText.isNull());
    EXPECT_TRUE(empty.messageText.isEmpty());
    EXPECT_EQ(empty.effectiveButtonTitles(), QStringList { "OK" });
    EXPECT_EQ(empty.style, AlertStyle::Critical);
    EXPECT_EQ(standardAlertMessage("Gone", AlertStyle::Informational).messageText, "Gone");
}

// Without a window the whole request is dropped, so a caller cannot count on the handler for
// clean-up.
TEST_F(Sheets, ASheetOnNoWindowIsNeverShownAndItsHandlerNeverCalled)
{
    int calls = 0;
    presentAlertSheetWithWindow(standardAlertMessage("x", AlertStyle::Warning), nullptr, [&](int) { ++calls; });
    drainEvents();
    EXPECT_TRUE(presenter.shownAlerts().empty());
    EXPECT_EQ(calls, 0);
}

TEST_F(Sheets, ASheetBeginsOnALaterTurnAndItsHandlerIsCalledOnce)
{
    QWidget window;
    // Queued before the sheet is requested, so the answer is ready when the sheet begins. The
    // alert has only an OK button, so getting SecondButton shows that the handler receives the
    // presenter's answer unchanged.
    presenter.enqueueResponse(appkit::ModalResponse::SecondButton);
    std::vector<int> responses;
    presentAlertSheetWithWindow(standardAlertMessage("Saved", AlertStyle::Informational), &window,
        [&](int response) { responses.push_back(response); });
    EXPECT_TRUE(presenter.shownAlerts().empty()) << "not during the caller's turn";
    drainEvents();
    ASSERT_EQ(presenter.shownAlerts().size(), 1u);
    EXPECT_EQ(presenter.shownAlerts()[0].window, &window);
    EXPECT_EQ(presenter.shownAlerts()[0].presentation, ScriptedAlertPresenter::Presentation::Sheet);
    EXPECT_EQ(responses, std::vector<int> { appkit::ModalResponse::SecondButton });
}

TEST_F(Sheets, AWindowGoneBeforeTheSheetBeginsGetsNothing)
{
    auto window = std::make_unique<QWidget>();
    int calls = 0;
    beginSheetOnMainQueue(standardAlertMessage("x", AlertStyle::Warning), *window, [&](int) { ++calls; });
    // The window goes after the request but before the loop turns. The queued work must notice
    // this and not use the reference it was given.
    window.reset();
    drainEvents();
    EXPECT_TRUE(presenter.shownAlerts().empty());
    EXPECT_EQ(calls, 0);
}

// The handler is optional; leaving it out drops the callback, not the sheet.
TEST_F(Sheets, BeginSheetWithoutAHandlerStillShows)
{
    QWidget window;
    beginSheetOnMainQueue(standardAlertMessage("x", AlertStyle::Warning), window);
    drainEvents();
    EXPECT_EQ(presenter.shownAlerts().size(), 1u);
}

class BaseWindow : public Sheets {
protected:
    void SetUp() override { logging::LogSystem::shared().addSink(capture); }
    // Runs even after a failed ASSERT in the test body, so neither the sink nor installed traits
    // reach the next test.
    void TearDown() override
    {
        logging::LogSystem::shared().removeSink(capture);
        resetBackendErrorTraits();
    }
    std::shared_ptr<logging::CaptureSink> capture = std::make_shared<logging::CaptureSink>();
    QRVBaseWindowController controller;
};

TEST_F(BaseWindow, ErrorsBecomeInformationalSheetsOnTheWindow)
{
    const foundation::Error described = foundation::Error::withDescription("Service", 4, "Quota exceeded.");
    const foundation::Error bare("Service", 5);
    // A null error and an error without a description both still give a sheet, with an empty
    // message.
    struct Case {
        const char* name;
        const foundation::Error* error;
        QString message;
    } const cases[] = {
        { "no error", nullptr, "" },
        { "a described error", &described, "Quota exceeded." },
        { "an error without a description", &bare, "" },
    };
    for (const Case& sheetCase : cases) {
        SCOPED_TRACE(sheetCase.name);
        // The presenter keeps the alerts of earlier rounds, so each round expects one more than
        // before and looks at the last.
        const std::size_t before = presenter.shownAlerts().size();
        controller.showAlertSheetWithError(sheetCase.error);
        drainEvents();
        ASSERT_EQ(presenter.shownAlerts().size(), before + 1);
        const auto& shown = presenter.shownAlerts().back();
        EXPECT_EQ(shown.alert.messageText, sheetCase.message);
        EXPECT_EQ(shown.alert.style, AlertStyle::Informational);
        EXPECT_EQ(shown.alert.effectiveButtonTitles(), QStringList { "OK" });
        EXPECT_EQ(shown.window, controller.window());
    }
}

TEST_F(BaseWindow, TheInstalledTraitsGiveTheText)
{
    // Only the text function is filled in; the two empty ones claim no error, so the sheet still
    // appears. The error has no description and its fallback is empty, so code 7 gives "code 7"
    // with nothing after it.
    installBackendErrorTraits({ {},
        [](const foundation::Error& error, const QString& fallback) {
            return QStringLiteral("code %1%2").arg(error.code()).arg(fallback);
        },
        {} });
    const foundation::Error error("Service", 7);
    controller.showAlertSheetWithError(&error);
    drainEvents();
    ASSERT_EQ(presenter.shownAlerts().size(), 1u);
    EXPECT_EQ(presenter.shownAlerts()[0].alert.messageText, "code 7");
}

// The application tells these itself; a second alert in the window would tell them twice.
TEST_F(BaseWindow, RefusalsTheApplicationTellsGetNoAlertOfTheWindow)
{
    // The first function claims 401 and the last one 403. Neither gets a sheet, but only one of
    // the two writes the DeviceAuthorizationError line, which is why the count below is 1 and not
    // 2.
    installBackendErrorTraits({ [](const foundation::Error& error) { return error.code() == 401; }, {},
        [](const foundation::Error& error) { return error.code() == 403; } });
    for (const int status : { 401, 403 }) {
        const foundation::Error refused("Service", status);
        controller.showAlertSheetWithError(&refused);
    }
    drainEvents();
    EXPECT_TRUE(presenter.shownAlerts().empty());
    // Flushed before counting, so that no pending record is missed.
    logging::LogSystem::shared().flush();
    EXPECT_EQ(capture->count(logging::Level::Error, "[QRVBaseWindowController] DeviceAuthorizationError."), 1);

    // An error that neither function claims still gets its sheet, so the silence is decided for
    // each error and does not stay on after a refusal.
    const foundation::Error other("Service", 404);
    controller.showAlertSheetWithError(&other);
    drainEvents();
    EXPECT_EQ(presenter.shownAlerts().size(), 1u);
}

TEST_F(BaseWindow, TheTitleBarCloseEndsTheModalLoopAndClosesTheWindowOnTheNextTurn)
{
    QWidget* const window = controller.window();
    bool visibleRightAfterClose = false;
    // runModal returns only once its loop has been stopped, so the close is queued beforehand and
    // runs inside that loop.
    QTimer::singleShot(0, window, [&] {
        window->close(); // what the title bar's button does
        visibleRightAfterClose = window->isVisible();
    });
    const int response = appkit::runModal(*window);
    EXPECT_EQ(response, appkit::ModalResponse::Stop);
    EXPECT_TRUE(visibleRightAfterClose) << "the close is deferred";
    // The modal loop has ended but the window is not closed yet; the loop must turn again for the
    // deferred close to run.
    EXPECT_TRUE(testing::processEventsUntil([&] { return !controller.isWindowVisible(); }));
}

TEST_F(BaseWindow, DismissWithoutAModalLoopClosesTheWindow)
{
    controller.showWindow();
    controller.dismiss();
    // dismiss returns with the window still up, so callers may not treat it as closed until a
    // later turn.
    EXPECT_TRUE(controller.isWindowVisible());
    EXPECT_TRUE(testing::processEventsUntil([&] { return !controller.isWindowVisible(); }));
}

TEST(BaseWindowLifetime, AControllerGoneBeforeTheDeferredCloseIsLeftAlone)
{
    // Two controllers dismissed in the same turn; one is gone before the
    // deferred closes run. Only the survivor closes, and the main queue gets
    // past both closes (a marker queued after them runs).
    auto gone = std::make_unique<QRVBaseWindowController>();
    QRVBaseWindowController survivor;
    gone->showWindow();
    survivor.showWindow();
    // A QPointer becomes null when its widget is destroyed, so the window can be checked after its
    // controller is gone.
    const QPointer<QWidget> goneWindow = gone->window();
    std::vector<const appkit::WindowController*> closed;
    for (QRVBaseWindowController* controller : { gone.get(), &survivor }) {
        QObject::connect(controller, &appkit::WindowController::willClose,
            [&closed](appkit::WindowController* closing) { closed.push_back(closing); });
    }
    gone->dismiss();
    survivor.dismiss();
    bool markerRan = false;
    foundation::mainQueue().async([&markerRan] { markerRan = true; });
    // Destroyed while its close is still queued, which is the case under test.
    gone.reset();
    EXPECT_TRUE(goneWindow.isNull()) << "the window went with its controller";
    EXPECT_TRUE(testing::processEventsUntil([&] { return markerRan; }));
    // The list holds addresses that are compared and not followed, so a close of the destroyed
    // controller would show as an extra entry.
    EXPECT_EQ(closed, std::vector<const appkit::WindowController*> { &survivor });
    EXPECT_FALSE(survivor.isWindowVisible());
}

TEST(HelpPopover, ShowsTitleAndMessageAtItsFixedSize)
{
    auto help = QRVHelpPopoverViewController::instantiate();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(QRVHelpPopoverViewController::nibName(), "QRVHelpPopoverViewController");
    EXPECT_EQ(help->contentSize(), QSize(250, 77));
    help->setHelpTitle("Password");
    help->setHelpMessage("Recipients need it to open the mail.");

    QWidget window;
    auto* button = new QPushButton("?", &window);
    window.show();
    appkit::Popover popover;
    // The popover gets a plain pointer while help keeps ownership. Being declared earlier, help is
    // destroyed after the popover.
    popover.setContentViewController(help.get());
    popover.setContentSize(help->contentSize());
    popover.show(*button, appkit::PopoverEdge::Right);
    help->updateViews();

    EXPECT_TRUE(popover.isShown());
    EXPECT_EQ(popover.popupWindow()->size(), QSize(250, 77));
    EXPECT_EQ(help->titleLabel()->text(), "Password");
    EXPECT_EQ(help->messageLabel()->text(), "Recipients need it to open the mail.");
    // Both controllers are alive during the comparison, so a reused address cannot make them look
    // equal or hide a shared instance.
    EXPECT_NE(QRVHelpPopoverViewController::instantiate().get(), help.get()) << "a new controller each time";
    popover.close();
}

TEST(HelpPopover, ALongTitleWrapsInsteadOfBeingCut)
{
    auto help = QRVHelpPopoverViewController::instantiate();
    help->setHelpTitle("Notify me when the recipients download");
    help->setHelpMessage("You receive an e-mail each time a recipient downloads the files.");
    QWidget window;
    auto* button = new QPushButton("?", &window);
    window.show();
    appkit::Popover popover;
    popover.setContentViewController(help.get());
    popover.setContentSize(help->contentSize());
    popover.show(*button, appkit::PopoverEdge::Right);
    help->updateViews();
    // Whole when it takes no more room than it has: its full line, or its lines at its width.
    const auto whole = [](const QLabel* label) {
        // A wrapping label can take any width, so its needed width is set to 0 and only the height
        // at its present width counts. If the text needs 34 pixels of height at that width, a
        // label 20 high is cut. A label that does not wrap must have room for its full size hint.
        const QSize needed = label->wordWrap() ? QSize(0, label->heightForWidth(label->width())) : label->sizeHint();
        return label->isVisible() && needed.width() <= label->width() && needed.height() <= label->height();
    };
    // The popup's layout settles once its fixed size applies.
    tessra::testing::processEventsUntil([&] { return whole(help->titleLabel()) && whole(help->messageLabel()); });

    EXPECT_EQ(help->contentSize().width(), 250);
    for (QLabel* label : { help->titleLabel(), help->messageLabel() }) {
        // The result of the wait above is not checked; if the layout never settles, this names the
        // label that is cut.
        EXPECT_TRUE(whole(label)) << label->text().toStdString() << " is cut";
        EXPECT_LE(label->geometry().right(), help->view()->width());
    }
    popover.close();
}

} // namespace
} // namespace tessra::classic_controls
