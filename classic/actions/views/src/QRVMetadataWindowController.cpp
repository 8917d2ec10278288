/*
 * Runs the window in which an item's tags and properties are edited, and connects the header and
 * the two editors to the service. Loading turns the relative path into an identifier, fetches the
 * item, and hands it with its edit permission to the view controllers. Saving validates the input,
 * fetches the item again to confirm that it exists, then queues one operation for changed tags and
 * one for each changed property. When the manager's operation count reaches zero, the item is
 * loaded afresh. Callbacks hold a weak pointer, and disposed_ stops those that arrive after
 * dispose().
 */
#include "tessra/classic_actions_views/QRVMetadataWindowController.h"

#include "ItemWindowSupport.h"

#include <tessra/classic_actions/QRVMetadataOperationManager.h>
#include <tessra/classic_controls/BackendErrorTraits.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_util/StringOperations.h>
#include <tessra/classic_util/URLResources.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/logging/Logger.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tessra::classic_actions_views {

using classic_actions::QRVMetadataOperationManager;
using classic_records::QRVItem;
using classic_records::QRVPropertyValueRequestParameter;
using foundation::Dictionary;
using foundation::Error;
namespace L = classic_texts::LocalizedStrings;

namespace {

const logging::Logger& logger()
{
    static const logging::Logger instance(QStringLiteral("TessraOSX"), QStringLiteral("QRVMetadataWindowController"));
    return instance;
}

// Extracts the words under "tags", the shape the tag editor's parameter() produces. An element
// that is not a string becomes an empty word, so ["a", 5] still gives two entries. A missing or
// non-array value gives an empty list.
QStringList tagWords(const Dictionary& parameter)
{
    QStringList words;
    if (const foundation::Value* tags = parameter.find(QStringLiteral("tags")); tags && tags->asArray()) {
        for (const foundation::Value& word : *tags->asArray()) {
            words.append(word.asString() ? *word.asString() : QString());
        }
    }
    return words;
}

// Returns an empty string both for a missing key and for a value that is not a string; callers
// cannot tell the two apart.
QString entry(const Dictionary& dictionary, const QString& key)
{
    const foundation::Value* value = dictionary.find(key);
    return value && value->asString() ? *value->asString() : QString();
}

} // namespace

// A null client or manager selects the shared one. The header receives the address of client_, so
// client_ must be declared before headerViewController_: members are initialised in declaration
// order.
QRVMetadataWindowController::QRVMetadataWindowController(
    zvwsdk::ZVWRestClient* client, QRVMetadataOperationManager* manager, QObject* parent)
    : QRVBaseWindowController(parent)
    , client_(client != nullptr ? *client : zvwsdk::ZVWRestClient::sharedClient())
    , manager_(manager != nullptr ? *manager : QRVMetadataOperationManager::shared())
    , headerViewController_(std::make_unique<QRVMetadataHeaderViewController>(&client_))
    , tagViewController_(std::make_unique<QRVMetadataTagViewController>())
    , propertyViewController_(std::make_unique<QRVMetadataPropertyViewController>())
{
    const QPointer<QRVMetadataWindowController> weak(this);
    failures_ = foundation::NotificationCenter::defaultCenter().addObserver(
        classic_actions::metadataOperationDidFailNotification, [weak](const foundation::Notification& notification) {
            // Posted on the main queue.
            if (weak) {
                weak->metaDataOperationDidFailNotification(notification);
            }
        });
}

QRVMetadataWindowController::~QRVMetadataWindowController()
{
    // Ends both observations before the members are destroyed.
    dispose();
}

std::unique_ptr<QRVMetadataWindowController> QRVMetadataWindowController::instantiate()
{
    auto controller = std::make_unique<QRVMetadataWindowController>();
    controller->setObjectName(QStringLiteral("QRVMetadataWindowController"));
    return controller;
}

