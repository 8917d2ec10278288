/*
 * Shows an address book as a split view, where a source list on the left decides whether the right
 * side lists addresses, users or groups. Rows come from two caches, which load fills through a
 * chain of client requests while the delegate hears of start, finish or failure. The content stays
 * hidden until cached data is found or a load has ended. Addresses and users share one table and
 * one model, groups have their own. The tables may be given proxy models from outside, so
 * selections are mapped back to the source lists before use.
 */
#include <tessra/classic_actions_views/QRVAddressBookViewController.h>

#include <tessra/classic_controls/QRVImageProcessing.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/logging/Logger.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QVBoxLayout>

#include <set>

namespace tessra::classic_actions_views {

namespace LS = classic_texts::LocalizedStrings;
using classic_records::QRVAddress;
using classic_records::QRVAddressGroup;
using classic_records::QRVUser;

namespace {

const logging::Logger& addressBookLogger()
{
    static const logging::Logger logger(QStringLiteral("TessraOSX"), QStringLiteral("QRVAddressBookViewController"));
    return logger;
}

QTableView* makeList(QWidget* parent, const char* name)
{
    auto* table = new QTableView(parent);
    table->setObjectName(QString::fromLatin1(name));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

// The selected rows of a table as rows of its source list, in row order.
std::vector<int> selectedSourceRows(const QTableView* table)
{
    std::vector<int> rows;
    if (table == nullptr || table->selectionModel() == nullptr) {
        return rows;
    }
    // selectedRows promises no order, so the set sorts the rows: 4 picked before 1 comes out as 1,
    // 4. The order is that of the table as shown, not of the source list.
    std::set<int> shown;
    for (const QModelIndex& index : table->selectionModel()->selectedRows()) {
        shown.insert(index.row());
    }
    // A filtering proxy shifts the rows. When it hides source rows 0 and 1, the shown row 0 is
    // source row 2, and using 0 directly would pick the wrong entry. Without a proxy the shown row
    // already is the source row.
    const auto* proxy = qobject_cast<const QAbstractProxyModel*>(table->model());
    for (const int row : shown) {
        const QModelIndex index = table->model()->index(row, 0);
        rows.push_back(proxy != nullptr ? proxy->mapToSource(index).row() : row);
    }
    return rows;
}

} // namespace

// A null client or cache selects the shared instance. The models are made here and not in
// loadView, because the window controller puts its proxies on them before the view exists.
QRVAddressBookViewController::QRVAddressBookViewController(zvwsdk::ZVWRestClient* client,
    classic_actions::QRVAddressesManager* addressCache, classic_records::QRVUsersManager* accountCache,
    QObject* parent)
    : appkit::ViewController(parent)
    , m_client(client != nullptr ? *client : zvwsdk::ZVWRestClient::sharedClient())
    , m_addressCache(addressCache != nullptr ? *addressCache : classic_actions::QRVAddressesManager::sharedManager())
    , m_accountCache(accountCache != nullptr ? *accountCache : classic_records::QRVUsersManager::sharedManager())
    , m_addressModel(new AddressListModel(this))
    , m_groupModel(new AddressGroupListModel(this))
{
}

QRVAddressBookViewController::~QRVAddressBookViewController()
{
    m_delegate = nullptr;
}

std::unique_ptr<QWidget> QRVAddressBookViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* outer = new QVBoxLayout(view.get());
    outer->setContentsMargins(0, 0, 0, 0);
    // Everything visible sits in this inner widget, so it can be hidden as a whole while the outer
    // view stays in its window.
    m_content = new QWidget(view.get());
    outer->addWidget(m_content);
    auto* layout = new QVBoxLayout(m_content);
    auto* bar = new QHBoxLayout();
    m_searchField = new QLineEdit(m_content);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setClearButtonEnabled(true);
    bar->addWidget(m_searchField, 1);
    m_reloadButton = new QPushButton(m_content);
    m_reloadButton->setObjectName(QStringLiteral("reloadButton"));
    m_reloadButton->setIcon(m_reloadButton->style()->standardIcon(QStyle::SP_BrowserReload));
    bar->addWidget(m_reloadButton);
    layout->addLayout(bar);

