/*
 * Shows the progress of direct item mail deliveries in a table with one cell per operation, puts
 * that list into a window, and provides a separate plain list of file URLs. A cell observes its
 * operation's byte counts and its finished and executing states. The callbacks store the counts in
 * a small shared state and post widget changes to the main queue, where they are dropped if the
 * cell has gone. The list controller builds its cells anew on each reload from the manager's
 * operations. The window controller holds the list controller until its window has loaded and then
 * hands it over as content.
 */
#include <tessra/classic_actions_views/DirectItemMailProgress.h>

#include <tessra/classic_controls/QRVImageProcessing.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/foundation/ByteCountFormatter.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/logging/Logger.h>
#include <tessra/zvwsdk/ZVWErrors.h>

#include <QGridLayout>
#include <QHeaderView>
#include <QPixmap>
#include <QSize>
#include <QVBoxLayout>

namespace tessra::classic_actions_views {

namespace LS = classic_texts::LocalizedStrings;
using classic_actions::QRVDirectItemMailOperation;

namespace {

// Created on the first call and then reused; C++ guarantees that the initialization of a local
// static runs once, even with several threads.
const logging::Logger& progressLogger()
{
    static const logging::Logger logger(QStringLiteral("TessraOSX"), QStringLiteral("DirectItemMailProgress"));
    return logger;
}

// QProgressBar counts in integers, so fractions are scaled to this range: 0.4567 becomes step 457.
constexpr int barSteps = 1000;

QString bytes(quint64 count)
{
    return foundation::byteCountString(static_cast<qint64>(count),
        foundation::ByteCountFormatOptions { .countStyle = foundation::ByteCountFormatOptions::CountStyle::binary });
}

// Rounds to whole percent, so 0.996 already reads "100%" although the transfer is not complete.
QString percent(double fraction)
{
    return QString::asprintf("%0.0f%%", fraction * 100.0);
}

} // namespace

// The update time starts at the construction time, so a partial progress report that arrives
// within updateInterval of it is not shown.
DirectItemMailProgressTableCellView::DirectItemMailProgressTableCellView(foundation::Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_clock(clock)
    , m_lastUpdateTime(clock.monotonicNow())
{
    m_shared->cell = this;
    auto* layout = new QGridLayout(this);
    m_itemImageView = new QLabel(this);
    m_itemImageView->setObjectName(QStringLiteral("itemImageView"));
    m_itemImageView->setFixedSize(40, 40);
    m_itemImageView->setScaledContents(true);
    layout->addWidget(m_itemImageView, 0, 0, 3, 1);
    m_nameLabel = new QLabel(this);
    m_nameLabel->setObjectName(QStringLiteral("nameLabel"));
    m_nameLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(m_nameLabel, 0, 1);
    m_progressIndicator = new QProgressBar(this);
    m_progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    m_progressIndicator->setTextVisible(false);
    m_progressIndicator->setRange(0, barSteps);
    layout->addWidget(m_progressIndicator, 1, 1);
    m_timeLabel = new QLabel(this);
    m_timeLabel->setObjectName(QStringLiteral("timeLabel"));
    m_timeLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(m_timeLabel, 2, 1);
}

DirectItemMailProgressTableCellView::~DirectItemMailProgressTableCellView()
{
    TESSRA_LOG_DEBUG(progressLogger(), "deinit", QStringLiteral("[DirectItemMailProgressTableCellView] deinit"));
    stopObserving();
    // A change already posted to the main queue may still find the shared state alive; the null
    // pointer tells it that the cell is gone.
    m_shared->cell = nullptr;
    m_operation.reset();
}

bool DirectItemMailProgressTableCellView::isObserving() const
{
    std::lock_guard lock(m_lock);
    return m_observing;
}

std::optional<double> DirectItemMailProgressTableCellView::progressValue() const
{
    // A maximum of 0 is the busy state set by setBar(), which has no value to report.
    if (m_progressIndicator->maximum() == 0) {
        return std::nullopt;
    }
    return static_cast<double>(m_progressIndicator->value()) / barSteps;
}

// No fraction means a busy bar: Qt shows an indeterminate indicator when minimum and maximum are
// both 0. A fraction restores the normal range first and is clamped, so 1.2 gives step 1000 and
// -0.1 gives step 0.
void DirectItemMailProgressTableCellView::setBar(std::optional<double> fraction)
{
    if (!fraction) {
        m_progressIndicator->setRange(0, 0);
        return;
    }
    m_progressIndicator->setRange(0, barSteps);
    m_progressIndicator->setValue(static_cast<int>(std::lround(std::clamp(*fraction, 0.0, 1.0) * barSteps)));
}

// Binds the cell to an operation. A null operation leaves the cell as it is, including any earlier
// binding.
void DirectItemMailProgressTableCellView::configure(const std::shared_ptr<QRVDirectItemMailOperation>& operation)
{
    if (!operation) {
        return;
    }
    const classic_actions::QRVDirectItemMail& mail = operation->directItemMail();
    m_nameLabel->setText(mail.displayName());
    m_timeLabel->clear();
    const QList<QUrl> urls = mail.urls();
    if (!urls.isEmpty()) {
        m_itemImageView->setPixmap(QPixmap::fromImage(classic_controls::fileIconImageForURL(urls.first())));
    }
    setBar(0.0);
    // The same operation again: its counts stay, and the observations are renewed. Their initial
    // reports bring back the state that was cleared above.
    if (m_operation.lock() == operation) {
        startObserving();
        return;
    }
    // The former observations end before the counts are zeroed, so that the old operation's bytes
    // are not mixed into the new one's.
    stopObserving();
    m_operation = operation;
    m_shared->expected = 0;
    m_shared->operated = 0;
    updateProgress();
    startObserving();
}

void DirectItemMailProgressTableCellView::startObserving()
{
    const auto operation = m_operation.lock();
    if (!operation) {
        return;
    }
    // Dropping the former tokens ends their observations: a reused cell never
    // reports the previous operation.
    std::vector<foundation::ObservationToken> old;
    {
        // Swapped out under the lock but destroyed after it is released, so no token is destroyed
        // while m_lock is held.
        std::lock_guard lock(m_lock);
        old = std::exchange(m_tokens, {});
    }
    old.clear();

    // The callbacks hold the shared state and the operation weakly, so a stored observation keeps
    // neither of them alive.
    const std::weak_ptr<Shared> weakShared = m_shared;
    const std::weak_ptr<QRVDirectItemMailOperation> weakOperation = operation;
    // Posts a widget change to the main queue. The cell is looked up when the change runs, not
    // when it is posted, because it may be deleted in between.
    const auto onMain = [weakShared](std::function<void(DirectItemMailProgressTableCellView&)> change) {
        foundation::mainQueue().post([weakShared, change = std::move(change)] {
            if (const auto shared = weakShared.lock(); shared && shared->cell != nullptr) {
                change(*shared->cell);
            }
        });
    };
    const auto expected = [weakShared](qint64 value) {
        // The operation's -1 for "unknown" is not a total.
        if (const auto shared = weakShared.lock(); shared && value >= 0) {
            shared->expected = static_cast<quint64>(value);
        }
    };
    const auto operated = [weakShared, onMain](qint64 value) {
        const auto shared = weakShared.lock();
        if (!shared) {
            return;
        }
        // A negative count becomes 0; cast directly to unsigned it would turn into a huge number.
        shared->operated = static_cast<quint64>(std::max<qint64>(value, 0));
        const quint64 sent = shared->operated;
        const quint64 total = shared->expected;
        // With nothing sent or no known total there is no fraction to show, and the division by
        // zero is avoided. Otherwise 512 of 2048 bytes gives 0.25, and a count above the total is
        // capped at 1.0.
        if (sent != 0 && total != 0) {
            const double fraction = std::min(1.0, static_cast<double>(sent) / static_cast<double>(total));
            onMain([fraction](DirectItemMailProgressTableCellView& cell) { cell.showFraction(fraction); });
        }
    };
    const auto finished = [onMain](bool value) {
        if (value) {
            onMain([](DirectItemMailProgressTableCellView& cell) {
                cell.setBar(std::nullopt);
                cell.m_timeLabel->setText(LS::menuPopoverMessageUploadingFinished());
            });
        }
    };
    // A value of false means the operation has stopped, except in the initial report, where it may
    // not have started yet; `initial` tells the two apart. After a stop the observations are ended
    // on the main queue and a failure's description is shown. If the operation itself has gone,
    // there is no error to read.
    const auto executing = [onMain, weakOperation](bool value, bool initial) {
        if (value) {
            return;
        }
        const auto current = weakOperation.lock();
        // A row for a waiting operation keeps observing until it has run.
        if (initial && current && !current->finished().get()) {
            return;
        }
        onMain([](DirectItemMailProgressTableCellView& cell) { cell.stopObserving(); });
        const std::optional<foundation::Error> error = current ? current->error() : std::nullopt;
        // A cancelled delivery keeps its last status.
        if (error && !zvwsdk::isCancelledError(*error) && !error->localizedDescription().isEmpty()) {
            onMain([text = LS::menuPopoverMessageFiled() + QLatin1Char(' ') + error->localizedDescription()](
                       DirectItemMailProgressTableCellView& cell) { cell.m_timeLabel->setText(text); });
        }
    };

    // Observing starts before the initial reports below, so a change in between is not lost; at
    // worst the same value is handled twice.
    std::vector<foundation::ObservationToken> tokens;
    tokens.push_back(operation->expectedTotalBytes().observe([expected](qint64, qint64 now) { expected(now); }));
    tokens.push_back(operation->operatedTotalBytes().observe([operated](qint64, qint64 now) { operated(now); }));
    tokens.push_back(operation->finished().observe([finished](bool, bool now) { finished(now); }));
    tokens.push_back(operation->executing().observe([executing](bool, bool now) { executing(now, false); }));
    {
        std::lock_guard lock(m_lock);
        m_tokens = std::move(tokens);
        m_observing = true;
    }
    // The initial reports.
    expected(operation->expectedTotalBytes().get());
    // Follows the expected total, because operated() posts a fraction only when that total is
    // known.
    operated(operation->operatedTotalBytes().get());
    finished(operation->finished().get());
    // Comes last, so that a failure's text is posted after the finished text and replaces it.
    executing(operation->executing().get(), true);
}

// Can be called repeatedly: the second call finds an empty list. The tokens are destroyed on
// return, after the inner scope has released the lock.
void DirectItemMailProgressTableCellView::stopObserving()
{
    std::vector<foundation::ObservationToken> old;
    {
        std::lock_guard lock(m_lock);
        old = std::exchange(m_tokens, {});
        m_observing = false;
    }
}

// Gives "<operated> / <expected> (25%)". The counts are read from the shared state at the time of
// the call, so they can be newer than the fraction passed in.
QString DirectItemMailProgressTableCellView::countsText(double fraction) const
{
    return bytes(m_shared->operated) + QStringLiteral(" / ") + bytes(m_shared->expected) + QStringLiteral(" (")
        + percent(fraction) + QLatin1Char(')');
}

void DirectItemMailProgressTableCellView::showFraction(double fraction)
{
    // The exact comparison works because callers cap the fraction with std::min, which yields
    // precisely 1.0 once the count reaches the total. A complete transfer skips the time limit
    // below, so its status is not dropped.
    if (fraction != 1.0) {
        const auto now = m_clock.monotonicNow();
        // Limits how often the label and bar change. A report that comes too early is discarded,
        // not queued, and does not move the update time.
        if (now - m_lastUpdateTime < updateInterval) {
            return;
        }
        m_lastUpdateTime = now;
        m_timeLabel->setText(LS::menuPopoverMessageUploading() + QLatin1Char(' ') + countsText(fraction));
        setBar(fraction);
        return;
    }
    // All bytes are sent but the operation has not reported that it finished, so the bar turns
    // busy while the text says processing.
    m_timeLabel->setText(countsText(fraction) + QLatin1Char(' ') + LS::menuPopoverMessageProcessing());
    setBar(std::nullopt);
}

// Sets the display from the stored counts at once, without the time limit of showFraction(). An
// operation that has finished gets a full bar; an unknown total leaves the widgets unchanged.
void DirectItemMailProgressTableCellView::updateProgress()
{
    const auto operation = m_operation.lock();
    if (operation && operation->finished().get()) {
        setBar(1.0);
        m_timeLabel->setText(LS::menuPopoverMessageUploadingFinished());
        return;
    }
    const quint64 total = m_shared->expected;
    if (total == 0) {
        return;
    }
    const double fraction = std::min(1.0, static_cast<double>(m_shared->operated) / static_cast<double>(total));
    if (fraction != 1.0) {
        m_timeLabel->setText(LS::menuPopoverMessageUploading() + QLatin1Char(' ') + countsText(fraction));
        setBar(fraction);
    } else {
        setBar(std::nullopt);
    }
}

// Null arguments select the shared manager and the default clock. Both are kept as references, so
// objects passed in have to outlive the controller.
DirectItemMailProgressViewController::DirectItemMailProgressViewController(
    classic_actions::QRVDirectItemMailManager* manager, foundation::Clock* clock, QObject* parent)
    : appkit::ViewController(parent)
    , m_manager(manager != nullptr ? *manager : classic_actions::QRVDirectItemMailManager::sharedManager())
    , m_clock(clock != nullptr ? *clock : foundation::defaultClock())
{
}

std::unique_ptr<DirectItemMailProgressViewController> DirectItemMailProgressViewController::instantiate()
{
    return std::make_unique<DirectItemMailProgressViewController>();
}

std::unique_ptr<QWidget> DirectItemMailProgressViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_tableView = new QTableWidget(0, 1, view.get());
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setHorizontalHeaderLabels({ QStringLiteral("item") });
    m_tableView->horizontalHeader()->hide();
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->verticalHeader()->hide();
    m_tableView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_tableView->verticalHeader()->setDefaultSectionSize(rowHeight);
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(m_tableView);
    // Created hidden and outside the layout; showEmptyView() adds it when there is something to
    // replace the table for.
    m_emptyView = new QWidget(view.get());
    m_emptyView->setObjectName(QStringLiteral("emptyView"));
    auto* emptyLayout = new QVBoxLayout(m_emptyView);
    m_emptyLabel = new QLabel(m_emptyView);
    m_emptyLabel->setObjectName(QStringLiteral("emptyLabel"));
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(m_emptyLabel);
    m_emptyView->hide();
    return view;
}

void DirectItemMailProgressViewController::viewDidLoad()
{
    m_emptyLabel->setText(LS::menuPopoverItemMailEmpty());
    // A table asks for its rows once it is loaded.
    reloadData();
}

void DirectItemMailProgressViewController::showEmptyView(bool show)
{
    view();
    QPalette palette = m_tableView->palette();
    if (show) {
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        m_tableView->setPalette(palette);
        m_tableView->setAlternatingRowColors(false);
        // Over the table, filling the view.
        m_emptyView->setParent(view());
        view()->layout()->addWidget(m_emptyView);
        m_tableView->hide();
        m_emptyView->show();
    } else {
        // Undoes the empty state: the palette, the alternating rows and the layout entry all have
        // to be reset, as the same widgets are reused.
        palette.setColor(QPalette::Base, Qt::white);
        m_tableView->setPalette(palette);
        m_tableView->setAlternatingRowColors(true);
        view()->layout()->removeWidget(m_emptyView);
        m_emptyView->hide();
        m_tableView->show();
    }
}

bool DirectItemMailProgressViewController::isEmptyViewShown() const
{
    // Tests the hidden flag instead of isVisible(), so the answer is also right while the window
    // itself is not on screen.
    return m_emptyView && !m_emptyView->isHidden();
}

int DirectItemMailProgressViewController::numberOfRows() const
{
    return static_cast<int>(m_manager.operationCount().get());
}

void DirectItemMailProgressViewController::reloadData()
{
    view();
    const int rows = numberOfRows();
    const auto operations = m_manager.operations();
    // Emptying the table first drops the old cell widgets, so no row keeps a cell bound to an
    // operation that has moved.
    m_tableView->setRowCount(0);
    m_tableView->setRowCount(rows);
    for (int row = 0; row < rows; ++row) {
        m_tableView->setRowHeight(row, rowHeight);
        // The queue may have moved on since the count was read.
        if (row >= static_cast<int>(operations.size())) {
            // With a count of 3 but only two operations left, the third row stays without a cell.
            continue;
        }
        // Operations of another type keep their row, but it stays blank.
        const auto operation = std::dynamic_pointer_cast<QRVDirectItemMailOperation>(operations[row]);
        if (!operation) {
            continue;
        }
        auto* cell = new DirectItemMailProgressTableCellView(m_clock);
        cell->setObjectName(QStringLiteral("directItemMail"));
        cell->configure(operation);
        // The table takes ownership of the cell widget and deletes it with its row.
        m_tableView->setCellWidget(row, 0, cell);
    }
}

// Null before the view is loaded and for rows that were left without a cell.
DirectItemMailProgressTableCellView* DirectItemMailProgressViewController::cellAtRow(int row) const
{
    return m_tableView ? qobject_cast<DirectItemMailProgressTableCellView*>(m_tableView->cellWidget(row, 0)) : nullptr;
}

DirectItemMailProgressWindowController::DirectItemMailProgressWindowController(
    std::unique_ptr<DirectItemMailProgressViewController> content, QObject* parent)
    : appkit::WindowController(parent)
    , m_pending(content ? std::move(content) : DirectItemMailProgressViewController::instantiate())
{
}

std::unique_ptr<DirectItemMailProgressWindowController> DirectItemMailProgressWindowController::instantiate()
{
    return std::make_unique<DirectItemMailProgressWindowController>();
}

// The list controller changes its place: it is in m_pending until the window loads and is the
// content view controller afterwards. Looking in both makes it reachable at either time.
DirectItemMailProgressViewController* DirectItemMailProgressWindowController::progressViewController() const
{
    return m_pending ? m_pending.get() : qobject_cast<DirectItemMailProgressViewController*>(contentViewController());
}

std::unique_ptr<QWidget> DirectItemMailProgressWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("DirectItemMailProgressWindow"));
    return window;
}

