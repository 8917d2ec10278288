/*
 * Answers alerts from a queue without showing anything. runModal() and presentSheet() both record
 * the alert and then take the next result, so sheets and modal alerts draw on one script in the
 * order they are presented.
 */
#include "tessra/appkit/testing/ScriptedAlertPresenter.h"

namespace tessra::appkit::testing {

void ScriptedAlertPresenter::enqueueResponse(int response, bool suppressionChecked)
{
    responses_.push_back(AlertResult { true, response, suppressionChecked });
}

AlertResult ScriptedAlertPresenter::runModal(const Alert& alert)
{
    shown_.push_back(ShownAlert { alert, Presentation::Modal, nullptr });
    return nextResult();
}

void ScriptedAlertPresenter::presentSheet(const Alert& alert, QWidget& window, AlertCompletion completion)
{
    // Recorded before the completion runs, so a completion that reads shownAlerts() already finds
    // this alert.
    shown_.push_back(ShownAlert { alert, Presentation::Sheet, &window });
    completion(nextResult());
}

AlertResult ScriptedAlertPresenter::nextResult()
{
    if (responses_.empty()) {
        return AlertResult { true, ModalResponse::FirstButton, false };
    }
    const AlertResult result = responses_.front();
    responses_.pop_front();
    return result;
}

} // namespace tessra::appkit::testing
