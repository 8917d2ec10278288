/*
 * Supplies table models for addresses and address groups, and a sort-filter proxy that searches
 * either of them. Each model offers its text twice: data() by column for display, and field() by
 * key name for the search. The proxy keeps a list of keys and a search value; when either changes,
 * it filters again and asks the source model's field() for each key until one matches. The key
 * lists therefore have to use the same spelling as the field() methods, since an unknown key gives
 * an empty text that matches nothing.
 */
#include <tessra/classic_actions_views/AddressArrayController.h>

#include <tessra/classic_texts/LocalizedStrings.h>

namespace tessra::classic_actions_views {

namespace LS = classic_texts::LocalizedStrings;
using classic_records::QRVAddress;
using classic_records::QRVAddressGroup;

// Gives an empty string in three cases: no record for the row, an unknown key, or a field without
// a value. Callers cannot tell these apart.
QString AddressListModel::field(int row, const QString& key) const
{
    const QRVAddress* address = record(row);
    if (address == nullptr) {
        return {};
    }
    // Points at the chosen optional instead of copying it; a null pointer stands for a key that is
    // not known.
    const std::optional<QString>* value = key == QLatin1String("email") ? &address->email
        : key == QLatin1String("familyName")                           ? &address->familyName
        : key == QLatin1String("firstName")                            ? &address->firstName
        : key == QLatin1String("company")                              ? &address->company
        : key == QLatin1String("department")                           ? &address->department
        : key == QLatin1String("post")                                 ? &address->post
                                                                       : nullptr;
    return value != nullptr ? value->value_or(QString()) : QString();
}

QVariant AddressListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) {
        return {};
    }
    // Answered before the column is looked at, so each cell of a row shows the same tip.
    if (role == Qt::ToolTipRole) {
        const QRVAddress* address = record(index.row());
        return address != nullptr ? address->toolTipString() : QString();
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    // The order has to agree with headerData(). The column indexes the array directly, so it has
    // to lie between 0 and 3. Company and post have no column, though the search can use them.
    static const char* const keys[] = { "familyName", "firstName", "email", "department" };
    return field(index.row(), QString::fromLatin1(keys[index.column()]));
}

QVariant AddressListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case 0:
        return LS::addressBookTableviewColumnFamilyName();
    case 1:
        return LS::addressBookTableviewColumnFirstName();
    case 2:
        return LS::addressBookTableviewColumnMailAddress();
    case 3:
        return LS::addressBookTableviewColumnDepartment();
    default:
        return {};
    }
}

QString AddressGroupListModel::field(int row, const QString& key) const
{
    const QRVAddressGroup* group = record(row);
    // Groups can be searched by name alone; any other key gives an empty text.
    if (group == nullptr || key != QLatin1String("name")) {
        return {};
    }
    return group->name.value_or(QString());
}

QVariant AddressGroupListModel::data(const QModelIndex& index, int role) const
{
    const QRVAddressGroup* group = index.isValid() && role == Qt::DisplayRole ? record(index.row()) : nullptr;
    if (group == nullptr) {
        return {};
    }
    // The display splits a group into two parts, familyName() under the group heading and
    // firstName() under the member heading, while the search reads the whole name.
    return index.column() == 0 ? group->familyName().value_or(QString()) : group->firstName().value_or(QString());
}

QVariant AddressGroupListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    return section == 0 ? QVariant(LS::addressBookTableviewColumnGroup())
        : section == 1  ? QVariant(LS::addressBookTableviewColumnMember())
                        : QVariant();
}

QStringList QRVAddressArrayController::addressKeys()
{
    return { QStringLiteral("email"), QStringLiteral("familyName"), QStringLiteral("firstName"),
        QStringLiteral("company"), QStringLiteral("department"), QStringLiteral("post") };
}

QStringList QRVAddressArrayController::groupKeys()
{
    return { QStringLiteral("name") };
}

void QRVAddressArrayController::setFilterKeys(QStringList keys)
{
    m_keys = std::move(keys);
    // Makes the proxy run filterAcceptsRow() again for the source rows; without it the view would
    // keep the result of the former keys.
    invalidateFilter();
}

void QRVAddressArrayController::setFilterValue(const QString& value)
{
    m_value = value;
    invalidateFilter();
}

bool QRVAddressArrayController::filterAcceptsRow(int sourceRow, const QModelIndex&) const
{
    // An empty search accepts each row, even when no keys are set. With a value but no keys, the
    // loop below finds nothing and the row is rejected.
    if (m_value.isEmpty()) {
        return true;
    }
    // At most one of the casts succeeds, depending on the source model. With another kind of model
    // both are null and a non-empty search hides its rows.
    const auto* addresses = qobject_cast<const AddressListModel*>(sourceModel());
    const auto* groups = qobject_cast<const AddressGroupListModel*>(sourceModel());
    for (const QString& key : m_keys) {
        const QString value = addresses != nullptr ? addresses->field(sourceRow, key)
            : groups != nullptr                    ? groups->field(sourceRow, key)
                                                   : QString();
        // One matching key is enough, and the value may stand anywhere in the text: "son" finds
        // "Anderson".
        if (value.contains(m_value, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

} // namespace tessra::classic_actions_views
