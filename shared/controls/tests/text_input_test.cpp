/*
 * Checks the text controls from keystroke to effect. Two formatters are tried directly and then as
 * validators of a line edit, where a keystroke that gives an invalid text is dropped. The message
 * field tests share one active window with three shortcut actions and follow a key press either to
 * the field's delegate or on to the window's action, along with the life of the key-down monitor
 * that decides this. The browser field tests cover the button's place, enabling, stacking and
 * click action.
 */
#include "tessra/classic_controls/MessageTextField.h"
#include "tessra/classic_controls/TextFormatters.h"
#include "tessra/classic_controls/ZKBBrowserTextField.h"

#include <tessra/appkit/Beeper.h>
#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>

#include <QAction>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tessra::classic_controls {
namespace {

// The text is UTF-8 and is read with fromUtf8, so escaped bytes such as c3 a9 become one character
// before the check.
struct FormatterCase {
    const char* text;
    bool valid;
};

TEST(OnlyPasswordValueFormatter, AcceptsOnlyPasswordCharacters)
{
    const FormatterCase cases[] = {
        { "", true },
        { "abcxyzABCXYZ0189", true },
        { "_#$%&()*+,-./:;<=>?@[]^{|}~!", true },
        { "pass word", false },
        { "a\"b", false },
        { "it's", false },
        { "back\\slash", false },
        { "grave`", false },
        { "caf\xc3\xa9", false },
        { "tab\t", false },
        { "\xe3\x81\x82", false },
    };
    for (const FormatterCase& formatterCase : cases) {
        SCOPED_TRACE(formatterCase.text);
        EXPECT_EQ(OnlyPasswordValueFormatter::isPartialStringValid(QString::fromUtf8(formatterCase.text)),
            formatterCase.valid);
    }
    // Counts over the printable ASCII range, so a character wrongly let in shows up even if no
    // case lists it. The range holds 32 punctuation marks; the double quote, apostrophe, backslash
    // and backquote are refused, which leaves 28.
    int punctuation = 0;
    for (char16_t c = 0x21; c < 0x7f; ++c) {
        if (!QChar(c).isLetterOrNumber() && OnlyPasswordValueFormatter::isPasswordCharacter(QChar(c))) {
            ++punctuation;
        }
    }
    EXPECT_EQ(punctuation, 28);
}

TEST(OnlyPasswordValueFormatter, ARejectedKeystrokeLeavesTheFieldAsItWas)
{
    QLineEdit field;
    OnlyPasswordValueFormatter formatter;
    field.setValidator(&formatter);
    // The blank and the double quote are each refused as they are typed, and the letters after
    // them still go in, so six keystrokes leave four characters.
    QTest::keyClicks(&field, "ab c\"d");
    EXPECT_EQ(field.text(), "abcd");
    EXPECT_EQ(formatter.stringForObjectValue("x#1"), "x#1");
    EXPECT_EQ(formatter.objectValueForString("x#1"), "x#1");
}

TEST(OnlyIntegerValueFormatter, AcceptsOneThirtyTwoBitIntegerAndBeepsOtherwise)
{
    const FormatterCase cases[] = {
        { "", true }, { "42", true }, { "-42", true }, { "+42", true }, { " 42 ", true }, { "\n-42\t", true },
        { "2147483647", true }, { "-2147483648", true }, { "4a", false }, { "-", false }, { "1.5", false },
        { " ", false }, { "4 2", false }, { "2147483648", false }, { "-2147483649", false },
        { "\xd9\xa4", false }, // an Arabic-Indic four
    };
    // Declared before the scope that refers to it, so it is destroyed after it.
    appkit::testing::RecordingBeeper beeper;
    const appkit::ScopedBeeper scope(beeper);
    const OnlyIntegerValueFormatter formatter;
    // The count is a running total that is compared after each case: a valid text must leave it
    // alone and an invalid one must add exactly one beep.
    int expectedBeeps = 0;
    for (const FormatterCase& formatterCase : cases) {
        SCOPED_TRACE(formatterCase.text);
        QString text = QString::fromUtf8(formatterCase.text);
        int position = 0;
        EXPECT_EQ(formatter.validate(text, position) == QValidator::Acceptable, formatterCase.valid);
        expectedBeeps += formatterCase.valid ? 0 : 1;
        EXPECT_EQ(beeper.count(), expectedBeeps);
    }
}

TEST(OnlyIntegerValueFormatter, KeystrokesInAFieldKeepOnlyTheInteger)
{
    appkit::testing::RecordingBeeper beeper;
    const appkit::ScopedBeeper scope(beeper);
    QLineEdit field;
    OnlyIntegerValueFormatter formatter;
    field.setValidator(&formatter);
    // The field goes from "4" to a refused "4a", then to "42" and a refused "42.", which makes two
    // beeps.
    QTest::keyClicks(&field, "4a2.");
    EXPECT_EQ(field.text(), "42");
    EXPECT_EQ(beeper.count(), 2);
    // Emptying the field adds no beep, as the total of 3 below shows: two from before and one for
    // the minus sign. A negative number therefore cannot be typed from its sign onwards, though
    // "-42" as a whole is valid.
    field.clear();
    QTest::keyClicks(&field, "-");
    EXPECT_TRUE(field.text().isEmpty()) << "a lone minus sign is no integer";
    EXPECT_EQ(beeper.count(), 3);
}

// A delegate that takes the window's close and minimise keys.
class KeyDelegate : public QObject, public MessageTextFieldDelegate {
public:
    // Keeps the characters in order of arrival, so a test can check both which keys came and how
    // many.
    void messageTextFieldDidReceiveKeyDownEvent(MessageTextField&, const appkit::KeyDownEvent& event) override
    {
        keys.push_back(event.characters);
    }
    QStringList keys;
};

// The window is a member and parent of the other widgets and the actions, so it deletes them when
// the fixture goes. Only the close action is connected to anything; the other two are watched
// through signal spies.
class MessageField : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window);
        other = new QLineEdit(&window);
        field = new MessageTextField(&window);
        layout->addWidget(other);
        layout->addWidget(field);
        close = new QAction("Close", &window);
        close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
        QObject::connect(close, &QAction::triggered, &window, &QWidget::close);
        minimize = new QAction("Minimize", &window);
        minimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
        closeAll = new QAction("Close All", &window);
        closeAll->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W));
        window.addAction(close);
        window.addAction(minimize);
        window.addAction(closeAll);
        window.show();
        window.activateWindow();
        // Focus and shortcuts need an active window, so a failure here ends the test before its
        // body runs.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // Focus starts elsewhere, so that a test can set up the field first and then see what
        // gaining the focus does.
        other->setFocus();
    }

    void focusField()
    {
        field->setFocus();
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_TRUE(field->hasFocus());
    }

    QWidget window;
    QLineEdit* other = nullptr;
    MessageTextField* field = nullptr;
    QAction* close = nullptr;
    QAction* minimize = nullptr;
    QAction* closeAll = nullptr;
};

