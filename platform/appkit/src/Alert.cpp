/*
 * Makes a one-button alert and supplies default button and suppression texts where an alert leaves
 * them empty.
 */
#include "tessra/appkit/Alert.h"

namespace tessra::appkit {

Alert Alert::standard(const QString& message, AlertStyle style)
{
    Alert alert;
    alert.messageText = message.isNull() ? QString(QLatin1String("")) : message;
    alert.style = style;
    alert.buttonTitles = { QStringLiteral("OK") };
    return alert;
}

QStringList Alert::effectiveButtonTitles() const
{
    // An empty list counts as a single OK button; the stored list itself stays unchanged.
    return buttonTitles.isEmpty() ? QStringList { QStringLiteral("OK") } : buttonTitles;
}

QString Alert::effectiveSuppressionButtonTitle() const
{
    return suppressionButtonTitle.isEmpty() ? QStringLiteral("Do not show this message again") : suppressionButtonTitle;
}

} // namespace tessra::appkit
