#pragma once

#include <tessra/appkit/Popover.h>
#include <tessra/appkit/WindowController.h>
#include <tessra/classic_actions/ItemMailRecords.h>
#include <tessra/classic_actions/QRVDirectItemMailOperation.h>
#include <tessra/classic_actions_views/QRVAddressBookWindowController.h>
#include <tessra/classic_actions_views/QRVItemMailComposeViews.h>
#include <tessra/classic_actions_views/QRVItemMailDestinationsViewController.h>
#include <tessra/classic_actions_views/QRVItemMailFooterViewController.h>
#include <tessra/classic_actions_views/QRVItemMailSettingsViewController.h>
#include <tessra/classic_controls/QRVBaseWindowController.h>
#include <tessra/classic_controls/SmallViews.h>

#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace tessra::classic_actions_views {

class QRVItemMailWindowController;

class QRVItemMailWindowControllerDelegate {
public:
    virtual ~QRVItemMailWindowControllerDelegate() = default;
    virtual void itemMailWindowControllerWillClose(QRVItemMailWindowController&) { }
    virtual void itemMailWindowControllerDidSucceed(QRVItemMailWindowController&, const classic_actions::QRVItemMail&) { }
};

// What the item-mail windows use besides their own views.
struct ItemMailWindowServices {
    zvwsdk::ZVWRestClient* client = nullptr; // none: the shared client
    classic_records::QRVUsersManager* accountCache = nullptr; // none: the shared cache
    classic_actions::QRVAddressesManager* addressCache = nullptr; // none: the shared cache
    std::shared_ptr<DesktopContactsSource> contacts = nullptr; // none: the desktop's address book
    classic_actions::QRVDirectItemMailManager* directItemMailManager = nullptr; // none: the shared manager
};

// Sends a delivery by e-mail of items of a mounted volume: recipients,
// subject and message, options; the send checks, then the identifiers looked
// up one after the other and the request. Runs application-modal (the shell
// starts the loop; dismiss and the will-close stop it). Main thread only.
class QRVItemMailWindowController : public classic_controls::QRVBaseWindowController,
                                    public appkit::Dismissible,
                                    protected QRVItemMailFooterViewControllerDelegate,
                                    protected QRVItemMailDestinationsViewControllerDelegate,
                                    protected QRVItemMailSettingsViewControllerDelegate,
                                    protected QRVItemSummaryViewControllerDelegate,
                                    protected QRVAddressBookWindowControllerDelegate {
    Q_OBJECT
public:
    enum UIState : unsigned { idle = 0, sending = 1 };

    explicit QRVItemMailWindowController(ItemMailWindowServices services = {}, QObject* parent = nullptr);
    ~QRVItemMailWindowController() override;
    static std::unique_ptr<QRVItemMailWindowController> instantiate();

    // Any QObject implementing QRVItemMailWindowControllerDelegate; held weakly.
    void setDelegate(QObject* delegate) { m_delegate = delegate; }
    void setUrls(QList<QUrl> urls) { m_urls = std::move(urls); }
    const QList<QUrl>& urls() const { return m_urls; }
    // One service path per URL, in the same order.
    void setRelativePaths(QStringList paths) { m_relativePaths = std::move(paths); }
    bool isDirectItemMailMode() const { return m_directItemMailMode; }
    unsigned uiState() const { return m_uiState; }

    void reloadInformation();
    void updateViews() override;
    void dismiss() override;
    virtual void setUIState(unsigned state);
    // The send step's alert for an error (a device-authorization error is only logged).
    virtual void showItemMailAlertWithError(const foundation::Error* error);

    QRVItemMailDestinationsViewController& destinationsViewController() const { return *m_destinations; }
    QRVItemMailFooterViewController& footerViewController() const { return *m_footer; }
    QRVItemMailMessageComposeViewController& messageComposeViewController() const { return *m_message; }
    QRVItemMailSettingsViewController& settingsViewController() const { return *m_settings; }
    QRVItemSummaryViewController& itemSummaryViewController() const { return *m_summary; }
    QRVAddressBookWindowController& addressBookWindowController() const { return *m_addressBook; }
    appkit::Popover& itemsPopover() const { return *m_itemsPopover; }
    bool isProgressViewShown() const { return m_progressView && !m_progressView->isHidden(); }
    classic_controls::QRVLoadingView* progressView() const { return m_progressView; }

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;
    void windowWillClose() override;
    virtual QString windowTitleText() const;
    // The checks of the send step, in order; the body, or none after an alert.
    std::optional<foundation::Dictionary> checkedParameters();
    void showProgressView();
    void hideProgressView();
    zvwsdk::ZVWRestClient& client() const { return m_client; }
    ItemMailWindowServices& services() { return m_services; }
    QObject* delegateObject() const { return m_delegate; }
    void setDirectItemMailMode(bool direct) { m_directItemMailMode = direct; }

    void itemMailFooterViewControllerDidClickSendButton(QRVItemMailFooterViewController* controller) override;
    void itemMailFooterViewControllerDidCancel(QRVItemMailFooterViewController* controller) override;
    void itemMailDestinationsViewControllerDidClickAddressBook(
        QRVItemMailDestinationsViewController* controller, classic_controls::ZKBBrowserTextField* textField) override;
    void itemMailSettingsViewControllerValidateErrorEmptyPassword(QRVItemMailSettingsViewController* controller) override;
    void itemSummaryViewControllerDidClickShowItemsButton(QRVItemSummaryViewController* controller, QPushButton* button) override;
    void addressBookWindowControllerDidCancel(QRVAddressBookWindowController* controller) override;
    void addressBookWindowControllerDidSelectAddresses(QRVAddressBookWindowController* controller,
        const std::optional<std::vector<classic_records::QRVAddress>>& addresses) override;

private:
    // The identifiers of the items, looked up one after the other in their order.
    void lookUpItemIDs(std::function<void(QStringList)> done, std::function<void(const foundation::Error&)> failed);
    void postItemMailWithParameters(const foundation::Dictionary& parameters);
    void loadFailed(const foundation::Error& error);

    ItemMailWindowServices m_services;
    zvwsdk::ZVWRestClient& m_client;
    classic_records::QRVUsersManager& m_accountCache;
    QPointer<QObject> m_delegate;
    QList<QUrl> m_urls;
    QStringList m_relativePaths;
    bool m_directItemMailMode = false;
    bool m_willCloseTold = false;
    unsigned m_uiState = idle;
    std::unique_ptr<QRVItemMailDestinationsViewController> m_destinations;
    std::unique_ptr<QRVItemMailFooterViewController> m_footer;
    std::unique_ptr<QRVItemMailMessageComposeViewController> m_message;
    std::unique_ptr<QRVItemMailSettingsViewController> m_settings;
    std::unique_ptr<QRVItemSummaryViewController> m_summary;
    std::unique_ptr<QRVItemsViewController> m_items;
    std::unique_ptr<appkit::Popover> m_itemsPopover;
    QPointer<classic_controls::ZKBBrowserTextField> m_addressBookTargetTextField;
    QPointer<QWidget> m_content;
    QPointer<classic_controls::QRVLoadingView> m_progressView;
    // Last: its sheet leaves the window before the window goes.
    std::unique_ptr<QRVAddressBookWindowController> m_addressBook;
};

