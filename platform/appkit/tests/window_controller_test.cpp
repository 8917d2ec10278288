/*
 * Checks the life cycle of window and view controllers, and the registry that makes them by name.
 * Screen writes its load, appear and disappear calls to a shared log, so the tests can compare the
 * exact order of a content swap. A replaced content is either released later by the window
 * controller or handed back to the caller, and QPointers watch for the release without owning
 * anything. Such releases happen only when events are drained, so the tests call drainEvents
 * before they expect a pointer to be null.
 */
#include "tessra/appkit/LayoutRegistry.h"
#include "tessra/appkit/WindowController.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tessra::appkit {
namespace {

// Outside a running event loop processEvents leaves deleteLater requests pending, so they are sent
// explicitly. Several turns let work that is posted during one turn finish in a later one.
void drainEvents()
{
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Records its life cycle; `replacement` lets a screen ask for its own successor.
class Screen : public ViewController {
public:
    explicit Screen(std::vector<QString>* log, QString name)
        : log_(log)
        , name_(std::move(name))
    {
    }

protected:
    std::unique_ptr<QWidget> loadView() override
    {
        auto label = std::make_unique<QLabel>(name_);
        label->setObjectName(name_);
        return label;
    }
    void viewDidLoad() override { log_->push_back(name_ + " load"); }
    void viewDidAppear() override { log_->push_back(name_ + " appear"); }
    void viewDidDisappear() override { log_->push_back(name_ + " disappear"); }

private:
    std::vector<QString>* log_;
    QString name_;
};

class SignInWindow : public WindowController {
public:
    int loads = 0;
    int willCloseCalls = 0;
    // The answer to a close by the user; the program's own close() goes ahead even when this is
    // false.
    bool allowUserClose = true;

protected:
    void windowDidLoad() override { ++loads; }
    bool windowShouldClose() override { return allowUserClose; }
    void windowWillClose() override { ++willCloseCalls; }
};

QList<QLabel*> contentViews(QWidget& window)
{
    // Only direct children count, so a view that was taken out of the window but is not yet
    // deleted is left out.
    return window.findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
}

TEST(WindowController, LoadsItsWindowOnceOnFirstUse)
{
    SignInWindow controller;
    // Construction alone makes no window; the first window() call does, and later calls return the
    // same one.
    EXPECT_FALSE(controller.isWindowLoaded());
    QWidget* const window = controller.window();
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(controller.window(), window);
    EXPECT_EQ(controller.loads, 1);
}

TEST(WindowController, SwappingContentKeepsOneLiveContentAndReleasesTheOldOne)
{
    std::vector<QString> log;
    SignInWindow controller;
    controller.setContentViewController(std::make_unique<Screen>(&log, "login"));
    controller.showWindow();
    // Becomes null when the controller is destroyed, which makes the delayed release visible
    // without holding on to the object.
    QPointer<ViewController> login = controller.contentViewController();
    ASSERT_TRUE(login);
    EXPECT_EQ(login->viewWindow(), controller.window());

    controller.setContentViewController(std::make_unique<Screen>(&log, "check"));
    EXPECT_EQ(contentViews(*controller.window()).size(), 1) << "the old view leaves the window at once";
    EXPECT_EQ(contentViews(*controller.window()).front()->objectName(), "check");
    // The old screen is already out of the window but still alive here, since nothing has drained
    // the pending release.
    EXPECT_EQ(login->viewWindow(), nullptr);
    drainEvents();
    EXPECT_TRUE(login.isNull()) << "the old screen is released on the next turn";

    // The old content disappears before the new one loads its view, so the two are never shown
    // together.
    EXPECT_EQ(
        log, (std::vector<QString> { "login load", "login appear", "login disappear", "check load", "check appear" }));
    controller.setContentViewController(nullptr);
    EXPECT_TRUE(contentViews(*controller.window()).isEmpty());
}

TEST(WindowController, AReplacedContentIsHandedBackAndCanReturn)
{
    std::vector<QString> log;
    SignInWindow controller;
    controller.setContentViewController(std::make_unique<Screen>(&log, "form"));
    controller.showWindow();
    // Unlike setContentViewController, this passes ownership of the old content to the caller, so
    // draining events does not destroy it.
    std::unique_ptr<ViewController> form = controller.replaceContentViewController(std::make_unique<Screen>(&log, "wait"));
    ASSERT_TRUE(form);
    EXPECT_EQ(form->viewWindow(), nullptr);
    drainEvents();
    // Taken before the move, which leaves `form` null.
    ViewController* const kept = form.get();
    std::unique_ptr<ViewController> wait = controller.replaceContentViewController(std::move(form));
    EXPECT_EQ(controller.contentViewController(), kept);
    EXPECT_EQ(contentViews(*controller.window()).front()->objectName(), "form");
    // "form load" occurs once: the returning screen keeps its loaded view and only appears again.
    EXPECT_EQ(log,
        (std::vector<QString> { "form load", "form appear", "form disappear", "wait load", "wait appear",
            "wait disappear", "form appear" }));
}

// A screen that asks its window for the next screen from inside its own code.
class SelfReplacingScreen : public ViewController {
public:
    SelfReplacingScreen(WindowController* owner, std::vector<QString>* log)
        : owner_(owner)
        , log_(log)
    {
    }
    void finish()
    {
        // This replaces the very screen whose method is running. The line after it reads the
        // member log_, so the screen must live until finish() has returned; a release at once
        // would leave that read on a destroyed object.
        owner_->setContentViewController(std::make_unique<Screen>(log_, "next"));
        log_->push_back("finished"); // still running after the swap
    }

private:
    WindowController* owner_;
    std::vector<QString>* log_;
};

TEST(WindowController, AScreenMayReplaceItselfFromItsOwnCode)
{
    std::vector<QString> log;
    WindowController controller;
    auto first = std::make_unique<SelfReplacingScreen>(&controller, &log);
    // Ownership moves to the controller below, so the raw pointer is kept for the call and the
    // QPointer to see the release.
    SelfReplacingScreen* const screen = first.get();
    const QPointer<ViewController> watched = screen;
    controller.setContentViewController(std::move(first));
    screen->finish();
    drainEvents();
    EXPECT_TRUE(watched.isNull());
    // The window is never shown in this test, so the log holds no appear or disappear entries.
    EXPECT_EQ(log, (std::vector<QString> { "next load", "finished" }));
    EXPECT_EQ(contentViews(*controller.window()).size(), 1);
}

TEST(WindowController, CloseRunsTheWillCloseHookOnceAndTheUserMayBeRefused)
{
    SignInWindow controller;
    QSignalSpy willClose(&controller, &WindowController::willClose);
    controller.showWindow();

    // The title bar's button closes the widget itself, which asks the controller.
    controller.allowUserClose = false;
    controller.window()->close();
    EXPECT_TRUE(controller.isWindowVisible());
    EXPECT_EQ(controller.willCloseCalls, 0);

    controller.close(); // the program's own close does not ask
    EXPECT_FALSE(controller.isWindowVisible());
    EXPECT_EQ(controller.willCloseCalls, 1);
    ASSERT_EQ(willClose.count(), 1);
    // The first argument of the first emission is the controller itself, so a handler knows which
    // one is closing.
    EXPECT_EQ(willClose.front().front().value<WindowController*>(), &controller);
}

TEST(WindowController, AnOwnerMayReleaseTheControllerFromWillCloseWithDeleteLater)
{
    // Made with new because deleteLater will delete it. The signal is emitted while close() is
    // still running on this object, so the handler may only ask for a later deletion.
    auto* controller = new SignInWindow;
    QPointer<WindowController> watched = controller;
    QObject::connect(
        controller, &WindowController::willClose, [](WindowController* closing) { closing->deleteLater(); });
    controller->showWindow();
    controller->close();
    drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
}

TEST(ViewController, LoadsItsViewOnceAndIsInNoWindowUntilPlaced)
{
    std::vector<QString> log;
    Screen screen(&log, "help");
    EXPECT_FALSE(screen.isViewLoaded());
    EXPECT_EQ(screen.viewWindow(), nullptr);
    QWidget* const view = screen.view();
    EXPECT_EQ(screen.view(), view);
    EXPECT_EQ(screen.viewWindow(), nullptr) << "a view on its own is in no window";
    // Two view() calls leave one load entry, and without a window there is no appear entry.
    EXPECT_EQ(log, std::vector<QString> { "help load" });
}

TEST(LayoutRegistry, InstantiatesByLayoutAndIdentifierWithTheRightType)
{
    LayoutRegistry registry;
    std::vector<QString> log;
    EXPECT_TRUE(registry.registerViewController(
        "Authenticate", "AuthInitialViewController", [&] { return std::make_unique<Screen>(&log, "check"); }));
    EXPECT_TRUE(registry.registerWindowController(
        "Authenticate", "AuthenticateWindowController", [] { return std::make_unique<SignInWindow>(); }));
    // An empty identifier stands for the layout's own entry, which is found below by the layout
    // name alone.
    EXPECT_TRUE(registry.registerViewController(
        "QRVHelpPopoverViewController", {}, [&] { return std::make_unique<Screen>(&log, "help"); }));
    // Taken names and empty factories are refused; the first entry stays.
    EXPECT_FALSE(registry.registerWindowController(
        "Authenticate", "AuthInitialViewController", [] { return std::make_unique<SignInWindow>(); }));
    // The name "Other" is free here; the empty factory alone causes the refusal.
    EXPECT_FALSE(registry.registerViewController("Authenticate", "Other", {}));

    EXPECT_NE(registry.instantiateViewController<Screen>("Authenticate", "AuthInitialViewController"), nullptr);
    EXPECT_NE(
        registry.instantiateWindowController<SignInWindow>("Authenticate", "AuthenticateWindowController"), nullptr);
    EXPECT_NE(registry.instantiateViewController("QRVHelpPopoverViewController"), nullptr);

    EXPECT_EQ(registry.instantiateViewController("Authenticate", "Missing"), nullptr);
    EXPECT_EQ(registry.instantiateViewController("Other", "AuthInitialViewController"), nullptr);
    // The name exists but belongs to a window controller. Both kinds share the names within a
    // layout, yet each lookup answers only with its own kind.
    EXPECT_EQ(registry.instantiateViewController("Authenticate", "AuthenticateWindowController"), nullptr);
    EXPECT_EQ(
        registry.instantiateViewController<SelfReplacingScreen>("Authenticate", "AuthInitialViewController"), nullptr)
        << "a factory making another class yields nothing";
}

} // namespace
} // namespace tessra::appkit
