/*
 * Runs the creation and later change of share links for chosen files and folders. On loading, the
 * window fetches the enterprise settings and looks up an item ID for each URL; the request button
 * stays off until both are done. A press gathers link rows, IDs and settings into one request,
 * which creates the links in the creating state and updates them in the editing state. An accepted
 * answer opens the result sheet, and closing that sheet switches the window to editing. Callbacks
 * arrive later, so they check that the controller still exists and is not disposed.
 */
#include "tessra/classic_actions_views/QRVShareLinkWindowController.h"

#include <tessra/appkit/Modal.h>
#include <tessra/classic_controls/BackendErrorTraits.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_util/StringOperations.h>
#include <tessra/classic_util/URLResources.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/logging/Logger.h>
#include <tessra/system/UserNotificationSender.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tessra::classic_actions_views {

using classic_actions::QRVItemMail;
using foundation::Dictionary;
using foundation::Error;
using foundation::Value;
namespace L = classic_texts::LocalizedStrings;

namespace {

const logging::Logger& logger()
{
    static const logging::Logger instance(QStringLiteral("TessraOSX"), QStringLiteral("QRVShareLinkWindowController"));
    return instance;
}

// The password the request carries, empty without one.
QString passwordOf(const Dictionary& parameters)
{
    // A missing entry and an entry that is not text both count as no password.
    const foundation::Value* value = parameters.find(QStringLiteral("password"));
    const QString* text = value ? value->asString() : nullptr;
    return text ? *text : QString();
}

} // namespace

// Null arguments select the shared client and cache. Members are initialised in the order of their
// declaration, so client_ and cache_ must stay declared ahead of the child controllers that take
// their addresses.
QRVShareLinkWindowController::QRVShareLinkWindowController(
    zvwsdk::ZVWRestClient* client, classic_records::QRVUsersManager* cache, QObject* parent)
    : QRVBaseWindowController(parent)
    , client_(client != nullptr ? *client : zvwsdk::ZVWRestClient::sharedClient())
    , cache_(cache != nullptr ? *cache : classic_records::QRVUsersManager::sharedManager())
    , shareLinksViewController_(std::make_unique<QRVShareLinksViewController>(&cache_))
    , itemSummaryViewController_(std::make_unique<QRVItemSummaryViewController>(&client_))
    , settingsViewController_(std::make_unique<QRVItemMailSettingsViewController>(&cache_))
    , resultWindowController_(std::make_unique<QRVShareLinkResultWindowController>(&client_))
    , poster_([] {
        system::UserNotificationSender::shared().post(
            L::shareLinkNotifGenerationCompletion(), L::shareLinkNotifNotifyAfterPreparing());
    })
{
    resultWindowController_->setDelegate(this);
}

// The result and summary controllers hold this object as their delegate, so the links are cut
// before the members are destroyed.
QRVShareLinkWindowController::~QRVShareLinkWindowController()
{
    dispose();
}

std::unique_ptr<QWidget> QRVShareLinkWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    window->resize(520, 620);
    auto* layout = new QVBoxLayout(window.get());
    placeholderView_ = new QWidget(window.get());
    auto* content = new QVBoxLayout(placeholderView_);
    content->setContentsMargins(0, 0, 0, 0);
    content->addWidget(itemSummaryViewController_->view());
    content->addWidget(shareLinksViewController_->view(), 1);
    content->addWidget(settingsViewController_->view());
    layout->addWidget(placeholderView_, 1);
    // As a child of placeholderView_, the loading view covers the content but not the footer, so
    // Cancel can still be clicked during a request.
    loadingView_ = new classic_controls::QRVLoadingView(placeholderView_);
    loadingView_->setupConstraintsOnView(*placeholderView_);
    loadingView_->hide();
    auto* footer = new QHBoxLayout;
    cancelButton_ = new QPushButton(L::cancel(), window.get());
    requestButton_ = new QPushButton(L::shareLinkWindowButtonCreateTitle(), window.get());
    // Stays off until updateRequestButton finds settings and IDs complete.
    requestButton_->setEnabled(false);
    footer->addStretch();
    footer->addWidget(cancelButton_);
    footer->addWidget(requestButton_);
    layout->addLayout(footer);
    connect(cancelButton_, &QPushButton::clicked, this, &QRVShareLinkWindowController::closeWindowAction);
    connect(requestButton_, &QPushButton::clicked, this, &QRVShareLinkWindowController::requestAction);
    return window;
}

