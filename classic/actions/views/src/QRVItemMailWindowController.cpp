/*
 * Runs the window that mails items to a list of addresses, in two variants. Opening it loads the
 * user and enterprise into the account cache and only then fills the panes. In the base class,
 * Send checks the input, looks up one item id per URL in turn, posts the mail and closes the
 * window. The derived class shares the checks, progress view and UI state, but hands the URLs
 * themselves to an operation run by a manager, which can outlast the window. Client callbacks hold
 * a QPointer and operation callbacks an alive flag, so late answers never touch a destroyed
 * window.
 */
#include <tessra/classic_actions_views/QRVItemMailWindowController.h>

#include <tessra/appkit/Modal.h>
#include <tessra/classic_controls/BackendErrorTraits.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_util/StringOperations.h>
#include <tessra/classic_util/URLResources.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/logging/Logger.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QScrollArea>
#include <QVBoxLayout>

namespace tessra::classic_actions_views {

namespace LS = classic_texts::LocalizedStrings;
using classic_records::QRVAddress;
using foundation::Dictionary;
using foundation::Error;
using foundation::Value;

namespace {

// Built on first use and shared by both window classes.
const logging::Logger& mailLogger()
{
    static const logging::Logger logger(QStringLiteral("TessraOSX"), QStringLiteral("ItemMail"));
    return logger;
}

// On a key present in both, the second dictionary wins: {a: 1} merged with {a: 2} gives {a: 2}.
Dictionary merged(const Dictionary& first, const Dictionary& second)
{
    Dictionary::Storage entries;
    for (const auto& [key, value] : first) {
        entries.insert_or_assign(key, value);
    }
    for (const auto& [key, value] : second) {
        entries.insert_or_assign(key, value);
    }
    return Dictionary(std::move(entries));
}

foundation::Array arrayOf(const std::vector<Dictionary>& rows)
{
    std::vector<Value> values;
    for (const Dictionary& row : rows) {
        values.emplace_back(row);
    }
    return foundation::Array(std::move(values));
}

} // namespace

// Services left null in the argument fall back to the shared client and the shared account cache.
// m_services has to stay declared ahead of m_client and m_accountCache, since both initialisers
// read it. The panes and the address book get the addresses of those two objects, so they work on
// the same data as this window.
QRVItemMailWindowController::QRVItemMailWindowController(ItemMailWindowServices services, QObject* parent)
    : QRVBaseWindowController(parent)
    , m_services(std::move(services))
    , m_client(m_services.client != nullptr ? *m_services.client : zvwsdk::ZVWRestClient::sharedClient())
    , m_accountCache(
          m_services.accountCache != nullptr ? *m_services.accountCache : classic_records::QRVUsersManager::sharedManager())
    , m_destinations(std::make_unique<QRVItemMailDestinationsViewController>(&m_accountCache))
    , m_footer(std::make_unique<QRVItemMailFooterViewController>())
    , m_message(std::make_unique<QRVItemMailMessageComposeViewController>(&m_accountCache))
    , m_settings(std::make_unique<QRVItemMailSettingsViewController>(&m_accountCache))
    , m_summary(std::make_unique<QRVItemSummaryViewController>(&m_client))
    , m_itemsPopover(std::make_unique<appkit::Popover>())
    , m_addressBook(std::make_unique<QRVAddressBookWindowController>(
          &m_client, m_services.addressCache, &m_accountCache, m_services.contacts))
{
    m_addressBook->setDelegate(this);
}

// The popover was given a raw pointer to m_items, so it is destroyed while m_items still exists.
// The address book, which has this object as its delegate, goes first of all.
QRVItemMailWindowController::~QRVItemMailWindowController()
{
    m_addressBook.reset();
    m_itemsPopover.reset();
}

std::unique_ptr<QRVItemMailWindowController> QRVItemMailWindowController::instantiate()
{
    auto controller = std::make_unique<QRVItemMailWindowController>();
    controller->setObjectName(QStringLiteral("QRVItemMailWindowController"));
    return controller;
}

// Creates m_content and m_progressView, so showProgressView and hideProgressView can only be
// called once this has run. The two share the placeholder as parent while the footer sits outside
// it, which keeps the footer buttons visible and usable while progress covers the panes.
std::unique_ptr<QWidget> QRVItemMailWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("QRVItemMailWindow"));
    window->resize(620, 720);
    auto* outer = new QVBoxLayout(window.get());
    auto* placeholder = new QWidget(window.get());
    placeholder->setObjectName(QStringLiteral("placeholderView"));
    auto* placeholderLayout = new QVBoxLayout(placeholder);
    placeholderLayout->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget(placeholder);
    auto* layout = new QVBoxLayout(m_content);
    layout->addWidget(m_summary->view());
    layout->addWidget(m_destinations->view(), 2);
    layout->addWidget(m_message->view(), 1);
    layout->addWidget(m_settings->view());
    placeholderLayout->addWidget(m_content);
    outer->addWidget(placeholder, 1);
    outer->addWidget(m_footer->view());
    m_progressView = new classic_controls::QRVLoadingView(placeholder);
    m_progressView->setupConstraintsOnView(*placeholder);
    // Thousandths of the whole: didUpdateProgress in the derived class scales its fraction to this
    // range.
    m_progressView->horizontalProgressIndicator()->setRange(0, 1000);
    m_progressView->hide();
    return window;
}

