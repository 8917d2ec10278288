/*
 * Drives a search panel: typing starts a delayed search, Return an immediate one, and the answer
 * fills a table whose rows can be revealed in the file manager. One pending search with a
 * generation number ties timer, request and answer together, so callbacks of a superseded search
 * have no effect. The busy bar is switched through blocks posted to the main queue, which take
 * effect in the order they were asked for. loadView has to run before viewDidLoad, which connects
 * its widgets and fetches the manager and backend that searching and revealing depend on.
 */
#include "tessra/sync_windows/SearchViewController.h"

#include "tessra/sync_windows/HostDelegate.h"

#include <tessra/common/Log.h>
#include <tessra/common/WebConnection.h>
#include <tessra/common/WebService.h>
#include <tessra/foundation/DispatchQueue.h>

#include <QDBusConnection>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTableView>
#include <QVBoxLayout>
#include <QWindow>

namespace tessra::sync_windows {

namespace {

const QString typeName = QStringLiteral("SearchViewController");

foundation::Clock& clockOf(const SearchDependencies& dependencies)
{
    return dependencies.clock != nullptr ? *dependencies.clock : foundation::defaultClock();
}

// Gives lines such as "SearchViewController.viewDidLoad() No File Provider domain or manager".
QString errorLine(const QString& function, const QString& description)
{
    return typeName + QLatin1Char('.') + function + QLatin1Char(' ') + description;
}

} // namespace

SearchViewController::SearchViewController(SearchDependencies dependencies)
    : m_dependencies(dependencies)
    , m_clock(clockOf(dependencies))
    , m_logger(common::commonLogger(typeName))
    , m_model(std::make_unique<SearchResultsModel>())
{
    // A revealer passed in is used but not owned. Otherwise the controller makes its own and
    // stores it in the same pointer, so reveal can use that pointer without a check.
    if (m_dependencies.revealer == nullptr) {
        m_ownRevealer = std::make_unique<system::FileManagerItemRevealer>(QDBusConnection::sessionBus());
        m_dependencies.revealer = m_ownRevealer.get();
    }
}

SearchViewController::~SearchViewController() = default;

// The widgets belong to the returned view through Qt's parent links, so the raw pointers kept here
// are valid only as long as that view lives. The model belongs to the controller, since setModel
// takes no ownership.
std::unique_ptr<QWidget> SearchViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    view->setMinimumSize(640, 360);
    auto* layout = new QVBoxLayout(view.get());
    // Room above the field for dragging the panel.
    layout->setContentsMargins(16, 40, 16, 16);
    m_keywordField = new QLineEdit(view.get());
    m_keywordField->installEventFilter(this);
    layout->addWidget(m_keywordField);

    m_searchIndicatorView = new QWidget(view.get());
    auto* indicatorLayout = new QVBoxLayout(m_searchIndicatorView);
    indicatorLayout->setContentsMargins(0, 0, 0, 0);
    m_searchIndicator = new QProgressBar(m_searchIndicatorView);
    m_searchIndicator->setTextVisible(false);
    m_searchIndicator->setRange(0, 1);
    indicatorLayout->addWidget(m_searchIndicator);
    layout->addWidget(m_searchIndicatorView);

    m_itemsTableView = new QTableView(view.get());
    m_itemsTableView->setModel(m_model.get());
    m_itemsTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_itemsTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_itemsTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_itemsTableView->verticalHeader()->hide();
    m_itemsTableView->horizontalHeader()->setStretchLastSection(true);
    m_itemsTableView->installEventFilter(this);
    layout->addWidget(m_itemsTableView, 1);
    view->installEventFilter(this);
    return view;
}

