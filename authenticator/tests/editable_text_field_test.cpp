/*
 * Checks how key events turn into edit actions and how shortcuts then act on real text fields. The
 * first test passes a table of events straight to the static mapping and needs no widget. The
 * second sends Qt key events to a plain and a secure field in a shown window. Both fields work on
 * the same clipboard, so the order of its steps matters: what the plain field cuts is what the
 * secure field receives at the end.
 */
#include <tessra/authenticator/EditableTextField.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <gtest/gtest.h>

namespace tessra::authenticator {
namespace {

// Characters and modifiers are set independently and neither is derived from the other, so a case
// can describe a capital without Shift as well as Shift without a capital.
appkit::KeyDownEvent key(QString characters, bool command, bool shift = false, bool option = false)
{
    appkit::KeyDownEvent event;
    event.characters = std::move(characters);
    event.command = command;
    event.shift = shift;
    event.option = option;
    return event;
}

TEST(EditableTextFieldTest, OnlyExactModifiersAndCharactersMatch)
{
    const struct {
        appkit::KeyDownEvent event;
        // An empty value means that the event is no editing shortcut.
        std::optional<EditAction> action;
    } cases[] = {
        { key("x", true), EditAction::Cut },
        { key("c", true), EditAction::Copy },
        { key("v", true), EditAction::Paste },
        { key("z", true), EditAction::Undo },
        { key("a", true), EditAction::SelectAll },
        { key("Z", true, true), EditAction::Redo },
        { key("z", true, true), std::nullopt }, // Shift needs the capital
        { key("Z", true), std::nullopt }, // a capital without Shift (Caps Lock)
        { key("C", true, true), std::nullopt },
        { key("c", true, false, true), std::nullopt }, // Command-Option-C
        { key("c", false), std::nullopt },
        { key("", true), std::nullopt },
        { key("y", true), std::nullopt },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EditableTextField::editAction(c.event), c.action)
            << c.event.characters.toStdString() << " command " << c.event.command << " shift " << c.event.shift
            << " option " << c.event.option;
    }
}

TEST(EditableTextFieldTest, ShortcutsEditTheFocusedFieldAndTheSecureFieldKeepsItsText)
{
    QWidget window;
    auto* plain = new BasicTextField(&window);
    auto* secure = new SecureTextField(&window);
    window.show();
    plain->setFocus();
    // A known starting text, so that "alice" on the clipboard later can have come only from the
    // cut.
    QApplication::clipboard()->setText("before");

    QTest::keyClicks(plain, "alice");
    QTest::keyClick(plain, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(plain, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(plain->text(), "");
    EXPECT_EQ(QApplication::clipboard()->text(), "alice");
    QTest::keyClick(plain, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(plain->text(), "alice");
    // Redo empties the field again; without it the paste below would not show that the text came
    // from the clipboard.
    QTest::keyClick(plain, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(plain->text(), "");
    QTest::keyClick(plain, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(plain->text(), "alice");

    EXPECT_EQ(secure->echoMode(), QLineEdit::Password);
    secure->setFocus();
    QTest::keyClicks(secure, "secret");
    // This selection must survive the refused copy and cut: the paste then gives "alice" and not
    // "secretalice".
    QTest::keyClick(secure, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(secure, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(secure, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "alice"); // the editor refuses to copy a password
    EXPECT_EQ(secure->text(), "secret");
    QTest::keyClick(secure, Qt::Key_V, Qt::ControlModifier); // replaces the selection
    EXPECT_EQ(secure->text(), "alice");
}

} // namespace
} // namespace tessra::authenticator
