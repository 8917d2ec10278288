/*
 * A one-line field that watches for command-w and command-m while it has the focus and passes them
 * to its delegate. Gaining the focus or calling becomeFirstResponder installs the monitor; losing
 * the focus or destroying the field removes it.
 */
#include "tessra/classic_controls/MessageTextField.h"

#include <tessra/logging/Logger.h>

#include <QFocusEvent>

namespace tessra::classic_controls {

MessageTextField::MessageTextField(QWidget* parent)
    : QLineEdit(parent)
{
}

MessageTextField::~MessageTextField()
{
    // The handler captures this, so the monitor must not outlive the field.
    removeKeyDownMonitor();
}

bool MessageTextField::becomeFirstResponder()
{
    return keys_.becomeFirstResponder(*this, [this](const appkit::KeyDownEvent& event) { return handleKeyDown(event); });
}

void MessageTextField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    keys_.installIfWanted([this](const appkit::KeyDownEvent& event) { return handleKeyDown(event); });
}

void MessageTextField::focusOutEvent(QFocusEvent* event)
{
    removeKeyDownMonitor();
    QLineEdit::focusOutEvent(event);
}

bool MessageTextField::handleKeyDown(const appkit::KeyDownEvent& event)
{
    if (!FieldKeyDownMonitor::isCloseOrMinimize(event)) {
        return false;
    }
    static const logging::Logger logger(QStringLiteral("TessraOSX"), QStringLiteral("controls"));
    TESSRA_LOG_VERBOSE(logger, "becomeFirstResponder()",
        QStringLiteral("**** command + w/m, %1, %2")
            .arg(QStringLiteral("<MessageTextField: 0x%1>").arg(quintptr(this), 0, 16), text()));
    auto* const delegate = dynamic_cast<MessageTextFieldDelegate*>(delegate_.data());
    if (!delegate) {
        // False leaves the event unhandled; true is returned only once a delegate has been told.
        return false;
    }
    delegate->messageTextFieldDidReceiveKeyDownEvent(*this, event);
    return true;
}

} // namespace tessra::classic_controls
