/*
 * Shows the download queue as a table in a window of its own. The list controller feeds the table
 * and receives clicks and state reports from its cells; it passes jobs and reports to m_scheduler,
 * whose answer decides whether the table reloads. An alert blocks the step that raised it, so cell
 * reports arriving meanwhile are held in one gate shared by all lists and run in arrival order
 * once that step ends. The window controller adds the toolbar, whose clear action reaches the list
 * through listViewController().
 */
#include "tessra/classic_download_windows/DownloadListWindowController.h"

#include "WindowsLog.h"
#include "tessra/classic_download_windows/DownloaderLayout.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/classic_texts/LocalizedStrings.h>

#include <QSize>
#include <QStyle>
#include <QToolBar>
#include <QUuid>
#include <QVBoxLayout>

#include <functional>
#include <vector>

namespace tessra::classic_download_windows {

using classic_download::DownloadJob;
using classic_download::DownloadJobState::completed;
namespace LocalizedStrings = classic_texts::LocalizedStrings;

namespace {

const QString kListSource = QStringLiteral("TESSRA/DownloadListViewController");
const QString kWindowSource = QStringLiteral("TESSRA/DownloadListWindowController");
// Also sizes the view and the window: four rows make 4 × 106 = 424 pixels.
constexpr int kRowHeight = 106;

// While a modal alert about one download is up, its nested event loop runs
// main-queue work: reports that arrive meanwhile wait until the step that
// raised the alert is over, so the next job starts only after the user
// dismissed it. Shared by every list, like the queue.
struct ReportGate {
    // True from just before an alert's modal loop starts until it has returned.
    bool alertUp = false;
    // Oldest report first; new ones are added at the back.
    std::vector<std::function<void()>> held;
};

ReportGate& reportGate()
{
    // Created on first use and then the same object for each list. It has no lock, so it relies on
    // being used from one thread.
    static ReportGate gate;
    return gate;
}

// A call from inside an alert's event loop does nothing, because alertUp is still true; the step
// that raised the alert releases the reports when it ends. A held report ends in handleReport(),
// which calls this function again, so the inner call may already have emptied the list and both
// conditions are tested anew after each report.
void releaseHeldReports()
{
    ReportGate& gate = reportGate();
    while (!gate.alertUp && !gate.held.empty()) {
        // Taken out of the list before it runs: the report re-enters this function and would
        // otherwise find itself at the front again.
        auto report = std::move(gate.held.front());
        gate.held.erase(gate.held.begin());
        report();
    }
}

} // namespace

// The detail window controller is made up front and can be null if the layout registry yields
// none, which is why clickRow() tests it.
DownloadListViewController::DownloadListViewController(classic_download::DownloadQueue& queue, UserNoticePoster& poster)
    : m_queue(queue)
    , m_poster(poster)
    , m_scheduler(queue, *this)
    , m_detailWindowController(FolderDownloadDetailWindowController::instantiate())
{
}

DownloadListViewController::~DownloadListViewController() = default;

// The returned widget owns the table as its Qt parent; m_tableView only refers to it.
std::unique_ptr<QWidget> DownloadListViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_tableView = new appkit::TableView(view.get());
    m_tableView->setObjectName(QStringLiteral("downloadListTableView"));
    layout->addWidget(m_tableView);
    view->resize(480, 4 * kRowHeight);
    return view;
}

void DownloadListViewController::viewDidLoad()
{
    WINDOWS_LOG_DEBUG(kListSource, "viewDidLoad()", QString());
    // The factory reads m_queue through this, so the controller has to outlive the table's use of
    // it.
    m_tableView->registerRowFactory(
        DownloadCellView::identifier, [this] { return std::make_unique<DownloadCellView>(m_queue); });
    m_tableView->setDataSource(this);
    m_tableView->setDelegate(this);
    m_tableView->setRowHeight(kRowHeight);
    m_tableView->setAction([this](int clickedRow) { clickRow(clickedRow); });
}

