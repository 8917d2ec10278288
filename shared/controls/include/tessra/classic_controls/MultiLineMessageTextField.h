#pragma once

#include <tessra/appkit/KeyDownMonitor.h>
#include <tessra/classic_controls/FieldKeyDownMonitor.h>

#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>

namespace tessra::classic_controls {

class MultiLineMessageTextField;

// Implemented by a delegate that wants Command+W and Command+M while the field
// is focused; a delegate without it leaves those keys to the window.
class MultiLineMessageTextFieldDelegate {
public:
    virtual ~MultiLineMessageTextFieldDelegate() = default;
    virtual void messageTextFieldDidReceiveKeyDownEvent(
        MultiLineMessageTextField& field, const appkit::KeyDownEvent& event) = 0;
};

// MessageTextField's contract for text of several lines: Return inserts a
// line break (Tab moves the focus on), and while focused and monitoring,
// Command+W and Command+M (Ctrl here) go to the delegate instead of the
// window's shortcuts.
class MultiLineMessageTextField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit MultiLineMessageTextField(QWidget* parent = nullptr);
    ~MultiLineMessageTextField() override;

    QString text() const { return toPlainText(); }
    void setText(const QString& text) { setPlainText(text); }

    bool monitorEvents() const { return m_keys.monitorEvents; }
    void setMonitorEvents(bool monitor) { m_keys.monitorEvents = monitor; }
    bool forceMonitorEvents() const { return m_keys.forceMonitorEvents; }
    void setForceMonitorEvents(bool force) { m_keys.forceMonitorEvents = force; }

    // Any QObject; it is asked whether it implements MultiLineMessageTextFieldDelegate.
    void setDelegate(QObject* delegate) { m_delegate = delegate; }
    QObject* delegate() const { return m_delegate.data(); }

    // As MessageTextField::becomeFirstResponder.
    bool becomeFirstResponder();
    void removeKeyDownMonitor() { m_keys.remove(); }
    bool hasKeyDownMonitor() const { return m_keys.isInstalled(); }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool handleKeyDown(const appkit::KeyDownEvent& event);

    QPointer<QObject> m_delegate;
    FieldKeyDownMonitor m_keys;
};

} // namespace tessra::classic_controls