// Builds header, editors and footer from top to bottom. Calling view() on the three controllers
// loads them here, which matters because loading resets the editors' edit permission.
std::unique_ptr<QWidget> QRVMetadataWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    window->resize(480, 560);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(headerViewController_->view());

    placeholderView_ = new QWidget(window.get());
    auto* editors = new QVBoxLayout(placeholderView_);
    editors->setContentsMargins(0, 0, 0, 0);
    editors->addWidget(tagViewController_->view());
    auto* scroll = new QScrollArea(placeholderView_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(propertyViewController_->view());
    editors->addWidget(scroll, 1);
    layout->addWidget(placeholderView_, 1);
    // The loading view is a child of the editors' area only, so the header and the footer, with
    // its Cancel button, stay uncovered while something loads.
    loadingView_ = new classic_controls::QRVLoadingView(placeholderView_);
    loadingView_->setupConstraintsOnView(*placeholderView_);
    loadingView_->hide();

    footerPlaceholderView_ = new classic_controls::FooterPlaceholderView(window.get());
    footerPlaceholderView_->setDrawHorizontalLine(false);
    auto* footer = new QHBoxLayout(footerPlaceholderView_);
    notPermittedLabel_ = new QLabel(L::metadataLabelNotPermitted(), footerPlaceholderView_);
    notPermittedLabel_->hide();
    cancelButton_ = new QPushButton(L::metadataButtonCancel(), footerPlaceholderView_);
    saveButton_ = new QPushButton(L::metadataButtonSave(), footerPlaceholderView_);
    closeButton_ = new QPushButton(L::close(), footerPlaceholderView_);
    closeButton_->hide();
    footer->addWidget(notPermittedLabel_, 1);
    footer->addStretch();
    footer->addWidget(cancelButton_);
    footer->addWidget(saveButton_);
    footer->addWidget(closeButton_);
    layout->addWidget(footerPlaceholderView_);
    connect(cancelButton_, &QPushButton::clicked, this, &QRVMetadataWindowController::closeWindowAction);
    connect(closeButton_, &QPushButton::clicked, this, &QRVMetadataWindowController::closeWindowAction);
    connect(saveButton_, &QPushButton::clicked, this, &QRVMetadataWindowController::saveAction);
    canEditMetadata_ = false;
    return window;
}

void QRVMetadataWindowController::windowDidLoad()
{
    canEditMetadata_ = false;
    presentItemWindow(*window(), url_);
}

void QRVMetadataWindowController::windowWillClose()
{
    itemWindowWillClose(delegate_.data(), &QRVMetadataWindowControllerDelegate::metaDataWindowControllerWillClose, *this);
}

// Shows what is already known with editing off, then starts a fetch. The permission is cleared
// first because showLoadingView(false) would otherwise enable the editors from an earlier load.
void QRVMetadataWindowController::updateViews()
{
    if (disposed_) {
        return;
    }
    window();
    canEditMetadata_ = false;
    showLoadingView(false);
    updateViewControllers();
    loadContent();
}

// Fetches the item and shows it. This also runs after a save, once the operations have finished,
// so the editors are rebuilt from what the service now holds.
void QRVMetadataWindowController::loadContent()
{
    if (disposed_) {
        return;
    }
    showLoadingView(true);
    const QPointer<QRVMetadataWindowController> weak(this);
    fetchItem({ QStringLiteral("path_collection"), QStringLiteral("volumes") }, [weak](const QRVItem& item) {
        if (!weak) {
            return;
        }
        weak->item_ = item;
        // The permission must be stored before showLoadingView(false), which uses it to decide
        // whether the editors are enabled.
        weak->canEditMetadata_ = item.permissions().canEditMetadata;
        weak->showLoadingView(false);
        weak->updateViewsByPermissions();
        weak->updateViewControllers();
    });
}

// Fetches the item in two requests, path to identifier and identifier to item, and calls success
// only while the window is alive and not disposed. Both requests share one failure handler, so
// callers get no callback on an error; failedToGetItem() has already dealt with it.
void QRVMetadataWindowController::fetchItem(const QStringList& fields, ItemBlock success)
{
    // Composes the characters of the path: an "e" followed by U+0301 becomes the single U+00E9.
    // macOS may hand out file names in the decomposed form, which would not compare equal to a
    // composed one.
    const QString path = classic_util::convertToNFC(relativePath_.value_or(QString()));
    // Without a URL the item is looked up as a file.
    const bool folder = url_ && classic_util::isFolder(*url_);
    const QPointer<QRVMetadataWindowController> weak(this);
    auto failure = [weak](const Error& error) {
        if (weak && !weak->disposed_) {
            weak->failedToGetItem(error);
        }
    };
    // Everything needed later is captured by value, since this runs after fetchItem() has
    // returned.
    auto found = [weak, folder, fields, success, failure](const QString& identifier) {
        if (!weak || weak->disposed_) {
            return;
        }
        weak->client_.itemWithID(
            identifier, folder, fields, std::nullopt,
            [weak, success](const Dictionary& answer) {
                if (weak && !weak->disposed_) {
                    success(QRVItem::fromDictionary(answer));
                }
            },
            failure);
    };
    // The look-up's own request: the synchronous forms are refused on the main thread.
    if (folder) {
        client_.folderIDForPath(path, found, failure);
    } else {
        client_.fileIDForPath(path, found, failure);
    }
}