void DownloadListViewController::viewWillAppear()
{
    WINDOWS_LOG_DEBUG(kListSource, "viewWillAppear()", QString());
    m_tableView->reloadData();
}

int DownloadListViewController::numberOfRows(const appkit::TableView&) const
{
    WINDOWS_LOG_DEBUG(kListSource, "numberOfRows(in:)", QString());
    return static_cast<int>(m_queue.queue().size());
}

// Returns null when the table supplies no cell of the expected type or the queue has no job at
// this row, for instance because it shrank after numberOfRows() was asked.
appkit::TableCellView* DownloadListViewController::viewForRow(appkit::TableView& table, int row)
{
    WINDOWS_LOG_DEBUG(kListSource, "tableView(_:viewFor:row:)", QString());
    auto* cell = dynamic_cast<DownloadCellView*>(table.makeView(DownloadCellView::identifier));
    const auto job = m_queue.jobAt(row);
    if (cell == nullptr || !job) {
        return nullptr; // an empty row
    }
    cell->configure(job);
    // Makes the cell report state changes and button clicks to this controller.
    cell->setDelegate(this);
    return cell;
}

// Jobs can be registered or cleared before the view is loaded. There is no table to refresh then,
// and viewWillAppear() fetches the rows later.
void DownloadListViewController::reloadIfLoaded()
{
    if (m_tableView != nullptr) {
        m_tableView->reloadData();
    }
}

// A null job is skipped, but held reports are released in either case, so those that piled up
// during an alert in this step do not wait for another state change.
void DownloadListViewController::registerJob(const std::shared_ptr<DownloadJob>& job)
{
    if (job && m_scheduler.registerJob(job)) {
        reloadIfLoaded();
    }
    releaseHeldReports();
}

void DownloadListViewController::clear()
{
    m_scheduler.clear();
    reloadIfLoaded();
}

void DownloadListViewController::clickRow(int clickedRow)
{
    WINDOWS_LOG_DEBUG(kListSource, "clickRow(in:)", QString());
    // The cast gives null both for a row without a job and for a job that is not a folder
    // download; either click is ignored.
    const auto folder = std::dynamic_pointer_cast<classic_download::FolderDownloadJob>(m_queue.jobAt(clickedRow));
    if (!folder) {
        WINDOWS_LOG_DEBUG(kListSource, "clickRow(in:)", QStringLiteral("empty"));
        return;
    }
    if (folder->state().get() != completed) {
        return;
    }
    WINDOWS_LOG_DEBUG(kListSource, "clickRow(in:)", folder->name());
    if (m_detailWindowController) {
        m_detailWindowController->showWindow(folder->steps());
    }
}

// Takes the job from the cell at once, because cells are reused: by the time a held report runs,
// this cell may show another job or be gone.
void DownloadListViewController::jobStateChange(DownloadCellView& cell)
{
    const std::shared_ptr<DownloadJob> job = cell.job();
    ReportGate& gate = reportGate();
    if (gate.alertUp) {
        // The gate can outlive this controller. QPointer becomes null when the controller is
        // destroyed, and the shared pointer keeps the job alive while the report waits.
        gate.held.push_back([self = QPointer<DownloadListViewController>(this), job] {
            if (self) {
                self->handleReport(job);
            }
        });
        return;
    }
    handleReport(job);
}

// Common end of direct and held reports. Releasing comes last, so this report's scheduling, alert
// and reload are over before the next one starts.
void DownloadListViewController::handleReport(const std::shared_ptr<DownloadJob>& job)
{
    if (m_scheduler.jobStateChange(job)) {
        reloadIfLoaded();
    }
    releaseHeldReports();
}

void DownloadListViewController::cancelButtonClick(DownloadCellView&)
{
    WINDOWS_LOG_DEBUG(kListSource, "cancelButtonClick(for:)", QString());
}