QString QRVItemMailWindowController::windowTitleText() const
{
    return LS::itemMailWindowTitle();
}

void QRVItemMailWindowController::windowDidLoad()
{
    QWidget* shown = window();
    shown->raise();
    shown->activateWindow();
    shown->setWindowTitle(windowTitleText());
    // Delegates are set before setup and the first load, so nothing the panes report during those
    // steps is lost.
    m_footer->setDelegate(this);
    m_footer->attentionLabel()->hide();
    m_destinations->setDelegate(this);
    m_summary->setDelegate(this);
    m_settings->setDelegate(this);
    m_destinations->setup();
    reloadInformation();
}

// May run more than once for a window. Ending the modal session and the sheet is repeated each
// time, but m_willCloseTold lets the delegate hear of the closing once.
void QRVItemMailWindowController::windowWillClose()
{
    appkit::stopModal();
    m_addressBook->endSheet();
    if (m_willCloseTold) {
        return;
    }
    m_willCloseTold = true;
    if (auto* told = dynamic_cast<QRVItemMailWindowControllerDelegate*>(m_delegate.data())) {
        told->itemMailWindowControllerWillClose(*this);
    }
}

void QRVItemMailWindowController::dismiss()
{
    QRVBaseWindowController::dismiss();
}

// Makes two requests in sequence: the enterprise is asked for only after the user has arrived and
// been cached. Both share one failure block, so an error in either ends the load the same way.
// Send is disabled at the start and enabled again only when both have succeeded.
void QRVItemMailWindowController::reloadInformation()
{
    showProgressView();
    m_footer->sendButton()->setEnabled(false);
    // The requests may be answered after the window is gone, so the blocks hold this guarded
    // pointer in place of a plain this and test it before each use.
    const QPointer<QRVItemMailWindowController> weak(this);
    const auto failure = [weak](const Error& error) {
        TESSRA_LOG_ERROR(mailLogger(), "reloadInformation",
            QStringLiteral("[ItemMail] Reload Informatoin Error: %1").arg(error.description()));
        if (weak) {
            weak->loadFailed(error);
        }
    };
    m_client.currentUserWithSuccess(
        [weak, failure](const Dictionary& user) {
            if (!weak) {
                return;
            }
            weak->m_accountCache.setMe(classic_records::QRVUser::fromDictionary(user));
            weak->m_client.currentEnterpriseWithSuccess(
                [weak](const Dictionary& enterprise) {
                    if (!weak) {
                        return;
                    }
                    weak->hideProgressView();
                    weak->m_footer->sendButton()->setEnabled(true);
                    // The cache must hold the enterprise before updateViews, because the
                    // destination, message and settings panes were built on that same cache.
                    weak->m_accountCache.setCurrentEnterprise(classic_records::QRVEnterprise::fromDictionary(enterprise));
                    weak->updateViews();
                },
                failure);
        },
        failure);
}

