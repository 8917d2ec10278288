#include "tessra/classic_controls/AlertAdditions.h"

#include <tessra/appkit/AlertPresenter.h>

namespace tessra::classic_controls {

appkit::Alert standardAlertMessage(const QString& message, appkit::AlertStyle style)
{
    return appkit::Alert::standard(message, style);
}

void presentAlertSheetWithWindow(const appkit::Alert& alert, QWidget* window, AlertSheetHandler handler)
{
    if (!window) {
        return;
    }
    beginSheetOnMainQueue(alert, *window, std::move(handler));
}

void beginSheetOnMainQueue(const appkit::Alert& alert, QWidget& window, AlertSheetHandler handler)
{
    // The presenter already defers to a later turn; a sheet that never began
    // (its window went away) does not reach the handler.
    appkit::alertPresenter().beginSheet(
        alert, &window, [handler = std::move(handler)](const appkit::AlertResult& result) {
            if (result.shown && handler) {
                handler(result.response);
            }
        });
}

} // namespace tessra::classic_controls