void QRVMetadataWindowController::failedToGetItem(const Error& error)
{
    TESSRA_LOG_ERROR(logger(), "loadContent", QStringLiteral("[Metadata] Error Get Item: %1").arg(error.description()));
    TESSRA_LOG_ERROR(logger(), "loadContent", QStringLiteral("[Metadata] Error: %1").arg(relativePath_.value_or(QString())));
    // Taken down before the early return below, so the loading view also goes away for errors that
    // get no alert from this window.
    showLoadingView(false);
    if (classic_controls::isToldByTheApplication(error)) {
        if (classic_controls::isDeviceAuthorizationError(error)) {
            TESSRA_LOG_ERROR(logger(), "loadContent", QStringLiteral("[QRVMetadataWindowController] DeviceAuthorizationError."));
        }
        return;
    }
    showAlertSheetWithMessage(classic_controls::alertMessageWithDefaultMessage(error, L::metadataAlertGetItem()));
}

void QRVMetadataWindowController::saveAction()
{
    // Until a first load has succeeded there is no item to compare with, and saving does nothing.
    if (disposed_ || !item_) {
        return;
    }
    // The field being edited gives up its text.
    if (QWidget* focused = window()->focusWidget()) {
        focused->clearFocus();
    }
    if (!validatePrameters()) {
        return;
    }
    confirmItemExistence();
}

// Checks the tags first and stops there if they fail; property problems appear only once the tags
// pass. The reasons for all invalid properties are shown together, one per line.
bool QRVMetadataWindowController::validatePrameters()
{
    const classic_records::QRVTagValidationResult tags = tagViewController_->validateTags();
    if (!tags.isValid) {
        showAlertSheetWithMessage(tags.localizedFailureReason);
        return false;
    }
    const auto invalid = propertyViewController_->validateParameters();
    if (invalid.empty()) {
        return true;
    }
    QString message;
    for (const auto& result : invalid) {
        message += result.localizedFailureReason + QLatin1Char('\n');
    }
    showAlertSheetWithMessage(message);
    return false;
}

// Only the success of the fetch counts; the returned item is ignored, and the changes are still
// worked out against item_. If the fetch fails, no operation is queued.
void QRVMetadataWindowController::confirmItemExistence()
{
    showLoadingView(true);
    const QPointer<QRVMetadataWindowController> weak(this);
    fetchItem({}, [weak](const QRVItem&) {
        if (weak) {
            // Taken down first because startUpateOperations() may find nothing to change and
            // return; it shows the view again when there is work.
            weak->showLoadingView(false);
            weak->startUpateOperations();
        }
    });
}

bool QRVMetadataWindowController::needsToUpdateTag(
    const Dictionary& tag, const std::vector<QRVPropertyValueRequestParameter>& properties) const
{
    // Dereferences item_, so the caller must have checked it.
    return !item_->isEqualToTagStrings(tagWords(tag)) || !item_->isEqualToProperties(properties);
}

// Queues only what differs from the item as last loaded. Changed tags and two changed properties
// out of five make three operations.
void QRVMetadataWindowController::startUpateOperations()
{
    if (!item_) {
        return;
    }
    const Dictionary tag = tagViewController_->parameter();
    const auto properties = propertyViewController_->parameters();
    // Without this return the loading view would go up with nothing queued to bring it down again.
    if (!needsToUpdateTag(tag, properties)) {
        return;
    }
    // Observing starts before the first operation is added, so that a quick one cannot finish
    // unnoticed.
    startObserving();
    showLoadingView(true);
    if (!item_->isEqualToTagStrings(tagWords(tag))) {
        manager_.addOperation(QRVMetadataOperationManager::patchTagsOperationWithItem(*item_, tag, &client_));
    }
    for (const QRVPropertyValueRequestParameter& parameter : properties) {
        if (!item_->isEqualToPropertyValueRequestParameter(parameter)) {
            manager_.addOperation(QRVMetadataOperationManager::operationWithItem(*item_, parameter, &client_));
        }
    }
}