void DownloadListViewController::suspendButtonClick(DownloadCellView&)
{
    WINDOWS_LOG_DEBUG(kListSource, "suspendButtonClick(for:)", QString());
}

void DownloadListViewController::runCriticalAlert(const QString& messageText, const QString& informativeText)
{
    ReportGate& gate = reportGate();
    // Remembers the earlier value so that alerts can nest: an inner one finds true and puts back
    // true, and only the outermost puts back false.
    const bool wasUp = std::exchange(gate.alertUp, true);
    appkit::Alert alert;
    alert.messageText = messageText;
    alert.informativeText = informativeText;
    alert.style = appkit::AlertStyle::Critical;
    appkit::alertPresenter().runModal(alert);
    gate.alertUp = wasUp;
}

void DownloadListViewController::postCompletionNotice()
{
    WINDOWS_LOG_DEBUG(kListSource, "notifyLocalNotification()", QString());
    UserNotice notice;
    // A fresh UUID gives each notice its own identifier, so two completions never share one.
    notice.identifier = QStringLiteral("Download.SuccessNotification_")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    notice.informativeText = LocalizedStrings::downloadUserNotificationInformativeTextSuccess();
    m_poster.post(notice);
}

// Registers the layout first, since the registry creates the controller by name. The result can be
// null, which is logged, so callers have to test it.
std::unique_ptr<DownloadListWindowController> DownloadListWindowController::instantiate()
{
    registerDownloaderLayout();
    auto controller = appkit::LayoutRegistry::shared().instantiateWindowController<DownloadListWindowController>(
        downloaderLayoutName, layoutIdentifier);
    if (!controller) {
        WINDOWS_LOG_ERROR(kWindowSource, "instantiate()", QStringLiteral("unexpected instance of the controller"));
    }
    return controller;
}

// The size takes the larger width and the larger height separately: a hint of 300 × 450 becomes
// 480 × 450.
DownloadListWindowController::DownloadListWindowController(
    classic_download::DownloadQueue& queue, UserNoticePoster& poster)
{
    setContentViewController(std::make_unique<DownloadListViewController>(queue, poster));
    // Room for four whole rows the first time; later the size the user left.
    window()->resize(window()->sizeHint().expandedTo(QSize(480, 4 * kRowHeight)));
}

DownloadListWindowController::~DownloadListWindowController() = default;

// Null when the content controller is absent or of another type; clear() then does nothing.
DownloadListViewController* DownloadListWindowController::listViewController() const
{
    return qobject_cast<DownloadListViewController*>(contentViewController());
}

std::unique_ptr<QWidget> DownloadListWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("DownloadListWindow"));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* toolbar = new QToolBar(window.get());
    m_clearAction = toolbar->addAction(window->style()->standardIcon(QStyle::SP_DialogResetButton),
        LocalizedStrings::transferListWindowToolbarButtonTooltipClear());
    m_clearAction->setObjectName(QStringLiteral("clearAction"));
    m_clearAction->setToolTip(LocalizedStrings::transferListWindowToolbarButtonTooltipClear());
    // Passing this as the context ends the connection when the controller is destroyed, so the
    // lambda cannot run on a dead object.
    QObject::connect(m_clearAction, &QAction::triggered, this, [this] { clear(); });
    layout->addWidget(toolbar);
    return window;
}

void DownloadListWindowController::windowDidLoad()
{
    window()->setWindowTitle(LocalizedStrings::downloadListWindowTitle());
    // The title bar's close button closes through the window layer, like closeWindowAction().
}

void DownloadListWindowController::dismiss()
{
    close();
}

void DownloadListWindowController::closeWindowAction()
{
    close();
}

void DownloadListWindowController::clear()
{
    WINDOWS_LOG_DEBUG(kWindowSource, "clear(_:)", QStringLiteral("clear"));
    if (auto* list = listViewController()) {
        list->clear();
    }
}

} // namespace tessra::classic_download_windows
