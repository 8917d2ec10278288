/*
 * Window controller base that closes its window by way of dismiss and shows messages and errors as
 * alert sheets.
 */
#include "tessra/classic_controls/QRVBaseWindowController.h"

#include "tessra/classic_controls/AlertAdditions.h"
#include "tessra/classic_controls/BackendErrorTraits.h"

#include <tessra/appkit/Modal.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/logging/Logger.h>

#include <QPointer>

namespace tessra::classic_controls {

QRVBaseWindowController::QRVBaseWindowController(QObject* parent)
    : appkit::WindowController(parent)
{
}

void QRVBaseWindowController::closeWindowAction()
{
    dismiss();
}

void QRVBaseWindowController::dismiss()
{
    appkit::stopModal();
    // The modal session is told to stop first, and the close waits for the main queue. By then the
    // controller may be gone, so the block holds a QPointer and does nothing if it is null.
    foundation::mainQueue().async([controller = QPointer<QRVBaseWindowController>(this)]() {
        if (controller) {
            controller->close();
        }
    });
}

void QRVBaseWindowController::showAlertSheetWithMessage(const QString& message)
{
    presentAlertSheetWithWindow(standardAlertMessage(message, appkit::AlertStyle::Informational), window());
}

void QRVBaseWindowController::showAlertSheetWithError(const foundation::Error* error)
{
    // Errors the application reports itself get no sheet here; a device authorization error is
    // also logged. A null error falls through and shows a sheet with an empty message.
    if (error && isToldByTheApplication(*error)) {
        if (isDeviceAuthorizationError(*error)) {
            static const logging::Logger logger(QStringLiteral("TessraOSX"), QStringLiteral("controls"));
            TESSRA_LOG_ERROR(logger, "showAlertSheetWithError:",
                QStringLiteral("[QRVBaseWindowController] DeviceAuthorizationError."));
        }
        return;
    }
    showAlertSheetWithMessage(error ? alertMessageWithDefaultMessage(*error, QString()) : QString());
}

bool QRVBaseWindowController::windowShouldClose()
{
    closeWindowAction();
    // Refuses the direct close, since the action above has already queued one.
    return false;
}

} // namespace tessra::classic_controls
