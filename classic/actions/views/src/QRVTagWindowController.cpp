/*
 * Shows one item's header and tags in a window and lets the tags be edited and saved through the
 * REST client. updateViews() paints what is already held, then loadContent() turns the relative
 * path into an identifier and the identifier into an item. takeItem() stores that answer and
 * refreshes both child controllers; saveAction() sends its own answer down the same path, so the
 * window ends up showing what the service returned. Errors from loading and saving meet in
 * failed(). The loading view doubles as the busy state: while it is up, editing and saving are
 * off.
 */
#include "tessra/classic_actions_views/QRVTagWindowController.h"

#include "ItemWindowSupport.h"

#include <tessra/classic_controls/BackendErrorTraits.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_util/StringOperations.h>
#include <tessra/classic_util/URLResources.h>
#include <tessra/logging/Logger.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessra::classic_actions_views {

using classic_records::QRVItem;
using foundation::Dictionary;
using foundation::Error;
namespace L = classic_texts::LocalizedStrings;

namespace {

const logging::Logger& logger()
{
    static const logging::Logger instance(QStringLiteral("TessraOSX"), QStringLiteral("QRVTagWindowController"));
    return instance;
}

} // namespace

// A null client selects the shared one. The header controller takes the address of client_, and
// members are initialised in the order of their declaration, so client_ has to stay declared
// before headerViewController_.
QRVTagWindowController::QRVTagWindowController(zvwsdk::ZVWRestClient* client, QObject* parent)
    : QRVBaseWindowController(parent)
    , client_(client != nullptr ? *client : zvwsdk::ZVWRestClient::sharedClient())
    , headerViewController_(std::make_unique<QRVMetadataHeaderViewController>(&client_))
    , tagViewController_(std::make_unique<QRVMetadataTagViewController>())
{
}

QRVTagWindowController::~QRVTagWindowController() = default;

std::unique_ptr<QRVTagWindowController> QRVTagWindowController::instantiate()
{
    auto controller = std::make_unique<QRVTagWindowController>();
    controller->setObjectName(QStringLiteral("QRVTagWindowController"));
    return controller;
}

std::unique_ptr<QWidget> QRVTagWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    window->resize(420, 260);
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(headerViewController_->view());
    QWidget* editor = tagViewController_->view();
    layout->addWidget(editor, 1);
    // A child of the tag editor and in no layout, so it covers the tags only and leaves the header
    // and the footer visible.
    loadingView_ = new classic_controls::QRVLoadingView(editor);
    loadingView_->setupConstraintsOnView(*editor);
    loadingView_->hide();
    auto* footer = new QHBoxLayout;
    cancelButton_ = new QPushButton(L::metadataButtonCancel(), window.get());
    saveButton_ = new QPushButton(L::metadataButtonSave(), window.get());
    // Nothing is loaded yet; setUIEnable() turns the button on once item_ holds a value.
    saveButton_->setEnabled(false);
    footer->addStretch();
    footer->addWidget(cancelButton_);
    footer->addWidget(saveButton_);
    layout->addLayout(footer);
    connect(cancelButton_, &QPushButton::clicked, this, &QRVTagWindowController::closeWindowAction);
    connect(saveButton_, &QPushButton::clicked, this, &QRVTagWindowController::saveAction);
    canEditMetadata_ = true;
    return window;
}

void QRVTagWindowController::windowDidLoad()
{
    presentItemWindow(*window(), url_);
}

void QRVTagWindowController::windowWillClose()
{
    itemWindowWillClose(delegate_.data(), &QRVTagWindowControllerDelegate::tagWindowControllerWillClose, *this);
}

void QRVTagWindowController::updateViews()
{
    // setUIEnable() uses saveButton_ without a check, so the window has to be built before
    // updateViewControllers() runs.
    window();
    showLoadingView(false);
    updateViewControllers();
    loadContent();
}

void QRVTagWindowController::updateViewControllers()
{
    headerViewController_->setUrl(url_);
    headerViewController_->setItem(item_);
    headerViewController_->updateViews();
    tagViewController_->setCanEditMetadata(canEditMetadata_);
    // A missing item or a missing tag list becomes an empty list, so tags shown earlier do not
    // linger.
    tagViewController_->setTags(item_ && item_->tags ? *item_->tags : std::vector<classic_records::QRVItemTag> {});
    tagViewController_->updateViews();
    // Applied again because item_ may have changed. On a first load takeItem() hides the loading
    // view while item_ is still empty, which leaves Save off; this call then turns it on.
    setUIEnable(!isLoadingViewShown());
}