void QRVShareLinkWindowController::windowDidLoad()
{
    window()->setWindowTitle(L::shareLinkWindowTitle());
    itemSummaryViewController_->setDelegate(this);
    // The two look-ups run independently and may finish in either order. Each ends by checking the
    // request button again, and the later one enables it.
    fetchEnterpriseSettings();
    resolveItemIDs();
}

void QRVShareLinkWindowController::windowWillClose()
{
    appkit::stopModal();
    // The cast yields null both for a missing delegate and for an object without this interface;
    // either way no notice is sent.
    if (auto* delegate = dynamic_cast<QRVShareLinkWindowControllerDelegate*>(delegate_.data())) {
        delegate->shareLinkWindowControllerWillClose(*this);
    }
}

// Both outcomes set enterpriseLoaded_, so an error is shown but does not block the window for
// good.
void QRVShareLinkWindowController::fetchEnterpriseSettings()
{
    showProgressView();
    setUIState(busy);
    const QPointer<QRVShareLinkWindowController> weak(this);
    client_.currentEnterpriseWithSuccess(
        [weak](const Dictionary& answer) {
            if (!weak || weak->disposed_) {
                return;
            }
            weak->hideProgressView();
            // Must be set before setUIState, which re-evaluates the request button and reads this
            // flag.
            weak->enterpriseLoaded_ = true;
            weak->setUIState(creating);
            // Filled before updateViews, because the settings controller was built on the same
            // cache.
            weak->cache_.setCurrentEnterprise(classic_records::QRVEnterprise::fromDictionary(answer));
            weak->updateViews();
        },
        [weak](const Error& error) {
            // Logged ahead of the check below, so the error is recorded even when the window has
            // gone.
            TESSRA_LOG_ERROR(logger(), "fetchEnterpriseSettings",
                QStringLiteral("[Share Link] Reload Informatoin Error: %1").arg(error.description()));
            if (!weak || weak->disposed_) {
                return;
            }
            // Usable as in state 0: the settings keep their defaults.
            weak->enterpriseLoaded_ = true;
            weak->failed(error, creating);
        });
}

// Starts at most maximumLookUps look-ups; each finished one starts the next in lookUp. Were the
// limit 3 with five URLs, 0 to 2 would start here and 3 and 4 would follow as answers come in.
void QRVShareLinkWindowController::resolveItemIDs()
{
    // One empty slot for each URL, so that a result can be stored by index whatever order the
    // answers take.
    identifiers_.assign(urls_.size(), std::nullopt);
    next_ = 0;
    pending_ = 0;
    while (pending_ < maximumLookUps && next_ < urls_.size()) {
        // next_ moves on before the look-up begins, so an answer that came back during the call
        // would not start the same index twice.
        lookUp(next_++);
    }
    updateRequestButton();
}

