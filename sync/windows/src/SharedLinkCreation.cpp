// The create button: the draft shared link finished from the form, and the
// result sheet.
#include "tessra/sync_windows/CreateSharedLinkViewController.h"

#include "tessra/sync_windows/SharedLinkLayout.h"
#include "tessra/sync_windows/SharedLinkResultViewController.h"
#include "CreateSharedLinkLog.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/appkit/ModalResponse.h>
#include <tessra/appkit/Sheet.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/common/WebConnection.h>
#include <tessra/common/WebService.h>
#include <tessra/foundation/DispatchQueue.h>

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>

namespace tessra::sync_windows {

namespace {

using create_shared_link::errorLine;

} // namespace

// Validation comes before any request: the first error is logged, shown as a sheet, and ends the
// click there. Otherwise m_mode alone picks the direct or the normal path.
void CreateSharedLinkViewController::createButtonClicked()
{
    if (const std::optional<CreateSharedLinkError> error = validateForm()) {
        const QString function = QStringLiteral("createButtonClicked(_:)");
        TESSRA_LOG_ERROR(m_logger, function, errorLine(function, localizedDescription(*error)));
        showErrorSheet(*error);
        return;
    }
    if (m_mode == SharedLinkMode::direct) {
        createDirectSharedLink();
    } else {
        createNormalSharedLink();
    }
}

void CreateSharedLinkViewController::createNormalSharedLink()
{
    createSharedLink(QStringLiteral("createNormalSharedLink()"), false);
}

void CreateSharedLinkViewController::createDirectSharedLink()
{
    createSharedLink(QStringLiteral("createDirectSharedLink()"), true);
}

// Shared by both kinds of link. The function name serves only the log lines, while isDirect
// decides whether makeSharedLinkRequest() lists item IDs. The draft must already exist on the
// server, because this call updates it by its ID and does not create one.
void CreateSharedLinkViewController::createSharedLink(const QString& function, bool isDirect)
{
    // The backend is chosen by the domain stored in the shared defaults; an unknown value ends the
    // attempt before any processing state is entered, hence the false passed below.
    const std::optional<common::TessraBackend> backend
        = common::backendForRawValue(common::sharedContainerDefaults().domain());
    if (!backend) {
        reportCreationFailure(function, common::tessraBackendError().localizedDescription(), false);
        return;
    }
    const common::WebConnection connection(common::baseURL(*backend), m_dependencies.oauth);
    // Built before startProcessing(), so the early return for a form without a chosen
    // authentication method leaves no processing state to undo.
    const std::optional<common::SharedLinkRequest> request = makeSharedLinkRequest(isDirect);
    if (!request) {
        return;
    }
    // From here on each path has to reach stopProcessing(): the two failures do so through
    // reportCreationFailure() with true, the success in the answer handler.
    startProcessing();
    if (!m_draftSharedLinkID) {
        reportCreationFailure(function, localizedDescription(CreateSharedLinkError::noDraftSharedLinkID), true);
        return;
    }
    // The answer may come after the controller is gone; QPointer then reads as null and the
    // handler does nothing.
    QPointer<CreateSharedLinkViewController> self(this);
    connection.makeAPICall(common::WebService::UpdateDraftSharedLinkParameter { *m_draftSharedLinkID },
        request->encoded(), true, foundation::mainQueue(),
        [self, function](foundation::Result<common::SharedLink> answer) {
            if (!self) {
                return;
            }
            if (!answer.ok()) {
                self->reportCreationFailure(function, answer.error().localizedDescription(), true);
                return;
            }
            self->presentSharedLinkResult(answer.value());
            self->stopProcessing();
        });
}

// The processing argument says whether startProcessing() has already run. With true,
// stopProcessing() follows the alert; with false there is nothing to stop.
void CreateSharedLinkViewController::reportCreationFailure(
    const QString& function, const QString& description, bool processing)
{
    TESSRA_LOG_ERROR(m_logger, function, errorLine(function, description));
    // Application-modal, unlike the form's own errors, which are sheets.
    appkit::alertPresenter().runModal(appkit::Alert::standard(description, appkit::AlertStyle::Critical));
    if (processing) {
        stopProcessing();
    }
}

// Turns the form into a request without checking its values, which is the task of validateForm().
// Returns nullopt if none of the three authentication buttons is on.
std::optional<common::SharedLinkRequest> CreateSharedLinkViewController::makeSharedLinkRequest(bool isDirect) const
{
    // A button that is null counts as switched off, so its option is left out of the request.
    const auto isOn = [](const QAbstractButton* button) { return button != nullptr && button->isChecked(); };
    common::SharedLinkRequest request;
    request.title = m_titleTextField->text();
    // A date is sent only while its switch is on; otherwise the field stays unset, whatever the
    // picker shows.
    if (isOn(m_enableStartedDateSwitch)) {
        request.startedAt = common::SharedLinkRequest::dateText(m_startedDatePicker->dateTime());
    }
    if (isOn(m_enableExpiredDateSwitch)) {
        request.expiredAt = common::SharedLinkRequest::dateText(m_expiredDatePicker->dateTime());
    }
    request.enableNotification = isOn(m_enableNotificationSwitch);

    // The first button that is on wins. Only the chosen branch fills its own fields, so a password
    // typed before switching to email is not put in the request.
    if (isOn(m_authEmailRadioButton)) {
        request.authenticationMethod = common::rawValue(common::SharedLinkAuthenticationMethod::email);
        std::vector<common::AuthorizedRecipientAttribute> recipients;
        // One recipient per token, in field order: two tokens give two entries, and a repeated
        // token is kept twice.
        for (const QString& token : m_emailTextField->value()) {
            recipients.push_back(common::AuthorizedRecipientAttribute { std::nullopt, token });
        }
        request.authorizedRecipientsAttributes = std::move(recipients);
    } else if (isOn(m_authPasswordRadioButton)) {
        request.authenticationMethod = common::rawValue(common::SharedLinkAuthenticationMethod::password);
        request.password = m_passwordTextField->text();
    } else if (isOn(m_authNothingRadioButton)) {
        request.authenticationMethod = common::rawValue(common::SharedLinkAuthenticationMethod::none);
    } else {
        return std::nullopt;
    }

    // A direct link's request carries no item IDs.
    if (!isDirect) {
        request.itemIDs = listedItemIDs();
    }
    return request;
}

void CreateSharedLinkViewController::presentSharedLinkResult(const common::SharedLink& sharedLink)
{
    // The lookup below needs the layout to be registered; calling this again is harmless, as the
    // registration runs once.
    registerSharedLinkLayout();
    std::unique_ptr<SharedLinkResultWindowController> sheet
        = appkit::LayoutRegistry::shared().instantiateWindowController<SharedLinkResultWindowController>(
            QString::fromLatin1(sharedLinkLayoutName),
            QString::fromLatin1(SharedLinkResultWindowController::layoutIdentifier));
    if (!sheet) {
        return;
    }
    QWidget* sheetWindow = sheet->window();
    SharedLinkResultViewController* result = sheet->resultViewController();
    QWidget* window = viewWindow();
    // Returning here destroys the unused sheet, which is still owned by the local pointer.
    if (result == nullptr || window == nullptr) {
        return;
    }
    result->setClock(m_clock);
    result->configure(sharedLink, m_passwordTextField->text());
    // The member takes ownership before the sheet begins, as the local pointer would destroy the
    // window when this method returns. sheetWindow stays valid, since the move changes only the
    // owner.
    m_resultWindowController = std::move(sheet);
    QPointer<CreateSharedLinkViewController> self(this);
    // Only an OK response closes the creation window; after another response it stays open.
    appkit::beginSheet(*sheetWindow, *window, [self](int response) {
        if (response != appkit::ModalResponse::OK || !self) {
            return;
        }
        // The controller can vanish during the delay as well, so self is tested again when the
        // timer fires. m_clock drives the wait, the same clock the result view was given.
        foundation::mainQueue().asyncAfter(
            resultCloseDelay,
            [self] {
                if (self) {
                    self->closeWindow();
                }
            },
            self->m_clock);
    });
}

// Items without an ID yet are skipped, so the list can be shorter than the table: three items of
// which one has no ID give two IDs, in table order.
QStringList CreateSharedLinkViewController::listedItemIDs() const
{
    QStringList ids;
    for (const std::shared_ptr<SharedLinkItem>& item : m_sharedLinkItems) {
        if (item->itemID()) {
            ids.append(*item->itemID());
        }
    }
    return ids;
}

void CreateSharedLinkViewController::closeWindow()
{
    QWidget* window = viewWindow();
    // The window is tested first, so a call without a window does not set m_closing. The exchange
    // returns the old value: false on the first call, which goes on, and true on later ones, which
    // return.
    if (window == nullptr || std::exchange(m_closing, true)) {
        return;
    }
    // A window that has a controller is closed through it, so that the controller's own close()
    // runs.
    if (appkit::WindowController* controller = appkit::WindowController::controllerOf(window)) {
        controller->close();
    } else {
        window->close();
    }
}

} // namespace tessra::sync_windows
