#pragma once

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_actions/QRVAddressesManager.h>
#include <tessra/classic_actions_views/AddressArrayController.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/foundation/Error.h>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>

#include <memory>
#include <optional>
#include <vector>

namespace tessra::zvwsdk {
class ZVWRestClient;
}

namespace tessra::classic_actions_views {

class QRVAddressBookViewController;

// 0 the address book, 1 the enterprise's users, 2 the address groups.
enum class AddressBookContentType : unsigned { addressBook = 0, users = 1, groups = 2 };

class QRVAddressBookViewControllerDelegate {
public:
    virtual ~QRVAddressBookViewControllerDelegate() = default;
    virtual void addressBookViewControllerWillStartLoading(QRVAddressBookViewController* controller) = 0;
    virtual void addressBookViewControllerDidFinishLoading(QRVAddressBookViewController* controller) = 0;
    virtual void addressBookViewControllerDidFailLoading(
        QRVAddressBookViewController* controller, const foundation::Error& error)
        = 0;
    virtual void addressBookViewControllerDidChangeContentType(
        QRVAddressBookViewController* controller, AddressBookContentType type)
        = 0;
    virtual void addressBookViewControllerDidClickReloadButton(QRVAddressBookViewController*) { }
};

// The service's address book: a source list on the left (address book,
// users, groups) and the addresses or the groups on the right, loaded from
// the service into the shared caches. Main thread only; the client's blocks
// run on the main queue, so the caches are written from this one thread.
class QRVAddressBookViewController : public appkit::ViewController {
    Q_OBJECT
public:
    static constexpr int minimumSourceWidth = 100;
    static constexpr int maximumSourceWidth = 200;

    // The shared client and caches when none.
    explicit QRVAddressBookViewController(zvwsdk::ZVWRestClient* client = nullptr,
        classic_actions::QRVAddressesManager* addressCache = nullptr,
        classic_records::QRVUsersManager* accountCache = nullptr, QObject* parent = nullptr);
    ~QRVAddressBookViewController() override;

    void setDelegate(QRVAddressBookViewControllerDelegate* delegate) { m_delegate = delegate; }

    // The cached addresses when there are any, otherwise a load of the
    // addresses and the groups.
    void reloadContent();
    // The reload button: a load of all three, the users included.
    void reloadAction();
    AddressBookContentType selectedContentType() const { return m_selectedContentType; }
    // The selected rows of the list shown (a group's members for groups, in
    // row order); none when nothing is selected.
    std::optional<std::vector<classic_records::QRVAddress>> selectedAddresses() const;

    const std::vector<classic_records::QRVAddress>& addresses() const { return m_addressModel->addresses(); }
    const std::vector<classic_records::QRVAddressGroup>& addressGroups() const { return m_groupModel->addressGroups(); }
    AddressListModel* addressModel() const { return m_addressModel; }
    AddressGroupListModel* addressGroupModel() const { return m_groupModel; }
    // Whether the lists are shown: hidden until the first load has ended or
    // cached addresses are there.
    bool isContentShown() const;
    bool isShowingGroups() const;

    QSplitter* splitView() { return (view(), m_splitView); }
    QTableWidget* sourceTableView() { return (view(), m_sourceTableView); }
    QTableView* addressTableView() { return (view(), m_addressTableView); }
    QTableView* addressGroupsTableView() { return (view(), m_addressGroupsTableView); }
    QLineEdit* searchField() { return (view(), m_searchField); }
    QPushButton* reloadButton() { return (view(), m_reloadButton); }

protected:
    std::unique_ptr<QWidget> loadView() override;

private:
    void load(bool withUsers);
    void failed(const foundation::Error& error);
    void showContent();
    void tableViewSelectionDidChange();
    void changeContentType(AddressBookContentType type);
    void setAddresses(const std::optional<std::vector<classic_records::QRVAddress>>& addresses);

    zvwsdk::ZVWRestClient& m_client;
    classic_actions::QRVAddressesManager& m_addressCache;
    classic_records::QRVUsersManager& m_accountCache;
    QRVAddressBookViewControllerDelegate* m_delegate = nullptr;
    QPointer<AddressListModel> m_addressModel;
    QPointer<AddressGroupListModel> m_groupModel;
    AddressBookContentType m_selectedContentType = AddressBookContentType::addressBook;
    QPointer<QWidget> m_content;
    QPointer<QSplitter> m_splitView;
    QPointer<QWidget> m_splitViewRight;
    QPointer<QTableWidget> m_sourceTableView;
    QPointer<QTableView> m_addressTableView;
    QPointer<QTableView> m_addressGroupsTableView;
    QPointer<QLineEdit> m_searchField;
    QPointer<QPushButton> m_reloadButton;
};

} // namespace tessra::classic_actions_views
