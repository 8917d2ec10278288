#pragma once

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_browser/SearchResult.h>
#include <tessra/classic_browser/SearchResultSortCondition.h>
#include <tessra/classic_controls/SmallViews.h>
#include <tessra/classic_records/QRVItem.h>
#include <tessra/classic_records/QRVUsersManager.h>

#include <QAbstractListModel>
#include <QAction>
#include <QColor>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTableView>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessra::zvwsdk {
class ZVWRestClient;
}

namespace tessra::classic_browser {

// An item command of the results view, as its delegate receives it.
enum class SearchResultItemAction {
    comment = 0,
    itemMail = 1,
    metadata = 2,
    openFile = 3,
    openParentFolder = 4,
    shareLink = 5,
    videoStreaming = 6,
    viewOnWeb = 7,
};

class SearchResultsViewControllerDelegate {
public:
    virtual ~SearchResultsViewControllerDelegate() = default;
    virtual void performAction(SearchResultItemAction action, const classic_records::QRVItem& item) = 0;
    // Two or more items, in row order.
    virtual void performAction(SearchResultItemAction action, const std::vector<classic_records::QRVItem>& items) = 0;
    // Where the view's sheets go (the search window).
    virtual QWidget* searchResultsSheetWindow() = 0;
};

// What the results table needs of a row's cell. The search result row is
// one; PlainSearchResultItemCell stands in where none is given.
class SearchResultItemCellView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual const std::optional<classic_records::QRVItem>& item() const = 0;
    // Shows the item with the terms highlighted, in the two colours, and
    // starts loading its thumbnail.
    virtual void configure(const classic_records::QRVItem& item, const QStringList& searchTerms,
        const QColor& primary, const QColor& secondary)
        = 0;
};

// Name, parent folder and size as plain text; no thumbnail.
class PlainSearchResultItemCell final : public SearchResultItemCellView {
    Q_OBJECT
public:
    explicit PlainSearchResultItemCell(QWidget* parent = nullptr);
    const std::optional<classic_records::QRVItem>& item() const override { return m_item; }
    void configure(const classic_records::QRVItem& item, const QStringList& searchTerms, const QColor& primary,
        const QColor& secondary) override;
    QLabel* nameLabel() const { return m_name; }

private:
    std::optional<classic_records::QRVItem> m_item;
    QPointer<QLabel> m_name;
    QPointer<QLabel> m_details;
};

// The arranged items as the table's rows: the result's shared list in an
// order of positions, so that arranging copies no item.
class SearchResultsTableModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using Items = std::shared_ptr<const std::vector<classic_records::QRVItem>>;
    using QAbstractListModel::QAbstractListModel;
    void setItems(Items items, std::vector<std::uint32_t> order);
    const Items& items() const { return m_items; }
    const std::vector<std::uint32_t>& order() const { return m_order; }
    const classic_records::QRVItem& item(int row) const { return (*m_items)[m_order[static_cast<std::size_t>(row)]]; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    Items m_items = std::make_shared<const std::vector<classic_records::QRVItem>>();
    std::vector<std::uint32_t> m_order;
};

struct SearchResultsServices {
    foundation::UserDefaults* defaults = nullptr; // none: the standard defaults
    const classic_records::QRVUsersManager* accounts = nullptr; // none: the shared cache
    // A row's cell; none: PlainSearchResultItemCell.
    std::function<std::unique_ptr<SearchResultItemCellView>()> makeCell = {};
    // Cancels an item's thumbnail download; none: the request through the client.
    std::function<void(const QString& itemID)> cancelThumbnail = {};
    zvwsdk::ZVWRestClient* client = nullptr;
};

// The results pane of the search window: the result's items sorted by the
// stored condition, a summary line, loading and empty overlays, a sort menu
// and an action menu whose entries follow the targets' permissions. The
// commands go to the delegate.
class SearchResultsViewController : public appkit::ViewController {
    Q_OBJECT
public:
    static constexpr int rowHeight = 80;

    explicit SearchResultsViewController(SearchResultsServices services = {}, QObject* parent = nullptr);
    ~SearchResultsViewController() override;

