/*
 * Tests alerts through two presenters: the scripted one, which pins down the timing and
 * completions of beginSheet(), and the QMessageBox one, checked on real widgets. beginSheet()
 * reports through the event loop, so the sheet tests pump events before they check the outcome,
 * mostly gathered in Completions. runModal() on a message box blocks, so those tests start a timer
 * beforehand that answers the box from inside its loop.
 */
#include "tessra/appkit/AlertPresenter.h"
#include "tessra/appkit/MessageBoxAlertPresenter.h"
#include "tessra/appkit/testing/ScriptedAlertPresenter.h"

#include "tessra/testing/EventLoop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tessra::appkit {
namespace {

using tessra::testing::processEventsUntil;
using testing::ScriptedAlertPresenter;

// Collects every call of a completion.
struct Completions {
    std::vector<AlertResult> results;
    AlertCompletion handler()
    {
        // The lambda captures this, so the Completions object must stay in place and outlive every
        // call of the handler.
        return [this](const AlertResult& result) { results.push_back(result); };
    }
    bool any() const { return !results.empty(); }
};

// Runs several rounds because handling one event may post another. Deferred deletions are sent
// explicitly, since processEvents() can leave them queued when no outer event loop is running.
void drainEvents()
{
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Null and empty QStrings both count as empty, so only isNull() tells them apart: standard() has
// to turn a null message into an empty, non-null one. The last check shows that an alert without
// any titles also falls back to "OK".
TEST(Alert, StandardAlertHasOneOkButtonAndAnEmptyMessageForANullOne)
{
    const Alert alert = Alert::standard(QString(), AlertStyle::Informational);
    EXPECT_TRUE(alert.messageText.isEmpty());
    EXPECT_FALSE(alert.messageText.isNull());
    EXPECT_EQ(alert.effectiveButtonTitles(), QStringList { "OK" });
    EXPECT_EQ(alert.style, AlertStyle::Informational);
    EXPECT_EQ(Alert {}.effectiveButtonTitles(), QStringList { "OK" });
}

// A null window still produces exactly one completion, with shown false, and it arrives as late as
// the one for a sheet that does appear. The presenter must not record the alert.
TEST(AlertSheet, IsNeverShownOnANullWindowAndReportsThatOnce)
{
    ScriptedAlertPresenter presenter;
    Completions completions;
    presenter.beginSheet(Alert::standard("Lost", AlertStyle::Critical), nullptr, completions.handler());
    EXPECT_FALSE(completions.any()) << "the completion must come from the event loop, not from the call";
    drainEvents();
    ASSERT_EQ(completions.results.size(), 1u);
    EXPECT_FALSE(completions.results.front().shown);
    EXPECT_TRUE(presenter.shownAlerts().empty());
}

// The scripted presenter records an alert in presentSheet(), so the empty list right after
// beginSheet() proves that the sheet has not been presented yet. Draining the events then brings
// both the record and the completion.
TEST(AlertSheet, BeginsOnlyAfterTheCurrentTurnOfTheEventLoop)
{
    ScriptedAlertPresenter presenter;
    QWidget window;
    Completions completions;
    presenter.beginSheet(Alert::standard("Saved", AlertStyle::Informational), &window, completions.handler());
    EXPECT_TRUE(presenter.shownAlerts().empty());
    drainEvents();
    ASSERT_EQ(presenter.shownAlerts().size(), 1u);
    EXPECT_EQ(presenter.shownAlerts().front().window, &window);
    EXPECT_EQ(presenter.shownAlerts().front().presentation, ScriptedAlertPresenter::Presentation::Sheet);
    ASSERT_EQ(completions.results.size(), 1u);
    EXPECT_TRUE(completions.results.front().shown);
}

TEST(AlertSheet, OnAChildWidgetGoesToItsWindow)
{
    ScriptedAlertPresenter presenter;
    QWidget window;
    auto* child = new QWidget(&window);
    // No completion is passed here; beginSheet() can be called without one.
    presenter.beginSheet(Alert::standard("x", AlertStyle::Warning), child);
    drainEvents();
    ASSERT_EQ(presenter.shownAlerts().size(), 1u);
    EXPECT_EQ(presenter.shownAlerts().front().window, &window);
}

// Both inner blocks end before any event is handled, so the queued sheet finds its window, or its
// presenter, already destroyed. Either way the completion must run once with shown false.
TEST(AlertSheet, WindowOrPresenterGoneBeforeTheSheetBeginsReportsNotShown)
{
    Completions windowGone;
    ScriptedAlertPresenter presenter;
    {
        auto window = std::make_unique<QWidget>();
        presenter.beginSheet(Alert::standard("x", AlertStyle::Warning), window.get(), windowGone.handler());
    }
    Completions presenterGone;
    QWidget window;
    {
        ScriptedAlertPresenter shortLived;
        shortLived.beginSheet(Alert::standard("x", AlertStyle::Warning), &window, presenterGone.handler());
    }
    drainEvents();
    ASSERT_EQ(windowGone.results.size(), 1u);
    EXPECT_FALSE(windowGone.results.front().shown);
    EXPECT_TRUE(presenter.shownAlerts().empty());
    ASSERT_EQ(presenterGone.results.size(), 1u);
    EXPECT_FALSE(presenterGone.results.front().shown);
}

// Two scripted answers serve three alerts. The sheet takes SecondButton with the box ticked, the
// first modal alert takes ThirdButton, and the last one finds the queue empty and gets
// FirstButton.
TEST(ScriptedAlertPresenter, AnswersInScriptOrderThenWithTheFirstButtonAndRecordsEveryAlert)
{
    ScriptedAlertPresenter presenter;
    presenter.enqueueResponse(ModalResponse::SecondButton, true);
    presenter.enqueueResponse(ModalResponse::ThirdButton);

    Alert confirm;
    confirm.messageText = "All replies to this comment are deleted. Are you sure?";
    confirm.informativeText = "hello";
    confirm.buttonTitles = { "YES", "NO" };
    confirm.showsSuppressionButton = true;

    QWidget window;
    Completions completions;
    presenter.beginSheet(confirm, &window, completions.handler());
    // The sheet has to be presented before the runModal() calls, which would otherwise take its
    // answer from the front of the queue.
    drainEvents();
    const AlertResult modal = presenter.runModal(Alert::standard("second", AlertStyle::Critical));
    const AlertResult unscripted = presenter.runModal(Alert::standard("third", AlertStyle::Warning));

    ASSERT_EQ(completions.results.size(), 1u);
    EXPECT_EQ(completions.results.front().response, ModalResponse::SecondButton);
    EXPECT_TRUE(completions.results.front().suppressionChecked);
    EXPECT_EQ(modal.response, ModalResponse::ThirdButton);
    EXPECT_FALSE(modal.suppressionChecked);
    EXPECT_EQ(unscripted.response, ModalResponse::FirstButton);
    EXPECT_EQ(presenter.pendingResponses(), 0u);

    const auto& shown = presenter.shownAlerts();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].alert.buttonTitles, (QStringList { "YES", "NO" }));
    EXPECT_EQ(shown[0].alert.informativeText, "hello");
    EXPECT_TRUE(shown[0].alert.showsSuppressionButton);
    EXPECT_EQ(shown[1].presentation, ScriptedAlertPresenter::Presentation::Modal);
    EXPECT_EQ(shown[1].window, nullptr);
    EXPECT_EQ(shown[2].alert.messageText, "third");
}