// Finds the item ID for one URL and keeps the chain going. pending_ counts the look-ups under way
// and next_ is the first index not yet started.
void QRVShareLinkWindowController::lookUp(std::size_t index)
{
    ++pending_;
    // The first equal URL's path, as the items are paired by position.
    const auto first = std::find(urls_.begin(), urls_.end(), urls_[index]);
    // For URLs A, B, A, index 2 finds position 0 and so uses the path stored there. An index
    // beyond the list gives an empty path.
    const QString path = classic_util::convertToNFC(relativePaths_.value(static_cast<qsizetype>(first - urls_.begin())));
    const QPointer<QRVShareLinkWindowController> weak(this);
    const auto done = [weak, index](bool found, const QString& identifier) {
        if (!weak || weak->disposed_) {
            return;
        }
        if (found) {
            weak->identifiers_[index] = identifier;
        } else {
            // An item that was not found keeps an empty slot, and createShareLink uses it to name
            // the item.
            weak->identifiers_[index].reset();
        }
        // The finished look-up is taken off before the next one adds itself, which keeps the
        // number under way within the limit. Once next_ has reached the end, pending_ falls to 0
        // and the last answer passes the full list to the summary.
        --weak->pending_;
        if (weak->next_ < weak->urls_.size()) {
            weak->lookUp(weak->next_++);
        } else if (weak->pending_ == 0) {
            weak->itemSummaryViewController_->setItemIDs(weak->itemIDs());
        }
        weak->updateRequestButton();
    };
    auto found = [done](const QString& identifier) { done(true, identifier); };
    auto missing = [done](const Error&) { done(false, QString()); };
    if (classic_util::isFolder(urls_[index])) {
        client_.folderIDForPath(path, found, missing);
    } else {
        client_.fileIDForPath(path, found, missing);
    }
}

void QRVShareLinkWindowController::setCopyPoster(QRVShareLinkResultWindowController::CopyPoster poster)
{
    resultWindowController_->setCopyPoster(std::move(poster));
}

// Leaves out items without an ID, so positions in this list need not match urls_. Code that needs
// the matching URL has to go through identifiers_.
QStringList QRVShareLinkWindowController::itemIDs() const
{
    QStringList found;
    for (const auto& identifier : identifiers_) {
        if (identifier) {
            found.append(*identifier);
        }
    }
    return found;
}

void QRVShareLinkWindowController::updateViews()
{
    if (disposed_) {
        return;
    }
    itemSummaryViewController_->setUrls(urls_);
    // May still be incomplete if the settings arrived first; the last look-up sends the list
    // again.
    itemSummaryViewController_->setItemIDs(itemIDs());
    itemSummaryViewController_->updateViews();
    settingsViewController_->setShareLinkMode(true);
    settingsViewController_->updateViews();
}

// Going busy changes neither button texts nor edit mode, so the window keeps its look until the
// request ends. Values above busy are ignored.
void QRVShareLinkWindowController::setUIState(unsigned state)
{
    if (state > busy) {
        return;
    }
    uiState_ = state;
    if (state == creating) {
        requestButton_->setText(L::shareLinkWindowButtonCreateTitle());
        cancelButton_->setText(L::cancel());
        shareLinksViewController_->setEditMode(QRVShareLinksViewController::NewLinks);
    } else if (state == editing) {
        requestButton_->setText(L::shareLinkWindowButtonUpdateTitle());
        cancelButton_->setText(L::close());
        shareLinksViewController_->setEditMode(QRVShareLinksViewController::ChangeLinks);
    }
    updateRequestButton();
}

void QRVShareLinkWindowController::updateRequestButton()
{
    // The button does not exist before loadWindow has run.
    if (requestButton_) {
        requestButton_->setEnabled(uiState_ != busy && enterpriseLoaded_ && identifiersResolved());
    }
}

// Starts from the settings and adds the link rows, the item IDs and two fixed flags. Create and
// update send the same set of entries; the identifier passed to the put call is what marks an
// update.
Dictionary QRVShareLinkWindowController::requestParameter() const
{
    std::vector<Value> destinations;
    for (const Dictionary& destination : shareLinksViewController_->destinations()) {
        destinations.emplace_back(destination);
    }
    std::vector<Value> ids;
    for (const QString& id : itemIDs()) {
        ids.emplace_back(id);
    }
    return settingsViewController_->settings()
        .inserting(QStringLiteral("destinations"), foundation::Array(std::move(destinations)))
        .inserting(QStringLiteral("item_ids"), foundation::Array(std::move(ids)))
        .inserting(QStringLiteral("share_link"), Value::boolean(true))
        .inserting(QStringLiteral("async"), Value::boolean(true));
}

