/*
 * Shows the upload queue as a table in a window with a clear button, and answers the end of upload
 * jobs. A job enters through showWindow(job), which marks the window as an upload list, shows it
 * and appends to the queue. Notifications about the queue then make the lists reload on the main
 * queue, and row i of the table is job i of the queue. Lists on the same queue share one finish
 * handler, which posts the user notice and rotates the queue. The behavior must be set before the
 * view appears, because the view copies it from its window controller at that moment.
 */
#include "tessra/classic_download_windows/TransferListWindowController.h"

#include "WindowsLog.h"

#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_upload/UploadError.h>
#include <tessra/foundation/DispatchQueue.h>

#include <QSize>
#include <QPointer>
#include <QStyle>
#include <QToolBar>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace tessra::classic_download_windows {

namespace LocalizedStrings = classic_texts::LocalizedStrings;
namespace Name = classic_app::NotificationName;
using classic_upload::UploadError;
using classic_upload::UploadJob;
using classic_upload::UploadJobQueue;

namespace {

// The finish handler logs under this label too, so its lines appear next to those of the list
// view.
const QString kViewSource = QStringLiteral("TESSRA/TransferListViewController");
const QString kWindowSource = QStringLiteral("TESSRA/TransferListWindowController");
// Used for the table's rows and for the first size of both view and window: four rows give 4 * 106
// = 424.
constexpr int kRowHeight = 106;

// Runs `work` now on the main thread, else queues it there.
void onMainThread(std::function<void()> work)
{
    // On the main thread the work is finished when this returns. From another thread it may still
    // be waiting, so it has to own or guard whatever it captures.
    if (foundation::mainQueue().isCurrent()) {
        work();
    } else {
        foundation::mainQueue().async(std::move(work));
    }
}

} // namespace

// Gives "download" for every value other than upload; transferBehaviorFromRawValue() turns both
// strings back.
QString rawValue(TransferBehavior behavior)
{
    return behavior == TransferBehavior::upload ? QStringLiteral("upload") : QStringLiteral("download");
}

// The match is exact and case-sensitive: "upload" gives upload, while "Upload" or an empty string
// gives nullopt, so the caller must handle an unknown value.
std::optional<TransferBehavior> transferBehaviorFromRawValue(const QString& rawValue)
{
    if (rawValue == QLatin1String("download")) {
        return TransferBehavior::download;
    }
    if (rawValue == QLatin1String("upload")) {
        return TransferBehavior::upload;
    }
    return std::nullopt;
}

// The one answer of the process to the end of an upload queue's current job:
// the user notification and the turn to the next job. Every upload list
// reloads on its own; were each to answer, one end would be announced once
// per list and a second rotate() would drop the observation of the job just
// started. It acts while at least one attached list works on uploads.
class UploadFinishHandler {
public:
    // Finds the handler by the queue's address, or makes one. The map holds weak pointers, so a
    // handler lives as long as some list holds it, and an expired entry is replaced on the next
    // call. While a handler lives, it keeps the poster and center of the call that made it; later
    // calls for the same queue get it back whatever they pass.
    static std::shared_ptr<UploadFinishHandler> forQueue(
        UploadJobQueue& queue, foundation::NotificationCenter& center, UserNoticePoster& poster)
    {
        static std::map<const UploadJobQueue*, std::weak_ptr<UploadFinishHandler>> handlers;
        if (auto existing = handlers[&queue].lock()) {
            return existing;
        }
        // The constructor is private, which rules out make_shared here.
        auto handler = std::shared_ptr<UploadFinishHandler>(new UploadFinishHandler(queue, poster));
        // Registered after construction because the callback needs a weak pointer to a handler
        // that a shared pointer already owns. A strong one would let the handler's own
        // registration hold it.
        handler->m_token = center.addObserver(
            Name::finishUploadJob, [weak = std::weak_ptr(handler)](const foundation::Notification& notification) {
                WINDOWS_LOG_INFO(kViewSource, "didReceiveUploadJobFinished(with:)", QString());
                // The notification may arrive on any thread; the lists and the turn of the queue
                // are handled on the main one. Just the sender's address travels there, so the job
                // may be gone by the time finished() runs.
                foundation::mainQueue().async([weak, sender = notification.sender] {
                    if (const auto alive = weak.lock()) {
                        alive->finished(sender);
                    }
                });
            });
        handlers[&queue] = handler;
        return handler;
    }

