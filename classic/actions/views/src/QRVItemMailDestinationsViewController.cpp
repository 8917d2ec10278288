/*
 * Lets the user collect the recipients of an item mail, each with a language and a download limit.
 * m_rows is the data and the table mirrors it: row n of the table always belongs to m_rows[n], and
 * every change has to keep the two in step. Addresses arrive from the text field or through
 * addAddresses(), and both ways end in appendRows(). The cell widgets report edits and deletions
 * back as delegate calls, where rowForCell() finds the entry to change. destinations() finally
 * turns the entries into dictionaries for delivery.
 */
#include <tessra/classic_actions_views/QRVItemMailDestinationsViewController.h>

#include "TableCellRows.h"

#include <tessra/classic_controls/ZKBBrowserTextField.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_util/StringOperations.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace tessra::classic_actions_views {

namespace LS = classic_texts::LocalizedStrings;
using classic_actions::QRVItemMailDestinationAddress;

QRVItemMailDestinationsViewController::QRVItemMailDestinationsViewController(
    const classic_records::QRVUsersManager* cache, QObject* parent)
    : appkit::ViewController(parent)
    , m_cache(cache)
{
}

std::unique_ptr<QWidget> QRVItemMailDestinationsViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    m_destinationLabel = new QLabel(LS::itemMailLabelDestination(), view.get());
    m_destinationLabel->setObjectName(QStringLiteral("destinationLabel"));
    layout->addWidget(m_destinationLabel);
    auto* entry = new QHBoxLayout;
    m_destinationTextField = new classic_controls::ZKBBrowserTextField(view.get());
    m_destinationTextField->setObjectName(QStringLiteral("destinationTextField"));
    m_destinationTextField->setPlaceholderText(LS::itemMailTextfieldMailAddressPlaceholder());
    entry->addWidget(m_destinationTextField, 1);
    m_addDestinationButton = new QPushButton(LS::itemMailButtonDestinationAdd(), view.get());
    m_addDestinationButton->setObjectName(QStringLiteral("addDestinationButton"));
    // Starts off because the field is empty; controlTextDidChange() switches it as the text
    // becomes valid or invalid.
    m_addDestinationButton->setEnabled(false);
    entry->addWidget(m_addDestinationButton);
    layout->addLayout(entry);
    m_tableView = new QTableWidget(0, 3, view.get());
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setHorizontalHeaderLabels({ LS::itemMailTableviewColumnMailAddress(), LS::itemMailTableviewColumnLang(),
        LS::itemMailTableviewColumnDownloadLimit() });
    m_tableView->verticalHeader()->hide();
    m_tableView->verticalHeader()->setDefaultSectionSize(QRVItemMailDestinationCellView::cellHeight);
    m_tableView->horizontalHeader()->setSectionResizeMode(MailAddressColumn, QHeaderView::Stretch);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets eventFilter() see the table's key presses before the table handles them, which is how
    // Backspace and Delete remove a row.
    m_tableView->installEventFilter(this);
    layout->addWidget(m_tableView, 1);
    m_downloadDescriptionLabel = new QLabel(LS::itemMailLabelDestinationDescription(), view.get());
    m_downloadDescriptionLabel->setObjectName(QStringLiteral("downloadDescriptionLabel"));
    m_downloadDescriptionLabel->setWordWrap(true);
    layout->addWidget(m_downloadDescriptionLabel);

    connect(m_destinationTextField, &QLineEdit::textChanged, this, [this] { controlTextDidChange(); });
    connect(m_destinationTextField, &QLineEdit::returnPressed, this, [this] {
        // Return is reported whatever the state of the button. addDestinationAction() does not
        // check the address itself, so this test is what keeps an invalid one out of the list.
        if (m_addDestinationButton->isEnabled()) {
            addDestinationAction();
        }
    });
    connect(m_addDestinationButton, &QPushButton::clicked, this, [this] { addDestinationAction(); });
    // The block is a plain callback and not a Qt connection, so it is not dropped when this
    // controller is destroyed. The QPointer turns null then, and a late call does nothing.
    QPointer<QRVItemMailDestinationsViewController> weak(this);
    m_destinationTextField->setActionBlock([weak] {
        if (weak) {
            weak->addressButtonAction();
        }
    });
    return view;
}

