/*
 * Tests KeyDownMonitor, whose handler sees a key press before the focused widget and the window's
 * shortcuts, and consumes it by returning true. The fixture provides an active window with a
 * focused line edit and two close actions, so a test can tell whether a key ended in a monitor, an
 * action or the field's text. The last test checks KeyDownEvent::from() on its own, without a
 * window.
 */
#include "tessra/appkit/KeyDownMonitor.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tessra::appkit {
namespace {

// A window with a focused line edit and the window's own close shortcuts.
class ShortcutWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        layout->addWidget(field);
        close = new QAction("Close", &window);
        close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
        closeAll = new QAction("Close All", &window);
        closeAll->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W));
        window.addAction(close);
        window.addAction(closeAll);
        window.show();
        window.activateWindow();
        // Shortcuts and keyboard focus depend on the window being active, which happens
        // asynchronously. A failed ASSERT in SetUp() keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        ASSERT_TRUE(field->hasFocus());
    }

    QWidget window;
    // The field and both actions are children of window, which deletes them.
    QLineEdit* field = nullptr;
    QAction* close = nullptr;
    QAction* closeAll = nullptr;
};

// What a message field does: hand Command+W and Command+M to its delegate, when it has one.
struct Delegate {
    int calls = 0;
};

// delegate points at the caller's pointer, so the handler looks up the current delegate at each
// key press and passes the key on when it is null. Both arguments must outlive the monitor that
// holds the handler.
KeyDownHandler messageFieldHandler(const Delegate* const* delegate, int* delegateCalls)
{
    return [delegate, delegateCalls](const KeyDownEvent& event) {
        // The comparison is case-sensitive. With Shift held the characters are "W", which does not
        // start with 'w', so Ctrl+Shift+W is passed on.
        const bool closeOrMinimise
            = event.command && (event.characters.startsWith(u'w') || event.characters.startsWith(u'm'));
        if (!closeOrMinimise || *delegate == nullptr) {
            return false;
        }
        ++*delegateCalls;
        return true;
    };
}

// One key press and the number of times it should reach the delegate, Close and Close All.
struct KeyCase {
    const char* name;
    bool withDelegate;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int delegateCalls;
    int closeTriggered;
    int closeAllTriggered;
};

// Ctrl+W shows the order of precedence: with a delegate the counts are 1, 0, 0, as the monitor
// keeps the key from the shortcut, and without one they are 0, 1, 0. A plain W triggers nothing,
// as it has no command modifier.
TEST_F(ShortcutWindow, MonitorConsumesCommandWOnlyWhenTheDelegateTakesItAndWinsOverTheShortcut)
{
    const KeyCase cases[] = {
        { "Ctrl+W with a delegate", true, Qt::Key_W, Qt::ControlModifier, 1, 0, 0 },
        { "Ctrl+W without a delegate", false, Qt::Key_W, Qt::ControlModifier, 0, 1, 0 },
        { "Ctrl+M with a delegate", true, Qt::Key_M, Qt::ControlModifier, 1, 0, 0 },
        { "Ctrl+Shift+W passes on", true, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier, 0, 0, 1 },
        { "plain W passes on", true, Qt::Key_W, Qt::NoModifier, 0, 0, 0 },
    };
    for (const KeyCase& keyCase : cases) {
        SCOPED_TRACE(keyCase.name);
        Delegate delegate;
        const Delegate* current = keyCase.withDelegate ? &delegate : nullptr;
        int delegateCalls = 0;
        // The monitor lives for one round of the loop, so no row is affected by the handler of
        // another.
        const KeyDownMonitor monitor(messageFieldHandler(&current, &delegateCalls));
        QSignalSpy closeSpy(close, &QAction::triggered);
        QSignalSpy closeAllSpy(closeAll, &QAction::triggered);

        QTest::keyClick(field, keyCase.key, keyCase.modifiers);

        EXPECT_EQ(delegateCalls, keyCase.delegateCalls);
        EXPECT_EQ(closeSpy.count(), keyCase.closeTriggered);
        EXPECT_EQ(closeAllSpy.count(), keyCase.closeAllTriggered);
    }
}

TEST_F(ShortcutWindow, AConsumedKeyNeverReachesTheFocusedWidgetAndAPassedOneDoes)
{
    int asked = 0;
    {
        const KeyDownMonitor swallowA([&](const KeyDownEvent& event) {
            ++asked;
            return event.key == Qt::Key_A;
        });
        // Both letters are offered to the monitor but only "b" gets through. Once the block has
        // ended and removed the monitor, a further A is typed as usual, giving "ba".
        QTest::keyClicks(field, "ab");
    }
    EXPECT_EQ(field->text(), "b");
    EXPECT_EQ(asked, 2) << "each press is offered to the monitors once";
    QTest::keyClick(field, Qt::Key_A);
    EXPECT_EQ(field->text(), "ba") << "a removed monitor consumes nothing";
}

// X goes to the newer monitor, which records 2 and removes itself, and then to the older one,
// which records 1. Y finds only the older one, so the order is 2, 1, 1.
TEST_F(ShortcutWindow, NewestMonitorIsAskedFirstAndMayRemoveItselfWhileAsked)
{
    std::vector<int> order;
    const KeyDownMonitor older([&](const KeyDownEvent&) {
        order.push_back(1);
        return false;
    });
    std::optional<KeyDownMonitor> newer;
    newer.emplace([&](const KeyDownEvent&) {
        order.push_back(2);
        // This destroys the monitor whose handler is running, so the handler uses none of its
        // captures afterwards.
        newer.reset();
        return false;
    });
    EXPECT_EQ(KeyDownMonitor::installedCount(), 2);
    QTest::keyClick(field, Qt::Key_X);
    QTest::keyClick(field, Qt::Key_Y);
    EXPECT_EQ(order, (std::vector<int> { 2, 1, 1 }));
    EXPECT_EQ(KeyDownMonitor::installedCount(), 1);
    EXPECT_EQ(field->text(), "xy");
}

// With Control held the event's text is the control character 0x17, so the characters have to come
// from the key and Shift instead: "w" without Shift and "W" with it. Alt is reported as option.
TEST(KeyDownEvent, CommandIsControlAndCharactersFollowShiftNotControl)
{
    const QKeyEvent commandW(QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier, QString(QChar(0x17)));
    const KeyDownEvent lower = KeyDownEvent::from(commandW);
    EXPECT_TRUE(lower.command);
    EXPECT_FALSE(lower.shift);
    EXPECT_EQ(lower.characters, "w");

    const QKeyEvent commandShiftW(
        QEvent::KeyPress, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier, QString(QChar(0x17)));
    EXPECT_EQ(KeyDownEvent::from(commandShiftW).characters, "W");

    const QKeyEvent optionPeriod(QEvent::KeyPress, Qt::Key_Period, Qt::AltModifier, ".");
    const KeyDownEvent period = KeyDownEvent::from(optionPeriod);
    EXPECT_TRUE(period.option);
    EXPECT_FALSE(period.command);
    EXPECT_EQ(period.characters, ".");
}

} // namespace
} // namespace tessra::appkit