// Scopes nest like a stack: each puts back the presenter it replaced, so leaving the inner scope
// brings back outer and leaving the outer one brings back original. Each presenter is declared
// before its scope and so outlives it.
TEST(ScopedAlertPresenter, ReplacesThePresenterInUseForItsScope)
{
    AlertPresenter* const original = &alertPresenter();
    ScriptedAlertPresenter outer;
    {
        const ScopedAlertPresenter scope(outer);
        EXPECT_EQ(&alertPresenter(), &outer);
        ScriptedAlertPresenter inner;
        {
            const ScopedAlertPresenter nested(inner);
            EXPECT_EQ(&alertPresenter(), &inner);
        }
        EXPECT_EQ(&alertPresenter(), &outer);
    }
    EXPECT_EQ(&alertPresenter(), original);
}

// Only a visible box counts as open, since a closed one can remain a child of the window until it
// is deleted. Returns null when there is none, which the tests use both to wait for a sheet and to
// check that it has gone.
QMessageBox* openSheetOf(const QWidget& window)
{
    for (QMessageBox* box : window.findChildren<QMessageBox*>()) {
        if (box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// Matches the full button text exactly and returns null when no button has it.
QAbstractButton* buttonTitled(QMessageBox& box, const QString& title)
{
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == title) {
            return button;
        }
    }
    return nullptr;
}

// Follows one sheet through its whole life: nothing visible when beginSheet() returns, then a
// window-modal box, then a single completion and the deletion of the box. "NO" is the second of
// three titles, so clicking it must answer SecondButton.
TEST(MessageBoxAlertPresenter, ShowsAWindowModalSheetAndAnswersTheClickedButton)
{
    MessageBoxAlertPresenter presenter;
    QWidget window;
    window.show();

    Alert alert;
    alert.messageText = "Delete?";
    alert.informativeText = "It cannot be undone.";
    alert.style = AlertStyle::Critical;
    alert.buttonTitles = { "YES", "NO", "Later" };
    alert.showsSuppressionButton = true;
    Completions completions;
    presenter.beginSheet(alert, &window, completions.handler());
    EXPECT_EQ(openSheetOf(window), nullptr);

    QMessageBox* box = nullptr;
    // The condition assigns box as it polls, so box points at the open sheet once the wait
    // succeeds.
    ASSERT_TRUE(processEventsUntil([&] { return (box = openSheetOf(window)) != nullptr; }));
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), "Delete?");
    EXPECT_EQ(box->informativeText(), "It cannot be undone.");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    ASSERT_EQ(box->buttons().size(), 3);
    // The first title becomes the default button, the one that Enter presses.
    EXPECT_EQ(box->defaultButton(), buttonTitled(*box, "YES"));
    ASSERT_NE(box->checkBox(), nullptr);
    EXPECT_EQ(box->checkBox()->text(), "Do not show this message again");
    EXPECT_FALSE(completions.any());

    // The box is ticked before the click, because the click ends the sheet and its state goes into
    // the result.
    box->checkBox()->setChecked(true);
    buttonTitled(*box, "NO")->click();
    ASSERT_TRUE(processEventsUntil([&] { return completions.any(); }));
    // Draining after the first completion gives a second, unwanted one the chance to show up in
    // the count, and lets the deferred deletion of the box happen.
    drainEvents();
    ASSERT_EQ(completions.results.size(), 1u);
    EXPECT_TRUE(completions.results.front().shown);
    EXPECT_EQ(completions.results.front().response, ModalResponse::SecondButton);
    EXPECT_TRUE(completions.results.front().suppressionChecked);
    EXPECT_EQ(openSheetOf(window), nullptr);
    EXPECT_TRUE(window.findChildren<QMessageBox*>().isEmpty()) << "the finished sheet is deleted";
}