// Empties the data but not the table. updateViews() clears the table right after calling this, and
// another caller would have to do the same.
void QRVItemMailDestinationsViewController::setup()
{
    m_rows.clear();
    m_rowsMade = true;
}

// Redraws the table completely from m_rows; edits made in the cells survive because the delegate
// methods have stored them there.
void QRVItemMailDestinationsViewController::updateViews()
{
    view();
    // Entries added before the first call are kept, since appendRows() sets m_rowsMade.
    if (!m_rowsMade || m_rows.empty()) {
        setup();
    }
    m_addDestinationButton->setEnabled(typedAddressIsValid());
    // insertTableRow() adds rows and never reuses any, so the old ones have to go first or each
    // address would show twice.
    m_tableView->setRowCount(0);
    for (int row = 0; row < static_cast<int>(m_rows.size()); ++row) {
        insertTableRow(row);
    }
}

bool QRVItemMailDestinationsViewController::typedAddressIsValid() const
{
    const QString text = m_destinationTextField->text();
    return !text.isEmpty() && classic_util::isValidEmailAddress(text);
}

void QRVItemMailDestinationsViewController::controlTextDidChange()
{
    m_addDestinationButton->setEnabled(typedAddressIsValid());
}

std::optional<qint64> QRVItemMailDestinationsViewController::defaultDownloadLimitValue() const
{
    return classic_actions::defaultDownloadLimit(m_cache);
}

// Entries with a missing or empty address are skipped, so the result can be shorter than the
// table: three rows of which one has no address give two destinations. Such entries are possible
// because addAddresses() takes what it gets without checking.
std::vector<foundation::Dictionary> QRVItemMailDestinationsViewController::destinations() const
{
    std::vector<foundation::Dictionary> result;
    for (const QRVItemMailDestinationAddress& row : m_rows) {
        if (!row.email.value_or(QString()).isEmpty()) {
            result.push_back(classic_actions::deliveryDestination(row));
        }
    }
    return result;
}

// Relies on its callers for a valid address: the button is enabled for valid text alone, and the
// Return handler checks the button.
void QRVItemMailDestinationsViewController::addDestinationAction()
{
    view();
    classic_records::QRVAddress address;
    address.email = m_destinationTextField->text();
    QRVItemMailDestinationAddress row = QRVItemMailDestinationAddress::fromAddress(address);
    row.lang = QStringLiteral("ja");
    row.downloadLimit = defaultDownloadLimitValue();
    // The new entry already holds the text. Clearing the field fires textChanged, which runs
    // controlTextDidChange() before the next line.
    m_destinationTextField->clear();
    m_addDestinationButton->setEnabled(false);
    appendRows({ std::move(row) });
}

// Gives each address the same starting language and limit as a typed one. Duplicates are not
// filtered, neither within the list nor against existing entries.
void QRVItemMailDestinationsViewController::addAddresses(const std::vector<classic_records::QRVAddress>& addresses)
{
    std::vector<QRVItemMailDestinationAddress> rows;
    for (const classic_records::QRVAddress& address : addresses) {
        QRVItemMailDestinationAddress row = QRVItemMailDestinationAddress::fromAddress(address);
        row.lang = QStringLiteral("ja");
        row.downloadLimit = defaultDownloadLimitValue();
        rows.push_back(std::move(row));
    }
    appendRows(std::move(rows));
}

void QRVItemMailDestinationsViewController::appendRows(std::vector<QRVItemMailDestinationAddress> rows)
{
    view();
    // Marks the list as made, or the first updateViews() after this would call setup() and throw
    // the new entries away.
    m_rowsMade = true;
    for (QRVItemMailDestinationAddress& row : rows) {
        // The entry goes into m_rows before the table row is made, because insertTableRow() reads
        // it back by index. With two entries present the third gets index 2 in both places.
        m_rows.push_back(std::move(row));
        insertTableRow(static_cast<int>(m_rows.size()) - 1);
    }
}

