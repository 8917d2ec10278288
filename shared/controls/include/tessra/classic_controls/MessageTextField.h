#pragma once

#include <tessra/appkit/KeyDownMonitor.h>
#include <tessra/classic_controls/FieldKeyDownMonitor.h>

#include <QLineEdit>
#include <QObject>
#include <QPointer>

namespace tessra::classic_controls {

class MessageTextField;

// Implemented by a delegate that wants Command+W and Command+M while the field
// is focused; a delegate without it leaves those keys to the window.
class MessageTextFieldDelegate {
public:
    virtual ~MessageTextFieldDelegate() = default;
    virtual void messageTextFieldDidReceiveKeyDownEvent(MessageTextField& field, const appkit::KeyDownEvent& event) = 0;
};

// A line edit that, while focused and monitoring, hands Command+W and
// Command+M (Ctrl here) to its delegate instead of the window's shortcuts.
class MessageTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit MessageTextField(QWidget* parent = nullptr);
    ~MessageTextField() override;

    bool monitorEvents() const { return keys_.monitorEvents; }
    void setMonitorEvents(bool monitor) { keys_.monitorEvents = monitor; }
    bool forceMonitorEvents() const { return keys_.forceMonitorEvents; }
    void setForceMonitorEvents(bool force) { keys_.forceMonitorEvents = force; }

    // Any QObject; it is asked whether it implements MessageTextFieldDelegate.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    QObject* delegate() const { return delegate_.data(); }

    // Takes the focus and, with monitorEvents, installs the key-down monitor
    // (replacing any earlier one). Unless forceMonitorEvents is set, a field
    // that cannot take the focus answers false and installs nothing.
    bool becomeFirstResponder();
    void removeKeyDownMonitor() { keys_.remove(); }
    bool hasKeyDownMonitor() const { return keys_.isInstalled(); }

protected:
    void focusInEvent(QFocusEvent* event) override;
    // Ending the editing removes the monitor.
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool handleKeyDown(const appkit::KeyDownEvent& event);

    QPointer<QObject> delegate_;
    FieldKeyDownMonitor keys_;
};

} // namespace tessra::classic_controls