    // Holds the list by QPointer, so a destroyed list turns null by itself and needs no detach
    // call.
    void attach(TransferListViewController* list) { m_lists.emplace_back(list); }

private:
    UploadFinishHandler(UploadJobQueue& queue, UserNoticePoster& poster)
        : m_queue(queue)
        , m_poster(poster)
    {
    }

    bool anyUploadList()
    {
        // Destroyed lists must go before the test below, which dereferences every entry that is
        // left.
        std::erase_if(m_lists, [](const QPointer<TransferListViewController>& list) { return list.isNull(); });
        return std::any_of(m_lists.begin(), m_lists.end(),
            [](const auto& list) { return list->behavior() == TransferBehavior::upload; });
    }

    // The notification names its job by address only: it is looked up in the queue.
    std::shared_ptr<UploadJob> jobAt(const void* sender) const
    {
        // A notification without a sender names no job, so the search is skipped.
        if (sender == nullptr) {
            return nullptr;
        }
        // The address is compared but never dereferenced, so one whose job is gone simply finds no
        // match.
        const qsizetype count = m_queue.count();
        for (qsizetype index = 0; index < count; ++index) {
            // A null entry is passed over, in case the queue has become shorter than the count
            // read before the loop.
            if (auto job = m_queue.job(index); job && job.get() == sender) {
                return job;
            }
        }
        return nullptr;
    }

    // Runs on the main queue. The checks go from cheap to specific: no upload list, unknown job
    // and suspended job all return before the notice and before rotate(), so in these cases the
    // queue is not turned from here.
    void finished(const void* sender)
    {
        if (!anyUploadList()) {
            return;
        }
        const std::shared_ptr<UploadJob> job = jobAt(sender);
        if (!job) {
            WINDOWS_LOG_ERROR(kViewSource, "didReceiveUploadJobFinished(with:)", QStringLiteral("unexpected"));
            return;
        }
        // A suspended job has stopped without being done: announcing it or rotating would treat it
        // as finished.
        if (job->isSuspended()) {
            WINDOWS_LOG_INFO(kViewSource, "didReceiveUploadJobFinished(with:)", QStringLiteral("ignore suspended"));
            return;
        }
        UserNotice notice;
        // As the success one, also for a failure; nothing reads it.
        notice.identifier = rawValue(TransferBehavior::upload) + QStringLiteral(".success.")
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        notice.subtitle = job->name();
        // Three outcomes follow: no error gives the success title, a cancel by the user gives no
        // notice, and other errors give the failure title with the error's description as text.
        bool post = true;
        if (const auto error = job->error(); !error) {
            notice.title = LocalizedStrings::transferUploadUserNotificationTitleSuccess();
        } else if (UploadError::is(*error, UploadError::Case::cancelByUser)) {
            post = false;
        } else {
            notice.informativeText = error->localizedDescription();
            notice.title = LocalizedStrings::transferUploadUserNotificationTitleFailure();
        }
        if (post) {
            m_poster.post(notice);
        }
        // Reached for success, failure and cancel alike, so a cancelled job does not hold up the
        // ones behind it. It comes last, after the notice has been filled from the job.
        m_queue.rotate();
    }

    // Held by reference, as is the poster: both must outlive the handler, which can live until the
    // last list that holds it is gone.
    UploadJobQueue& m_queue;
    UserNoticePoster& m_poster;
    foundation::ObserverToken m_token;
    std::vector<QPointer<TransferListViewController>> m_lists;
};

