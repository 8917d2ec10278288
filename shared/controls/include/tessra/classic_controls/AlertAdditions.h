#pragma once

#include <tessra/appkit/Alert.h>

#include <QString>
#include <QWidget>

#include <functional>

namespace tessra::classic_controls {

// Receives the modal response of the button that ended the sheet.
using AlertSheetHandler = std::function<void(int response)>;

// An alert with `message` (empty for a null string), the given style and the
// single button "OK"; nothing is shown.
appkit::Alert standardAlertMessage(const QString& message, appkit::AlertStyle style);

// Begins `alert` as a sheet on `window` on a later turn of the main queue.
// Without a window nothing is scheduled, nothing is shown and `handler` is
// never called; the same holds when the window goes away before the sheet
// begins. `handler` (may be empty) gets the response when the sheet ends.
void presentAlertSheetWithWindow(const appkit::Alert& alert, QWidget* window, AlertSheetHandler handler = {});

// The same for callers that always have a window.
void beginSheetOnMainQueue(const appkit::Alert& alert, QWidget& window, AlertSheetHandler handler = {});

} // namespace tessra::classic_controls
