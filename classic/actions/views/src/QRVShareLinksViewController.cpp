/*
 * Edits the list of share links as a table with a download limit and a name in each row. The rows
 * live in m_addresses; the cells report each change through delegate calls, and destinations()
 * reads the vector, not the widgets. Table row and vector index must therefore stay equal, so
 * adding, deleting and reloading change both. In the NewLinks mode rows can be added and deleted,
 * while ChangeLinks hides those buttons and leaves the existing links to be edited.
 */
#include <tessra/classic_actions_views/QRVShareLinksViewController.h>

#include "TableCellRows.h"

#include <tessra/classic_texts/LocalizedStrings.h>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

namespace tessra::classic_actions_views {

namespace LS = classic_texts::LocalizedStrings;
using classic_actions::QRVItemMailDestinationAddress;

QRVShareLinkNameTableCellView::QRVShareLinkNameTableCellView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(cellID());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    m_nameTextField = new QLineEdit(this);
    m_nameTextField->setObjectName(QStringLiteral("nameTextField"));
    m_nameTextField->setPlaceholderText(LS::shareLinksTextFieldLinkNamePlaceholder());
    layout->addWidget(m_nameTextField, 1);
    m_deleteButton = new QPushButton(QStringLiteral("−"), this);
    m_deleteButton->setObjectName(QStringLiteral("deleteButton"));
    layout->addWidget(m_deleteButton);
    // Every edit, so the row reads as typed at any moment.
    connect(m_nameTextField, &QLineEdit::textEdited, this, [this](const QString& text) {
        // The cell keeps no copy of the address; it passes the text on, and without a delegate the
        // edit is dropped.
        if (m_delegate != nullptr) {
            m_delegate->shareLinkNameCellDidChangeValue(this, text);
        }
    });
    connect(m_deleteButton, &QPushButton::clicked, this, [this] {
        if (m_delegate != nullptr) {
            m_delegate->shareLinkNameCellDidClickDelete(this);
        }
    });
}

// setText does not emit textEdited, so filling the field from the data is not reported back as a
// user's edit.
void QRVShareLinkNameTableCellView::configureViewsWithAddress(const QRVItemMailDestinationAddress& address)
{
    m_nameTextField->setText(address.linkIdentifier.value_or(QString()));
}

void QRVShareLinkNameTableCellView::setDeleteButtonHidden(bool hidden)
{
    m_deleteButton->setHidden(hidden);
}

// Starts with one row, so there is a link to fill in before the add button is used.
QRVShareLinksViewController::QRVShareLinksViewController(const classic_records::QRVUsersManager* cache, QObject* parent)
    : appkit::ViewController(parent)
    , m_cache(cache)
{
    m_addresses.push_back(newRow());
}

// A new row has an empty name but no identifier, unlike the rows that updateViewsWithItemMail
// takes from existing links. The limit is worked out afresh on each call, so it follows the cache.
QRVItemMailDestinationAddress QRVShareLinksViewController::newRow() const
{
    QRVItemMailDestinationAddress row;
    row.downloadLimit = defaultDownloadLimitValue();
    row.linkIdentifier = QString();
    return row;
}

std::optional<qint64> QRVShareLinksViewController::defaultDownloadLimitValue() const
{
    return classic_actions::defaultDownloadLimit(m_cache);
}

std::unique_ptr<QWidget> QRVShareLinksViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    m_titleLabel = new QLabel(LS::shareLinksTitle(), view.get());
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    layout->addWidget(m_titleLabel);
    // Created without rows; reloadTable and addLinkAction fill it from m_addresses.
    m_tableView = new QTableWidget(0, 2, view.get());
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setHorizontalHeaderLabels(
        { LS::shareLinksTableviewColumnDownloadLimit(), LS::shareLinksTableviewColumnLinkName() });
    m_tableView->verticalHeader()->hide();
    m_tableView->horizontalHeader()->setSectionResizeMode(LinkNameColumn, QHeaderView::Stretch);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(m_tableView, 1);
    auto* footer = new QHBoxLayout;
    m_nameTooltipLabel = new QLabel(LS::shareLinksTooltipLinkName(), view.get());
    m_nameTooltipLabel->setObjectName(QStringLiteral("nameTooltipLabel"));
    m_nameTooltipLabel->setWordWrap(true);
    footer->addWidget(m_nameTooltipLabel, 1);
    m_addLinkButton = new QPushButton(LS::shareLinksButtonAddLinkTitle(), view.get());
    m_addLinkButton->setObjectName(QStringLiteral("addLinkButton"));
    // The mode may have been set before the view existed, so the button takes its state from the
    // member.
    m_addLinkButton->setHidden(m_editMode == ChangeLinks);
    footer->addWidget(m_addLinkButton);
    layout->addLayout(footer);
    connect(m_addLinkButton, &QPushButton::clicked, this, [this] { addLinkAction(); });
    return view;
}