// Stores the references and nothing more; observers wait for viewWillAppear(), when the window
// controller can be asked for the behavior.
TransferListViewController::TransferListViewController(
    UploadJobQueue& queue, foundation::NotificationCenter& center, UserNoticePoster& poster)
    : m_queue(queue)
    , m_center(center)
    , m_poster(poster)
{
}

TransferListViewController::~TransferListViewController() = default;

// The layout and the table are children of the returned widget, which owns them; m_tableView is a
// plain way to reach the table and is valid as long as that widget. The table calls back into this
// controller as data source and delegate.
std::unique_ptr<QWidget> TransferListViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_tableView = new appkit::TableView(view.get());
    m_tableView->setObjectName(QStringLiteral("transferListTableView"));
    m_tableView->setDataSource(this);
    m_tableView->setDelegate(this);
    layout->addWidget(m_tableView);
    view->resize(480, 4 * kRowHeight);
    return view;
}

void TransferListViewController::viewDidLoad()
{
    WINDOWS_LOG_INFO(kViewSource, "viewDidLoad()", QString());
    // viewForRow() asks for cells by this identifier, so the factory has to be in place before the
    // first reload. Cells receive the same queue as the list.
    m_tableView->registerRowFactory(
        TransferListCellView::identifier, [this] { return std::make_unique<TransferListCellView>(m_queue); });
    m_tableView->setAction([](int) {}); // clicks do nothing
    m_tableView->setRowHeight(kRowHeight);
}

// Copies the behavior from the window controller on each appearance, then registers once and
// reloads. Without a TransferListWindowController as owner it logs and returns, leaving the list
// without observers and with its behavior unchanged.
void TransferListViewController::viewWillAppear()
{
    WINDOWS_LOG_INFO(kViewSource, "viewWillAppear()", QString());
    auto* owner = dynamic_cast<TransferListWindowController*>(appkit::WindowController::controllerOf(viewWindow()));
    if (owner == nullptr) {
        WINDOWS_LOG_ERROR(
            kViewSource, "viewWillAppear()", QStringLiteral("this view depends on the TransferListWindowController"));
        return;
    }
    m_behavior = owner->behavior();
    // The view can appear again after being closed; registering a second time would double the
    // reloads for one notification.
    if (m_observers.empty()) {
        registerObservers();
    }
    // Done on each appearance, since changes announced before the observers existed, or before the
    // behavior was upload, caused no reload.
    m_tableView->reloadData();
}

void TransferListViewController::viewWillDisappear()
{
    WINDOWS_LOG_INFO(kViewSource, "viewWillDisappear()", QString());
}

void TransferListViewController::registerObservers()
{
    // Once per controller; they last as long as it does, the window closed or
    // not. The handlers get a guard made here, never `this` on their thread.
    const QPointer<TransferListViewController> self(this);
    // The callback keeps the bare name pointer. That works because the names passed below are
    // string literals, which last for the whole process.
    const auto observe = [&](const QString& name, const char* function) {
        m_observers.push_back(m_center.addObserver(
            name, [self, function](const foundation::Notification&) { scheduleReload(self, function); }));
    };
    observe(Name::appendUploadJob, "didReceiveUploadJobAppended(with:)");
    // Serves the reload alone; the notice and the rotation for the same notification come from the
    // shared handler's own observer.
    observe(Name::finishUploadJob, "didReceiveUploadJobFinished(with:)");
    observe(Name::removeUploadJob, "didReceiveUploadJobRemoved(with:)");
    observe(Name::rotateJobQueue, "didReceiveJobQueueRotated(with:)");
    // The list's hold on the handler keeps it alive. As this method runs once per controller, a
    // list is attached once.
    m_finishHandler = UploadFinishHandler::forQueue(m_queue, m_center, m_poster);
    m_finishHandler->attach(this);
}

