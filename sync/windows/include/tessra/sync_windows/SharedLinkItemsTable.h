#pragma once

#include "tessra/sync_windows/SharedLinkItem.h"

#include <QAbstractTableModel>
#include <QList>
#include <QTableView>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class QMimeData;

namespace tessra::sync_windows {

using SharedLinkItems = std::vector<std::shared_ptr<SharedLinkItem>>;

// The items of the create-shared-link window as table rows: the name column
// (shown by a row widget) and the size column. The list belongs to the
// window; reload() shows its current state.
class SharedLinkItemsModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr const char* fileNameColumn = "FileNameColumn";
    static constexpr const char* fileSizeColumn = "FileSizeColumn";
    // The column's identifier, under Qt::UserRole of the header.
    static constexpr int columnIdentifierRole = Qt::UserRole;
    static constexpr int rowHeight = 48;

    explicit SharedLinkItemsModel(const SharedLinkItems& items, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void reload();

private:
    const SharedLinkItems& m_items;
};

// The items table: rows of 48 px, and drops of files from the file manager
// ("text/uri-list"), of which it keeps the existing regular files.
class SharedLinkItemsTableView final : public QTableView {
    Q_OBJECT
public:
    explicit SharedLinkItemsTableView(QWidget* parent = nullptr);

    // The local URLs of the drop that name existing regular files, in
    // order; none when the data has no URL list.
    static std::optional<QList<QUrl>> droppedFiles(const QMimeData& data);

    // Takes a drop: false (and nothing else) without a URL list; otherwise
    // filesDropped with the kept files.
    bool acceptDrop(const QMimeData& data);

Q_SIGNALS:
    // A drop was taken; `files` may be empty.
    void filesDropped(const QList<QUrl>& files);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

} // namespace tessra::sync_windows
