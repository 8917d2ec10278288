#pragma once

#include <tessra/appkit/Popover.h>
#include <tessra/classic_actions/ItemMailRecords.h>
#include <tessra/classic_actions_views/QRVItemMailComposeViews.h>
#include <tessra/classic_actions_views/QRVItemMailSettingsViewController.h>
#include <tessra/classic_actions_views/QRVShareLinkResultWindowController.h>
#include <tessra/classic_actions_views/QRVShareLinksViewController.h>
#include <tessra/classic_controls/QRVBaseWindowController.h>
#include <tessra/classic_controls/SmallViews.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/foundation/Error.h>

#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessra::zvwsdk {
class ZVWRestClient;
}

namespace tessra::classic_actions_views {

class QRVShareLinkWindowController;

class QRVShareLinkWindowControllerDelegate {
public:
    virtual ~QRVShareLinkWindowControllerDelegate() = default;
    virtual void shareLinkWindowControllerWillClose(QRVShareLinkWindowController&) { }
};

// Share links for items on the service: the items' summary, the links with
// their names and limits and the settings; creates the links, shows them in a
// window-modal result sheet, and then changes the same share link. The
// items' identifiers are resolved once when the window loads. Main thread.
class QRVShareLinkWindowController : public classic_controls::QRVBaseWindowController,
                                     public appkit::Dismissible,
                                     private QRVShareLinkResultWindowControllerDelegate,
                                     private QRVItemSummaryViewControllerDelegate {
    Q_OBJECT
public:
    enum UIState : unsigned { creating = 0, editing = 1, busy = 2 };
    static constexpr int maximumLookUps = 4;
    // Told once a share link has been created (not when it is changed).
    using CreationPoster = std::function<void()>;

    // Defaults: the shared client and account cache; the poster posts the
    // creation banner on the desktop.
    explicit QRVShareLinkWindowController(zvwsdk::ZVWRestClient* client = nullptr,
        classic_records::QRVUsersManager* cache = nullptr, QObject* parent = nullptr);
    ~QRVShareLinkWindowController() override;

    // Any QObject implementing QRVShareLinkWindowControllerDelegate; held weakly.
    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    void setCreationPoster(CreationPoster poster) { poster_ = std::move(poster); }
    // For the result sheet's copy buttons.
    void setCopyPoster(QRVShareLinkResultWindowController::CopyPoster poster);
    // Set before the window loads; paired by position.
    void setUrls(std::vector<QUrl> urls) { urls_ = std::move(urls); }
    void setRelativePaths(QStringList paths) { relativePaths_ = std::move(paths); }
    const std::vector<QUrl>& urls() const { return urls_; }

    void updateViews() override;
    void requestAction();
    void dismiss() override { QRVBaseWindowController::dismiss(); }
    void dispose() override;

    unsigned uiState() const { return uiState_; }
    // The identifiers found so far, in the order of the URLs.
    QStringList itemIDs() const;
    bool identifiersResolved() const { return pending_ == 0 && next_ >= urls_.size(); }
    // The request body; it holds the password: never logged.
    foundation::Dictionary requestParameter() const;
    const std::optional<classic_actions::QRVItemMail>& createdItemMail() const { return createdItemMail_; }

    QRVShareLinksViewController& shareLinksViewController() const { return *shareLinksViewController_; }
    QRVItemSummaryViewController& itemSummaryViewController() const { return *itemSummaryViewController_; }
    QRVItemMailSettingsViewController& settingsViewController() const { return *settingsViewController_; }
    QRVShareLinkResultWindowController& resultWindowController() const { return *resultWindowController_; }
    appkit::Popover* itemsPopover() const { return itemsPopover_.get(); }
    QPushButton* requestButton() const { return requestButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    bool isLoadingViewShown() const { return loadingView_ && !loadingView_->isHidden(); }

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;
    void windowWillClose() override;

private:
    void fetchEnterpriseSettings();
    void resolveItemIDs();
    void lookUp(std::size_t index);
    void setUIState(unsigned state);
    void updateRequestButton();
    void showProgressView();
    void hideProgressView();
    void createShareLink();
    void modifyShareLink();
    void showResultSheetWithItemMail(const classic_actions::QRVItemMail& itemMail, const QString& password);
    void endResultSheet(bool done);
    void updateShareLinks();
    // The item mail a request answered, shown in the result sheet; true when
    // shown. An answer without one alerts and returns to `stateOnFailure`.
    bool takeItemMailAnswer(const foundation::Dictionary& answer, const QString& password, unsigned stateOnFailure);
    // A request's failure: logged under `function`, then `failed`.
    std::function<void(const foundation::Error&)> failureBlock(const QString& function, unsigned stateAfter);
    void failed(const foundation::Error& error, unsigned stateAfter);
    void shareLinkResultWindowControllerDidClickDone(QRVShareLinkResultWindowController* controller) override;
    void shareLinkResultWindowControllerDidClickEdit(QRVShareLinkResultWindowController* controller) override;
    void itemSummaryViewControllerDidClickShowItemsButton(QRVItemSummaryViewController* controller, QPushButton* button) override;

    zvwsdk::ZVWRestClient& client_;
    classic_records::QRVUsersManager& cache_;
    std::unique_ptr<QRVShareLinksViewController> shareLinksViewController_;
    std::unique_ptr<QRVItemSummaryViewController> itemSummaryViewController_;
    std::unique_ptr<QRVItemMailSettingsViewController> settingsViewController_;
    std::unique_ptr<QRVShareLinkResultWindowController> resultWindowController_;
    std::unique_ptr<QRVItemsViewController> itemsViewController_;
    std::unique_ptr<appkit::Popover> itemsPopover_; // after its content: it goes first
    QPointer<QObject> delegate_;
    CreationPoster poster_;
    std::vector<QUrl> urls_;
    QStringList relativePaths_;
    std::vector<std::optional<QString>> identifiers_;
    std::size_t next_ = 0;
    std::size_t pending_ = 0;
    bool enterpriseLoaded_ = false;
    bool disposed_ = false;
    std::optional<classic_actions::QRVItemMail> createdItemMail_;
    unsigned uiState_ = busy;
    QPointer<QWidget> placeholderView_;
    QPointer<classic_controls::QRVLoadingView> loadingView_;
    QPointer<QPushButton> cancelButton_;
    QPointer<QPushButton> requestButton_;
};

} // namespace tessra::classic_actions_views