// Brings the panes back but leaves Send disabled and the attention label hidden, since neither the
// user nor the enterprise can be counted on at this point.
void QRVItemMailWindowController::loadFailed(const Error& error)
{
    hideProgressView();
    showItemMailAlertWithError(&error);
}

// Called after a complete load. The summary gets its URLs first, so that its own update already
// draws them.
void QRVItemMailWindowController::updateViews()
{
    m_summary->setUrls(std::vector<QUrl>(m_urls.begin(), m_urls.end()));
    m_summary->updateViews();
    m_destinations->updateViews();
    m_message->updateViews();
    m_settings->updateViews();
    m_footer->attentionLabel()->show();
}

// Stores whatever state it is given, but only idle and sending affect the button: idle enables it
// and sending disables it. Any other value leaves the button as it was.
void QRVItemMailWindowController::setUIState(unsigned state)
{
    m_uiState = state;
    if (state == idle || state == sending) {
        m_footer->sendButton()->setEnabled(state == idle);
    }
}

// Shows nothing for errors that the application itself reports, so the user is not told twice; of
// these, a device authorization error is still logged. A null error is allowed and gives the
// general send-failed text.
void QRVItemMailWindowController::showItemMailAlertWithError(const Error* error)
{
    if (error != nullptr && classic_controls::isToldByTheApplication(*error)) {
        if (classic_controls::isDeviceAuthorizationError(*error)) {
            TESSRA_LOG_ERROR(mailLogger(), "showAlertSheetWithError:",
                QStringLiteral("[QRVItemMailWindowController] isDeviceAuthorizationError."));
        }
        return;
    }
    const QString fallback = LS::itemMailAlertSendFailed();
    showAlertSheetWithMessage(
        error != nullptr ? classic_controls::alertMessageWithDefaultMessage(*error, fallback) : fallback);
}

void QRVItemMailWindowController::showProgressView()
{
    m_content->hide();
    m_progressView->show();
    m_progressView->raise();
    m_progressView->setAnimated(true);
}

void QRVItemMailWindowController::hideProgressView()
{
    m_progressView->setAnimated(false);
    m_progressView->hide();
    m_content->show();
}

// Gathers the request parameters, or returns nullopt at the first check that fails. The order is
// destinations, each address, settings, then message text, so the user sees one alert at a time.
// Both windows call this before they send, and neither changes its UI state until it has
// succeeded.
std::optional<Dictionary> QRVItemMailWindowController::checkedParameters()
{
    const std::vector<Dictionary> destinations = m_destinations->destinations();
    if (destinations.empty()) {
        showAlertSheetWithMessage(LS::itemMailAlertNoEmail());
        return std::nullopt;
    }
    for (const Dictionary& row : destinations) {
        const Value* email = row.find(QStringLiteral("email"));
        // A row with no email, or with one that is not a string, is checked as an empty address.
        const QString address = email != nullptr && email->asString() != nullptr ? *email->asString() : QString();
        if (!classic_util::isValidEmailAddress(address)) {
            showAlertSheetWithMessage(LS::itemMailAlertInvalidEmailAddress(address));
            return std::nullopt;
        }
    }
    // No alert is shown here: the settings pane reports an empty password through
    // itemMailSettingsViewControllerValidateErrorEmptyPassword, which shows it.
    if (!m_settings->validateSettings()) {
        return std::nullopt;
    }
    // The message pane is passed second, so its value replaces one from the settings pane under
    // the same key.
    Dictionary parameters = merged(m_settings->settings(), m_message->settings());
    const Value* message = parameters.find(QStringLiteral("message"));
    if (message != nullptr && message->asString() != nullptr && !message->asString()->isEmpty()) {
        // Characters stored as two UTF-16 units, such as most emoji, are refused, and the alert
        // lists the ones found. A missing or empty message skips this check.
        if (const auto pairs = classic_util::surrogatePairs(*message->asString()); pairs && !pairs->isEmpty()) {
            showAlertSheetWithMessage(LS::itemMailAlertInvalidMessageString(pairs->join(QString())));
            return std::nullopt;
        }
    }
    return parameters.inserting(QStringLiteral("destinations"), Value(arrayOf(destinations)));
}