    m_splitView = new QSplitter(Qt::Horizontal, m_content);
    m_splitView->setObjectName(QStringLiteral("splitView"));
    m_splitView->setChildrenCollapsible(false);
    m_sourceTableView = new QTableWidget(3, 1, m_splitView);
    m_sourceTableView->setObjectName(QStringLiteral("sourceTableView"));
    m_sourceTableView->setHorizontalHeaderLabels({ LS::addressBookTableviewColumnCategory() });
    m_sourceTableView->horizontalHeader()->setStretchLastSection(true);
    m_sourceTableView->verticalHeader()->hide();
    m_sourceTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sourceTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_sourceTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_sourceTableView->setMinimumWidth(minimumSourceWidth);
    m_sourceTableView->setMaximumWidth(maximumSourceWidth);
    // The order must match the row numbers in tableViewSelectionDidChange: "user" is at index 1
    // and is handled there as case 1.
    const std::pair<QString, const char*> sources[] = { { LS::addressBookSourceAddressBook(), "address-book" },
        { LS::addressBookSourceUser(), "user" }, { LS::addressBookSourceGroup(), "group" } };
    for (int row = 0; row < 3; ++row) {
        auto* item = new QTableWidgetItem(classic_controls::imageNamed(QString::fromLatin1(sources[row].second)),
            sources[row].first);
        m_sourceTableView->setItem(row, 0, item);
    }
    m_splitViewRight = new QWidget(m_splitView);
    m_splitViewRight->setObjectName(QStringLiteral("splitViewRight"));
    auto* right = new QVBoxLayout(m_splitViewRight);
    right->setContentsMargins(0, 0, 0, 0);
    m_addressTableView = makeList(m_splitViewRight, "addressTableView");
    m_addressTableView->setModel(m_addressModel);
    // One address at a time from the lists; groups may be taken together.
    m_addressTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_addressGroupsTableView = makeList(m_splitViewRight, "addressGroupsTableView");
    m_addressGroupsTableView->setModel(m_groupModel);
    right->addWidget(m_addressTableView);
    // The groups table is a child of the right pane but not yet in its layout; changeContentType
    // adds it when groups are first chosen.
    m_addressGroupsTableView->hide();
    // Sets the order the calls below count on: index 0 is the source list, index 1 the pane with
    // the tables.
    m_splitView->addWidget(m_sourceTableView);
    m_splitView->addWidget(m_splitViewRight);
    m_splitView->setCollapsible(0, false);
    m_splitView->setCollapsible(1, false);
    // The source list keeps its width when the window is resized.
    m_splitView->setStretchFactor(0, 0);
    m_splitView->setStretchFactor(1, 1);
    m_splitView->setSizes({ 150, 450 });
    layout->addWidget(m_splitView, 1);