void QRVShareLinkWindowController::requestAction()
{
    // Same condition as for the button, so a call that does not come from a click is held to it
    // too.
    if (uiState_ == busy || !enterpriseLoaded_ || !identifiersResolved()) {
        return;
    }
    if (uiState_ == editing) {
        modifyShareLink();
    } else {
        createShareLink();
    }
}

void QRVShareLinkWindowController::createShareLink()
{
    // Links for fewer items than chosen would go unnoticed: name the missing ones.
    QStringList missing;
    for (std::size_t i = 0; i < urls_.size(); ++i) {
        if (!identifiers_[i]) {
            missing.append(QFileInfo(urls_[i].path()).fileName());
        }
    }
    // Checked before the state changes: with one of three items not found, its name is shown,
    // nothing is sent and the window stays ready.
    if (!missing.isEmpty()) {
        showAlertSheetWithMessage(L::shareLinkAlertItemNotFound(missing.join(QStringLiteral(", "))));
        return;
    }
    showProgressView();
    setUIState(busy);
    const Dictionary parameters = requestParameter();
    // Taken from the parameters being sent, so the result sheet shows the password of this request
    // even if the form changes in the meantime.
    const QString password = passwordOf(parameters);
    const QPointer<QRVShareLinkWindowController> weak(this);
    client_.postItemMailWithParameters(
        parameters,
        [weak, password](const Dictionary& answer) {
            // The order matters: the answer is taken first, and the notification follows only if
            // it was accepted and a poster is set.
            if (weak && weak->takeItemMailAnswer(answer, password, creating) && weak->poster_) {
                weak->poster_();
            }
        },
        failureBlock(QStringLiteral("createShareLink"), creating));
}

// Needs the item mail kept from an earlier accepted answer. Without its identifier there is
// nothing to address, and the method returns before touching the state.
void QRVShareLinkWindowController::modifyShareLink()
{
    if (!createdItemMail_ || !createdItemMail_->identifier) {
        return;
    }
    const QString identifier = QString::number(createdItemMail_->identifier->toInt64());
    showProgressView();
    setUIState(busy);
    const Dictionary parameters = requestParameter();
    const QString password = passwordOf(parameters);
    const QPointer<QRVShareLinkWindowController> weak(this);
    client_.putItemMailWithIdentifier(
        identifier, parameters,
        [weak, password](const Dictionary& answer) {
            if (weak) {
                // The result is ignored because an update posts no notification.
                weak->takeItemMailAnswer(answer, password, editing);
            }
        },
        failureBlock(QStringLiteral("modifyShareLink"), editing));
}

// Returns true when the answer held an item mail with an identifier. Otherwise the window goes
// back to stateOnFailure with an alert, and the previous createdItemMail_ is kept. On success the
// state stays busy while the result sheet is up; endResultSheet then sets editing.
bool QRVShareLinkWindowController::takeItemMailAnswer(
    const Dictionary& answer, const QString& password, unsigned stateOnFailure)
{
    if (disposed_) {
        return false;
    }
    hideProgressView();
    const std::optional<QRVItemMail> itemMail = QRVItemMail::fromDictionary(answer);
    if (!itemMail || !itemMail->identifier) {
        setUIState(stateOnFailure);
        showAlertSheetWithMessage(L::shareLinkNotifFailed());
        return false;
    }
    createdItemMail_ = itemMail;
    showResultSheetWithItemMail(*itemMail, password);
    return true;
}

// Builds the error callback shared by create and update. It logs under the given function name
// even if the controller is gone, but touches the window only while it is in use.
std::function<void(const Error&)> QRVShareLinkWindowController::failureBlock(const QString& function, unsigned stateAfter)
{
    const QPointer<QRVShareLinkWindowController> weak(this);
    return [weak, function, stateAfter](const Error& error) {
        TESSRA_LOG_ERROR(logger(), function, QStringLiteral("[ShareLink] create fail: %1").arg(error.description()));
        if (weak && !weak->disposed_) {
            weak->failed(error, stateAfter);
        }
    };
}

