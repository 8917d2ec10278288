#pragma once

#include "tessra/sync_windows/SharedLinkItem.h"
#include "tessra/sync_windows/SharedLinkItemsTable.h"

#include <tessra/appkit/Popover.h>
#include <tessra/appkit/TokenField.h>
#include <tessra/appkit/ViewController.h>
#include <tessra/common/SharedLinkParameters.h>
#include <tessra/common/WebConnection.h>
#include <tessra/fileprovider/Manager.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/Error.h>
#include <tessra/foundation/Observable.h>
#include <tessra/logging/Logger.h>

#include <QDateTime>
#include <QTimeZone>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QDateTimeEdit;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableView;
class QToolButton;
class QImage;

namespace tessra::common {
class OAuthManager;
}

namespace tessra::sync_windows {

class SharedLinkResultWindowController;
class SharedLinkItemTableCellView;

enum class SharedLinkMode { normal, direct };

enum class CreateSharedLinkError { invalidTitle, invalidEmail, invalidPassword, noDraftSharedLinkID, unexpected };
QString localizedDescription(CreateSharedLinkError error);
// As an error value (domain "CreateSharedLinkError", the case's number as code).
foundation::Error toError(CreateSharedLinkError error);

class SharedLinkFileChooser;

// What the window uses besides the host; null members take the process's own.
struct CreateSharedLinkDependencies {
    foundation::Clock* clock = nullptr;
    common::OAuthManager* oauth = nullptr;
    // The add button's open dialog.
    SharedLinkFileChooser* fileChooser = nullptr;
};

// The create-shared-link window's form: title, recipients, password, dates,
// notification. Its controls follow the rules of the authentication method
// and the two date options; validateForm() checks it before a link is made.
// Main thread only.
class CreateSharedLinkViewController final : public appkit::ViewController, public appkit::TokenFieldDelegate {
    Q_OBJECT
public:
    static constexpr int emailTag = 10000;
    static constexpr int passwordTag = 10001;
    static constexpr int nothingTag = 10002;
    static constexpr int startedDateTag = 20000;
    static constexpr int expiredDateTag = 20001;
    static constexpr int passwordPopoverFieldTag = 1;
    static constexpr std::chrono::seconds passwordPopoverTime { 5 };
    static constexpr int defaultValidityDays = 7;

    // What a resolution gives for one element of a normal preparation.
    struct ResolvedItem {
        QUrl fileURL;
        QString itemID;
    };
    using ResolveDone = std::function<void(foundation::Result<ResolvedItem>)>;
    // Resolves one element; answers once, on any thread.
    using ResolveElement = std::function<void(ResolveDone)>;

    explicit CreateSharedLinkViewController(CreateSharedLinkDependencies dependencies = {});
    ~CreateSharedLinkViewController() override;

    // Outlets.
    QLineEdit* titleTextField() const { return m_titleTextField; }
    SharedLinkItemsTableView* itemsTableView() const { return m_itemsTableView; }
    appkit::TokenField* emailTextField() const { return m_emailTextField; }
    QLineEdit* passwordTextField() const { return m_passwordTextField; }
    QRadioButton* authEmailRadioButton() const { return m_authEmailRadioButton; }
    QRadioButton* authPasswordRadioButton() const { return m_authPasswordRadioButton; }
    QRadioButton* authNothingRadioButton() const { return m_authNothingRadioButton; }
    QCheckBox* enableStartedDateSwitch() const { return m_enableStartedDateSwitch; }
    QDateTimeEdit* startedDatePicker() const { return m_startedDatePicker; }
    QCheckBox* enableExpiredDateSwitch() const { return m_enableExpiredDateSwitch; }
    QDateTimeEdit* expiredDatePicker() const { return m_expiredDatePicker; }
    QCheckBox* enableNotificationSwitch() const { return m_enableNotificationSwitch; }
    QProgressBar* progressIndicator() const { return m_progressIndicator; }
    QPushButton* showPasswordButton() const { return m_showPasswordButton; }
    appkit::Popover* passwordPopover() const { return m_passwordPopover.get(); }

    foundation::Observable<bool>& isProcessing() { return m_isProcessing; }
    SharedLinkMode mode() const { return m_mode; }
    const std::shared_ptr<fileprovider::Manager>& manager() const { return m_manager; }
    std::optional<QDateTime> defaultStartedDate() const { return m_defaultStartedDate; }
    std::optional<QDateTime> defaultExpiredDate() const { return m_defaultExpiredDate; }

