/*
 * Lists the shared link's items in a two-column table and takes in files dropped onto it. The
 * model answers the view's queries from the item list and has to be told through reload() when
 * that list has changed. The view accepts drags freely and judges the content only at the drop,
 * where it filters the URLs and emits filesDropped; adding the files is left to the receiver.
 */
#include "tessra/sync_windows/SharedLinkItemsTable.h"

#include <tessra/foundation/ByteCountFormatter.h>

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QMimeData>

namespace tessra::sync_windows {

namespace {

const QString uriList = QStringLiteral("text/uri-list");

} // namespace

SharedLinkItemsModel::SharedLinkItemsModel(const SharedLinkItems& items, QObject* parent)
    : QAbstractTableModel(parent)
    , m_items(items)
{
}

// A valid parent means a cell is being asked for children; a flat table has none.
int SharedLinkItemsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

int SharedLinkItemsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant SharedLinkItemsModel::data(const QModelIndex& index, int role) const
{
    // Guards against an index from before the list shrank.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const SharedLinkItem& item = *m_items.at(static_cast<std::size_t>(index.row()));
    if (index.column() == 1 && role == Qt::DisplayRole) {
        // Folders show a placeholder instead of a size.
        return item.isFolder() ? QStringLiteral("--") : foundation::byteCountString(item.fileSize());
    }
    if (index.column() == 1 && role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    // The name column shows its row widget; the name stays for accessibility.
    if (index.column() == 0 && role == Qt::AccessibleTextRole) {
        return item.fileName();
    }
    return {};
}

QVariant SharedLinkItemsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section > 1) {
        return {};
    }
    // The custom role gives a fixed identifier for the column, independent of the translated
    // title.
    if (role == columnIdentifierRole) {
        return QString::fromLatin1(section == 0 ? fileNameColumn : fileSizeColumn);
    }
    if (role == Qt::DisplayRole) {
        return section == 0 ? tr("Name") : tr("Size");
    }
    return {};
}

void SharedLinkItemsModel::reload()
{
    // The reset changes no data itself; it makes attached views drop their cached state and query
    // the rows anew.
    beginResetModel();
    endResetModel();
}

SharedLinkItemsTableView::SharedLinkItemsTableView(QWidget* parent)
    : QTableView(parent)
{
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DropOnly);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Lowers the style's own minimum, which could otherwise keep rows from being as low as
    // rowHeight.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(SharedLinkItemsModel::rowHeight);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
}

// Nullopt means the data holds no URL list at all; an empty list means it did, but no URL passed
// the filter. acceptDrop() treats the two differently.
std::optional<QList<QUrl>> SharedLinkItemsTableView::droppedFiles(const QMimeData& data)
{
    if (!data.hasFormat(uriList)) {
        return std::nullopt;
    }
    QList<QUrl> kept;
    for (const QUrl& url : data.urls()) {
        if (!url.isValid() || !url.isLocalFile()) {
            continue;
        }
        const QFileInfo info(url.toLocalFile());
        // Folders and missing paths are left out: a web link, a folder and one existing file yield
        // just the file.
        if (info.exists() && info.isFile()) {
            kept.append(url);
        }
    }
    return kept;
}

void SharedLinkItemsTableView::dragEnterEvent(QDragEnterEvent* event)
{
    // Every proposal is a copy, wherever it points.
    event->setDropAction(Qt::CopyAction);
    // accept() keeps the copy action set above, whereas acceptProposedAction() would restore the
    // source's proposal. The base handler is not called, so the model has no say.
    event->accept();
}

void SharedLinkItemsTableView::dragMoveEvent(QDragMoveEvent* event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

bool SharedLinkItemsTableView::acceptDrop(const QMimeData& data)
{
    const std::optional<QList<QUrl>> files = droppedFiles(data);
    if (!files) {
        return false;
    }
    // Emitted even for an empty list, so receivers must cope with zero files; dropping only a
    // folder is such a case.
    Q_EMIT filesDropped(*files);
    return true;
}

void SharedLinkItemsTableView::dropEvent(QDropEvent* event)
{
    // Ignoring the event tells the drag source that nothing was taken.
    if (event->mimeData() == nullptr || !acceptDrop(*event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

} // namespace tessra::sync_windows