void QRVShareLinkWindowController::failed(const Error& error, unsigned stateAfter)
{
    // The overlay is removed and the state restored before the alert, so the window is usable
    // again behind it.
    hideProgressView();
    setUIState(stateAfter);
    showAlertSheetWithError(&error);
}

// The same result controller serves each answer, so item mail and password are replaced and the
// views refreshed before it is shown.
void QRVShareLinkWindowController::showResultSheetWithItemMail(const QRVItemMail& itemMail, const QString& password)
{
    resultWindowController_->setItemMail(itemMail);
    resultWindowController_->setPassword(password);
    resultWindowController_->updateViews();
    // A window-modal dialog over this window stands for the sheet.
    QWidget* sheet = resultWindowController_->window();
    // Changing the parent hides a widget, and a new modality does not apply to a visible one, so
    // both come before showWindow. The dialog flag keeps it a separate window despite its parent.
    sheet->setParent(window(), Qt::Dialog);
    sheet->setWindowModality(Qt::WindowModal);
    resultWindowController_->showWindow();
}

// Switching to editing reloads the rows as they were typed; updateShareLinks then replaces them
// with the created links, whose identifiers the next update needs. This happens for Edit and Done
// alike, and Done also dismisses the window.
void QRVShareLinkWindowController::endResultSheet(bool done)
{
    resultWindowController_->close();
    setUIState(editing);
    updateShareLinks();
    if (done) {
        dismiss();
    }
}

void QRVShareLinkWindowController::shareLinkResultWindowControllerDidClickDone(QRVShareLinkResultWindowController*)
{
    endResultSheet(true);
}

void QRVShareLinkWindowController::shareLinkResultWindowControllerDidClickEdit(QRVShareLinkResultWindowController*)
{
    endResultSheet(false);
}

void QRVShareLinkWindowController::updateShareLinks()
{
    if (createdItemMail_) {
        shareLinksViewController_->updateViewsWithItemMail(*createdItemMail_);
    }
}

void QRVShareLinkWindowController::itemSummaryViewControllerDidClickShowItemsButton(
    QRVItemSummaryViewController*, QPushButton* button)
{
    // A second click on the button closes the open list instead of opening another.
    if (itemsPopover_ && itemsPopover_->isShown()) {
        itemsPopover_->close();
        return;
    }
    if (!itemsViewController_) {
        itemsViewController_ = QRVItemsViewController::itemsViewController();
    }
    itemsViewController_->setItems(QRVItemsViewController::itemsForURLs(urls_));
    // Assigning a new popover destroys the previous one, while the items controller is kept and
    // refilled.
    itemsPopover_ = std::make_unique<appkit::Popover>();
    // Each item adds 40 to the height, with 10 on top and a cap of 400: three items give 130, ten
    // would give 410 and get 400.
    itemsPopover_->setContentSize(QSize(320, std::min(static_cast<int>(urls_.size()) * 40 + 10, 400)));
    itemsPopover_->setContentViewController(itemsViewController_.get());
    if (button != nullptr) {
        itemsPopover_->show(*button, appkit::PopoverEdge::Right);
    }
}

void QRVShareLinkWindowController::showProgressView()
{
    if (loadingView_) {
        loadingView_->setAnimated(true);
        loadingView_->show();
        // Puts the overlay above the content views, which share its parent.
        loadingView_->raise();
    }
}

void QRVShareLinkWindowController::hideProgressView()
{
    if (loadingView_) {
        loadingView_->setAnimated(false);
        loadingView_->hide();
    }
}

// May be called more than once; the destructor calls it too. After the first call, pending
// callbacks see disposed_ and return, and the child controllers no longer reach this object.
void QRVShareLinkWindowController::dispose()
{
    if (disposed_) {
        return;
    }
    disposed_ = true;
    itemSummaryViewController_->setDelegate(nullptr);
    resultWindowController_->setDelegate(nullptr);
}

} // namespace tessra::classic_actions_views
