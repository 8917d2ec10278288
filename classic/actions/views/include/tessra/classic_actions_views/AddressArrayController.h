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

// Addresses: family name, first name, e-mail address, department.
class AddressListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setAddresses(std::vector<classic_records::QRVAddress> addresses);
    const std::vector<classic_records::QRVAddress>& addresses() const { return m_addresses; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // A field of the row by its key ("email", "familyName", "firstName",
    // "company", "department", "post"); empty for an unknown one.
    QString field(int row, const QString& key) const;

private:
    std::vector<classic_records::QRVAddress> m_addresses;
};

// Address groups: name and member count.
class AddressGroupListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setAddressGroups(std::vector<classic_records::QRVAddressGroup> groups);
    const std::vector<classic_records::QRVAddressGroup>& addressGroups() const { return m_groups; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // "name"; empty for another key.
    QString field(int row, const QString& key) const;

private:
    std::vector<classic_records::QRVAddressGroup> m_groups;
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
