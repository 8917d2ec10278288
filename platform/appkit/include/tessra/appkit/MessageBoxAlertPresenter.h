#pragma once

#include "tessra/appkit/AlertPresenter.h"

#include <QMessageBox>

#include <memory>

namespace tessra::appkit {

// The real presenter: a QMessageBox, window-modal for sheets (opened without a
// nested event loop), application-modal for runModal.
class MessageBoxAlertPresenter final : public AlertPresenter {
public:
    AlertResult runModal(const Alert& alert) override;

    // The message box an alert becomes; its buttons are in the alert's order.
    static std::unique_ptr<QMessageBox> makeMessageBox(const Alert& alert, QWidget* parent);

protected:
    void presentSheet(const Alert& alert, QWidget& window, AlertCompletion completion) override;
};

} // namespace tessra::appkit
