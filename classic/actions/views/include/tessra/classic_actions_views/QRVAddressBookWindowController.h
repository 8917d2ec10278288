/*
 * Lets the user pick mail recipients from one of two address books inside a single sheet. The
 * controller owns a QRVAddressBookViewController for the service's side and listens to it as its
 * private delegate, which covers loading, failure and changes of the list shown. The desktop's
 * side comes from a DesktopContactsSource, whose result is either people or an error. The outcome
 * goes to the window controller's own delegate as a cancel or as a selection.
 */
#pragma once

#include <tessra/appkit/WindowController.h>
#include <tessra/classic_actions_contacts/DesktopContactsSource.h>
#include <tessra/classic_actions_views/AddressArrayController.h>
#include <tessra/classic_actions_views/QRVAddressBookViewController.h>
#include <tessra/classic_controls/SmallViews.h>

#include <QButtonGroup>
#include <QLabel>
#include <QListWidget>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>

#include <memory>
#include <optional>
#include <vector>

namespace tessra::classic_actions_views {

using classic_actions_contacts::DesktopContactsSource;
using classic_actions_contacts::UnavailableContactsSource;

class QRVAddressBookWindowController;

class QRVAddressBookWindowControllerDelegate {
public:
    virtual ~QRVAddressBookWindowControllerDelegate() = default;
    virtual void addressBookWindowControllerDidCancel(QRVAddressBookWindowController* controller) = 0;
    // The optional can be empty, as QRVAddressBookViewController::selectedAddresses() is when
    // nothing is selected, so test it before reading the vector.
    virtual void addressBookWindowControllerDidSelectAddresses(QRVAddressBookWindowController* controller,
        const std::optional<std::vector<classic_records::QRVAddress>>& addresses)
        = 0;
};

// Recipients from the service's address book (segment 0) or the desktop's
// (segment 1), shown as a window-modal sheet on a mail window. Main thread only.
class QRVAddressBookWindowController : public appkit::WindowController,
                                       private QRVAddressBookViewControllerDelegate {
    Q_OBJECT
public:
    // The shared client and caches, and the desktop's address book, when none.
    explicit QRVAddressBookWindowController(zvwsdk::ZVWRestClient* client = nullptr,
        classic_actions::QRVAddressesManager* addressCache = nullptr,
        classic_records::QRVUsersManager* accountCache = nullptr,
        std::shared_ptr<DesktopContactsSource> contacts = nullptr, QObject* parent = nullptr);
    ~QRVAddressBookWindowController() override;
    // The caller owns the result and has to keep it while the sheet is up, because beginSheet runs
    // no nested loop and returns before the user has chosen.
    static std::unique_ptr<QRVAddressBookWindowController> addressBookWindowController();

    void setDelegate(QRVAddressBookWindowControllerDelegate* delegate) { m_delegate = delegate; }

    // Shows the window as a sheet on `parent`, window-modal, without a nested loop.
    void beginSheet(QWidget& parent);
    void endSheet();
    bool isSheetShown() const;

    void selectAction();
    void cancelAction();
    void segmentedControlAction(int segment);
    int selectedSegment() const;
    void dismiss();

    // Dereferences the owning pointer without a check, so m_addressBookViewController must be set
    // for the controller's whole life.
    QRVAddressBookViewController& addressBookViewController() const { return *m_addressBookViewController; }
    QRVAddressArrayController* addressesArrayController() const { return m_addressesArrayController; }
    QRVAddressArrayController* addressGroupsArrayController() const { return m_addressGroupsArrayController; }
    // The people picker: one person at a time.
    QListWidget* peoplePickerView() { return (window(), m_peoplePickerView); }
    // The comma operator calls window() first and reads the member afterwards, so the widgets made
    // by loadWindow() are there by then. Without that call a caller that comes early could get
    // null.
    QLabel* contactsUnavailableLabel() { return (window(), m_contactsUnavailableLabel); }
    // Why the desktop's address book could not be read.
    QLabel* contactsErrorLabel() { return (window(), m_contactsErrorLabel); }
    bool isLoadingContacts() const { return m_contactsLoading; }
    QPushButton* selectButton() { return (window(), m_selectButton); }
    QPushButton* cancelButton() { return (window(), m_cancelButton); }
    QButtonGroup* segmentedControl() { return (window(), m_segmentedControl); }
    // Leaves window() out, so asking does not build the window; with no progress view yet the
    // answer is false. isHidden() reflects the view's own state, whereas isVisible() would also be
    // false while the window around it is not on screen.
    bool isProgressViewShown() const { return m_progressView && !m_progressView->isHidden(); }

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;

private:
    // Private overrides still work as callbacks: the view controller calls them through its
    // delegate pointer, and outside code cannot call them on this class.
    void addressBookViewControllerWillStartLoading(QRVAddressBookViewController* controller) override;
    void addressBookViewControllerDidFinishLoading(QRVAddressBookViewController* controller) override;
    void addressBookViewControllerDidFailLoading(
        QRVAddressBookViewController* controller, const foundation::Error& error) override;
    void addressBookViewControllerDidChangeContentType(
        QRVAddressBookViewController* controller, AddressBookContentType type) override;

    void showOSXAddressBookView();
    void showTessraAddressBookView();
    void showContacts(const foundation::Result<DesktopContactsSource::Contacts>& people);
    void showProgressView();
    void hideProgressView();
    void changeFilterPredicateWithContentType(AddressBookContentType type);

    // Not owned, and not cleared when the delegate is destroyed; it has to outlive this controller
    // or be reset.
    QRVAddressBookWindowControllerDelegate* m_delegate = nullptr;
    std::unique_ptr<QRVAddressBookViewController> m_addressBookViewController;
    // Shared ownership: a source handed in by the caller stays alive as long as this controller
    // holds it, even if the caller lets go.
    std::shared_ptr<DesktopContactsSource> m_contacts;
    QPointer<QRVAddressArrayController> m_addressesArrayController;
    QPointer<QRVAddressArrayController> m_addressGroupsArrayController;
    // Holds a single connection. Overwriting or destroying the handle does not disconnect it in
    // Qt, so an old binding has to be disconnected before a new one is stored, or both would act
    // on the search text.
    QMetaObject::Connection m_searchBinding;
    bool m_contactsLoaded = false;
    // Separate from m_contactsLoaded, so that a load under way can be told from one not yet begun;
    // isLoadingContacts() reports this flag alone.
    bool m_contactsLoading = false;
    QPointer<QStackedWidget> m_placeholderView;
    QPointer<QWidget> m_contactsPage;
    QPointer<QListWidget> m_peoplePickerView;
    QPointer<QLabel> m_contactsUnavailableLabel;
    QPointer<QLabel> m_contactsErrorLabel;
    QPointer<QButtonGroup> m_segmentedControl;
    QPointer<classic_controls::QRVLoadingView> m_progressView;
    QPointer<QPushButton> m_selectButton;
    QPointer<QPushButton> m_cancelButton;
};

} // namespace tessra::classic_actions_views