// Sends in two stages: look up the ids, then post the parameters with those ids added. The
// parameters are copied into the block, so edits made in the panes during the look-up do not
// change what is sent.
void QRVItemMailWindowController::itemMailFooterViewControllerDidClickSendButton(QRVItemMailFooterViewController*)
{
    std::optional<Dictionary> parameters = checkedParameters();
    if (!parameters) {
        return;
    }
    // Nothing more is sent while the identifiers are looked up.
    setUIState(sending);
    showProgressView();
    const QPointer<QRVItemMailWindowController> weak(this);
    lookUpItemIDs(
        [weak, parameters = *parameters](const QStringList& ids) {
            if (!weak) {
                return;
            }
            std::vector<Value> values;
            for (const QString& id : ids) {
                values.emplace_back(id);
            }
            weak->postItemMailWithParameters(
                parameters.inserting(QStringLiteral("item_ids"), Value(foundation::Array(std::move(values))))
                    .inserting(QStringLiteral("async"), Value::boolean(true)));
        },
        [weak](const Error& error) {
            TESSRA_LOG_ERROR(mailLogger(), "itemIDs", QStringLiteral("[ItemMail] Look-up Fail: %1").arg(error.description()));
            if (weak) {
                // Undoes both steps taken before the look-up, so the window stays open with its
                // input and Send can be pressed again.
                weak->hideProgressView();
                weak->setUIState(idle);
                weak->showItemMailAlertWithError(&error);
            }
        });
}

// Asks for one id at a time and calls exactly one of done or failed, provided each request is
// answered once. The ids come out in the order of m_urls. With no URLs, done is called at once
// with an empty list, before this method returns. The first failure ends the walk and drops the
// ids found so far.
void QRVItemMailWindowController::lookUpItemIDs(
    std::function<void(QStringList)> done, std::function<void(const Error&)> failed)
{
    struct Walk {
        QList<QUrl> urls;
        QStringList paths;
        QStringList found;
        std::function<void(QStringList)> done;
        std::function<void(const Error&)> failed;
    };
    // URLs, paths and results live in one shared object that each block keeps alive, as this
    // method returns long before the last answer. The URLs and paths are copies, so changes to the
    // window's lists do not disturb a running walk.
    auto walk = std::make_shared<Walk>(Walk { m_urls, m_relativePaths, {}, std::move(done), std::move(failed) });
    // Captured in place of this, so the walk does not depend on the window. The client has to
    // outlive the last answer.
    zvwsdk::ZVWRestClient* client = &m_client;
    // The function captures itself only weakly, because a strong reference would form a cycle and
    // never be freed. The block of the pending request holds the strong one, and the chain is
    // released when no request is left.
    auto step = std::make_shared<std::function<void()>>();
    *step = [walk, client, weakStep = std::weak_ptr<std::function<void()>>(step)]() {
        // The number of ids found doubles as the position. With three URLs, sizes 0, 1 and 2 each
        // start a request, and size 3 calls done.
        const qsizetype index = walk->found.size();
        if (index >= walk->urls.size()) {
            walk->done(walk->found);
            return;
        }
        const QUrl& url = walk->urls.at(index);
        // The path of the first equal URL.
        const qsizetype position = walk->urls.indexOf(url);
        // Paths are matched to URLs by position, so a shorter path list fails here. With three
        // different URLs and two paths, the first two are looked up and the third, at position 2,
        // ends the walk with this error.
        if (position >= walk->paths.size()) {
            walk->failed(Error::withDescription(
                QStringLiteral("QRVItemMailErrorDomain"), 1, QStringLiteral("No service path for ") + url.fileName()));
            return;
        }
        // File names can arrive with an accent as a separate code point. Composing them makes "e"
        // plus a combining acute the single character "é" before the path is compared on the
        // server.
        const QString path = classic_util::convertToNFC(walk->paths.at(position));
        auto next = [walk, step = weakStep.lock()](const QString& id) {
            walk->found.append(id);
            if (step) {
                (*step)();
            }
        };
        // Folders and files have separate look-ups, but both continue through the same next block,
        // so a mixed list keeps its order.
        if (classic_util::isFolder(url)) {
            client->folderIDForPath(path, next, walk->failed);
        } else {
            client->fileIDForPath(path, next, walk->failed);
        }
    };
    // Each request's block holds the next step.
    (*step)();
}

