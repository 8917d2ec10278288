/*
 * Runs the search result list: a table whose rows are drawn by cell widgets, a summary line, a
 * sort menu and an action menu. setSearchResult hands the items and their sorted order to the
 * model, and reloadSearchResult then refreshes the summary, the empty view and the cells. Cells
 * are made only for rows that come into sight, on scrolling, resizing, sorting or reloading.
 * Actions work on the selected rows plus a row clicked just then, held in m_clickedRow, and are
 * passed on to the delegate.
 */
#include "tessra/classic_browser/SearchResultsViewController.h"

#include <tessra/classic_browser/SearchResultItemTableCellView.h>
#include <tessra/classic_browser/ThumbnailOperations.h>

#include "BrowserLog.h"

#include <tessra/classic_controls/AlertAdditions.h>
#include <tessra/classic_controls/SmallViews.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace tessra::classic_browser {

using classic_records::QRVItem;
using classic_records::QRVVolumePermissions;
namespace L = classic_texts::LocalizedStrings;

PlainSearchResultItemCell::PlainSearchResultItemCell(QWidget* parent)
    : SearchResultItemCellView(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    m_name = new QLabel(this);
    m_name->setTextFormat(Qt::PlainText);
    m_details = new QLabel(this);
    m_details->setTextFormat(Qt::PlainText);
    layout->addWidget(m_name);
    layout->addWidget(m_details);
}

void PlainSearchResultItemCell::configure(
    const QRVItem& item, const QStringList&, const QColor& primary, const QColor& secondary)
{
    m_item = item;
    m_name->setText(item.name.value_or(QString()));
    m_details->setText(item.parentFolderPath().value_or(QString()) + QStringLiteral("  ")
        + item.byteCountString().value_or(QString()));
    QPalette names = m_name->palette();
    names.setColor(QPalette::WindowText, primary);
    m_name->setPalette(names);
    QPalette details = m_details->palette();
    details.setColor(QPalette::WindowText, secondary);
    m_details->setPalette(details);
}

// order maps rows to positions in items, so its values must stay below the item count, and a row
// exists only for an index listed there. The reset makes attached views drop their selection and
// their index widgets, which is why the callers clear m_rowsWithCells afterwards.
void SearchResultsTableModel::setItems(Items items, std::vector<std::uint32_t> order)
{
    beginResetModel();
    // A null list becomes an empty one, because applySortCondition dereferences what items()
    // returns.
    m_items = items ? std::move(items) : std::make_shared<const std::vector<QRVItem>>();
    m_order = std::move(order);
    endResetModel();
}

int SearchResultsTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_order.size());
}

QVariant SearchResultsTableModel::data(const QModelIndex& index, int role) const
{
    // Answering no other role keeps the table's own delegate from painting text behind the cell
    // widget.
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::AccessibleTextRole) {
        return {};
    }
    // The cell widget shows the row; the model only names it.
    return item(index.row()).name.value_or(QString());
}

std::vector<QRVItem> SearchResultsViewController::arrangedItems() const
{
    std::vector<QRVItem> items;
    items.reserve(m_model->order().size());
    for (int row = 0; row < m_model->rowCount(); ++row) {
        items.push_back(m_model->item(row));
    }
    return items;
}

SearchResultsViewController::SearchResultsViewController(SearchResultsServices services, QObject* parent)
    : ViewController(parent)
    , m_services(std::move(services))
{
}

SearchResultsViewController::~SearchResultsViewController()
{
    if (m_tableView) {
        // The table belongs to the view handed out by loadView. It lets go of the model here,
        // before the model can be destroyed along with this object.
        m_tableView->setModel(nullptr);
    }
    m_searchResult.reset();
}