void QRVMetadataWindowController::startObserving()
{
    // The assignment below replaces the observation left from an earlier save, so repeated saves
    // do not pile up observers.
    const QPointer<QRVMetadataWindowController> weak(this);
    // Told on the queue's thread: only the main queue touches the window.
    observing_ = manager_.operationCount().observe([weak](std::size_t, std::size_t count) {
        // Intermediate counts are ignored: with three operations, the window reacts when the last
        // one is done.
        if (count != 0) {
            return;
        }
        // The pointer and disposed_ are tested inside the block, because the window may be closed
        // between the queue's report and the moment the main queue gets to it.
        foundation::mainQueue().async([weak] {
            if (weak && !weak->disposed_) {
                weak->showLoadingView(false);
                weak->loadContent();
            }
        });
    });
}

void QRVMetadataWindowController::stopObserving()
{
    // A block already handed to the main queue still runs after this; its own disposed_ test makes
    // it harmless.
    observing_.reset();
}

// Turns a failed operation into an alert. The loading view is left alone here, since it comes down
// when the operation count reaches zero, whether or not operations failed.
void QRVMetadataWindowController::metaDataOperationDidFailNotification(const foundation::Notification& notification)
{
    if (disposed_) {
        return;
    }
    const Dictionary& info = notification.userInfo;
    TESSRA_LOG_ERROR(logger(), "metaDataOperationDidFailNotification:",
        QStringLiteral("[MetadataWindowController] Received MetadataOperationDidFailNotification | notification=%1")
            .arg(QString::fromUtf8(foundation::toJson(foundation::Value(info)))));
    const QString operation = entry(info, QStringLiteral("operation"));
    // Stays empty for an operation name not listed below, and the message then consists of an
    // empty line and the error text.
    QString title;
    if (operation == QStringLiteral("patch_tag")) {
        title = L::metadataAlertTagOperation();
    } else if (operation == QStringLiteral("post_property_value") || operation == QStringLiteral("put_property_value")
        || operation == QStringLiteral("delete_property_value")) {
        const foundation::Value* parameters = info.find(QStringLiteral("parameters"));
        title = L::metadataAlertPropertyOperation(
            parameters && parameters->asDictionary() ? entry(*parameters->asDictionary(), QStringLiteral("name")) : QString());
    }
    // The two-argument arg() replaces both markers in one pass, so a "%2" inside a property's name
    // is kept as text and not filled with the error.
    const QString message = QStringLiteral("%1\n%2").arg(title, entry(info, QStringLiteral("error")));
    TESSRA_LOG_ERROR(logger(), "metaDataOperationDidFailNotification:",
        QStringLiteral("[MetadataWindowController] Received MetadataOperationDidFailNotification | message=%1").arg(message));
    showAlertSheetWithMessage(message);
}

// Does nothing before the window is loaded. Otherwise it also locks the editors while loading, and
// afterwards unlocks them only if the item may be edited.
void QRVMetadataWindowController::showLoadingView(bool show)
{
    if (!loadingView_) {
        return;
    }
    loadingView_->setAnimated(show);
    loadingView_->setVisible(show);
    if (show) {
        // Brings the view above its siblings in the editors' area.
        loadingView_->raise();
    }
    tagViewController_->setUIEnable(!show && canEditMetadata_);
    propertyViewController_->setUIEnable(!show && canEditMetadata_);
}

// An editable item gets Save and Cancel; any other gets Close and the note that editing is not
// permitted.
void QRVMetadataWindowController::updateViewsByPermissions()
{
    saveButton_->setVisible(canEditMetadata_);
    cancelButton_->setVisible(canEditMetadata_);
    closeButton_->setVisible(!canEditMetadata_);
    notPermittedLabel_->setVisible(!canEditMetadata_);
}

// The setters come before each updateViews(), which rebuilds from the stored values. Without an
// item the tag field is empty and there are no property rows.
void QRVMetadataWindowController::updateViewControllers()
{
    headerViewController_->setUrl(url_);
    headerViewController_->setItem(item_);
    headerViewController_->updateViews();
    tagViewController_->setCanEditMetadata(canEditMetadata_);
    tagViewController_->setTags(item_ && item_->tags ? *item_->tags : std::vector<classic_records::QRVItemTag> {});
    tagViewController_->updateViews();
    propertyViewController_->setCanEditMetadata(canEditMetadata_);
    propertyViewController_->setItem(item_);
    propertyViewController_->updateViews();
}

void QRVMetadataWindowController::dispose()
{
    // Set first, so that callbacks arriving from here on find the window disposed and return.
    disposed_ = true;
    stopObserving();
    failures_.remove();
    url_.reset();
    relativePath_.reset();
}

} // namespace tessra::classic_actions_views
