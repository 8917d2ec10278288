/*
 * Declares the editable list of share links and the cell that edits one link's name. The
 * controller keeps the rows as a vector of address records, and the table is the view of that
 * vector. Name cells and download-limit cells report edits through delegate interfaces with
 * themselves as argument, and the controller looks up the row a cell stands in to reach the
 * matching record. The edit mode tells new links from links that already exist.
 */
#pragma once

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_actions/ItemMailRecords.h>
#include <tessra/classic_actions_views/ItemMailDestinationCells.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>

#include <optional>
#include <vector>

namespace tessra::classic_actions_views {

class QRVShareLinkNameTableCellView;

// The cell has no row number to report, so it sends itself and leaves it to the receiver to find
// the row.
class QRVShareLinkNameTableCellViewDelegate {
public:
    virtual ~QRVShareLinkNameTableCellViewDelegate() = default;
    virtual void shareLinkNameCellDidChangeValue(QRVShareLinkNameTableCellView* cell, const QString& value) = 0;
    virtual void shareLinkNameCellDidClickDelete(QRVShareLinkNameTableCellView* cell) = 0;
};

// A link's editable name with its delete button.
class QRVShareLinkNameTableCellView : public QWidget {
    Q_OBJECT
public:
    static QString cellID() { return QStringLiteral("LinkName"); }

    explicit QRVShareLinkNameTableCellView(QWidget* parent = nullptr);

    void configureViewsWithAddress(const classic_actions::QRVItemMailDestinationAddress& address);
    void setDeleteButtonHidden(bool hidden);
    // A raw pointer without ownership; the delegate has to outlive the cell or be reset to null.
    void setDelegate(QRVShareLinkNameTableCellViewDelegate* delegate) { m_delegate = delegate; }

    QLineEdit* nameTextField() const { return m_nameTextField; }
    QPushButton* deleteButton() const { return m_deleteButton; }

private:
    QPointer<QLineEdit> m_nameTextField;
    QPointer<QPushButton> m_deleteButton;
    QRVShareLinkNameTableCellViewDelegate* m_delegate = nullptr;
};

// The links of the share-link window: a name and a download limit per row,
// rows added and deleted while the links are new. Main thread only.
class QRVShareLinksViewController : public appkit::ViewController,
                                    private QRVItemMailDownloadLimitCellViewDelegate,
                                    private QRVShareLinkNameTableCellViewDelegate {
    Q_OBJECT
public:
    // The values are table column indexes: the limit stands in column 0, before the name in column
    // 1.
    enum Column { DownloadLimitColumn = 0, LinkNameColumn = 1 };
    enum EditMode : unsigned { NewLinks = 0, ChangeLinks = 1 };

    // Starts with one unnamed row. `cache` gives the enterprise's download
    // restriction; the shared one when none.
    explicit QRVShareLinksViewController(
        const classic_records::QRVUsersManager* cache = nullptr, QObject* parent = nullptr);

    void setEditMode(unsigned mode);
    unsigned editMode() const { return m_editMode; }
    void updateViewsWithItemMail(const classic_actions::QRVItemMail& itemMail);
    void addLinkAction();

    // A reference to the live rows, not a snapshot. Adding or deleting a link can invalidate
    // references and iterators into it, so copy it to keep it across such a change.
    const std::vector<classic_actions::QRVItemMailDestinationAddress>& addresses() const { return m_addresses; }
    std::vector<foundation::Dictionary> destinations() const;
    std::optional<qint64> defaultDownloadLimitValue() const;

    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* nameTooltipLabel() const { return m_nameTooltipLabel; }
    QPushButton* addLinkButton() const { return m_addLinkButton; }
    QTableWidget* tableView() const { return m_tableView; }

protected:
    std::unique_ptr<QWidget> loadView() override;
    // The rows exist before the view does, as the list starts with one, so the table is filled as
    // soon as it has been created.
    void viewDidLoad() override { reloadTable(); }

private:
    classic_actions::QRVItemMailDestinationAddress newRow() const;
    void reloadTable();
    void insertTableRow(int row);
    // Rows are looked up when an event arrives because deletion shifts them: once row 1 of three
    // is deleted, the former row 2 is row 1. The result is empty when no row is found, so callers
    // have to test it before indexing m_addresses.
    std::optional<int> rowForCell(const QWidget* cell) const;

    void itemMailDownloadLimitCellDidChangeValue(
        QRVItemMailDownloadLimitCellView* cell, const std::optional<qint64>& value) override;
    void shareLinkNameCellDidChangeValue(QRVShareLinkNameTableCellView* cell, const QString& value) override;
    void shareLinkNameCellDidClickDelete(QRVShareLinkNameTableCellView* cell) override;

    // Not owned. A cache given to the constructor has to outlive this controller.
    const classic_records::QRVUsersManager* m_cache;
    // One record per table row, in the same order. Both have to change together, or an edit would
    // reach the wrong link.
    std::vector<classic_actions::QRVItemMailDestinationAddress> m_addresses;
    unsigned m_editMode = NewLinks;
    QPointer<QLabel> m_titleLabel;
    QPointer<QLabel> m_nameTooltipLabel;
    QPointer<QPushButton> m_addLinkButton;
    QPointer<QTableWidget> m_tableView;
};

} // namespace tessra::classic_actions_views
