/*
 * Takes one multi-line field through typing, key monitoring and focus changes in a real window.
 * Return adds a line break; Ctrl keys go to the window's shortcuts, or to the delegate while the
 * key monitor is installed. The steps build on each other, so the text and the counters carry over
 * and their order matters.
 */
#include "tessra/classic_controls/MultiLineMessageTextField.h"

#include <QAction>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tessra::classic_controls {
namespace {

class LineKeyDelegate : public QObject, public MultiLineMessageTextFieldDelegate {
public:
    void messageTextFieldDidReceiveKeyDownEvent(MultiLineMessageTextField&, const appkit::KeyDownEvent& event) override
    {
        keys.push_back(event.characters);
    }
    QStringList keys;
};

TEST(MultiLineMessageTextField, ReturnBreaksTheLineAndCommandKeysGoToTheDelegate)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new QLineEdit(&window);
    auto* field = new MultiLineMessageTextField(&window);
    layout->addWidget(other);
    layout->addWidget(field);
    int closes = 0;
    auto* close = new QAction(QStringLiteral("Close"), &window);
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    QObject::connect(close, &QAction::triggered, [&closes] { ++closes; });
    window.addAction(close);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    LineKeyDelegate delegate;
    field->setDelegate(&delegate);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("a"));
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClicks(field, QStringLiteral("b"));
    EXPECT_EQ(field->text(), QStringLiteral("a\nb"));

    // Without monitoring, Ctrl+W is the window's.
    QTest::keyClick(field, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(delegate.keys.isEmpty());

    field->setMonitorEvents(true);
    // The focus leaves and comes back so that the field gains it with monitoring already switched
    // on.
    other->setFocus();
    field->setFocus();
    ASSERT_TRUE(field->hasKeyDownMonitor());
    QTest::keyClick(field, Qt::Key_W, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_M, Qt::ControlModifier);
    EXPECT_EQ(delegate.keys, (QStringList { "w", "m" }));
    // Still 1 from the earlier press: the monitored Ctrl+W reached the delegate and did not
    // trigger the window's action as well.
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(field->text(), QStringLiteral("a\nb")) << "the keys do not type";

    other->setFocus();
    EXPECT_FALSE(field->hasKeyDownMonitor()) << "leaving the field removes the monitor";
    // A disabled field refuses the focus even though monitoring is still on; forcing it makes the
    // same call succeed and installs the monitor.
    field->setEnabled(false);
    EXPECT_FALSE(field->becomeFirstResponder());
    field->setForceMonitorEvents(true);
    EXPECT_TRUE(field->becomeFirstResponder());
    EXPECT_TRUE(field->hasKeyDownMonitor());
}

} // namespace
} // namespace tessra::classic_controls