TEST_F(MessageField, CommandWReachesAnImplementingDelegateInsteadOfClosingTheWindow)
{
    KeyDelegate delegate;
    field->setDelegate(&delegate);
    field->setMonitorEvents(true);
    focusField();
    QSignalSpy closeSpy(close, &QAction::triggered);
    QSignalSpy minimizeSpy(minimize, &QAction::triggered);
    QSignalSpy closeAllSpy(closeAll, &QAction::triggered);

    // Qt's control modifier is the Command key on macOS, and these keys match the shortcuts of the
    // close and minimize actions. The delegate gets both, and neither action may fire.
    QTest::keyClick(field, Qt::Key_W, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_M, Qt::ControlModifier);
    EXPECT_EQ(delegate.keys, (QStringList { "w", "m" }));
    EXPECT_EQ(closeSpy.count(), 0);
    EXPECT_EQ(minimizeSpy.count(), 0);
    EXPECT_TRUE(window.isVisible());

    QTest::keyClick(field, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(closeAllSpy.count(), 1) << "Command+Shift+W passes on";
    // Without a modifier the same letters are ordinary typing: they land in the text, and the
    // delegate's list stays at two.
    QTest::keyClicks(field, "wm");
    EXPECT_EQ(field->text(), "wm");
    EXPECT_EQ(delegate.keys.size(), 2);
}

TEST_F(MessageField, WithoutAnImplementingDelegateTheWindowCloses)
{
    QObject plainDelegate; // a delegate without the operation
    field->setDelegate(&plainDelegate);
    field->setMonitorEvents(true);
    focusField();
    // Makes sure that the key passes through an installed monitor; otherwise the window would
    // close even if the monitor wrongly swallowed the key.
    ASSERT_TRUE(field->hasKeyDownMonitor());
    QSignalSpy closeSpy(close, &QAction::triggered);
    QTest::keyClick(field, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(closeSpy.count(), 1);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(MessageField, ExactlyOneMonitorWhileFocusedAndNoneAfterwards)
{
    // The count is not tied to one field, so the tests compare it with its value at the start
    // instead of with zero.
    const int before = appkit::KeyDownMonitor::installedCount();
    field->setMonitorEvents(true);
    focusField();
    // The field already has the focus and its monitor, so these repeated calls must not install a
    // second one.
    EXPECT_TRUE(field->becomeFirstResponder());
    EXPECT_TRUE(field->becomeFirstResponder());
    EXPECT_EQ(appkit::KeyDownMonitor::installedCount(), before + 1);
    other->setFocus();
    EXPECT_FALSE(field->hasKeyDownMonitor());
    EXPECT_EQ(appkit::KeyDownMonitor::installedCount(), before);
}

TEST_F(MessageField, NoMonitorUnlessAskedAndNoneForAFieldThatCannotTakeTheFocus)
{
    const int before = appkit::KeyDownMonitor::installedCount();
    focusField();
    EXPECT_TRUE(field->becomeFirstResponder());
    EXPECT_FALSE(field->hasKeyDownMonitor());

    other->setFocus();
    field->setMonitorEvents(true);
    // A disabled widget cannot take the focus, so the request is refused and no monitor is left
    // behind, although monitoring is on.
    field->setEnabled(false);
    EXPECT_FALSE(field->becomeFirstResponder());
    EXPECT_FALSE(field->hasKeyDownMonitor());
    field->setForceMonitorEvents(true);
    EXPECT_TRUE(field->becomeFirstResponder()) << "forced, without asking the field";
    EXPECT_TRUE(field->hasKeyDownMonitor());
    // The disabled field never gained the focus, so no loss of focus will remove the forced
    // monitor; it is removed by hand.
    field->removeKeyDownMonitor();
    EXPECT_EQ(appkit::KeyDownMonitor::installedCount(), before);
}

TEST_F(MessageField, DestroyingTheFieldRemovesItsMonitor)
{
    const int before = appkit::KeyDownMonitor::installedCount();
    field->setMonitorEvents(true);
    focusField();
    EXPECT_EQ(appkit::KeyDownMonitor::installedCount(), before + 1);
    // Qt lets a child be deleted before its parent: it takes itself out of the window and the
    // layout. Clearing the pointer keeps it from dangling.
    delete field;
    field = nullptr;
    EXPECT_EQ(appkit::KeyDownMonitor::installedCount(), before);
}

TEST(ZKBBrowserTextField, ButtonSitsAtTheRightEndAndTheTextKeepsClearOfIt)
{
    const QSize image = ZKBBrowserTextFieldButton::browserImageSize();
    EXPECT_EQ(image, QSize(16, 16));
    // The image is centred vertically and ends 2 short of the right edge: 200 - 16 - 2 = 182 and
    // (22 - 16) / 2 = 3. In the next case the frame's origin is added and the half is dropped: 10
    // + 100 - 18 = 92 and 5 + 9 / 2 = 9.
    EXPECT_EQ(ZKBBrowserTextFieldCell::rectForBrowserFrame(QRect(0, 0, 200, 22)), QRect(182, 3, 16, 16));
    EXPECT_EQ(ZKBBrowserTextFieldCell::rectForBrowserFrame(QRect(10, 5, 100, 25)), QRect(92, 9, 16, 16));
    EXPECT_EQ(ZKBBrowserTextFieldCell::titleRectForBounds(QRect(0, 0, 200, 22)), QRect(0, 0, 184, 22));

    ZKBBrowserTextField field;
    field.resize(200, 22);
    // Qt holds back the resize event of a hidden widget until it is shown, so the button's place
    // is read only after this.
    field.show();
    EXPECT_EQ(field.browserButton()->geometry(), QRect(182, 3, 16, 16));
    EXPECT_EQ(field.textMargins().right(), 16);
    EXPECT_EQ(field.browserButton()->focusPolicy(), Qt::NoFocus);
}

TEST(ZKBBrowserTextField, EditabilityDrivesTheButtonWhichStaysInFront)
{
    ZKBBrowserTextField field;
    field.setEditable(false);
    EXPECT_FALSE(field.browserButton()->isEnabled());
    EXPECT_TRUE(field.isReadOnly());
    field.setEditable(true);
    EXPECT_TRUE(field.browserButton()->isEnabled());

    // Qt adds a new child at the end of the list, which is also the top of the stack, so the label
    // would cover the button unless the field raised it again.
    new QLabel("cover", &field);
    // The last widget in the child list is the one in front; children that are not widgets have no
    // place in the stack and are passed over.
    QWidget* topmost = nullptr;
    for (QObject* child : field.children()) {
        if (child->isWidgetType()) {
            topmost = static_cast<QWidget*>(child);
        }
    }
    EXPECT_EQ(topmost, field.browserButton());
}

TEST(ZKBBrowserTextField, ClickingRunsTheBlockAndOnlyLogsBeforeOneIsSet)
{
    auto capture = std::make_shared<logging::CaptureSink>();
    logging::LogSystem::shared().addSink(capture);
    ZKBBrowserTextField field;
    field.resize(200, 22);
    QTest::mouseClick(field.browserButton(), Qt::LeftButton);
    // Flushed before counting, so that the record of the click has reached the sink.
    logging::LogSystem::shared().flush();
    EXPECT_EQ(capture->count(logging::Level::Info, "pushed"), 1);

    int clicks = 0;
    field.setActionBlock([&] { ++clicks; });
    QTest::mouseClick(field.browserButton(), Qt::LeftButton);
    logging::LogSystem::shared().flush();
    EXPECT_EQ(clicks, 1);
    // Still one record: once a block is set, a click runs it and no longer logs.
    EXPECT_EQ(capture->count(logging::Level::Info, "pushed"), 1);
    // The log system is shared by the whole process, so the sink is taken out again lest later
    // tests write to it.
    logging::LogSystem::shared().removeSink(capture);
}

} // namespace
} // namespace tessra::classic_controls
