/*
 * Shows the steps of one folder download in a separate window, one row per step with its path and,
 * once done, its outcome. The window controller filters the steps and hands them to the view
 * controller, from whose m_steps the table then pulls its rows. The steps have to be set before
 * the table reloads: the first showing reloads while the window loads, whereas an already loaded
 * window is refreshed explicitly. The same window is reused for each folder shown.
 */
#include "tessra/classic_download_windows/FolderDownloadDetail.h"

#include "WindowsLog.h"
#include "tessra/classic_download_windows/DownloaderLayout.h"

#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/classic_controls/QRVImageProcessing.h>
#include <tessra/classic_texts/LocalizedStrings.h>

#include <QSize>
#include <QGridLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tessra::classic_download_windows {

using classic_download::FolderDownloadStep;
namespace LocalizedStrings = classic_texts::LocalizedStrings;

namespace {

const QString kCellSource = QStringLiteral("TESSRA/FolderDownloadDetailCellView");
const QString kViewSource = QStringLiteral("TESSRA/FolderDownloadDetailViewController");
const QString kWindowSource = QStringLiteral("TESSRA/FolderDownloadDetailWindowController");
// Four rows make 4 × 80 = 320 pixels, the starting height of view and window.
constexpr int kRowHeight = 80;

} // namespace

FolderDownloadDetailCellView::FolderDownloadDetailCellView(QWidget* parent)
    : appkit::TableCellView(parent)
    , m_iconImageView(new QLabel(this))
    , m_filePathLabel(new QLabel(this))
    , m_statusLabel(new QLabel(this))
{
    m_iconImageView->setPixmap(classic_controls::imageNamed(QStringLiteral("file")).pixmap(32, 32));
    m_iconImageView->setFixedSize(32, 32);
    // Paths and error texts are shown as they are, never as markup.
    m_filePathLabel->setObjectName(QStringLiteral("filePathLabel"));
    // QLabel detects rich text by default, so a file named <b>x</b> would lose its tags without
    // this.
    m_filePathLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setTextFormat(Qt::PlainText);
    auto* layout = new QGridLayout(this);
    // The icon spans both text rows in column 0.
    layout->addWidget(m_iconImageView, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(m_filePathLabel, 0, 1);
    layout->addWidget(m_statusLabel, 1, 1);
    // Spare width goes to the text column, while the icon column keeps its size.
    layout->setColumnStretch(1, 1);
}

// Handles the status label in both branches, because a reused cell still carries the previous
// step's text and visibility. A finished step shows its error if it has one, otherwise the
// completed text; an unfinished one hides the label, and the old text stays unseen.
void FolderDownloadDetailCellView::configure(const FolderDownloadStep& step)
{
    WINDOWS_LOG_DEBUG(kCellSource, "configure(step:)", QString());
    m_filePathLabel->setText(step.path);
    if (step.isDone) {
        m_statusLabel->setText(
            step.error ? step.error->localizedDescription() : LocalizedStrings::downloadCellStateCompleted());
        m_statusLabel->show();
    } else {
        m_statusLabel->hide();
    }
}

// Nothing needs clearing here, as configure() overwrites the path and sets or hides the status.
void FolderDownloadDetailCellView::prepareForReuse()
{
    WINDOWS_LOG_DEBUG(kCellSource, "prepareForReuse()", QString());
    appkit::TableCellView::prepareForReuse();
}

FolderDownloadDetailViewController::FolderDownloadDetailViewController() = default;
FolderDownloadDetailViewController::~FolderDownloadDetailViewController() = default;

// The returned widget owns the table through Qt parenting. The row factory follows in
// reloadSteps(), which viewDidLoad() calls.
std::unique_ptr<QWidget> FolderDownloadDetailViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_tableView = new appkit::TableView(view.get());
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setDataSource(this);
    m_tableView->setDelegate(this);
    layout->addWidget(m_tableView);
    view->resize(480, 4 * kRowHeight);
    return view;
}

void FolderDownloadDetailViewController::viewDidLoad()
{
    WINDOWS_LOG_DEBUG(kViewSource, "viewDidLoad()", QString());
    reloadSteps();
}

// Uses m_tableView without a test, so the view has to be loaded first. viewDidLoad() meets that by
// its timing and showWindow() by asking isWindowLoaded().
void FolderDownloadDetailViewController::reloadSteps()
{
    m_tableView->registerRowFactory(
        FolderDownloadDetailCellView::identifier, [] { return std::make_unique<FolderDownloadDetailCellView>(); });
    m_tableView->setRowHeight(kRowHeight); // reloads
}