// The caller owns the returned widget, and the labels, buttons and table go with it as its
// children. Only the widgets are made here; model, menus and sort order follow in viewDidLoad.
std::unique_ptr<QWidget> SearchResultsViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    m_summaryTextField = new QLabel(view.get());
    m_summaryTextField->setTextFormat(Qt::PlainText);
    bar->addWidget(m_summaryTextField, 1);
    m_sortButton = new QPushButton(view.get());
    QObject::connect(m_sortButton, &QPushButton::clicked, this, [this] { sortAction(m_sortButton); });
    bar->addWidget(m_sortButton);
    m_actionButton = new QPushButton(view.get());
    m_actionButton->setIcon(view->style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    QObject::connect(m_actionButton, &QPushButton::clicked, this, [this] { itemAction(m_actionButton); });
    bar->addWidget(m_actionButton);
    layout->addLayout(bar);
    m_tableView = new QTableView(view.get());
    m_tableView->horizontalHeader()->hide();
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->verticalHeader()->hide();
    // Fixed rows of equal height let updateVisibleCells estimate the last row by dividing by
    // rowHeight.
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_tableView->verticalHeader()->setDefaultSectionSize(rowHeight);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tableView->setShowGrid(false);
    m_tableView->setContextMenuPolicy(Qt::DefaultContextMenu);
    // The viewport, not the table itself, receives the context menu events of the rows, and its
    // coordinates are those rowAt expects.
    m_tableView->viewport()->installEventFilter(this);
    layout->addWidget(m_tableView, 1);
    m_loadingView = new classic_controls::QRVLoadingView(view.get());
    m_loadingView->setupConstraintsOnView(*view);
    m_loadingView->hide();
    m_emptyView = new QLabel(view.get());
    m_emptyView->hide();
    return view;
}

void SearchResultsViewController::viewDidLoad()
{
    m_tableView->setModel(m_model.get());
    QObject::connect(m_tableView, &QTableView::doubleClicked, this,
        [this](const QModelIndex& index) { tableViewDoubleClick(index.row()); });
    QObject::connect(m_tableView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateVisibleCells(); });
    buildMenus();
    // The stored choice has to be loaded before applySortCondition, which saves m_sortCondition
    // and would otherwise overwrite it with the defaults.
    m_sortCondition = SearchResultSortCondition::load(
        m_services.defaults != nullptr ? *m_services.defaults : foundation::UserDefaults::standard());
    applySortCondition();
}

void SearchResultsViewController::buildMenus()
{
    m_actionMenu = std::make_unique<QMenu>();
    // An entry without an action gets no connection and serves as a heading or notice. The menu
    // owns the QAction, so only a QPointer to it is kept.
    const auto add = [this](QMenu& menu, const QString& title, std::function<void()> action) {
        QAction* made = menu.addAction(title);
        if (action) {
            QObject::connect(made, &QAction::triggered, this, std::move(action));
        }
        return QPointer<QAction>(made);
    };
    // The heading of the items that open in the file manager.
    m_menu.finder = add(*m_actionMenu, QStringLiteral("File Manager"), {});
    m_menu.finder->setEnabled(false);
    m_menu.openItem = add(*m_actionMenu, L::searchMenuOpenItem(), [this] { perform(SearchResultItemAction::openFile); });
    m_menu.openParentFolder = add(*m_actionMenu, L::searchMenuOpenParentFolder(),
        [this] { perform(SearchResultItemAction::openParentFolder); });
    m_menu.separator = m_actionMenu->addSeparator();
    m_menu.itemMail = add(*m_actionMenu, L::searchMenuItemMail(), [this] { perform(SearchResultItemAction::itemMail); });
    m_menu.metadata = add(*m_actionMenu, L::searchMenuMetadata(), [this] { perform(SearchResultItemAction::metadata); });
    m_menu.comment = add(*m_actionMenu, L::searchMenuComment(), [this] { perform(SearchResultItemAction::comment); });
    m_menu.viewOnWeb = add(*m_actionMenu, L::searchMenuViewOnWeb(), [this] { perform(SearchResultItemAction::viewOnWeb); });
    m_menu.streaming
        = add(*m_actionMenu, L::searchMenuStreaming(), [this] { perform(SearchResultItemAction::videoStreaming); });
    m_menu.shareLink = add(*m_actionMenu, L::searchMenuShareLink(), [this] { perform(SearchResultItemAction::shareLink); });
    m_menu.permissionDenied = add(*m_actionMenu, L::searchMenuPermissionDenied(), {});
    m_menu.permissionDenied->setEnabled(false);
    // aboutToShow fires before the menu appears, so its entries are shown, hidden or checked anew
    // at each opening.
    QObject::connect(m_actionMenu.get(), &QMenu::aboutToShow, this, [this] { menuWillOpen(m_actionMenu.get()); });

    m_sortMenu = std::make_unique<QMenu>();
    m_sortItems.name = add(*m_sortMenu, L::searchMenuSortName(), [this] { sortBy(SearchResultSortType::name); });
    m_sortItems.size = add(*m_sortMenu, L::searchMenuSortSize(), [this] { sortBy(SearchResultSortType::size); });
    m_sortItems.lastUpdate
        = add(*m_sortMenu, L::searchMenuSortLastUpdate(), [this] { sortBy(SearchResultSortType::lastUpdate); });
    m_sortMenu->addSeparator();
    m_sortItems.ascending = add(*m_sortMenu, L::searchMenuSortAscending(), [this] { sortByAscending(true); });
    m_sortItems.descending = add(*m_sortMenu, L::searchMenuSortDescending(), [this] { sortByAscending(false); });
    for (QAction* entry : { m_sortItems.name.data(), m_sortItems.size.data(), m_sortItems.lastUpdate.data(),
             m_sortItems.ascending.data(), m_sortItems.descending.data() }) {
        // Choosing the active entry toggles its own check mark off; menuWillOpen sets the marks
        // again from m_sortCondition.
        entry->setCheckable(true);
    }
    QObject::connect(m_sortMenu.get(), &QMenu::aboutToShow, this, [this] { menuWillOpen(m_sortMenu.get()); });
}

