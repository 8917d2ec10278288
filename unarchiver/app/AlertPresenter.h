#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace tessra::unarchiver {

// Shows an alert with one button; `completion` runs once it is dismissed.
// Never blocks: tests replace it with a scripted fake.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    virtual void present(
        QWidget* window, const QString& message, const QString& informativeText, std::function<void()> completion)
        = 0;
};

// A window-modal QMessageBox (a sheet on the window), or application-modal without a window.
class MessageBoxAlertPresenter final : public AlertPresenter {
public:
    void present(QWidget* window, const QString& message, const QString& informativeText,
        std::function<void()> completion) override;
};

} // namespace tessra::unarchiver
