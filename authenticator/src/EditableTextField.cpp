/*
 * Gives line edits the command-key shortcuts for cut, copy, paste, undo, redo and select all. A
 * key press is first screened for foreign modifiers, then mapped to an action and applied to the
 * field; a press that maps to nothing continues to QLineEdit. The plain and the password field
 * share this path and differ in echo mode, which decides whether a cut is carried out.
 */
#include "tessra/authenticator/EditableTextField.h"

#include <QKeyEvent>

namespace tessra::authenticator {

// Matching is case-sensitive and depends on Shift: command with "z" is Undo, command with Shift
// and "Z" is Redo, and command with Shift and "X" is nothing. Holding option rules out every
// shortcut.
std::optional<EditAction> EditableTextField::editAction(const appkit::KeyDownEvent& event)
{
    if (!event.command || event.option) {
        return std::nullopt;
    }
    if (!event.shift) {
        if (event.characters == QLatin1String("x")) {
            return EditAction::Cut;
        }
        if (event.characters == QLatin1String("c")) {
            return EditAction::Copy;
        }
        if (event.characters == QLatin1String("v")) {
            return EditAction::Paste;
        }
        if (event.characters == QLatin1String("z")) {
            return EditAction::Undo;
        }
        if (event.characters == QLatin1String("a")) {
            return EditAction::SelectAll;
        }
        return std::nullopt;
    }
    if (event.characters == QLatin1String("Z")) {
        return EditAction::Redo;
    }
    return std::nullopt;
}

bool EditableTextField::performKeyEquivalent(QLineEdit& field, const appkit::KeyDownEvent& event)
{
    const std::optional<EditAction> action = editAction(event);
    if (!action) {
        return false;
    }
    switch (*action) {
    case EditAction::Cut:
        // Qt's editor deletes a hidden selection it refuses to copy; a
        // password field refuses the cut as a whole instead.
        if (field.echoMode() == QLineEdit::Normal) {
            field.cut();
        }
        break;
    case EditAction::Copy:
        field.copy();
        break;
    case EditAction::Paste:
        field.paste();
        break;
    case EditAction::Undo:
        field.undo();
        break;
    case EditAction::SelectAll:
        field.selectAll();
        break;
    case EditAction::Redo:
        field.redo();
        break;
    }
    // True means the key was consumed, even for a refused cut. Returning false there would pass
    // the press to QLineEdit, which has its own handling for cut.
    return true;
}

namespace {

// Other keys, and keys with other modifiers (Meta, keypad), go to the editor.
bool handledAsKeyEquivalent(QLineEdit& field, const QKeyEvent& event)
{
    // Masks out the three modifiers the mapping knows. Control with a keypad key leaves
    // KeypadModifier over, so that press goes to the editor.
    const Qt::KeyboardModifiers extra
        = event.modifiers() & ~(Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    if (extra != Qt::NoModifier) {
        return false;
    }
    return EditableTextField::performKeyEquivalent(field, appkit::KeyDownEvent::from(event));
}

} // namespace

BasicTextField::BasicTextField(QWidget* parent)
    : QLineEdit(parent)
{
}

void BasicTextField::keyPressEvent(QKeyEvent* event)
{
    if (handledAsKeyEquivalent(*this, *event)) {
        // An accepted event is not passed on to the parent widget.
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

SecureTextField::SecureTextField(QWidget* parent)
    : QLineEdit(parent)
{
    setEchoMode(QLineEdit::Password);
}

void SecureTextField::keyPressEvent(QKeyEvent* event)
{
    if (handledAsKeyEquivalent(*this, *event)) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

} // namespace tessra::authenticator
