#pragma once

#include <tessra/appkit/WindowController.h>
#include <tessra/foundation/Error.h>

#include <QString>

namespace tessra::classic_controls {

// A window controller whose title-bar close button ends the modal loop and
// closes the window, and which reports messages and errors in alert sheets on
// its window. Main thread only.
class QRVBaseWindowController : public appkit::WindowController {
    Q_OBJECT
public:
    explicit QRVBaseWindowController(QObject* parent = nullptr);

    void closeWindowAction();
    // Ends the current modal loop at once (harmless when none runs) and closes
    // the window on the next turn of the main queue, unless the controller has
    // gone by then.
    void dismiss();

    // Refreshes the controls from the controller's state; nothing here.
    virtual void updateViews() { }
    // Drops observers, delegates and references; nothing here. Subclasses
    // call it from their own teardown.
    virtual void dispose() { }

    // An informational alert with the message and "OK", as a sheet on the window.
    void showAlertSheetWithMessage(const QString& message);
    // The error's text as showAlertSheetWithMessage does (empty for no error);
    // a device-authorization error is only logged, since the application shell
    // handles the device restriction.
    void showAlertSheetWithError(const foundation::Error* error);

protected:
    // The title bar's close goes through closeWindowAction.
    bool windowShouldClose() override;
};

} // namespace tessra::classic_controls