// On the posting thread: the trace line only; the reload runs on the main queue.
void TransferListViewController::scheduleReload(const QPointer<TransferListViewController>& self, const char* function)
{
    WINDOWS_LOG_INFO(kViewSource, function, QString());
    foundation::mainQueue().async([self] {
        // Tested on the main queue, at the moment of use: the list may have been destroyed, or its
        // behavior set, since the notification was posted. Reloads are not merged, so three
        // notifications queue three reloads.
        if (self && self->m_behavior == TransferBehavior::upload) {
            self->m_tableView->reloadData();
        }
    });
}

// Counts the whole queue whatever the behavior is; the behavior decides about reloads, not about
// rows.
int TransferListViewController::numberOfRows(const appkit::TableView&) const
{
    WINDOWS_LOG_INFO(kViewSource, "numberOfRows(in:)", QString());
    return static_cast<int>(m_queue.count());
}

appkit::TableCellView* TransferListViewController::viewForRow(appkit::TableView& table, int row)
{
    WINDOWS_LOG_INFO(kViewSource, "tableView(_:viewFor:row:)", QString());
    // The queue can change between the count and this call, so a row without a job is logged and
    // left without a view instead of being assumed to exist.
    const std::shared_ptr<UploadJob> job = m_queue.job(row);
    if (!job) {
        WINDOWS_LOG_ERROR(kViewSource, "tableView(_:viewFor:row:)", QStringLiteral("can't find job in queue"));
        return nullptr;
    }
    auto* cell = dynamic_cast<TransferListCellView*>(table.makeView(TransferListCellView::identifier));
    if (cell == nullptr) {
        return nullptr;
    }
    // Configured on each request, because the view handed out by the table may have shown another
    // job before.
    cell->configure(job);
    return cell;
}

namespace {

// Every list of the process, for the shell's questions; main thread.
std::vector<TransferListWindowController*>& liveLists()
{
    static std::vector<TransferListWindowController*> lists;
    return lists;
}

} // namespace

// The registry makes controllers by layout name, so the registration has to come first. On failure
// the result is null after a log line, and the caller must check it.
std::unique_ptr<TransferListWindowController> TransferListWindowController::instantiate()
{
    registerTransferListLayout();
    auto controller
        = appkit::LayoutRegistry::shared().instantiateWindowController<TransferListWindowController>(layoutName);
    if (!controller) {
        WINDOWS_LOG_ERROR(kWindowSource, "instantiate()", QStringLiteral("unexpected instance of the controller"));
    }
    return controller;
}

TransferListWindowController::TransferListWindowController(
    UploadJobQueue& queue, foundation::NotificationCenter& center, UserNoticePoster& poster)
    : m_queue(queue)
    , m_center(center)
{
    // The size set below takes the larger value in each dimension: a hint of 300 by 500 becomes
    // 480 by 500, and one of 600 by 200 becomes 600 by 424.
    setContentViewController(std::make_unique<TransferListViewController>(queue, center, poster));
    // Room for four whole rows the first time; later the size the user left.
    window()->resize(window()->sizeHint().expandedTo(QSize(480, 4 * kRowHeight)));
    // Stores a raw pointer, which is valid because the destructor takes it out again.
    liveLists().push_back(this);
}

TransferListWindowController::~TransferListWindowController()
{
    std::erase(liveLists(), this);
}

// Both conditions are needed: the observers for open requests are added in windowDidLoad(), and
// openUploadListWindow() ignores the request unless the behavior is upload.
bool TransferListWindowController::answersUploadListRequests()
{
    return std::ranges::any_of(liveLists(), [](const TransferListWindowController* list) {
        return list->m_behavior == TransferBehavior::upload && list->isWindowLoaded();
    });
}

// Makes a hidden controller able to answer open requests: it sets the behavior, then calls
// window() for its effect alone and drops the result.
void TransferListWindowController::prepareUploadList()
{
    m_behavior = TransferBehavior::upload;
    (void)window();
}

