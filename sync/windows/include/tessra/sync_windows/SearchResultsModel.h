#pragma once

#include <tessra/common/ItemRecords.h>

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

namespace tessra::sync_windows {

// The search window's rows: one per hit, columns told apart by identifier
// ("name", "ext", "size", "modified_at", "type").
class SearchResultsModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    static const QStringList& columnIdentifiers();
    // The text a cell of the column shows for the item; empty for an unknown column.
    static QString cellText(const common::ZVWItem& item, const QString& columnIdentifier);

    const std::vector<common::ZVWItem>& items() const { return m_items; }
    void setItems(std::vector<common::ZVWItem> items);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<common::ZVWItem> m_items;
};

} // namespace tessra::sync_windows