// Needs an entry at this index in m_rows; at() throws otherwise. The table owns the three cell
// widgets once they are set and deletes them together with the row. Each has this controller as
// delegate, so its edits find their way back into m_rows.
void QRVItemMailDestinationsViewController::insertTableRow(int row)
{
    const QRVItemMailDestinationAddress& address = m_rows.at(static_cast<std::size_t>(row));
    m_tableView->insertRow(row);
    auto* destination = new QRVItemMailDestinationCellView;
    destination->setDelegate(this);
    destination->configureViewsWithAddress(address);
    m_tableView->setCellWidget(row, MailAddressColumn, destination);
    auto* lang = new QRVItemMailLangCellView;
    lang->setDelegate(this);
    lang->configureViewsWithAddress(address);
    m_tableView->setCellWidget(row, LangColumn, lang);
    auto* limit = new QRVItemMailDownloadLimitCellView;
    limit->setDelegate(this);
    limit->configureViewsWithAddress(address);
    m_tableView->setCellWidget(row, DownloadLimitColumn, limit);
}

// Takes the entry out of the data and the table at the same index, so all later rows move up by
// one in both. An index outside the list is ignored.
void QRVItemMailDestinationsViewController::removeRow(int row)
{
    if (row < 0 || row >= static_cast<int>(m_rows.size())) {
        return;
    }
    m_rows.erase(m_rows.begin() + row);
    m_tableView->removeRow(row);
}

void QRVItemMailDestinationsViewController::addressButtonAction()
{
    if (m_delegate != nullptr) {
        m_delegate->itemMailDestinationsViewControllerDidClickAddressBook(this, m_destinationTextField);
    }
}

void QRVItemMailDestinationsViewController::deleteBackward()
{
    const QModelIndexList selected = m_tableView->selectionModel()->selectedRows();
    // Single selection allows one selected row at most, so looking at the first is enough.
    if (!selected.isEmpty()) {
        removeRow(selected.first().row());
    }
}

bool QRVItemMailDestinationsViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_tableView && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete) {
            deleteBackward();
            // Both keys are consumed even when no row is selected; all other events go on to the
            // base class.
            return true;
        }
    }
    return appkit::ViewController::eventFilter(watched, event);
}

// Cells do not store their row number, as it would go stale once a row above is removed. The type
// of the widget tells the column, and the row is looked up at the time of the call. A null or
// foreign widget leaves the column unset.
std::optional<int> QRVItemMailDestinationsViewController::rowForCell(const QWidget* cell) const
{
    std::optional<int> column;
    if (qobject_cast<const QRVItemMailDestinationCellView*>(cell) != nullptr) {
        column = MailAddressColumn;
    } else if (qobject_cast<const QRVItemMailLangCellView*>(cell) != nullptr) {
        column = LangColumn;
    } else if (qobject_cast<const QRVItemMailDownloadLimitCellView*>(cell) != nullptr) {
        column = DownloadLimitColumn;
    }
    return rowOfCellWidget(m_tableView, column, cell);
}

void QRVItemMailDestinationsViewController::itemMailDestinationCellDidClickDeleteButton(
    QRVItemMailDestinationCellView* cell)
{
    if (const auto row = rowForCell(cell)) {
        removeRow(*row);
    }
}

void QRVItemMailDestinationsViewController::itemMailLangCellDidChangeValue(
    QRVItemMailLangCellView* cell, const QString& value)
{
    // A cell that is not found in the table is ignored. Storing the value is enough here, with no
    // redraw, because the change came from the cell itself.
    if (const auto row = rowForCell(cell)) {
        m_rows.at(static_cast<std::size_t>(*row)).lang = value;
    }
}

void QRVItemMailDestinationsViewController::itemMailDownloadLimitCellDidChangeValue(
    QRVItemMailDownloadLimitCellView* cell, const std::optional<qint64>& value)
{
    if (const auto row = rowForCell(cell)) {
        // An absent value is stored as such and replaces a limit set earlier.
        m_rows.at(static_cast<std::size_t>(*row)).downloadLimit = value;
    }
}

} // namespace tessra::classic_actions_views