// Sets progress and state itself, so it does not rely on the caller having done so. On failure the
// window returns to idle and stays open for another try.
void QRVItemMailWindowController::postItemMailWithParameters(const Dictionary& parameters)
{
    showProgressView();
    setUIState(sending);
    const QPointer<QRVItemMailWindowController> weak(this);
    m_client.postItemMailWithParameters(
        parameters,
        [weak](const Dictionary& answer) {
            if (!weak) {
                return;
            }
            std::optional<classic_actions::QRVItemMail> mail = classic_actions::QRVItemMail::fromDictionary(answer);
            weak->hideProgressView();
            weak->setUIState(idle);
            // The delegate hears of success only if the answer can be read as a mail, and it is
            // told before dismiss, while the window is still up. The window closes in both cases.
            if (mail) {
                mail->isDirect = weak->m_directItemMailMode;
                if (auto* told = dynamic_cast<QRVItemMailWindowControllerDelegate*>(weak->m_delegate.data())) {
                    told->itemMailWindowControllerDidSucceed(*weak, *mail);
                }
            }
            weak->dismiss();
        },
        [weak](const Error& error) {
            TESSRA_LOG_ERROR(mailLogger(), "postItemMail", QStringLiteral("[ItemMail] Send Fail: %1").arg(error.description()));
            if (weak) {
                weak->setUIState(idle);
                weak->hideProgressView();
                weak->showItemMailAlertWithError(&error);
            }
        });
}

void QRVItemMailWindowController::itemMailFooterViewControllerDidCancel(QRVItemMailFooterViewController*)
{
    dismiss();
}

void QRVItemMailWindowController::itemMailDestinationsViewControllerDidClickAddressBook(
    QRVItemMailDestinationsViewController*, classic_controls::ZKBBrowserTextField* textField)
{
    m_addressBookTargetTextField = textField;
    if (textField != nullptr) {
        textField->clearFocus();
    }
    m_addressBook->beginSheet(*window());
}

void QRVItemMailWindowController::itemMailSettingsViewControllerValidateErrorEmptyPassword(
    QRVItemMailSettingsViewController*)
{
    showAlertSheetWithMessage(LS::itemMailAlertEmptyPassword());
}

// Works as a toggle: a click while the popover is open just closes it. Each opening builds a new
// list from the current URLs.
void QRVItemMailWindowController::itemSummaryViewControllerDidClickShowItemsButton(
    QRVItemSummaryViewController*, QPushButton* button)
{
    if (m_itemsPopover->isShown()) {
        m_itemsPopover->close();
        return;
    }
    m_items = QRVItemsViewController::itemsViewController();
    m_items->setItems(QRVItemsViewController::itemsForURLs(std::vector<QUrl>(m_urls.begin(), m_urls.end())));
    m_itemsPopover->setContentViewController(m_items.get());
    // Allows 40 for each row plus 10, up to 400: three URLs give 130, while ten would give 410 and
    // are held to 400.
    m_itemsPopover->setContentSize(QSize(320, std::min(static_cast<int>(m_urls.size()) * 40 + 10, 400)));
    if (button != nullptr) {
        m_itemsPopover->show(*button, appkit::PopoverEdge::Right);
    }
}

void QRVItemMailWindowController::addressBookWindowControllerDidCancel(QRVAddressBookWindowController*)
{
    m_addressBookTargetTextField.clear();
    m_addressBook->endSheet();
}

// A missing or empty selection adds nothing, but the sheet still closes and the target field is
// forgotten.
void QRVItemMailWindowController::addressBookWindowControllerDidSelectAddresses(
    QRVAddressBookWindowController*, const std::optional<std::vector<QRVAddress>>& addresses)
{
    if (addresses && !addresses->empty()) {
        m_destinations->addAddresses(*addresses);
    }
    m_addressBookTargetTextField.clear();
    m_addressBook->endSheet();
}

