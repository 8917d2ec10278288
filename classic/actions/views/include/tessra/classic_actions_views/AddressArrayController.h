#pragma once

#include <tessra/classic_records/QRVAddress.h>
#include <tessra/classic_records/QRVAddressGroup.h>

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QStringList>

#include <optional>
#include <vector>

// The address book's lists as table models, and the filter that stands
// between a list and its table. Main thread only.
namespace tessra::classic_actions_views {

// A list of records as a table, a record a row, `Columns` columns.
template <class Record, int Columns> class RecordTableModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_records.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : Columns; }

protected:
    void resetRecords(std::vector<Record> records)
    {
        beginResetModel();
        m_records = std::move(records);
        endResetModel();
    }
    const std::vector<Record>& records() const { return m_records; }
    // The record of a row; null outside the rows.
    const Record* record(int row) const
    {
        return row >= 0 && row < rowCount() ? &m_records[static_cast<std::size_t>(row)] : nullptr;
    }

private:
    std::vector<Record> m_records;
};

// Addresses: family name, first name, e-mail address, department.
class AddressListModel : public RecordTableModel<classic_records::QRVAddress, 4> {
    Q_OBJECT
public:
    using RecordTableModel::RecordTableModel;

    void setAddresses(std::vector<classic_records::QRVAddress> addresses) { resetRecords(std::move(addresses)); }
    const std::vector<classic_records::QRVAddress>& addresses() const { return records(); }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // A field of the row by its key ("email", "familyName", "firstName",
    // "company", "department", "post"); empty for an unknown one.
    QString field(int row, const QString& key) const;
};

// Address groups: name and member count.
class AddressGroupListModel : public RecordTableModel<classic_records::QRVAddressGroup, 2> {
    Q_OBJECT
public:
    using RecordTableModel::RecordTableModel;

    void setAddressGroups(std::vector<classic_records::QRVAddressGroup> groups) { resetRecords(std::move(groups)); }
    const std::vector<classic_records::QRVAddressGroup>& addressGroups() const { return records(); }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // "name"; empty for another key.
    QString field(int row, const QString& key) const;
};

// A list's filter: a row stays when any of the keys' values contains the
// text, ignoring case; every row stays for an empty text.
class QRVAddressArrayController : public QSortFilterProxyModel {
    Q_OBJECT
public:
    static QStringList addressKeys();
    static QStringList groupKeys();

    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setFilterKeys(QStringList keys);
    const QStringList& filterKeys() const { return m_keys; }
    // Clears the filter.
    void clearFilter() { setFilterValue(QString()); }
    void setFilterValue(const QString& value);
    const QString& filterValue() const { return m_value; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QStringList m_keys;
    QString m_value;
};

} // namespace tessra::classic_actions_views