// Null when there is no content controller or it is of another type.
TransferListViewController* TransferListWindowController::listViewController() const
{
    return qobject_cast<TransferListViewController*>(contentViewController());
}

std::unique_ptr<QWidget> TransferListWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("TransferListWindow"));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* toolbar = new QToolBar(window.get());
    // The toolbar owns the action, and windowDidLoad() sets its tooltip through this pointer, so
    // it must be assigned here first.
    m_clearButton = toolbar->addAction(window->style()->standardIcon(QStyle::SP_DialogResetButton), QString());
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    // Naming this controller as context ends the connection when it is destroyed, even if the
    // action lives longer.
    QObject::connect(m_clearButton, &QAction::triggered, this, [this] { removeTerminatedJobs(); });
    layout->addWidget(toolbar);
    return window;
}

// Adds both open observers whatever the behavior is, because it can still change after loading;
// the methods they call compare it at the time of the request.
void TransferListWindowController::windowDidLoad()
{
    WINDOWS_LOG_INFO(kWindowSource, "windowDidLoad()", QString());
    m_clearButton->setToolTip(LocalizedStrings::transferListWindowToolbarButtonTooltipClear());
    const QPointer<TransferListWindowController> self(this);
    m_openObservers.push_back(
        m_center.addObserver(Name::openDownloadListWindow, [self](const foundation::Notification&) {
            // The guard is tested inside the work, not before it: when the notification comes from
            // another thread, the controller can be destroyed while the work waits.
            onMainThread([self] {
                if (self) {
                    self->openDownloadListWindow();
                }
            });
        }));
    m_openObservers.push_back(m_center.addObserver(Name::openUploadListWindow, [self](const foundation::Notification&) {
        onMainThread([self] {
            if (self) {
                self->openUploadListWindow();
            }
        });
    }));
}

// All controllers with a loaded window hear both requests, and the behavior picks the one that
// reacts: an upload list leaves this one alone.
void TransferListWindowController::openDownloadListWindow()
{
    if (m_behavior == TransferBehavior::download) {
        showWindow();
    }
}

void TransferListWindowController::openUploadListWindow()
{
    if (m_behavior == TransferBehavior::upload) {
        showWindow();
    }
}

void TransferListWindowController::showWindow()
{
    WINDOWS_LOG_INFO(kWindowSource, "showWindow()", QString());
    // The title is set before the window becomes visible. A download list keeps whatever title it
    // has.
    if (m_behavior == TransferBehavior::upload) {
        window()->setWindowTitle(LocalizedStrings::transferListWindowTitleUpload());
    }
    appkit::WindowController::showWindow();
}

// The order matters. The behavior comes first because the title and the view's viewWillAppear()
// read it; the append comes last, so a list shown for the first time can register its observers
// before the queue changes.
void TransferListWindowController::showWindow(const std::shared_ptr<UploadJob>& job)
{
    WINDOWS_LOG_INFO(kWindowSource, "showWindow(with:)", QString());
    m_behavior = TransferBehavior::upload;
    showWindow();
    m_queue.append(job);
}

void TransferListWindowController::removeTerminatedJobs()
{
    WINDOWS_LOG_INFO(kWindowSource, "removeTerminatedJobs(_:)", QString());
    // No filter is applied here: which jobs leave the list is up to the queue's removeAll().
    m_queue.removeAll();
}

void registerTransferListLayout()
{
    // The initializer of a static local runs once, even with concurrent callers, so this can be
    // called before every instantiation without registering the name twice.
    static const bool registered = [] {
        appkit::LayoutRegistry::shared().registerWindowController(TransferListWindowController::layoutName, QString(),
            [] { return std::make_unique<TransferListWindowController>(); });
        return true;
    }();
    (void)registered;
}

} // namespace tessra::classic_download_windows
