/*
 * Reports Command+W and Command+M typed in a multi-line editor to its delegate. A monitor exists
 * from focus-in, or a successful becomeFirstResponder(), until focus-out or destruction, provided
 * m_monitorEvents is set when it would be installed. handleKeyDown() returns true just when the
 * delegate was told.
 */
#include "tessra/classic_controls/MultiLineMessageTextField.h"

#include <QFocusEvent>

namespace tessra::classic_controls {

MultiLineMessageTextField::MultiLineMessageTextField(QWidget* parent)
    : QPlainTextEdit(parent)
{
    // Tab moves to the next widget instead of inserting a tab character.
    setTabChangesFocus(true);
}

MultiLineMessageTextField::~MultiLineMessageTextField()
{
    removeKeyDownMonitor();
}

bool MultiLineMessageTextField::becomeFirstResponder()
{
    if (!m_forceMonitorEvents) {
        if (!isEnabled() || focusPolicy() == Qt::NoFocus) {
            return false;
        }
        setFocus(Qt::OtherFocusReason);
    }
    // setFocus() may already have installed one through focusInEvent(); installing again just
    // replaces it. The result is true even if m_monitorEvents is off.
    installKeyDownMonitorIfWanted();
    return true;
}

void MultiLineMessageTextField::removeKeyDownMonitor()
{
    m_keyDownMonitor.reset();
}

void MultiLineMessageTextField::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    installKeyDownMonitorIfWanted();
}

void MultiLineMessageTextField::focusOutEvent(QFocusEvent* event)
{
    removeKeyDownMonitor();
    QPlainTextEdit::focusOutEvent(event);
}

void MultiLineMessageTextField::installKeyDownMonitorIfWanted()
{
    if (!m_monitorEvents) {
        return;
    }
    m_keyDownMonitor.reset();
    m_keyDownMonitor = std::make_unique<appkit::KeyDownMonitor>(
        [this](const appkit::KeyDownEvent& event) { return handleKeyDown(event); });
}

bool MultiLineMessageTextField::handleKeyDown(const appkit::KeyDownEvent& event)
{
    // The match is case-sensitive and looks at the first character: "w" counts, "W" does not.
    const bool closeOrMinimize
        = event.command && (event.characters.startsWith(u'w') || event.characters.startsWith(u'm'));
    auto* const delegate = dynamic_cast<MultiLineMessageTextFieldDelegate*>(m_delegate.data());
    if (!closeOrMinimize || !delegate) {
        return false;
    }
    delegate->messageTextFieldDidReceiveKeyDownEvent(*this, event);
    return true;
}

} // namespace tessra::classic_controls