// Fills the model only. Call reloadSearchResult afterwards to refresh the summary, the empty view
// and the cells.
void SearchResultsViewController::setSearchResult(std::optional<SearchResult> result)
{
    m_searchResult = std::move(result);
    if (m_searchResult) {
        m_model->setItems(m_searchResult->sharedItems(), m_sortCondition.arrangedOrder(m_searchResult->items()));
    } else {
        m_model->setItems(nullptr, {});
    }
    m_rowsWithCells.clear();
}

// Saves the choice, sorts again what the model holds and makes the visible cells anew, since the
// reset has dropped the old ones. It runs for changes from the sort menu and once from
// viewDidLoad, so the preference is also written when the view loads.
void SearchResultsViewController::applySortCondition()
{
    view();
    m_sortCondition.save(m_services.defaults != nullptr ? *m_services.defaults : foundation::UserDefaults::standard());
    m_model->setItems(m_model->items(), m_sortCondition.arrangedOrder(*m_model->items()));
    m_rowsWithCells.clear();
    m_sortButton->setText(L::searchButtonSortTitle(localizedName(m_sortCondition.sortType)));
    m_sortButton->setFixedWidth(m_sortButton->sizeHint().width());
    updateVisibleCells();
}

void SearchResultsViewController::sortBy(SearchResultSortType type)
{
    m_sortCondition.sortType = type;
    applySortCondition();
}

void SearchResultsViewController::sortByAscending(bool ascending)
{
    m_sortCondition.ascending = ascending;
    applySortCondition();
}

QString SearchResultsViewController::summaryText() const
{
    if (!m_searchResult || m_searchResult->term().isEmpty()) {
        return QString();
    }
    // Counts the rows listed, not the total kept in the result: a reported total of 500 with 50
    // rows shows 50.
    return L::searchSummary(m_searchResult->term(), static_cast<qint64>(m_model->rowCount()));
}

void SearchResultsViewController::reloadSearchResult()
{
    view();
    if (m_searchResult) {
        showEmptyView(m_searchResult->items().empty());
    }
    m_summaryTextField->setText(summaryText());
    // A reload makes every cell again, as rows come into sight.
    for (int row : m_rowsWithCells) {
        if (row < m_model->rowCount()) {
            if (QWidget* cell = m_tableView->indexWidget(m_model->index(row))) {
                // Taking the cell out of the table makes cellAtRow return null for the row, so
                // updateVisibleCells builds a new one. deleteLater puts off the destruction until
                // control is back in the event loop.
                m_tableView->setIndexWidget(m_model->index(row), nullptr);
                cell->deleteLater();
            }
        }
    }
    m_rowsWithCells.clear();
    updateVisibleCells();
}