// Destroying the window also deletes the sheet, which is its child, without any button having been
// clicked. The completion must still run once, this time with Abort as its response.
TEST(MessageBoxAlertPresenter, AWindowDestroyedUnderItsSheetStillCompletesOnce)
{
    MessageBoxAlertPresenter presenter;
    auto window = std::make_unique<QWidget>();
    window->show();
    Completions completions;
    presenter.beginSheet(Alert::standard("x", AlertStyle::Warning), window.get(), completions.handler());
    // The sheet has to be open before the window goes; otherwise this would test a window lost
    // before its sheet began.
    ASSERT_TRUE(processEventsUntil([&] { return openSheetOf(*window) != nullptr; }));
    window.reset();
    drainEvents();
    ASSERT_EQ(completions.results.size(), 1u);
    EXPECT_EQ(completions.results.front().response, ModalResponse::Abort);
}

TEST(MessageBoxAlertPresenter, RunModalAnswersTheChosenButton)
{
    MessageBoxAlertPresenter presenter;
    Alert alert;
    alert.messageText = "Quit?";
    alert.buttonTitles = { "Quit", "Cancel" };
    // The test answers from inside the modal loop; the fallback timer keeps a
    // broken presenter from hanging the run.
    QTimer answer;
    // The timer repeats because the box may not be up at the first tick. It polls every 10 ms
    // until a modal message box is active.
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Stopped before the click so that no later tick tries to answer again.
            answer.stop();
            buttonTitled(*box, "Cancel")->click();
        }
    });
    answer.start();
    QTimer::singleShot(5000, [] {
        if (QWidget* stuck = QApplication::activeModalWidget()) {
            stuck->close();
        }
    });
    const AlertResult result = presenter.runModal(alert);
    EXPECT_TRUE(result.shown);
    EXPECT_EQ(result.response, ModalResponse::SecondButton);
    EXPECT_FALSE(result.suppressionChecked);
}

// The title, parent and flags are copied inside the timer callback, while the box is open, and
// compared after runModal() has returned.
TEST(MessageBoxAlertPresenter, AModalAlertIsTitledByTheProgramAndSitsOverTheActiveWindow)
{
    MessageBoxAlertPresenter presenter;
    QWidget window;
    window.setWindowFlag(Qt::WindowStaysOnTopHint);
    window.show();
    window.activateWindow();
    // The box is expected to take the active window as its parent, and activation happens
    // asynchronously, so the test waits for it before showing the alert.
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == &window; }));
    QString title;
    QWidget* parent = nullptr;
    bool onTop = false;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            answer.stop();
            title = box->windowTitle();
            // Only the address is kept, to be compared with the window later.
            parent = box->parentWidget();
            onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            // A standard alert has a single button, so the first one is its "OK".
            box->buttons().front()->click();
        }
    });
    answer.start();
    QTimer::singleShot(5000, [] {
        if (QWidget* stuck = QApplication::activeModalWidget()) {
            stuck->close();
        }
    });
    presenter.runModal(Alert::standard("The disk is full.", AlertStyle::Critical));
    EXPECT_EQ(title, QGuiApplication::applicationDisplayName());
    EXPECT_FALSE(title.isEmpty());
    EXPECT_EQ(parent, &window);
    EXPECT_TRUE(onTop) << "above a window that stays on top";
}

} // namespace
} // namespace tessra::appkit
