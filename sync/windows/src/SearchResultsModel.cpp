/*
 * Holds the found items and presents them to a Qt view as a flat, read-only table. A view asks for
 * a cell by row and column; the column number is turned into an identifier, and the identifier
 * selects which text is made from the item.
 */
#include "tessra/sync_windows/SearchResultsModel.h"

#include <tessra/common/Utilities.h>
#include <tessra/foundation/ByteCountFormatter.h>

namespace tessra::sync_windows {

const QStringList& SearchResultsModel::columnIdentifiers()
{
    // This order defines the column numbers, so the titles in headerData must follow the same
    // order.
    static const QStringList identifiers { QStringLiteral("name"), QStringLiteral("ext"), QStringLiteral("size"),
        QStringLiteral("modified_at"), QStringLiteral("type") };
    return identifiers;
}

QString SearchResultsModel::cellText(const common::ZVWItem& item, const QString& columnIdentifier)
{
    if (columnIdentifier == QLatin1String("name")) {
        return item.name;
    }
    if (columnIdentifier == QLatin1String("ext")) {
        return item.fileExtension().value_or(QString());
    }
    if (columnIdentifier == QLatin1String("size")) {
        if (item.isFolder) {
            // Folders show a blank size, while a file of unknown size is shown as zero bytes.
            return {};
        }
        foundation::ByteCountFormatOptions options;
        options.countStyle = foundation::ByteCountFormatOptions::CountStyle::binary;
        options.zeroPadsFractionDigits = true;
        return foundation::byteCountString(item.size.value_or(0), options);
    }
    if (columnIdentifier == QLatin1String("modified_at")) {
        return item.updatedAt ? common::mediumString(*item.updatedAt) : QString();
    }
    if (columnIdentifier == QLatin1String("type")) {
        return item.isFolder ? QStringLiteral("folder") : QStringLiteral("file");
    }
    return {};
}

void SearchResultsModel::setItems(std::vector<common::ZVWItem> items)
{
    // The swap must stay between these two calls, so that attached views drop their old indexes
    // and read the new row count.
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const
{
    // Table cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

int SearchResultsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(columnIdentifiers().size());
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    // A column out of range gives an empty identifier, which cellText answers with an empty text.
    return cellText(m_items.at(static_cast<std::size_t>(index.row())), columnIdentifiers().value(index.column()));
}

QVariant SearchResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    // The titles are translated on the first call and kept from then on.
    static const QStringList titles { tr("Name"), tr("Kind"), tr("Size"), tr("Modified"), tr("Type") };
    return titles.value(section);
}

} // namespace tessra::sync_windows
