#pragma once

#include <tessra/appkit/KeyDownMonitor.h>

#include <QLineEdit>

#include <optional>

namespace tessra::authenticator {

// The editing commands the fields answer themselves.
enum class EditAction { Cut, Copy, Paste, Undo, SelectAll, Redo };

// The shared key-equivalent handler of the sign-in fields: exactly Command
// (Ctrl) with "x", "c", "v", "z", "a", or exactly Command and Shift with "Z".
class EditableTextField {
public:
    // The command a key press stands for, compared exactly; none otherwise.
    static std::optional<EditAction> editAction(const appkit::KeyDownEvent& event);
    // Runs the command in `field` when the key stands for one; true then.
    static bool performKeyEquivalent(QLineEdit& field, const appkit::KeyDownEvent& event);
};

// A plain text field.
class BasicTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit BasicTextField(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A password field: copying and cutting are refused, pasting works.
class SecureTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit SecureTextField(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace tessra::authenticator
