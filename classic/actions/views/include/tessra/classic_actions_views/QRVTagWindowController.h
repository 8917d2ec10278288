#pragma once

#include <tessra/classic_actions_views/QRVMetadataEditors.h>
#include <tessra/classic_actions_views/QRVMetadataHeaderViewController.h>
#include <tessra/classic_controls/QRVBaseWindowController.h>
#include <tessra/classic_controls/SmallViews.h>
#include <tessra/classic_records/QRVItem.h>
#include <tessra/foundation/Error.h>

#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <memory>
#include <optional>

namespace tessra::zvwsdk {
class ZVWRestClient;
}

namespace tessra::classic_actions_views {

class QRVTagWindowController;

class QRVTagWindowControllerDelegate {
public:
    virtual ~QRVTagWindowControllerDelegate() = default;
    virtual void tagWindowControllerWillClose(QRVTagWindowController&) { }
};

// The tags of one item of the user's personal folder: loads the item, shows
// the header and the tag editor, and saves the tags in one request, staying
// open with the item the service returned. Main thread only.
class QRVTagWindowController : public classic_controls::QRVBaseWindowController, public appkit::Dismissible {
    Q_OBJECT
public:
    // The client defaults to the shared one.
    explicit QRVTagWindowController(zvwsdk::ZVWRestClient* client = nullptr, QObject* parent = nullptr);
    ~QRVTagWindowController() override;

    static std::unique_ptr<QRVTagWindowController> instantiate();

    // Any QObject implementing QRVTagWindowControllerDelegate; held weakly.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    // Set before the window loads: the title is made from it then.
    void setUrl(std::optional<QUrl> url) { url_ = std::move(url); }
    const std::optional<QUrl>& url() const { return url_; }
    void setRelativePath(std::optional<QString> path) { relativePath_ = std::move(path); }
    const std::optional<classic_records::QRVItem>& item() const { return item_; }
    bool canEditMetadata() const { return canEditMetadata_; }

    void updateViews() override;
    // Nothing is sent before the item has loaded, nor for invalid tags.
    void saveAction();
    void dismiss() override { QRVBaseWindowController::dismiss(); }

    QRVMetadataHeaderViewController& headerViewController() const { return *headerViewController_; }
    QRVMetadataTagViewController& tagViewController() const { return *tagViewController_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* saveButton() const { return saveButton_; }
    bool isLoadingViewShown() const { return loadingView_ && !loadingView_->isHidden(); }

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;
    void windowWillClose() override;

private:
    void loadContent();
    void takeItem(const foundation::Dictionary& answer);
    void failed(const foundation::Error& error, const QString& defaultMessage);
    bool validatePrameters();
    void showLoadingView(bool show);
    void setUIEnable(bool enable);
    void updateViewControllers();

    zvwsdk::ZVWRestClient& client_;
    std::unique_ptr<QRVMetadataHeaderViewController> headerViewController_;
    std::unique_ptr<QRVMetadataTagViewController> tagViewController_;
    QPointer<QObject> delegate_;
    std::optional<QUrl> url_;
    std::optional<QString> relativePath_;
    std::optional<classic_records::QRVItem> item_;
    bool canEditMetadata_ = false;
    QPointer<classic_controls::QRVLoadingView> loadingView_;
    QPointer<QPushButton> cancelButton_;
    QPointer<QPushButton> saveButton_;
};

} // namespace tessra::classic_actions_views