void DirectItemMailProgressWindowController::windowDidLoad()
{
    window()->setWindowTitle(LS::directItemMailWindowTitle());
    // Gives up ownership and leaves m_pending null, which makes progressViewController() look at
    // the window's content from here on.
    setContentViewController(std::move(m_pending));
    // After the content, which sizes the window to its hint: room for the list the first time.
    window()->resize(window()->sizeHint().expandedTo(QSize(420, 300)));
}

void DirectItemMailProgressWindowController::closeWindowAction()
{
    close();
}

void DirectItemMailProgressWindowController::dismiss()
{
    close();
}

ItemsViewController::ItemsViewController(QObject* parent)
    : appkit::ViewController(parent)
{
}

std::unique_ptr<ItemsViewController> ItemsViewController::instantiate()
{
    return std::make_unique<ItemsViewController>();
}

// Before the view is loaded the list is just stored, and loadView() fills the table from it; later
// calls refresh the table at once.
void ItemsViewController::setUrls(QList<QUrl> urls)
{
    m_urls = std::move(urls);
    if (isViewLoaded()) {
        fill();
    }
}

std::unique_ptr<QWidget> ItemsViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    m_tableView = new QListWidget(view.get());
    m_tableView->setObjectName(QStringLiteral("column"));
    layout->addWidget(m_tableView);
    // Needs m_tableView, so it follows its creation. It shows URLs that were set before the view
    // existed.
    fill();
    return view;
}

void ItemsViewController::fill()
{
    m_tableView->clear();
    for (const QUrl& url : m_urls) {
        // Passing the list widget as parent appends the item and gives the widget ownership, so
        // there is no addItem() call. The text is the last part of the path: "/a/b.txt" shows
        // "b.txt", and a path that ends in a slash gives an empty name.
        auto* row = new QListWidgetItem(url.fileName(), m_tableView);
        row->setIcon(classic_controls::workspaceFileIconForURL(url));
    }
}

} // namespace tessra::classic_actions_views
