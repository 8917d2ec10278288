/*
 * A multi-line editor that hands command-w and command-m to its delegate, with a key-down monitor
 * tied to its focus as in MessageTextField.
 */
#include "tessra/classic_controls/MultiLineMessageTextField.h"

#include <QFocusEvent>

namespace tessra::classic_controls {

MultiLineMessageTextField::MultiLineMessageTextField(QWidget* parent)
    : QPlainTextEdit(parent)
{
    // Tab moves on to the next widget instead of typing a tab character.
    setTabChangesFocus(true);
}

MultiLineMessageTextField::~MultiLineMessageTextField()
{
    // The monitor's handler holds a bare this and has to go first.
    removeKeyDownMonitor();
}

bool MultiLineMessageTextField::becomeFirstResponder()
{
    return m_keys.becomeFirstResponder(*this, [this](const appkit::KeyDownEvent& event) { return handleKeyDown(event); });
}

void MultiLineMessageTextField::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    m_keys.installIfWanted([this](const appkit::KeyDownEvent& event) { return handleKeyDown(event); });
}

void MultiLineMessageTextField::focusOutEvent(QFocusEvent* event)
{
    removeKeyDownMonitor();
    QPlainTextEdit::focusOutEvent(event);
}

bool MultiLineMessageTextField::handleKeyDown(const appkit::KeyDownEvent& event)
{
    auto* const delegate = dynamic_cast<MultiLineMessageTextFieldDelegate*>(m_delegate.data());
    // Without a delegate of the expected type even a matching key is reported as unhandled.
    if (!FieldKeyDownMonitor::isCloseOrMinimize(event) || !delegate) {
        return false;
    }
    delegate->messageTextFieldDidReceiveKeyDownEvent(*this, event);
    return true;
}

} // namespace tessra::classic_controls