void SearchResultsViewController::showEmptyView(bool show)
{
    view();
    if (show) {
        // The empty view is in no layout, so it gets the size of the whole view each time it is
        // shown, and raise lifts it above the table.
        m_emptyView->setGeometry(view()->rect());
        m_emptyView->show();
        m_emptyView->raise();
    } else {
        m_emptyView->hide();
    }
}

void SearchResultsViewController::showLoadingView(bool show)
{
    view();
    // The empty view is hidden in both cases, so when loading ends this has to run before
    // reloadSearchResult, which may show it again.
    showEmptyView(false);
    m_loadingView->setAnimated(show);
    m_loadingView->setVisible(show);
    if (show) {
        m_loadingView->raise();
    }
}

bool SearchResultsViewController::isLoadingViewShown() const { return m_loadingView && !m_loadingView->isHidden(); }
bool SearchResultsViewController::isEmptyViewShown() const { return m_emptyView && !m_emptyView->isHidden(); }

// Joins the selected rows with the clicked row. The set drops duplicates and sorts, so selected
// rows 4 and 1 with a click on 2 give the items of rows 1, 2 and 4. No table or selection model
// gives nullopt, whereas nothing selected or clicked gives an empty list.
std::optional<std::vector<QRVItem>> SearchResultsViewController::targetItems() const
{
    if (!m_tableView || !m_tableView->selectionModel()) {
        return std::nullopt;
    }
    std::set<int> rows;
    for (const QModelIndex& index : m_tableView->selectionModel()->selectedRows()) {
        rows.insert(index.row());
    }
    if (m_clickedRow >= 0 && m_clickedRow < m_model->rowCount()) {
        rows.insert(m_clickedRow);
    }
    std::vector<QRVItem> items;
    for (int row : rows) {
        if (row >= 0 && row < m_model->rowCount()) {
            items.push_back(m_model->item(row));
        }
    }
    return items;
}

// One item goes to the delegate's single-item overload, two or more go as a list. Without items or
// a delegate nothing happens.
void SearchResultsViewController::perform(SearchResultItemAction action)
{
    const auto items = targetItems();
    SearchResultsViewControllerDelegate* target = delegate();
    if (!items || items->empty() || target == nullptr) {
        return;
    }
    if (items->size() == 1) {
        target->performAction(action, items->front());
    } else {
        target->performAction(action, *items);
    }
}

void SearchResultsViewController::openTargetItems()
{
    const auto items = targetItems();
    if (!items) {
        return;
    }
    // One item without download permission refuses the whole set, so with three items and one
    // refusal none is opened. An empty list isn't refused here, but perform then drops it.
    const bool refused = std::any_of(
        items->begin(), items->end(), [](const QRVItem& item) { return !item.permissions().canDownload; });
    if (refused) {
        if (SearchResultsViewControllerDelegate* target = delegate()) {
            classic_controls::presentAlertSheetWithWindow(
                classic_controls::standardAlertMessage(L::searchAlertPermissionDenied(), appkit::AlertStyle::Informational),
                target->searchResultsSheetWindow());
        }
        return;
    }
    perform(SearchResultItemAction::openFile);
}

void SearchResultsViewController::tableViewDoubleClick(int row)
{
    // The row counts as clicked only during this call; left set, it would be added to the targets
    // of later menu actions.
    m_clickedRow = row;
    openTargetItems();
    m_clickedRow = -1;
}

void SearchResultsViewController::itemAction(QWidget* sender) { popUp(*m_actionMenu, sender); }
void SearchResultsViewController::sortAction(QWidget* sender) { popUp(*m_sortMenu, sender); }

// popup returns at once, and m_clickedRow is -1 on this path, so the action button works on the
// selection alone.
void SearchResultsViewController::popUp(QMenu& menu, QWidget* sender)
{
    if (sender == nullptr) {
        return;
    }
    // The bottom-left corner of the sender, no entry under the pointer.
    menu.popup(sender->mapToGlobal(QPoint(0, sender->height())));
}

