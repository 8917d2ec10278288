#pragma once

#include "tessra/appkit/ModalResponse.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace tessra::appkit {

enum class AlertStyle { Warning = 0, Informational = 1, Critical = 2 };

// What an alert shows. A plain value: building one shows nothing.
struct Alert {
    QString messageText;
    QString informativeText;
    AlertStyle style = AlertStyle::Warning;
    // In order; the first is the default button and answers FirstButton.
    // No titles means a single "OK" button.
    QStringList buttonTitles;
    bool showsSuppressionButton = false;
    // Empty means "Do not show this message again".
    QString suppressionButtonTitle;

    // One "OK" button with the given message and style.
    static Alert standard(const QString& message, AlertStyle style);

    QStringList effectiveButtonTitles() const;
    QString effectiveSuppressionButtonTitle() const;

    // The response code of the button at `index` in effectiveButtonTitles().
    static int responseForButton(int index) { return ModalResponse::FirstButton + index; }
};

struct AlertResult {
    // False when the alert was never shown (no window, or the window or the
    // presenter went away before the sheet could begin).
    bool shown = false;
    int response = ModalResponse::Abort;
    bool suppressionChecked = false;
};

using AlertCompletion = std::function<void(const AlertResult&)>;

} // namespace tessra::appkit
