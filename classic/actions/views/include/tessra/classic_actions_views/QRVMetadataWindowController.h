#pragma once

#include <tessra/classic_actions_views/QRVMetadataEditors.h>
#include <tessra/classic_actions_views/QRVMetadataHeaderViewController.h>
#include <tessra/classic_controls/QRVBaseWindowController.h>
#include <tessra/classic_controls/SmallViews.h>
#include <tessra/classic_records/QRVItem.h>
#include <tessra/foundation/Error.h>
#include <tessra/foundation/NotificationCenter.h>
#include <tessra/foundation/Observable.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tessra::zvwsdk {
class ZVWRestClient;
}
namespace tessra::classic_actions {
class QRVMetadataOperationManager;
}

namespace tessra::classic_actions_views {

class QRVMetadataWindowController;

class QRVMetadataWindowControllerDelegate {
public:
    virtual ~QRVMetadataWindowControllerDelegate() = default;
    virtual void metaDataWindowControllerWillClose(QRVMetadataWindowController& controller) = 0;
};

// The tags and property values of one item of the service: loads the item,
// shows the header and both editors, and saves every change as its own
// request on the metadata queue, reloading once the queue has drained.
// Failures of any metadata request arrive as notifications and show as
// alerts. Main thread only.
class QRVMetadataWindowController : public classic_controls::QRVBaseWindowController, public appkit::Dismissible {
    Q_OBJECT
public:
    // Defaults: the shared client and metadata queue.
    explicit QRVMetadataWindowController(zvwsdk::ZVWRestClient* client = nullptr,
        classic_actions::QRVMetadataOperationManager* manager = nullptr, QObject* parent = nullptr);
    ~QRVMetadataWindowController() override;

    static std::unique_ptr<QRVMetadataWindowController> instantiate();

    // Any QObject implementing QRVMetadataWindowControllerDelegate; held weakly.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    // Set before the window loads: the title is made from it then.
    void setUrl(std::optional<QUrl> url) { url_ = std::move(url); }
    const std::optional<QUrl>& url() const { return url_; }
    void setRelativePath(std::optional<QString> path) { relativePath_ = std::move(path); }
    const std::optional<classic_records::QRVItem>& item() const { return item_; }
    bool canEditMetadata() const { return canEditMetadata_; }

    // Shows what the editors hold and loads the item anew.
    void updateViews() override;
    void saveAction();
    void dismiss() override { QRVBaseWindowController::dismiss(); }
    // Stops observing the queue and the notifications; later answers are dropped.
    void dispose() override;
    void metaDataOperationDidFailNotification(const foundation::Notification& notification);

    QRVMetadataHeaderViewController& headerViewController() const { return *headerViewController_; }
    QRVMetadataTagViewController& tagViewController() const { return *tagViewController_; }
    QRVMetadataPropertyViewController& propertyViewController() const { return *propertyViewController_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* closeButton() const { return closeButton_; }
    QLabel* notPermittedLabel() const { return notPermittedLabel_; }
    bool isLoadingViewShown() const { return loadingView_ && loadingView_->isVisibleTo(placeholderView_); }
    bool isObserving() const { return observing_.isActive(); }

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;
    void windowWillClose() override;

private:
    using ItemBlock = std::function<void(const classic_records::QRVItem&)>;

    void loadContent();
    void confirmItemExistence();
    // Finds the identifier, then asks for the item with `fields`.
    void fetchItem(const QStringList& fields, ItemBlock success);
    void failedToGetItem(const foundation::Error& error);
    bool validatePrameters();
    bool needsToUpdateTag(const foundation::Dictionary& tag,
        const std::vector<classic_records::QRVPropertyValueRequestParameter>& properties) const;
    void startUpateOperations();
    void startObserving();
    void stopObserving();
    void showLoadingView(bool show);
    void updateViewsByPermissions();
    void updateViewControllers();

    zvwsdk::ZVWRestClient& client_;
    classic_actions::QRVMetadataOperationManager& manager_;
    std::unique_ptr<QRVMetadataHeaderViewController> headerViewController_;
    std::unique_ptr<QRVMetadataTagViewController> tagViewController_;
    std::unique_ptr<QRVMetadataPropertyViewController> propertyViewController_;
    QPointer<QObject> delegate_;
    std::optional<QUrl> url_;
    std::optional<QString> relativePath_;
    std::optional<classic_records::QRVItem> item_;
    bool canEditMetadata_ = false;
    bool disposed_ = false;
    QPointer<classic_controls::FooterPlaceholderView> footerPlaceholderView_;
    QPointer<QLabel> notPermittedLabel_;
    QPointer<QWidget> placeholderView_;
    QPointer<classic_controls::QRVLoadingView> loadingView_;
    QPointer<QPushButton> cancelButton_;
    QPointer<QPushButton> saveButton_;
    QPointer<QPushButton> closeButton_;
    foundation::ObserverToken failures_;
    // Main thread; the count's observer only posts to the main queue.
    foundation::ObservationToken observing_;
};

} // namespace tessra::classic_actions_views