void SearchResultsViewController::menuWillOpen(QMenu* menu)
{
    if (menu == m_sortMenu.get()) {
        const SearchResultSortType type = m_sortCondition.sortType;
        m_sortItems.name->setChecked(type == SearchResultSortType::name);
        m_sortItems.size->setChecked(type == SearchResultSortType::size);
        m_sortItems.lastUpdate->setChecked(type == SearchResultSortType::lastUpdate);
        m_sortItems.ascending->setChecked(m_sortCondition.ascending);
        m_sortItems.descending->setChecked(!m_sortCondition.ascending);
        // The titles of the two direction entries depend on the sort type, so they are set at each
        // opening along with the marks.
        switch (type) {
        case SearchResultSortType::name:
            m_sortItems.ascending->setText(L::searchMenuAscendingTitleName());
            m_sortItems.descending->setText(L::searchMenuDescendingTitleName());
            break;
        case SearchResultSortType::size:
            m_sortItems.ascending->setText(L::searchMenuAscendingTitleSize());
            m_sortItems.descending->setText(L::searchMenuDescendingTitleSize());
            break;
        case SearchResultSortType::lastUpdate:
            m_sortItems.ascending->setText(L::searchMenuAscendingTitleLastUpdate());
            m_sortItems.descending->setText(L::searchMenuDescendingTitleLastUpdate());
            break;
        case SearchResultSortType::comment:
            m_sortItems.ascending->setText(L::searchMenuAscendingTitleComment());
            m_sortItems.descending->setText(L::searchMenuDescendingTitleComment());
            break;
        }
    } else if (menu == m_actionMenu.get()) {
        // targetItems is read while m_clickedRow is still set, so a right-clicked row counts even
        // if it isn't selected.
        validateActionMenu(targetItems());
    }
}

void SearchResultsViewController::hideAllActionMenuItems()
{
    for (QAction* entry : { m_menu.finder.data(), m_menu.openItem.data(), m_menu.openParentFolder.data(),
             m_menu.separator.data(), m_menu.itemMail.data(), m_menu.metadata.data(), m_menu.comment.data(),
             m_menu.viewOnWeb.data(), m_menu.streaming.data(), m_menu.shareLink.data(),
             m_menu.permissionDenied.data() }) {
        entry->setVisible(false);
    }
}

void SearchResultsViewController::validateActionMenu(const std::optional<std::vector<QRVItem>>& items)
{
    view();
    // Everything starts hidden, so each branch below only has to name what it shows, and an empty
    // target list leaves nothing visible.
    hideAllActionMenuItems();
    if (!items || items->empty()) {
        return;
    }
    const classic_records::QRVUsersManager* accounts = m_services.accounts;
    const QRVVolumePermissions first = items->front().permissions();
    if (items->size() == 1) {
        for (QAction* entry :
            { m_menu.finder.data(), m_menu.openItem.data(), m_menu.openParentFolder.data(), m_menu.separator.data() }) {
            entry->setVisible(first.canDownload);
        }
        m_menu.itemMail->setVisible(first.canSendItemMail(accounts));
        m_menu.shareLink->setVisible(first.canCreateSharableLink(accounts));
        m_menu.comment->setVisible(first.canComment);
        m_menu.metadata->setVisible(true);
        m_menu.viewOnWeb->setVisible(true);
        return;
    }
    // For several items, sharing must be allowed on each one. If two of three may be shared, only
    // the permission notice is visible; if all may, the notice is hidden, and mail and link are
    // decided by the first item's account checks.
    const bool everyShare
        = std::all_of(items->begin(), items->end(), [](const QRVItem& item) { return item.permissions().canShare; });
    m_menu.itemMail->setVisible(everyShare && first.canSendItemMail(accounts));
    m_menu.shareLink->setVisible(everyShare && first.canCreateSharableLink(accounts));
    m_menu.permissionDenied->setVisible(!everyShare);
}