    // Actions; each takes the sending control.
    void radioButtonClicked(QAbstractButton* sender);
    void optionSwitchChanged(QAbstractButton* sender);
    void datePickerChanged(QDateTimeEdit* sender);
    void togglePasswordVisibility();

    // Minutes, seconds and smaller units dropped, in local time.
    static QDateTime truncatedToHour(const QDateTime& date);
    // "File link " (in the user's language) and the user's calendar date.
    static QString defaultTitle(const QDateTime& now);
    // The recipient rule of the token field.
    static bool isAcceptedRecipient(const QString& text);

    void showPasswordPopover();
    // The backend's default password, or empty when it cannot be had; `done`
    // runs on the main thread while the controller lives.
    void fetchPasswordFromBackend(std::function<void(const QString&)> done);
    std::optional<CreateSharedLinkError> validateForm() const;
    // The error as a critical sheet on the window.
    void showErrorSheet(CreateSharedLinkError error);

    // Creating the link: the create button validates the form, then finishes
    // the draft with the request built from it and shows the result sheet;
    // a failure is an application-modal alert.
    static constexpr std::chrono::milliseconds resultCloseDelay { 300 };
    void createButtonClicked();
    void createNormalSharedLink();
    void createDirectSharedLink();
    // None when no authentication method is chosen.
    std::optional<common::SharedLinkRequest> makeSharedLinkRequest(bool isDirect) const;
    void presentSharedLinkResult(const common::SharedLink& sharedLink);
    // The result sheet once shown.
    SharedLinkResultWindowController* resultWindowController() const { return m_resultWindowController.get(); }

    // The item buttons and the cancel button. Segment 0 adds one file of the
    // domain, segment 1 removes the selected row; cancel deletes the draft,
    // waiting at most `cancelTimeLimit` on the clock, then closes the window.
    static constexpr int addSegment = 0;
    static constexpr int removeSegment = 1;
    static constexpr std::chrono::seconds cancelTimeLimit { 10 };
    void segmentedControlAction(int selectedSegment);
    void addItemFromOpenPanel();
    void removeSelectedItem();
    void cancelButtonClicked();
    QPushButton* cancelButton() const { return m_cancelButton; }
    QPushButton* createButton() const { return m_createButton; }

    // Direct mode: a new draft, a row per file (a file given twice is listed
    // twice), then the files uploaded into the draft one after the other; a
    // failed upload is logged and the next one goes on. Returns at once.
    void prepareDirectSharedLink(const QList<QUrl>& fileURLs);

    // Recipients field.
    QStringList shouldAddObjects(appkit::TokenField& field, const QStringList& proposed, int index) override;
    std::optional<QString> representedObjectForEditingString(appkit::TokenField& field, const QString& text) override;
    void didEndEditing(appkit::TokenField& field) override;

    // Items, in both modes; rows of the items table in order. Main thread.
    const SharedLinkItems& sharedLinkItems() const { return m_sharedLinkItems; }
    // Appends a row's item and enables the remove button.
    void appendSharedLinkItem(std::shared_ptr<SharedLinkItem> item);
    // Drops a row's item (nothing is sent); the remove button follows.
    void removeSharedLinkItem(std::size_t row);
    std::optional<qint64> draftSharedLinkID() const { return m_draftSharedLinkID; }
    void setDraftSharedLinkID(std::optional<qint64> id) { m_draftSharedLinkID = id; }
    void setMode(SharedLinkMode mode) { m_mode = mode; }
    QToolButton* addItemButton() const { return m_addItemButton; }
    QToolButton* removeItemButton() const { return m_removeItemButton; }
    SharedLinkItemsModel* itemsModel() const { return m_itemsModel; }
    const logging::Logger& logger() const { return m_logger; }
    // The row widget of the name column, when the row has one.
    SharedLinkItemTableCellView* cellView(int row) const;
    // Shows the items again: the rows and their widgets, bound anew.
    void reloadItemsTable();

