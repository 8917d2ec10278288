/*
 * Lists recent events in a table and opens the item behind a clicked row. A single state drives
 * the display: each change queues steps on the main queue that show or hide the table and an
 * overlay with a spinner or a message. Loading the view fetches the events, and a click fetches
 * the item's details before handing it to the opener. Client callbacks and queued steps reach the
 * controller through a shared pointer that its destructor sets to null, so late ones do nothing.
 */
#include "tessra/classic_browser/RecentEventsViewController.h"

#include "BrowserLog.h"

#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/classic_browser/RecentEventCellView.h>
#include <tessra/classic_controls/SmallViews.h>
#include <tessra/classic_event_texts/EventSelection.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QGridLayout>
#include <QVBoxLayout>

namespace tessra::classic_browser {

namespace L = classic_texts::LocalizedStrings;
using classic_records::QRVEvent;
using classic_records::QRVEventResponse;
using classic_records::QRVItem;

namespace {

const QString kLayout = QStringLiteral("RecentEvents");
const QString kIdentifier = QStringLiteral("RecentEventsViewController");
const QString kEventCell = QStringLiteral("event");

} // namespace

// Starts out with the text for no events and a stopped spinner, until setState() is first called.
RecentEventLoadingView::RecentEventLoadingView(QWidget* parent)
    : QWidget(parent)
{
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    m_progressIndicator = new classic_controls::ProgressSpinner(this);
    layout->addWidget(m_progressIndicator, 0, Qt::AlignHCenter);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    layout->addWidget(m_label);
    layout->addStretch(1);
    m_label->setText(L::eventNoRecentEvent());
    m_progressIndicator->stopAnimation();
}

// Spinner and text exclude each other: loading shows only the spinner, the other states only the
// text.
void RecentEventLoadingView::setState(State state)
{
    m_state = std::move(state);
    if (std::holds_alternative<Loading>(m_state)) {
        m_label->hide();
        m_progressIndicator->show();
        m_progressIndicator->startAnimation();
        return;
    }
    // Loading has returned above and Empty is tested first, so reading the message as Failed is
    // valid here.
    m_label->setText(std::holds_alternative<Empty>(m_state) ? L::eventNoRecentEvent() : std::get<Failed>(m_state).message);
    m_label->show();
    m_progressIndicator->stopAnimation();
    m_progressIndicator->hide();
}

// m_alive holds a pointer to this controller. Callbacks keep the shared holder, not the
// controller, and read the pointer when they run.
RecentEventsViewController::RecentEventsViewController(RecentEventsEnvironment environment, QObject* parent)
    : ViewController(parent)
    , m_environment(std::move(environment))
    , m_client(m_environment.client != nullptr ? *m_environment.client : zvwsdk::ZVWRestClient::sharedClient())
    , m_alive(std::make_shared<RecentEventsViewController*>(this))
{
}

// The pointer is cleared first, so steps still in the queue find null. An overlay that sits inside
// the view is left to the view, its parent.
RecentEventsViewController::~RecentEventsViewController()
{
    *m_alive = nullptr;
    // Out of the view, the overlay is ours.
    if (m_loadingView && m_loadingView->parent() == nullptr) {
        delete m_loadingView.data();
    }
}

std::unique_ptr<RecentEventsViewController> RecentEventsViewController::instantiate()
{
    auto& registry = appkit::LayoutRegistry::shared();
    if (!registry.contains(kLayout, kIdentifier)) {
        registry.registerViewController(kLayout, kIdentifier, [] { return std::make_unique<RecentEventsViewController>(); });
    }
    return registry.instantiateViewController<RecentEventsViewController>(kLayout, kIdentifier);
}

// The overlay is created without a parent and hidden; showLoadingView() puts it into the same grid
// cell as the table when needed.
std::unique_ptr<QWidget> RecentEventsViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QGridLayout(view.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_tableView = new appkit::TableView(view.get());
    m_tableView->setRowHeight(80);
    m_tableView->setDataSource(this);
    m_tableView->setDelegate(this);
    // The row factory captures copies of these pointers rather than the controller, so it does not
    // depend on the controller's lifetime.
    auto thumbnails = m_environment.thumbnails;
    auto cache = m_environment.cache;
    m_tableView->registerRowFactory(
        kEventCell, [thumbnails, cache] { return std::make_unique<RecentEventCellView>(nullptr, thumbnails, cache); });
    // A negative row is let through, and selectionDidChange() then logs it and returns. A real row
    // that allows no action is ignored without a log entry.
    m_tableView->setAction([this](int row) {
        if (row < 0 || shouldSelectRow(row)) {
            selectionDidChange(row);
        }
    });
    layout->addWidget(m_tableView, 0, 0);
    m_loadingView = new RecentEventLoadingView(nullptr);
    m_loadingView->hide();
    view->resize(360, 480);
    return view;
}

void RecentEventsViewController::viewDidLoad()
{
    loadEvents();
}

// The overlay counts as shown when it shares the table's parent, since hideLoadingView() takes
// that parent away.
bool RecentEventsViewController::isLoadingViewShown() const
{
    return m_loadingView && isViewLoaded() && m_loadingView->parent() == m_tableView->parentWidget();
}

// The old response is dropped and the table reloaded before the request goes out, so no rows of
// the previous load remain while waiting or after a failure.
void RecentEventsViewController::loadEvents()
{
    m_response = std::nullopt;
    m_tableView->reloadData();
    setState(Loading {});
    auto alive = std::weak_ptr<RecentEventsViewController*>(m_alive);
    m_client.eventsWithSuccess(
        [alive](const foundation::Dictionary& answer) {
            auto holder = alive.lock();
            if (RecentEventsViewController* self = holder ? *holder : nullptr) {
                self->m_response = QRVEventResponse::fromDictionary(answer);
                // A page without its list of events cannot be read.
                if (self->m_response && !self->m_response->entries) {
                    self->m_response = std::nullopt;
                }
                self->setState(Completed {});
            }
        },
        [alive](const foundation::Error& error) {
            auto holder = alive.lock();
            if (RecentEventsViewController* self = holder ? *holder : nullptr) {
                self->setState(Failed { error.localizedDescription() });
            }
        });
}

void RecentEventsViewController::setState(State state)
{
    m_state = std::move(state);
    updateViews(m_state);
}

// Each step is posted separately and looks at the controller again when it runs, so the steps keep
// their order and stop once the controller is destroyed. The steps hold the pointer's owner, so
// reading it stays valid even then.
void RecentEventsViewController::updateViews(const State& state)
{
    auto alive = m_alive;
    auto queue = [alive](std::function<void(RecentEventsViewController&)> step) {
        foundation::mainQueue().post([alive, step = std::move(step)] {
            if (RecentEventsViewController* self = *alive) {
                step(*self);
            }
        });
    };
    if (std::holds_alternative<Loading>(state) || std::holds_alternative<OpeningContent>(state)) {
        queue([](RecentEventsViewController& self) { self.m_tableView->hide(); });
        queue([](RecentEventsViewController& self) { self.showLoadingView(); });
        return;
    }
    if (const auto* failed = std::get_if<Failed>(&state)) {
        TESSRA_LOG_ERROR(browserLogger(), "updateViews", QStringLiteral("GET /events | ") + failed->message);
        // Copied because the state is a reference to m_state, which may have changed by the time
        // the step runs.
        const QString message = failed->message;
        queue([](RecentEventsViewController& self) { self.m_tableView->hide(); });
        queue([](RecentEventsViewController& self) { self.showLoadingView(); });
        // Must follow showLoadingView(), which always ends in the loading state and would replace
        // the message with the spinner.
        queue([message](RecentEventsViewController& self) {
            if (self.m_loadingView) {
                self.m_loadingView->setState(RecentEventLoadingView::Failed { message });
            }
        });
        return;
    }
    const bool empty = !m_response || (m_response->totalCount && m_response->totalCount->toInt64() == 0);
    queue([](RecentEventsViewController& self) { self.m_tableView->show(); });
    if (empty) {
        queue([](RecentEventsViewController& self) {
            // Over the table, as the overlay shows it.
            self.showLoadingView();
            self.m_loadingView->setState(RecentEventLoadingView::Empty {});
        });
        return;
    }
    // The overlay leaves before the table reads its rows from the new response.
    queue([](RecentEventsViewController& self) { self.hideLoadingView(); });
    queue([](RecentEventsViewController& self) { self.m_tableView->reloadData(); });
}

// Leaves the overlay on top of the table with its spinner running. Callers that want a message set
// it afterwards.
void RecentEventsViewController::showLoadingView()
{
    if (!m_loadingView) {
        return;
    }
    QWidget* panel = view();
    auto* grid = static_cast<QGridLayout*>(panel->layout());
    // Taken out of the grid first, so showing it twice in a row does not add it to the layout
    // twice.
    if (m_loadingView->parentWidget() != nullptr) {
        grid->removeWidget(m_loadingView);
    }
    m_loadingView->setParent(panel);
    grid->addWidget(m_loadingView, 0, 0);
    m_loadingView->raise();
    // Needed on each call because setParent() hides a widget, even one that was visible before.
    m_loadingView->show();
    m_loadingView->setState(RecentEventLoadingView::Loading {});
}

void RecentEventsViewController::hideLoadingView()
{
    if (!m_loadingView) {
        return;
    }
    if (m_loadingView->parentWidget() != nullptr) {
        static_cast<QGridLayout*>(view()->layout())->removeWidget(m_loadingView);
        m_loadingView->hide();
        // Without a parent the overlay belongs to this controller again, and the destructor
        // deletes it.
        m_loadingView->setParent(nullptr);
    }
    m_loadingView->progressIndicator()->stopAnimation();
    m_loadingView->progressIndicator()->hide();
}

int RecentEventsViewController::numberOfRows(const appkit::TableView&) const
{
    if (!m_response || !m_response->totalCount) {
        return 0;
    }
    // The count may name more events than the page holds: only those are rows.
    const qint64 entries = m_response->entries ? static_cast<qint64>(m_response->entries->size()) : 0;
    // With a total of 120 and 50 entries this gives 50 rows; a total of 10 gives 10, and a
    // negative one gives 0.
    return static_cast<int>(std::clamp<qint64>(m_response->totalCount->toInt64(), 0, entries));
}

// The pointer leads into m_response, so it is valid only until the response is replaced and must
// not be kept across a reload.
const QRVEvent* RecentEventsViewController::eventAt(int row) const
{
    if (row < 0 || !m_response || !m_response->entries || row >= static_cast<int>(m_response->entries->size())) {
        return nullptr;
    }
    return &m_response->entries->at(static_cast<std::size_t>(row));
}

// A row without an event passes nothing to setEvent(), which leaves the cell as it was.
appkit::TableCellView* RecentEventsViewController::viewForRow(appkit::TableView& table, int row)
{
    auto* cell = dynamic_cast<RecentEventCellView*>(table.makeView(kEventCell));
    if (cell == nullptr) {
        return nullptr;
    }
    const QRVEvent* event = eventAt(row);
    cell->setEvent(event != nullptr ? std::optional(*event) : std::nullopt);
    return cell;
}

bool RecentEventsViewController::shouldSelectRow(int row) const
{
    const QRVEvent* event = eventAt(row);
    return event != nullptr && classic_event_texts::allowsActions(*event);
}

// Needs an event and a target identifier; if either is missing, the reason is logged and the state
// stays unchanged. The spinner then covers the table until the item's details arrive or the
// request fails.
void RecentEventsViewController::selectionDidChange(int row)
{
    const QRVEvent* event = eventAt(row);
    if (event == nullptr) {
        TESSRA_LOG_WARNING(browserLogger(), "tableViewSelectionDidChange",
            QStringLiteral("[RecentEventsVC] tableViewSelectionDidChange: event is nil at ") + QString::number(row));
        return;
    }
    const auto target = classic_event_texts::targetItemID(*event);
    if (!target) {
        TESSRA_LOG_WARNING(browserLogger(), "tableViewSelectionDidChange",
            QStringLiteral("[RecentEventsVC] tableViewSelectionDidChange: target id is nil."));
        return;
    }
    const bool folder = event->target && event->target->item && event->target->item->type == QStringLiteral("folder");
    setState(OpeningContent {});
    auto alive = std::weak_ptr<RecentEventsViewController*>(m_alive);
    m_client.itemWithID(
        *target, folder, QStringLiteral("path_collection,volumes"), 0,
        [alive](const foundation::Dictionary& answer) {
            auto holder = alive.lock();
            RecentEventsViewController* self = holder ? *holder : nullptr;
            const QRVItem item = QRVItem::fromDictionary(answer);
            if (self == nullptr) {
                return;
            }
            // Brings the table back before opening. If openContent() then fails, its steps are
            // queued after these, so the error message is what stays on screen.
            self->setState(Completed {});
            if (item.identifier) {
                self->openContent(item);
            }
        },
        [alive](const foundation::Error& error) {
            // Logged before the controller is looked up, so the failure is recorded even if the
            // window has gone.
            TESSRA_LOG_ERROR(browserLogger(), "tableViewSelectionDidChange",
                QStringLiteral("GET item info | ") + error.description());
            auto holder = alive.lock();
            if (RecentEventsViewController* self = holder ? *holder : nullptr) {
                self->setState(Failed { error.localizedDescription() });
            }
        });
}

// An item without a local path is passed over silently. Success changes no state, so the table
// stays visible.
void RecentEventsViewController::openContent(const QRVItem& item)
{
    if (!item.localFullPath()) {
        return;
    }
    if (!m_environment.opener) {
        TESSRA_LOG_ERROR(browserLogger(), "openContent", QStringLiteral("no item opener"));
        setState(Failed { L::commonUnknownErrorOccurred() });
        return;
    }
    const classic_volumes::LocalItemOpenResult result = m_environment.opener(item);
    // An opener error brings its own text, while a mount error is shown with the general message.
    if (const auto* error = std::get_if<classic_volumes::LocalItemOpenerError>(&result)) {
        setState(Failed { error->errorDescription() });
    } else if (std::holds_alternative<classic_volumes::MountError>(result)) {
        setState(Failed { L::commonUnknownErrorOccurred() });
    }
}

} // namespace tessra::classic_browser
