/*
 * Reports Command+W and Command+M to a single-line field's delegate. Gaining focus or calling
 * becomeFirstResponder() installs a key-down monitor if monitorEvents_ is set; losing focus or
 * destruction removes it. The monitor calls back into handleKeyDown(), which returns true only
 * when the delegate was told.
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
    // The monitor's handler captures a raw this, so it must not outlive the field.
    removeKeyDownMonitor();
}

bool MessageTextField::becomeFirstResponder()
{
    // Forced monitoring skips both the checks and the focus request, so even a disabled field can
    // get its monitor.
    if (!forceMonitorEvents_) {
        if (!isEnabled() || focusPolicy() == Qt::NoFocus) {
            return false;
        }
        setFocus(Qt::OtherFocusReason);
    }
    installKeyDownMonitorIfWanted();
    return true;
}

void MessageTextField::removeKeyDownMonitor()
{
    keyDownMonitor_.reset();
}

void MessageTextField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    installKeyDownMonitorIfWanted();
}

void MessageTextField::focusOutEvent(QFocusEvent* event)
{
    removeKeyDownMonitor();
    QLineEdit::focusOutEvent(event);
}

void MessageTextField::installKeyDownMonitorIfWanted()
{
    if (!monitorEvents_) {
        return;
    }
    // Releasing the old monitor first keeps two from existing at once; plain assignment would
    // build the new one before destroying the old.
    keyDownMonitor_.reset();
    keyDownMonitor_ = std::make_unique<appkit::KeyDownMonitor>(
        [this](const appkit::KeyDownEvent& event) { return handleKeyDown(event); });
}

bool MessageTextField::handleKeyDown(const appkit::KeyDownEvent& event)
{
    const bool closeOrMinimize
        = event.command && (event.characters.startsWith(u'w') || event.characters.startsWith(u'm'));
    if (!closeOrMinimize) {
        return false;
    }
    static const logging::Logger logger(QStringLiteral("TessraOSX"), QStringLiteral("controls"));
    TESSRA_LOG_VERBOSE(logger, "becomeFirstResponder()",
        QStringLiteral("**** command + w/m, %1, %2")
            .arg(QStringLiteral("<MessageTextField: 0x%1>").arg(quintptr(this), 0, 16), text()));
    // A null delegate also casts to null, so one check covers both no delegate and one of another
    // type.
    auto* const delegate = dynamic_cast<MessageTextFieldDelegate*>(delegate_.data());
    if (!delegate) {
        return false;
    }
    delegate->messageTextFieldDidReceiveKeyDownEvent(*this, event);
    return true;
}

} // namespace tessra::classic_controls