// The operation's callbacks come from its own queue: each goes to the main
// queue, and to the window only while it is there.
class QRVDirectItemMailWindowController::OperationDelegate final
    : public classic_actions::QRVDirectItemMailOperationDelegate {
public:
    explicit OperationDelegate(QRVDirectItemMailWindowController* window)
        : m_window(window)
    {
    }
    void directItemMailOperationDidEndOperation(classic_actions::QRVDirectItemMailOperation&) override
    {
        onMain([](QRVDirectItemMailWindowController& window) { window.didEnd(); });
    }
    void directItemMailOperationDidSucceed(
        classic_actions::QRVDirectItemMailOperation&, const classic_actions::QRVItemMail&) override
    {
        onMain([](QRVDirectItemMailWindowController& window) { window.didSucceed(); });
    }
    // The error is captured by value, because the reference may no longer be valid when the main
    // queue runs the block.
    void directItemMailOperationDidFail(classic_actions::QRVDirectItemMailOperation&, const Error& error) override
    {
        onMain([error](QRVDirectItemMailWindowController& window) { window.didFail(error); });
    }
    void directItemMailOperationDidUpdateProgress(
        classic_actions::QRVDirectItemMailOperation&, double fraction, classic_actions::DirectItemMailTaskState) override
    {
        onMain([fraction](QRVDirectItemMailWindowController& window) { window.didUpdateProgress(fraction); });
    }

private:
    // Runs on the operation's queue and there only copies m_window and m_alive. Both are const, so
    // no lock is needed for that.
    void onMain(std::function<void(QRVDirectItemMailWindowController&)> change)
    {
        // `alive` is cleared on the main thread when the window goes, and read there.
        foundation::mainQueue().post([window = m_window, alive = m_alive, change = std::move(change)] {
            if (*alive) {
                change(*window);
            }
        });
    }

public:
    QRVDirectItemMailWindowController* const m_window;
    // Shared with every posted block, so the flag can still be read after both the window and this
    // delegate are gone.
    const std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

QRVDirectItemMailWindowController::QRVDirectItemMailWindowController(ItemMailWindowServices services, QObject* parent)
    : QRVItemMailWindowController(std::move(services), parent)
    , m_operationDelegate(std::make_shared<OperationDelegate>(this))
{
    setDirectItemMailMode(true);
}

// Blocks already waiting in the main queue find the flag false and skip the window. This must run
// on the main thread, because the flag has no lock and is read there.
QRVDirectItemMailWindowController::~QRVDirectItemMailWindowController()
{
    *m_operationDelegate->m_alive = false;
}

std::unique_ptr<QRVDirectItemMailWindowController> QRVDirectItemMailWindowController::instantiate()
{
    auto controller = std::make_unique<QRVDirectItemMailWindowController>();
    controller->setObjectName(QStringLiteral("QRVDirectItemMailWindowController"));
    return controller;
}

QString QRVDirectItemMailWindowController::windowTitleText() const
{
    return LS::directItemMailWindowTitle();
}

// The one button serves as Send when idle and as Close while sending. The base call also disables
// it on sending, and didUpdateProgress enables it again.
void QRVDirectItemMailWindowController::setUIState(unsigned state)
{
    QRVItemMailWindowController::setUIState(state);
    if (state == idle) {
        footerViewController().sendButton()->setText(LS::itemMailWindowFooterButtonSend());
    } else if (state == sending) {
        footerViewController().sendButton()->setText(LS::itemMailWindowFooterButtonClose());
    }
}

void QRVDirectItemMailWindowController::showItemMailAlertWithError(const Error* error)
{
    if (error != nullptr && classic_controls::isToldByTheApplication(*error)) {
        if (classic_controls::isDeviceAuthorizationError(*error)) {
            TESSRA_LOG_ERROR(mailLogger(), "showAlertSheetWithError:",
                QStringLiteral("[QRVDirectItemMailWindowController] isDeviceAuthorizationError."));
        }
        return;
    }
    const QString fallback = LS::directItemMailAlertSendFailed();
    showAlertSheetWithMessage(
        error != nullptr ? classic_controls::alertMessageWithDefaultMessage(*error, fallback) : fallback);
}

// Does not call the base version: this window has its own delegate and its own flag, and repeats
// the modal and sheet clean-up here.
void QRVDirectItemMailWindowController::windowWillClose()
{
    appkit::stopModal();
    addressBookWindowController().endSheet();
    if (m_directWillCloseTold) {
        return;
    }
    m_directWillCloseTold = true;
    if (auto* told = dynamic_cast<QRVDirectItemMailWindowControllerDelegate*>(m_directDelegate.data())) {
        told->directItemMailWindowControllerWillClose(*this);
    }
}

void QRVDirectItemMailWindowController::itemMailFooterViewControllerDidClickSendButton(QRVItemMailFooterViewController*)
{
    if (uiState() == sending) {
        // The upload goes on without the window.
        dismiss();
        return;
    }
    if (const std::optional<Dictionary> parameters = checkedParameters()) {
        postDirectItemMailWithParameters(*parameters);
    }
}

// Needs no id look-up, as the operation receives the URLs along with the checked parameters. The
// window keeps m_operation so that it can cancel it later and read the finished mail from it.
void QRVDirectItemMailWindowController::postDirectItemMailWithParameters(const Dictionary& parameters)
{
    showProgressView();
    setUIState(sending);
    // Closing is offered once the upload reports progress.
    footerViewController().sendButton()->setEnabled(false);
    classic_actions::QRVDirectItemMailManager& manager = services().directItemMailManager != nullptr
        ? *services().directItemMailManager
        : classic_actions::QRVDirectItemMailManager::sharedManager();
    classic_actions::QRVDirectItemMail mail(urls(), parameters);
    m_operation = std::make_shared<classic_actions::QRVDirectItemMailOperation>(mail,
        classic_actions::DirectItemMailEnvironment { .client = &client(),
            .accountCache = services().accountCache,
            .reporter = manager.outcomeReporter() });
    // Set before the operation is queued, so that its first callbacks already have a receiver.
    m_operation->setDelegate(m_operationDelegate);
    manager.addOperation(m_operation);
}

// Unlike pressing Close, this stops the upload before it closes the window. m_operation is null
// until the first send, and then there is nothing to cancel.
void QRVDirectItemMailWindowController::itemMailFooterViewControllerDidCancel(QRVItemMailFooterViewController*)
{
    classic_actions::QRVDirectItemMailManager& manager = services().directItemMailManager != nullptr
        ? *services().directItemMailManager
        : classic_actions::QRVDirectItemMailManager::sharedManager();
    if (m_operation) {
        manager.cancelOperation(m_operation);
    }
    dismiss();
}

// Puts the panes and the Send label back. didFail relies on this and does not reset them itself.
void QRVDirectItemMailWindowController::didEnd()
{
    hideProgressView();
    setUIState(idle);
}

// The delegate is told before dismiss, and gets the mail held by the operation, as the callback
// passes none along.
void QRVDirectItemMailWindowController::didSucceed()
{
    if (auto* told = dynamic_cast<QRVDirectItemMailWindowControllerDelegate*>(m_directDelegate.data());
        told && m_operation) {
        told->directItemMailWindowControllerDidSucceed(*this, m_operation->directItemMail());
    }
    dismiss();
}

void QRVDirectItemMailWindowController::didFail(const Error& error)
{
    showItemMailAlertWithError(&error);
}

// The first report makes the Close button usable. A fraction of 0.256 sets the bar to 256 of 1000
// and the label to "26%", since the text is rounded to whole percent.
void QRVDirectItemMailWindowController::didUpdateProgress(double fraction)
{
    footerViewController().sendButton()->setEnabled(true);
    progressView()->horizontalProgressIndicator()->setValue(static_cast<int>(std::lround(fraction * 1000)));
    progressView()->messageLabel()->setText(
        QStringLiteral("%1 %2").arg(LS::directItemMailWindowProgressUploading(), QString::asprintf("%0.0f%%", fraction * 100.0)));
}

} // namespace tessra::classic_actions_views