SearchResultItemCellView* SearchResultsViewController::cellAtRow(int row) const
{
    // Null means either a row out of range or one whose cell hasn't been made yet;
    // updateVisibleCells relies on the latter.
    if (!m_tableView || row < 0 || row >= m_model->rowCount()) {
        return nullptr;
    }
    return qobject_cast<SearchResultItemCellView*>(m_tableView->indexWidget(m_model->index(row)));
}

void SearchResultsViewController::updateVisibleCells()
{
    // configureCell reads the term from m_searchResult, so no cells are made without a result.
    if (!m_tableView || m_model->rowCount() == 0 || !m_searchResult) {
        return;
    }
    const int first = std::max(0, m_tableView->rowAt(0));
    int last = m_tableView->rowAt(m_tableView->viewport()->height() - 1);
    // rowAt gives -1 when the rows end above the bottom edge. Then the last row is estimated: with
    // 3 rows and a viewport 4 rows high, min(2, 0 + 4 + 1) gives 2.
    if (last < 0) {
        last = std::min(m_model->rowCount() - 1, first + m_tableView->viewport()->height() / rowHeight + 1);
    }
    for (int row = first; row <= last; ++row) {
        if (cellAtRow(row) != nullptr) {
            continue;
        }
        std::unique_ptr<SearchResultItemCellView> cell
            = m_services.makeCell ? m_services.makeCell() : std::make_unique<SearchResultItemTableCellView>();
        // A cell maker may return null; the row then stays without a cell and is tried again at
        // the next update.
        if (!cell) {
            continue;
        }
        configureCell(*cell, row);
        // The table takes ownership of the widget, hence the release. The row is noted so that
        // reloadSearchResult can find it.
        m_tableView->setIndexWidget(m_model->index(row), cell.release());
        m_rowsWithCells.push_back(row);
    }
}

void SearchResultsViewController::configureCell(SearchResultItemCellView& cell, int row)
{
    const QRVItem& item = m_model->item(row);
    if (cell.item() && cell.item()->identifier != item.identifier && cell.item()->identifier) {
        cancelThumbnail(*cell.item()->identifier);
    }
    // Empty pieces stay: "a  b" is three terms.
    const QStringList terms = m_searchResult->term().split(QLatin1Char(' '), Qt::KeepEmptyParts);
    const bool emphasized = m_tableView->selectionModel() != nullptr
        && m_tableView->selectionModel()->isRowSelected(row, QModelIndex());
    const QPalette palette = m_tableView->palette();
    const QColor primary = emphasized ? QColor(Qt::white) : palette.color(QPalette::WindowText);
    const QColor secondary = emphasized ? QColor(Qt::white) : palette.color(QPalette::PlaceholderText);
    cell.configure(item, terms, primary, secondary);
}

void SearchResultsViewController::cancelThumbnail(const QString& itemID)
{
    if (m_services.cancelThumbnail) {
        m_services.cancelThumbnail(itemID);
        return;
    }
    // The rows' downloads run on the shared thumbnail queue; cancelling there
    // also withdraws their requests.
    QRVDownloadThumbnailOperationManager::shared().cancelOperationWithItemID(itemID);
}

bool SearchResultsViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (m_tableView && watched == m_tableView->viewport()) {
        if (event->type() == QEvent::ContextMenu) {
            auto* menuEvent = static_cast<QContextMenuEvent*>(event);
            m_clickedRow = m_tableView->rowAt(menuEvent->pos().y());
            // exec blocks until the menu closes, so m_clickedRow is still set while the chosen
            // action runs and can be cleared right after. A click below the last row gives -1,
            // leaving only the selection. Returning true keeps the event from the table.
            m_actionMenu->exec(menuEvent->globalPos());
            m_clickedRow = -1;
            return true;
        }
        if (event->type() == QEvent::Resize) {
            updateVisibleCells();
        }
    }
    return ViewController::eventFilter(watched, event);
}

SearchResultsViewControllerDelegate* SearchResultsViewController::delegate() const
{
    // The cast gives null when no delegate is set or the object doesn't implement the interface,
    // so callers test the result.
    return dynamic_cast<SearchResultsViewControllerDelegate*>(m_delegate.data());
}

} // namespace tessra::classic_browser