    m_content->hide();
    connect(m_reloadButton, &QPushButton::clicked, this, &QRVAddressBookViewController::reloadAction);
    connect(m_sourceTableView, &QTableWidget::itemSelectionChanged, this,
        &QRVAddressBookViewController::tableViewSelectionDidChange);
    return view;
}

bool QRVAddressBookViewController::isContentShown() const
{
    // isHidden and not isVisible: once show() was called on it the content counts as shown, even
    // while the window around it is not on the screen.
    return m_content && !m_content->isHidden();
}

bool QRVAddressBookViewController::isShowingGroups() const
{
    return m_addressGroupsTableView && m_addressGroupsTableView->parentWidget() == m_splitViewRight
        && !m_addressGroupsTableView->isHidden();
}

void QRVAddressBookViewController::showContent()
{
    // Called for its effect: the widgets, m_content among them, exist only after loadView has run.
    view();
    m_content->show();
}

void QRVAddressBookViewController::setAddresses(const std::optional<std::vector<QRVAddress>>& addresses)
{
    m_addressModel->setAddresses(addresses.value_or(std::vector<QRVAddress> {}));
}

// Uses the cache when it holds any address, otherwise loads addresses and groups but not users.
// The test is on the full list, so a cache whose email filter leaves nothing shows an empty table
// and sends no request.
void QRVAddressBookViewController::reloadContent()
{
    view();
    const auto cached = m_addressCache.addresses();
    if (!cached || cached->empty()) {
        load(false);
        return;
    }
    showContent();
    setAddresses(m_addressCache.emailFilteredAddresses());
}

// Asks the service again whatever the caches hold, users included. The delegate hears of the click
// before it hears that loading starts.
void QRVAddressBookViewController::reloadAction()
{
    if (m_delegate != nullptr) {
        m_delegate->addressBookViewControllerDidClickReloadButton(this);
    }
    load(true);
}

// Requests addresses, then groups, then users if withUsers is set, each from the success handler
// of the one before. A run ends in either finished or failure, so a delegate that is still set
// gets one closing message for each start, as long as the controller lives.
void QRVAddressBookViewController::load(bool withUsers)
{
    if (m_delegate != nullptr) {
        m_delegate->addressBookViewControllerWillStartLoading(this);
    }
    const QPointer<QRVAddressBookViewController> weak(this);
    // The handlers hold these pointers instead of reaching through the controller, so an answer
    // that arrives after the controller is gone is still cached. Client and caches therefore have
    // to outlive the requests.
    classic_actions::QRVAddressesManager* addressCache = &m_addressCache;
    classic_records::QRVUsersManager* accountCache = &m_accountCache;
    zvwsdk::ZVWRestClient* client = &m_client;
    // One handler for the three requests: the chain stops at the failing step
    // and keeps what the earlier ones cached.
    const auto failure = [weak](const foundation::Error& error) {
        TESSRA_LOG_ERROR(addressBookLogger(), "load", QStringLiteral("error: %1").arg(error.description()));
        if (weak) {
            weak->failed(error);
        }
    };
    const auto finished = [weak] {
        if (weak) {
            if (weak->m_delegate != nullptr) {
                weak->m_delegate->addressBookViewControllerDidFinishLoading(weak);
            }
            weak->showContent();
        }
    };
    client->addressesWithSuccess(
        [=](const foundation::Array& entries) {
            addressCache->setAddresses(QRVAddress::addressesWithEntries(entries));
            // With the controller gone the chain ends here: the addresses are kept, the groups are
            // not asked for.
            if (!weak) {
                return;
            }
            weak->setAddresses(addressCache->emailFilteredAddresses());
            client->addressGroupsWithSuccess(
                [=](const foundation::Array& groups) {
                    addressCache->setAddressGroups(QRVAddressGroup::addressGroupsWithEntries(groups));
                    if (!withUsers) {
                        finished();
                        return;
                    }
                    client->usersWithSuccess(
                        [=](const foundation::Array& users) {
                            accountCache->setUsers(QRVUser::usersWithEntries(users));
                            finished();
                        },
                        failure);
                },
                failure);
        },
        failure);
}

// The content is shown after a failure too. The reload button lives inside it, so after a failed
// first load the user would otherwise have no way to try again.
void QRVAddressBookViewController::failed(const foundation::Error& error)
{
    if (m_delegate != nullptr) {
        m_delegate->addressBookViewControllerDidFailLoading(this, error);
    }
    showContent();
}

void QRVAddressBookViewController::tableViewSelectionDidChange()
{
    const QList<QTableWidgetItem*> selected = m_sourceTableView->selectedItems();
    // A cleared selection leaves the current list in place.
    if (selected.isEmpty()) {
        return;
    }
    // Each case fills its model before changeContentType, because that call tells the delegate,
    // which then applies the search text to the rows.
    switch (selected.first()->row()) {
    case 0:
        setAddresses(m_addressCache.emailFilteredAddresses());
        changeContentType(AddressBookContentType::addressBook);
        break;
    case 1:
        // Users arrive as addresses and go into the same model as case 0, so switching between the
        // two replaces the rows and keeps the table.
        setAddresses(m_accountCache.emailFilterdAddress());
        changeContentType(AddressBookContentType::users);
        break;
    case 2:
        m_groupModel->setAddressGroups(m_addressCache.addressGroups().value_or(std::vector<QRVAddressGroup> {}));
        changeContentType(AddressBookContentType::groups);
        break;
    default:
        break;
    }
}

// Swaps the two tables in the right pane. Taking a widget out of a layout neither hides it nor
// changes its parent, so the hide() is needed too, or the old table would stay on screen at its
// last position.
void QRVAddressBookViewController::changeContentType(AddressBookContentType type)
{
    auto* layout = m_splitViewRight->layout();
    QTableView* shown = type == AddressBookContentType::groups ? m_addressGroupsTableView : m_addressTableView;
    QTableView* hidden = type == AddressBookContentType::groups ? m_addressTableView : m_addressGroupsTableView;
    layout->removeWidget(hidden);
    hidden->hide();
    // Choosing address book and then users shows the same table twice in a row; the check keeps it
    // from being added again.
    if (layout->indexOf(shown) < 0) {
        layout->addWidget(shown);
    }
    shown->show();
    m_selectedContentType = type;
    if (m_delegate != nullptr) {
        m_delegate->addressBookViewControllerDidChangeContentType(this, type);
    }
}

// Gives nullopt when no row is selected, but an empty list when the selected groups have no
// members, so callers can tell the two apart. Two selected groups of 2 and 3 members give 5
// entries.
std::optional<std::vector<QRVAddress>> QRVAddressBookViewController::selectedAddresses() const
{
    std::vector<QRVAddress> chosen;
    if (isShowingGroups()) {
        const std::vector<int> rows = selectedSourceRows(m_addressGroupsTableView);
        if (rows.empty()) {
            return std::nullopt;
        }
        for (const int row : rows) {
            const QRVAddressGroup& group = m_groupModel->addressGroups().at(static_cast<std::size_t>(row));
            // An address in two groups comes twice.
            for (const QRVAddress& member : group.addresses.value_or(std::vector<QRVAddress> {})) {
                chosen.push_back(member);
            }
        }
        return chosen;
    }
    // The rows index the shared address model, so this path serves users as well as the address
    // book.
    const std::vector<int> rows = selectedSourceRows(m_addressTableView);
    if (rows.empty()) {
        return std::nullopt;
    }
    for (const int row : rows) {
        chosen.push_back(m_addressModel->addresses().at(static_cast<std::size_t>(row)));
    }
    return chosen;
}

} // namespace tessra::classic_actions_views