void FolderDownloadDetailViewController::viewWillAppear()
{
    WINDOWS_LOG_DEBUG(kViewSource, "viewWillAppear()", QString());
    m_tableView->reloadData();
}

int FolderDownloadDetailViewController::numberOfRows(const appkit::TableView&) const
{
    WINDOWS_LOG_DEBUG(kViewSource, "numberOfRows(in:)", QString::number(static_cast<qlonglong>(m_steps.size())));
    return static_cast<int>(m_steps.size());
}

// The range test matters when a shorter list has replaced a longer one and the table still asks
// for an old row: with 3 steps, rows 0 to 2 are served and row 3 gives null.
appkit::TableCellView* FolderDownloadDetailViewController::viewForRow(appkit::TableView& table, int row)
{
    WINDOWS_LOG_DEBUG(kViewSource, "tableView(_:viewFor:row:)", QString());
    auto* cell = dynamic_cast<FolderDownloadDetailCellView*>(table.makeView(FolderDownloadDetailCellView::identifier));
    if (cell == nullptr || row < 0 || row >= static_cast<int>(m_steps.size())) {
        return nullptr;
    }
    cell->configure(m_steps[static_cast<std::size_t>(row)]);
    return cell;
}

// Can return null, after logging it, when the registry yields no controller of this type.
std::unique_ptr<FolderDownloadDetailWindowController> FolderDownloadDetailWindowController::instantiate()
{
    WINDOWS_LOG_DEBUG(kWindowSource, "instantiate()", QString());
    registerDownloaderLayout();
    auto controller
        = appkit::LayoutRegistry::shared().instantiateWindowController<FolderDownloadDetailWindowController>(
            downloaderLayoutName, layoutIdentifier);
    if (!controller) {
        WINDOWS_LOG_ERROR(kWindowSource, "instantiate()", QStringLiteral("unexpected instance of the controller"));
    }
    return controller;
}

// Each dimension is at least the four-row size: a hint of 600 × 200 becomes 600 × 320.
FolderDownloadDetailWindowController::FolderDownloadDetailWindowController()
{
    setContentViewController(std::make_unique<FolderDownloadDetailViewController>());
    // Room for four whole rows the first time; later the size the user left.
    window()->resize(window()->sizeHint().expandedTo(QSize(480, 4 * kRowHeight)));
}

FolderDownloadDetailWindowController::~FolderDownloadDetailWindowController() = default;

std::unique_ptr<QWidget> FolderDownloadDetailWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("FolderDownloadDetailWindow"));
    return window;
}

void FolderDownloadDetailWindowController::windowDidLoad()
{
    WINDOWS_LOG_DEBUG(kWindowSource, "windowDidLoad()", QString());
    window()->setWindowTitle(LocalizedStrings::downloadDetailWindowTitle());
}

// Replaces the listed steps and brings up the window. If the content controller has another type,
// it logs an error and shows nothing.
void FolderDownloadDetailWindowController::showWindow(const std::vector<FolderDownloadStep>& steps)
{
    WINDOWS_LOG_DEBUG(kWindowSource, "showWindow(_:_:)", QString());
    auto* detail = qobject_cast<FolderDownloadDetailViewController*>(contentViewController());
    if (detail == nullptr) {
        WINDOWS_LOG_ERROR(kWindowSource, "showWindow(_:_:)", QStringLiteral("unexpected instance of the controller"));
        return;
    }
    // Directory creation gets no row; the remaining steps keep their order. A folder with one
    // makeDirectory step and two file steps is shown as two rows.
    std::vector<FolderDownloadStep> files;
    std::copy_if(steps.begin(), steps.end(), std::back_inserter(files),
        [](const FolderDownloadStep& step) { return step.exec != FolderDownloadStep::Execution::makeDirectory; });
    // Has to come before any reload, or the table would draw the steps of the folder shown
    // previously.
    detail->setSteps(std::move(files));
    // On the first showing the table may not exist yet, so reloadSteps() is left to viewDidLoad().
    if (isWindowLoaded()) {
        detail->reloadSteps();
    }
    // Loads the window the first time; the view's loading and appearing reload the table.
    showWindow();
}

} // namespace tessra::classic_download_windows