void QRVTagWindowController::loadContent()
{
    showLoadingView(true);
    const bool folder = url_ && classic_util::isFolder(*url_);
    // Composes decomposed names: "e" followed by a combining accent goes out as the single letter
    // "é". A missing path is sent as an empty string.
    const QString path = classic_util::convertToNFC(relativePath_.value_or(QString()));
    // The answers may arrive after the window controller is gone. The QPointer is then null, and
    // the callbacks do no more than log.
    const QPointer<QRVTagWindowController> weak(this);
    auto failure = [weak](const Error& error) {
        TESSRA_LOG_ERROR(logger(), "loadContent", QStringLiteral("[TagWindowController] Error Get Item: %1").arg(error.description()));
        if (weak) {
            weak->failed(error, L::metadataAlertGetItem());
        }
    };
    // Second step of the load, run with the identifier from the look-up. It holds a copy of the
    // failure handler, so both requests report errors in the same way.
    auto found = [weak, folder, failure](const QString& identifier) {
        if (!weak) {
            return;
        }
        weak->client_.itemWithID(
            identifier, folder, { QStringLiteral("path_collection"), QStringLiteral("volumes") }, std::nullopt,
            [weak](const Dictionary& answer) {
                if (weak) {
                    weak->takeItem(answer);
                }
            },
            failure);
    };
    if (folder) {
        client_.folderIDForPath(path, found, failure);
    } else {
        client_.fileIDForPath(path, found, failure);
    }
}

void QRVTagWindowController::takeItem(const Dictionary& answer)
{
    // Comes before the check of the answer, so that an answer without an identifier still leaves
    // the window usable.
    showLoadingView(false);
    QRVItem answered = QRVItem::fromDictionary(answer);
    // An answer that names no item leaves the window as it was.
    if (!answered.identifier || answered.identifier->isEmpty()) {
        showAlertSheetWithMessage(L::metadataAlertGetItem());
        return;
    }
    item_ = std::move(answered);
    updateViewControllers();
}

void QRVTagWindowController::failed(const Error& error, const QString& defaultMessage)
{
    // Done for every error, also for those that return below without a sheet; otherwise the window
    // would stay locked.
    showLoadingView(false);
    if (classic_controls::isToldByTheApplication(error)) {
        if (classic_controls::isDeviceAuthorizationError(error)) {
            TESSRA_LOG_ERROR(logger(), "failed", QStringLiteral("[QRVTagWindowController] DeviceAuthorizationError."));
        }
        return;
    }
    showAlertSheetWithMessage(classic_controls::alertMessageWithDefaultMessage(error, defaultMessage));
}

bool QRVTagWindowController::validatePrameters()
{
    const classic_records::QRVTagValidationResult result = tagViewController_->validateTags();
    if (!result.isValid) {
        showAlertSheetWithMessage(result.localizedFailureReason);
    }
    return result.isValid;
}

// The loading view test also keeps a second click from sending another patch while a load or a
// save is under way.
void QRVTagWindowController::saveAction()
{
    // Without the loaded item there is no identifier to send to.
    if (!item_ || !item_->identifier || isLoadingViewShown()) {
        return;
    }
    // An editor that commits its text on losing the focus does so here, before the tags are
    // validated and read.
    if (QWidget* focused = window()->focusWidget()) {
        focused->clearFocus();
    }
    if (!validatePrameters()) {
        return;
    }
    showLoadingView(true);
    const QPointer<QRVTagWindowController> weak(this);
    client_.patchTagsWithItemID(
        *item_->identifier, item_->isFolder(), tagViewController_->parameter(),
        [weak](const Dictionary& answer) {
            if (weak) {
                weak->takeItem(answer);
            }
        },
        [weak](const Error& error) {
            TESSRA_LOG_ERROR(logger(), "saveAction", QStringLiteral("[TagWindowController] Error: patch tags | %1").arg(error.description()));
            if (weak) {
                weak->failed(error, L::metadataAlertTagOperation());
            }
        });
}

void QRVTagWindowController::showLoadingView(bool show)
{
    // Before loadWindow() has run there is no loading view and no Save button either, so the call
    // has to end here and not reach setUIEnable().
    if (!loadingView_) {
        return;
    }
    loadingView_->setAnimated(show);
    loadingView_->setVisible(show);
    if (show) {
        // Sibling widgets inside the editor may lie above the loading view in the stacking order.
        loadingView_->raise();
    }
    setUIEnable(!show);
}

void QRVTagWindowController::setUIEnable(bool enable)
{
    tagViewController_->setUIEnable(enable && canEditMetadata_);
    saveButton_->setEnabled(enable && item_.has_value());
}

} // namespace tessra::classic_actions_views