    // Any QObject implementing SearchResultsViewControllerDelegate; held weakly.
    void setDelegate(QObject* delegate) { m_delegate = delegate; }
    const std::optional<SearchResult>& searchResult() const { return m_searchResult; }
    // Refills the rows with the result's items, arranged.
    void setSearchResult(std::optional<SearchResult> result);
    const SearchResultSortCondition& sortCondition() const { return m_sortCondition; }

    void reloadSearchResult();
    void showLoadingView(bool show);
    void showEmptyView(bool show);
    QString summaryText() const;
    void applySortCondition();

    // The rows' items in order.
    std::vector<classic_records::QRVItem> arrangedItems() const;
    int numberOfRows() const { return m_model->rowCount(); }
    // Selected rows and the clicked one, each once, in row order; none when
    // there are no rows to read.
    std::optional<std::vector<classic_records::QRVItem>> targetItems() const;
    // The row a right or double click hit; -1 for none.
    void setClickedRow(int row) { m_clickedRow = row; }
    int clickedRow() const { return m_clickedRow; }

    void perform(SearchResultItemAction action);
    void openTargetItems();
    void tableViewDoubleClick(int row);

    void itemAction(QWidget* sender);
    void sortAction(QWidget* sender);
    void sortBy(SearchResultSortType type);
    void sortByAscending(bool ascending);
    // What each menu shows when it opens.
    void menuWillOpen(QMenu* menu);
    void validateActionMenu(const std::optional<std::vector<classic_records::QRVItem>>& items);
    void hideAllActionMenuItems();

    // The cell of a row, made when the row first shows; null before.
    SearchResultItemCellView* cellAtRow(int row) const;
    // Makes the cells of the rows now in sight (the table calls it on
    // scrolling and reloads).
    void updateVisibleCells();

    QTableView* tableView() const { return m_tableView; }
    QLabel* summaryTextField() const { return m_summaryTextField; }
    classic_controls::QRVLoadingView* loadingView() const { return m_loadingView; }
    QWidget* emptyView() const { return m_emptyView; }
    bool isLoadingViewShown() const;
    bool isEmptyViewShown() const;
    QPushButton* sortButton() const { return m_sortButton; }
    QMenu* actionMenu() const { return m_actionMenu.get(); }
    QMenu* sortMenu() const { return m_sortMenu.get(); }

    struct ActionMenuItems {
        QPointer<QAction> finder, openItem, openParentFolder, separator, itemMail, metadata, comment, viewOnWeb,
            streaming, shareLink, permissionDenied;
    };
    const ActionMenuItems& actionMenuItems() const { return m_menu; }
    struct SortMenuItems {
        QPointer<QAction> name, size, lastUpdate, ascending, descending;
    };
    const SortMenuItems& sortMenuItems() const { return m_sortItems; }

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SearchResultsViewControllerDelegate* delegate() const;
    void configureCell(SearchResultItemCellView& cell, int row);
    void popUp(QMenu& menu, QWidget* sender);
    void cancelThumbnail(const QString& itemID);
    void buildMenus();

    SearchResultsServices m_services;
    QPointer<QObject> m_delegate;
    std::optional<SearchResult> m_searchResult;
    SearchResultSortCondition m_sortCondition;
    std::unique_ptr<SearchResultsTableModel> m_model = std::make_unique<SearchResultsTableModel>();
    QPointer<QTableView> m_tableView;
    QPointer<QLabel> m_summaryTextField;
    QPointer<classic_controls::QRVLoadingView> m_loadingView;
    QPointer<QWidget> m_emptyView;
    QPointer<QPushButton> m_sortButton;
    QPointer<QPushButton> m_actionButton;
    std::unique_ptr<QMenu> m_actionMenu;
    std::unique_ptr<QMenu> m_sortMenu;
    ActionMenuItems m_menu;
    SortMenuItems m_sortItems;
    int m_clickedRow = -1;
    std::vector<int> m_rowsWithCells;
};

} // namespace tessra::classic_browser
