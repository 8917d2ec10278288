/*
 * Shows a failed opening as a modal warning and copies the shown text when the first of its two
 * buttons is pressed.
 */
#include "CouldNotOpenAlert.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/classic_texts/LocalizedStrings.h>

#include <QClipboard>
#include <QGuiApplication>

namespace tessra::classic_app {

namespace texts = classic_texts::LocalizedStrings;

void tellCouldNotOpen(const CouldNotOpen& what)
{
    appkit::Alert alert;
    alert.style = appkit::AlertStyle::Warning;
    alert.messageText = texts::openFileAlertFailedMessage(what.shown);
    // Without a reason the advice stands alone, so the text doesn't begin with a blank line.
    alert.informativeText = what.reason.isEmpty() ? what.advice : what.reason + QStringLiteral("\n\n") + what.advice;
    alert.buttonTitles = { what.copyButton, texts::close() };
    if (appkit::alertPresenter().runModal(alert).response == appkit::Alert::responseForButton(0)) {
        QGuiApplication::clipboard()->setText(what.shown);
    }
}

} // namespace tessra::classic_app
