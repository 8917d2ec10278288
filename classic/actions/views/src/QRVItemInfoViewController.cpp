/*
 * Turns the record of one item into a two-column table of titles and values, and works out how
 * large the view around it should be. Everything starts in updateViews(): prepareInfoItems() picks
 * the rows the record has data for, computeContentSize() measures them, and the table is then
 * filled from the same list. That order matters, because the measuring step reads infoItems_ and
 * leaves the width of the value column in valueColumnWidth_ for the filling step. Titles come from
 * the localized texts, values are formatted here or by shared helpers.
 */
#include <tessra/classic_actions_views/QRVItemInfoViewController.h>

#include <tessra/classic_records/ByteCountFormatter.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_util/DateUtilities.h>
#include <tessra/logging/Logger.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QVBoxLayout>

#include <cmath>

namespace tessra::classic_actions_views {

namespace LS = classic_texts::LocalizedStrings;

namespace {

const logging::Logger& logger()
{
    static const logging::Logger instance(QStringLiteral("TessraOSX"), QStringLiteral("QRVItemInfoViewController"));
    return instance;
}

// Integers print in full. Reals use the default format of QString::number, which keeps six
// significant digits: 1.7 stays "1.7", while 1234567.0 becomes "1.23457e+06".
QString decimal(const foundation::Number& number)
{
    return number.isReal() ? QString::number(number.toDouble()) : QString::number(number.toInt64());
}

// Whole seconds as "hh:mm:ss"; the fraction is cut off.
QString duration(const foundation::Number& seconds)
{
    // Negative input counts as zero, so the cast to an unsigned type below never sees a value
    // under 0.
    const double value = std::max(0.0, std::floor(seconds.toDouble()));
    const auto whole = static_cast<unsigned long long>(value);
    // Hours are not wrapped into days and may grow past two digits: 3725.9 gives "01:02:05" and
    // 360000 gives "100:00:00".
    return QString::asprintf("%02llu:%02llu:%02llu", whole / 3600, (whole / 60) % 60, whole % 60);
}

} // namespace

QRVItemInfoViewController::QRVItemInfoViewController(QObject* parent)
    : appkit::ViewController(parent)
{
}

std::unique_ptr<QRVItemInfoViewController> QRVItemInfoViewController::instantiate()
{
    auto controller = std::make_unique<QRVItemInfoViewController>();
    controller->setObjectName(nibName());
    return controller;
}

// Builds an empty table; the rows come later from updateViews(). The table is a child of the
// returned widget, so that widget owns it and tableView_ merely points to it.
std::unique_ptr<QWidget> QRVItemInfoViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    layout->setContentsMargins(10, 10, 10, 10);
    tableView_ = new QTableWidget(0, 2, view.get());
    tableView_->setObjectName(QStringLiteral("tableView"));
    tableView_->horizontalHeader()->hide();
    tableView_->verticalHeader()->hide();
    tableView_->setShowGrid(false);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->setSelectionMode(QAbstractItemView::NoSelection);
    // Must stay equal to the 142 that computeContentSize() adds for the title column, or the
    // computed width no longer fits the table.
    tableView_->setColumnWidth(0, 142);
    layout->addWidget(tableView_);
    return view;
}

// The order of the checks is the order of the rows on screen. A missing field yields no row at all
// instead of an empty one, so a record without data gives an empty list, which
// computeContentSize() treats as a case of its own.
std::vector<QRVItemInfoViewController::Row> QRVItemInfoViewController::prepareInfoItems(const classic_records::QRVItem& item)
{
    std::vector<Row> rows;
    if (item.uploader && item.uploader->name) {
        rows.push_back({ LS::itemInfoCellTitleUploader(), *item.uploader->name });
    }
    if (item.modifiedAt) {
        // "%@ (%@)" with an empty first argument: a blank, then the day.
        rows.push_back({ LS::itemInfoCellTitleModifiedAt(),
            QStringLiteral(" (%1)").arg(classic_util::qrv_string_yyyyMMdd_slash(*item.modifiedAt)) });
    }
    if (item.size) {
        rows.push_back({ LS::itemInfoCellTitleSize(), classic_records::fileByteCountString(item.size->toInt64()) });
    }
    if (item.extra) {
        const classic_records::QRVItemExtra& extra = *item.extra;
        // A resolution needs both sides, so a record with just a width or just a height gets no
        // such row.
        if (extra.width && extra.height) {
            rows.push_back({ LS::itemInfoCellTitleResolution(),
                QStringLiteral("%1 x %2").arg(decimal(*extra.width), decimal(*extra.height)) });
        }
        if (extra.duration) {
            rows.push_back({ LS::itemInfoCellTitleDuration(), duration(*extra.duration) });
        }
        if (extra.pageCount) {
            rows.push_back({ LS::itemInfoCellTitlePageCount(), decimal(*extra.pageCount) });
        }
        if (extra.pdfVersion) {
            rows.push_back({ LS::itemInfoCellTitlePdfVersion(), decimal(*extra.pdfVersion) });
        }
    }
    return rows;
}

QSize QRVItemInfoViewController::computeContentSize()
{
    // With no rows valueColumnWidth_ keeps its former value; updateViews() still applies it, but
    // there is nothing to show in that column.
    if (infoItems_.empty()) {
        return { 300, 80 };
    }
    QFont font = QApplication::font();
    font.setPixelSize(13);
    const QFontMetrics metrics(font);
    double valueWidth = 160;
    for (const Row& row : infoItems_) {
        // The text can measure wider than the 400 pixel rectangle, as no wrapping is asked for.
        // The result is therefore capped at 400, and it never falls below the starting 160.
        const QRect bounds = metrics.boundingRect(QRect(0, 0, 400, 13), Qt::AlignLeft | Qt::AlignTop, row.value);
        valueWidth = std::max(valueWidth, std::ceil(static_cast<double>(std::min(bounds.width(), 400))));
    }
    // The title column is 142 wide, and 20 more is added to both the total and the value column. A
    // widest value of 200 with 5 rows gives a width of 362, a height of 5 * 24 + 60 = 180 and a
    // valueColumnWidth_ of 220.
    const double width = valueWidth + 142 + 20;
    const double height = static_cast<double>(infoItems_.size()) * 24 + 20 + 40;
    valueColumnWidth_ = valueWidth + 20;
    TESSRA_LOG_INFO(logger(), "computeContentSize",
        QString::asprintf("valueW: %f, computedWidth: %f, computedHight: %f", valueWidth, width, height));
    return { static_cast<int>(width), static_cast<int>(height) };
}

void QRVItemInfoViewController::updateViews()
{
    infoItems_ = prepareInfoItems(item_);
    preferredContentSize_ = computeContentSize();
    // loadView() creates tableView_, so the view is requested before the table is touched.
    view();
    // Shrinks the table as well as growing it, so rows left from a longer earlier item disappear.
    tableView_->setRowCount(static_cast<int>(infoItems_.size()));
    tableView_->setColumnWidth(1, static_cast<int>(valueColumnWidth_));
    for (std::size_t i = 0; i < infoItems_.size(); ++i) {
        const int row = static_cast<int>(i);
        // The table takes ownership of each cell item and deletes the one it replaces, so
        // updateViews() can run again for another item.
        tableView_->setItem(row, 0, new QTableWidgetItem(infoItems_[i].title));
        tableView_->setItem(row, 1, new QTableWidgetItem(infoItems_[i].value));
        // The same 24 pixels per row that computeContentSize() counts on for the height.
        tableView_->setRowHeight(row, 24);
    }
}

} // namespace tessra::classic_actions_views