class QRVDirectItemMailWindowController;

class QRVDirectItemMailWindowControllerDelegate {
public:
    virtual ~QRVDirectItemMailWindowControllerDelegate() = default;
    virtual void directItemMailWindowControllerWillClose(QRVDirectItemMailWindowController&) { }
    virtual void directItemMailWindowControllerDidSucceed(
        QRVDirectItemMailWindowController&, const classic_actions::QRVDirectItemMail&)
    {
    }
};

// The item-mail window for local files: the same checks, then one upload on
// the shared queue of direct item mails, which outlives the window. While it
// uploads, Send becomes Close (the upload goes on); Cancel cancels it, silently.
class QRVDirectItemMailWindowController final : public QRVItemMailWindowController {
    Q_OBJECT
public:
    explicit QRVDirectItemMailWindowController(ItemMailWindowServices services = {}, QObject* parent = nullptr);
    ~QRVDirectItemMailWindowController() override;
    static std::unique_ptr<QRVDirectItemMailWindowController> instantiate();

    // Any QObject implementing QRVDirectItemMailWindowControllerDelegate; held weakly.
    void setDirectItemMailDelegate(QObject* delegate) { m_directDelegate = delegate; }
    std::shared_ptr<classic_actions::QRVDirectItemMailOperation> operation() const { return m_operation; }

    void setUIState(unsigned state) override;
    void showItemMailAlertWithError(const foundation::Error* error) override;

protected:
    QString windowTitleText() const override;
    void windowWillClose() override;
    void itemMailFooterViewControllerDidClickSendButton(QRVItemMailFooterViewController* controller) override;
    void itemMailFooterViewControllerDidCancel(QRVItemMailFooterViewController* controller) override;

private:
    class OperationDelegate;
    void postDirectItemMailWithParameters(const foundation::Dictionary& parameters);
    void didEnd();
    void didSucceed();
    void didFail(const foundation::Error& error);
    void didUpdateProgress(double fraction);

    QPointer<QObject> m_directDelegate;
    bool m_directWillCloseTold = false;
    std::shared_ptr<classic_actions::QRVDirectItemMailOperation> m_operation;
    std::shared_ptr<OperationDelegate> m_operationDelegate;
};

} // namespace tessra::classic_actions_views