void SearchViewController::viewDidLoad()
{
    connect(m_itemsTableView, &QTableView::doubleClicked, this,
        [this](const QModelIndex& index) { tableViewDoubleAction(index.row()); });
    // textEdited reports only the user's edits. Clearing the field from code therefore neither
    // cancels a search nor starts one, which viewWillAppear and cancelOperation count on.
    connect(m_keywordField, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
    connect(m_keywordField, &QLineEdit::returnPressed, this, [this] { insertNewline(); });

    HostDelegate* host = hostDelegate();
    const std::optional<fileprovider::Domain> domain = host != nullptr ? host->domain() : std::nullopt;
    m_manager = host != nullptr ? host->manager() : nullptr;
    if (!domain || !m_manager) {
        TESSRA_LOG_ERROR(m_logger, "viewDidLoad()", errorLine(QStringLiteral("viewDidLoad()"),
            QStringLiteral("No File Provider domain or manager")));
        return;
    }
    m_backend = common::backendForRawValue(domain->identifier());
    // The panel stays open without a backend; sendSearch then ends each search with this error.
    if (!m_backend) {
        TESSRA_LOG_ERROR(m_logger, "viewDidLoad()",
            errorLine(QStringLiteral("viewDidLoad()"), common::tessraBackendError().localizedDescription()));
    }
}

void SearchViewController::viewWillAppear()
{
    m_keywordField->setFocus();
    m_keywordField->clear();
    m_keywordField->setPlaceholderText(tr("Search in Tessra") + QStringLiteral(" - ") + QLatin1String(hotKeyText));
    m_indicatorAnimating = false;
    m_searchIndicator->setRange(0, 1);
    m_searchIndicatorView->hide();
    // A search still pending from before goes on.
    clearList();
}

QString SearchViewController::trimmedKeyword() const
{
    return m_keywordField->text().trimmed();
}

// Each edit cancels the former search and starts the wait anew, so a request goes out only once
// typing has paused for typingWait. When only blanks are left, the search is dropped but the rows
// already listed stay.
void SearchViewController::controlTextDidChange()
{
    const QString keyword = trimmedKeyword();
    cancelSearchTask();
    if (keyword.isEmpty()) {
        showResults();
        return;
    }
    clearList();
    startSearch(keyword, typingWait, false);
}

// Return skips the typing wait and asks for the focus to move to the table once the answer is in,
// so that the keyboard can go on from there.
void SearchViewController::insertNewline()
{
    const QString keyword = trimmedKeyword();
    cancelSearchTask();
    if (keyword.isEmpty()) {
        showResults();
        return;
    }
    clearList();
    startSearch(keyword, std::chrono::seconds(0), true);
}

// Escape works in two stages: with a keyword in the field it stops the search and empties the
// field, and with an empty or blank field it closes the window.
void SearchViewController::cancelOperation()
{
    const QString keyword = trimmedKeyword();
    cancelSearchTask();
    if (keyword.isEmpty()) {
        if (QWidget* window = viewWindow()) {
            window->close();
        }
        return;
    }
    m_keywordField->clear();
    // The list keeps what it holds; nothing runs any longer.
    hideBusy();
}

// This stops a running wait but does not abort a request already sent. The answer to that request
// still arrives and is turned away by the check in finishSearch.
void SearchViewController::cancelSearchTask()
{
    if (!m_pending) {
        return;
    }
    // Whatever the cancelled search still gets (its wait, its answer) is dropped.
    ++m_generation;
    if (m_wait) {
        m_wait->cancel();
    }
    TESSRA_LOG_DEBUG(m_logger, "search(_:waiting:)",
        QStringLiteral("👺 search(_:waiting:) Cancel searching \"<private>\""));
    m_pending.reset();
}

void SearchViewController::startSearch(const QString& keyword, std::chrono::seconds wait, bool focusTableAfter)
{
    // Suppose a search runs as generation 5. The next keystroke cancels it, which raises the
    // counter to 6, and the new search takes 7. A late answer for 5 then finds 7 pending and is
    // ignored.
    const quint64 generation = ++m_generation;
    m_pending = PendingSearch { generation, keyword, focusTableAfter };
    showBusy();
    // The keyword is the user's: the log says only that a search runs.
    TESSRA_LOG_DEBUG(m_logger, "search(_:waiting:)", QStringLiteral("👺 search(_:waiting:) Searching: \"<private>\""));
    if (wait.count() == 0) {
        sendSearch(generation);
        return;
    }
    // A QPointer becomes null when its object is destroyed, so a callback that comes after the
    // controller has gone does nothing. The other callbacks here use the same guard.
    QPointer<SearchViewController> self(this);
    m_wait = std::make_unique<foundation::DispatchTimer>(
        foundation::mainQueue(),
        [self, generation] {
            if (self) {
                self->sendSearch(generation);
            }
        },
        m_clock);
    m_wait->schedule(wait);
}

void SearchViewController::sendSearch(quint64 generation)
{
    // A timer callback can still come through after its search was cancelled or replaced; without
    // this check it would send the newer keyword early.
    if (!m_pending || m_pending->generation != generation) {
        return;
    }
    if (!m_backend) {
        TESSRA_LOG_ERROR(m_logger, "search(_:waiting:)",
            errorLine(QStringLiteral("search(_:waiting:)"), common::tessraBackendError().localizedDescription()));
        finishSearch(generation, common::tessraBackendError());
        return;
    }
    const common::WebConnection connection(common::baseURL(*m_backend), m_dependencies.oauth);
    QPointer<SearchViewController> self(this);
    // The answer is requested on the main queue because finishSearch changes the model and the
    // widgets.
    connection.makeAPICall(common::WebService::ZVWSearchFolderItemsParameter { m_pending->keyword, 0 }, std::nullopt,
        true, foundation::mainQueue(), [self, generation](foundation::Result<common::ZVWSearchResponse> answer) {
            if (self) {
                self->finishSearch(generation, std::move(answer));
            }
        });
}

void SearchViewController::finishSearch(quint64 generation, foundation::Result<common::ZVWSearchResponse> answer)
{
    if (!m_pending || m_pending->generation != generation) {
        // A newer search (or none) is what the list is for now.
        return;
    }
    // Read before the reset, which destroys the pending search and this flag with it.
    const bool focusTable = m_pending->focusTableAfter;
    m_pending.reset();
    // On failure the model is left alone; it was already emptied when the search began. A missing
    // backend has been logged by sendSearch, so errors of that domain are not logged again.
    if (answer.ok()) {
        m_model->setItems(std::move(answer.value().items));
    } else if (answer.error().domain() != common::tessraBackendErrorDomain) {
        TESSRA_LOG_ERROR(m_logger, "search(_:waiting:)",
            errorLine(QStringLiteral("search(_:waiting:)"), answer.error().localizedDescription()));
    }
    // Success and failure both come through here, so the busy bar is taken down either way.
    showResults();
    if (focusTable) {
        m_itemsTableView->setFocus();
    }
}

void SearchViewController::showBusy()
{
    QPointer<SearchViewController> self(this);
    foundation::mainQueue().post([self] {
        if (!self) {
            return;
        }
        self->m_indicatorAnimating = true;
        // QProgressBar shows an endless busy animation when minimum and maximum are both 0.
        self->m_searchIndicator->setRange(0, 0);
        self->m_searchIndicatorView->show();
    });
}

// Unlike hideBusy, this does not look at m_pending. Its callers have just ended their search, and
// the showBusy of any later search is posted behind this block and so has the last word.
void SearchViewController::showResults()
{
    QPointer<SearchViewController> self(this);
    foundation::mainQueue().post([self] {
        if (self) {
            self->stopIndicator();
            self->applyResultsDisplay();
        }
    });
}

void SearchViewController::hideBusy()
{
    // Posted as showBusy is, so that it comes after a showBusy asked before it.
    QPointer<SearchViewController> self(this);
    foundation::mainQueue().post([self] {
        // A search the user started meanwhile keeps its bar.
        if (self && !self->m_pending) {
            self->stopIndicator();
        }
    });
}

void SearchViewController::stopIndicator()
{
    m_indicatorAnimating = false;
    // Any range other than 0 to 0 ends the busy animation.
    m_searchIndicator->setRange(0, 1);
    m_searchIndicatorView->hide();
}

void SearchViewController::clearList()
{
    m_model->setItems({});
    applyResultsDisplay();
}

// Has to follow each change of the items, because a model reset clears the table's selection. With
// row 0 selected again, Return in the table can reveal the first hit without an arrow key.
void SearchViewController::applyResultsDisplay()
{
    const bool empty = m_model->rowCount() == 0;
    m_itemsTableView->horizontalHeader()->setVisible(!empty);
    if (!empty) {
        // The first hit is selected whenever the table shows rows.
        m_itemsTableView->selectRow(0);
    }
}

void SearchViewController::keyDownInTable()
{
    const QModelIndexList selected = m_itemsTableView->selectionModel()->selectedRows();
    // Single selection allows one row at most; -1 stands for none, and then only the log line is
    // written.
    const int row = selected.isEmpty() ? -1 : selected.first().row();
    TESSRA_LOG_DEBUG(m_logger, "keyDown(with:)", QStringLiteral("👺 keyDown(with:) Row selected %1").arg(row));
    if (row >= 0) {
        showBusy();
        reveal(row, QStringLiteral("keyDown(with:)"));
    }
}

void SearchViewController::tableViewDoubleAction(int row)
{
    if (row < 0) {
        return;
    }
    TESSRA_LOG_DEBUG(m_logger, "tableViewDoubleAction(sender:)",
        QStringLiteral("👺 tableViewDoubleAction(sender:) Row double clicked %1").arg(row));
    showBusy();
    reveal(row, QStringLiteral("tableViewDoubleAction(sender:)"));
}

// Both callers have asked for the busy bar beforehand, so every way out has to call hideBusy while
// the controller lives, or the bar would keep running. That includes the early returns for a bad
// row or an absent manager.
void SearchViewController::reveal(int row, const QString& operation)
{
    if (row < 0 || row >= m_model->rowCount()) {
        hideBusy();
        return;
    }
    if (!m_manager) {
        hideBusy();
        TESSRA_LOG_ERROR(m_logger, operation, errorLine(operation, QStringLiteral("No manager")));
        return;
    }
    // The identifier is taken now, so a list that changes while the path is being looked up cannot
    // redirect the request to another item.
    const fileprovider::ItemIdentifier identifier(m_model->items().at(static_cast<std::size_t>(row)).id);
    QPointer<SearchViewController> self(this);
    m_manager->userVisiblePath(identifier, [self, operation](foundation::Result<QString> path) {
        // Moving to the main queue before touching the controller means that it does not matter on
        // which thread the manager calls back.
        foundation::mainQueue().post([self, operation, path = std::move(path)] {
            if (!self) {
                return;
            }
            if (!path.ok()) {
                self->hideBusy();
                TESSRA_LOG_ERROR(self->m_logger, operation, errorLine(operation, path.error().localizedDescription()));
                return;
            }
            self->hideBusy();
            TESSRA_LOG_DEBUG(self->m_logger, "activateFileViewerSelecting(_:)",
                QStringLiteral("👺 activateFileViewerSelecting(_:) <private>"));
            self->m_dependencies.revealer->reveal({ QUrl::fromLocalFile(path.value()) });
        });
    });
}

bool SearchViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_keywordField && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        cancelOperation();
        // Returning true consumes Escape, so the field and its parents do not handle it a second
        // time.
        return true;
    }
    if (watched == m_itemsTableView && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Qt reports the main Return key and the keypad's Enter as different keys.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            keyDownInTable();
        }
        // The key goes on to the table either way.
    }
    // isViewLoaded is tested first, so view() is not asked for while no view exists yet.
    if (isViewLoaded() && watched == view() && event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        QWidget* window = viewWindow();
        // The native window handle is null until the platform window has been created, and
        // startSystemMove needs it. The press is not consumed, so normal handling follows.
        if (press->button() == Qt::LeftButton && isInDragBand(press->position().toPoint().y()) && window != nullptr
            && window->windowHandle() != nullptr) {
            window->windowHandle()->startSystemMove();
        }
    }
    return appkit::ViewController::eventFilter(watched, event);
}

} // namespace tessra::sync_windows