    // Normal preparation: a new draft, then a row for each element whose
    // identifier is not listed yet, then the thumbnails of all rows. Returns
    // at once; the steps run on the main thread.
    void prepareNormalSharedLinkGeneric(std::vector<ResolveElement> elements);
    template <class Element>
    void prepareNormalSharedLinkGeneric(
        const QList<Element>& elements, std::function<void(const Element&, ResolveDone)> resolveItem)
    {
        std::vector<ResolveElement> resolvers;
        for (const Element& element : elements) {
            resolvers.push_back([element, resolveItem](ResolveDone done) { resolveItem(element, std::move(done)); });
        }
        prepareNormalSharedLinkGeneric(std::move(resolvers));
    }
    // Items chosen in the file manager, by identifier (the host).
    void prepareNormalSharedLink(const QStringList& itemIDs);
    // Files dropped on the table.
    void prepareNormalSharedLink(const QList<QUrl>& fileURLs);
    // Through the window's manager: the item's user-visible file.
    void fileURLForItemID(const QString& itemID, ResolveDone done) const;
    // The identifier of a file in any domain; a file outside every domain fails.
    static void itemIDForFileURL(const QUrl& fileURL, ResolveDone done);
    void addNormalSharedLinkItem(const QString& itemID, const QUrl& fileURL, bool skipThumbnail);
    // The item's small picture; none when the answer is no image. `done`
    // runs on the main thread while the controller lives.
    void fetchThumbnail(const QString& itemID, const QUrl& fileURL,
        std::function<void(foundation::Result<std::optional<QImage>>)> done);
    void setThumbnail(const QImage& image, int row);
    // `done` runs on the main thread while the controller lives.
    void createDraftSharedLink(std::function<void(foundation::Result<qint64>)> done);
    // The request, for aborting it (empty when none was sent).
    common::WebCall deleteDraftSharedLink(std::function<void(foundation::Result<void>)> done);
    // The busy state; it ends when the last running piece of work has ended.
    void startProcessing();
    void stopProcessing();

Q_SIGNALS:
    // The default password request of a password-method click was answered.
    void defaultPasswordApplied();
    // Every file of a direct preparation has been tried (or the draft failed).
    void directPreparationFinished();
    // A normal preparation has ended, however it ended.
    void normalPreparationFinished();

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;

private:
    QDateTime now() const;
    void createSharedLink(const QString& function, bool isDirect);
    void reportCreationFailure(const QString& function, const QString& description, bool processing);
    QStringList listedItemIDs() const;
    void closeWindow();
    // The create button: off while work runs or a row's upload does.
    void updateCreateButton();
    void observeItemUploads();

    CreateSharedLinkDependencies m_dependencies;
    foundation::Clock& m_clock;
    logging::Logger m_logger;
    foundation::Observable<bool> m_isProcessing { false };
    std::optional<QDateTime> m_defaultStartedDate;
    std::optional<QDateTime> m_defaultExpiredDate;
    std::shared_ptr<fileprovider::Manager> m_manager;
    std::unique_ptr<appkit::ViewController> m_passwordPopoverContent;
    std::unique_ptr<appkit::Popover> m_passwordPopover;
    std::optional<qint64> m_draftSharedLinkID;
    SharedLinkItems m_sharedLinkItems;
    SharedLinkItemsModel* m_itemsModel = nullptr;
    int m_runningWork = 0;
    SharedLinkMode m_mode = SharedLinkMode::normal;
    foundation::ObservationToken m_processingObservation;
    std::unique_ptr<SharedLinkResultWindowController> m_resultWindowController;
    std::vector<foundation::ObservationToken> m_itemObservations;
    bool m_closing = false;

    QLineEdit* m_titleTextField = nullptr;
    SharedLinkItemsTableView* m_itemsTableView = nullptr;
    appkit::TokenField* m_emailTextField = nullptr;
    QLineEdit* m_passwordTextField = nullptr;
    QRadioButton* m_authEmailRadioButton = nullptr;
    QRadioButton* m_authPasswordRadioButton = nullptr;
    QRadioButton* m_authNothingRadioButton = nullptr;
    bool m_methodPressed = false; // between a method button's press and release
    QCheckBox* m_enableStartedDateSwitch = nullptr;
    QDateTimeEdit* m_startedDatePicker = nullptr;
    QCheckBox* m_enableExpiredDateSwitch = nullptr;
    QDateTimeEdit* m_expiredDatePicker = nullptr;
    QCheckBox* m_enableNotificationSwitch = nullptr;
    QProgressBar* m_progressIndicator = nullptr;
    QPushButton* m_showPasswordButton = nullptr;
    QToolButton* m_addItemButton = nullptr;
    QToolButton* m_removeItemButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_createButton = nullptr;
};

} // namespace tessra::sync_windows