void QRVShareLinksViewController::setEditMode(unsigned mode)
{
    m_editMode = mode;
    if (mode > ChangeLinks) {
        return;
    }
    // Makes sure loadView has created the add button before it is used below.
    view();
    m_addLinkButton->setHidden(mode == ChangeLinks);
    // The delete buttons are set up for each row from the mode, so a change of mode rebuilds the
    // rows. Names and limits survive because edits are already in m_addresses.
    reloadTable();
}

// Replaces the rows with the links of an item mail and drops whatever was typed before. Each row
// takes over the link's identifier, which ties later edits to the existing link.
void QRVShareLinksViewController::updateViewsWithItemMail(const classic_actions::QRVItemMail& itemMail)
{
    std::vector<QRVItemMailDestinationAddress> rows;
    for (const classic_actions::QRVItemMailDestination& destination : itemMail.destinations) {
        QRVItemMailDestinationAddress row;
        row.identifier = destination.identifier;
        // A link without a limit stays without one; the default for new rows is not applied here.
        row.downloadLimit
            = destination.downloadLimit ? std::optional<qint64>(destination.downloadLimit->toInt64()) : std::nullopt;
        row.linkIdentifier = destination.linkName;
        rows.push_back(std::move(row));
    }
    m_addresses = std::move(rows);
    reloadTable();
}

void QRVShareLinksViewController::addLinkAction()
{
    m_addresses.push_back(newRow());
    view();
    // Inserting just the new row leaves the other cells, and any text being typed there, alone.
    // With two rows present, the new one gets index 2 in both vector and table.
    insertTableRow(static_cast<int>(m_addresses.size()) - 1);
}

std::vector<foundation::Dictionary> QRVShareLinksViewController::destinations() const
{
    return classic_actions::shareLinkDestinations(m_addresses);
}

void QRVShareLinksViewController::reloadTable()
{
    view();
    if (!m_tableView) {
        return;
    }
    // Removes the old cells as well; otherwise the loop would put the new rows in front of the old
    // ones.
    m_tableView->setRowCount(0);
    for (int row = 0; row < static_cast<int>(m_addresses.size()); ++row) {
        insertTableRow(row);
    }
}

// The same number is the index in m_addresses and the row in the table, so the address must be in
// the vector before this is called; at() throws if it is not.
void QRVShareLinksViewController::insertTableRow(int row)
{
    if (!m_tableView) {
        return;
    }
    const QRVItemMailDestinationAddress& address = m_addresses.at(static_cast<std::size_t>(row));
    m_tableView->insertRow(row);
    // Both cells are created without a parent, and setCellWidget passes them to the table.
    auto* limit = new QRVItemMailDownloadLimitCellView;
    limit->setDelegate(this);
    limit->configureViewsWithAddress(address);
    m_tableView->setCellWidget(row, DownloadLimitColumn, limit);
    auto* name = new QRVShareLinkNameTableCellView;
    name->setDelegate(this);
    name->configureViewsWithAddress(address);
    name->setDeleteButtonHidden(m_editMode != NewLinks);
    m_tableView->setCellWidget(row, LinkNameColumn, name);
}

// Cells do not store their row because it changes: after row 1 of three is deleted, the cell from
// row 2 sits in row 1. The type of the cell tells which column to search.
std::optional<int> QRVShareLinksViewController::rowForCell(const QWidget* cell) const
{
    std::optional<int> column;
    if (qobject_cast<const QRVItemMailDownloadLimitCellView*>(cell) != nullptr) {
        column = DownloadLimitColumn;
    } else if (qobject_cast<const QRVShareLinkNameTableCellView*>(cell) != nullptr) {
        column = LinkNameColumn;
    }
    return rowOfCellWidget(m_tableView, column, cell);
}

void QRVShareLinksViewController::itemMailDownloadLimitCellDidChangeValue(
    QRVItemMailDownloadLimitCellView* cell, const std::optional<qint64>& value)
{
    // A cell that is no longer in the table has no row, and its change is dropped.
    if (const auto row = rowForCell(cell)) {
        m_addresses.at(static_cast<std::size_t>(*row)).downloadLimit = value;
    }
}

void QRVShareLinksViewController::shareLinkNameCellDidChangeValue(QRVShareLinkNameTableCellView* cell, const QString& value)
{
    if (const auto row = rowForCell(cell)) {
        m_addresses.at(static_cast<std::size_t>(*row)).linkIdentifier = value;
    }
}

void QRVShareLinksViewController::shareLinkNameCellDidClickDelete(QRVShareLinkNameTableCellView* cell)
{
    // The last row cannot be deleted, so deleting never leaves the list empty.
    if (m_addresses.size() == 1) {
        return;
    }
    if (const auto row = rowForCell(cell)) {
        // Vector and table lose the same index together; removing from one alone would send later
        // edits to the wrong link.
        m_addresses.erase(m_addresses.begin() + *row);
        m_tableView->removeRow(*row);
    }
}

} // namespace tessra::classic_actions_views
