#pragma once

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_actions/ItemMailRecords.h>
#include <tessra/classic_actions_views/ItemMailDestinationCells.h>
#include <tessra/classic_controls/ZKBBrowserTextField.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>

#include <optional>
#include <vector>

namespace tessra::classic_actions_views {

class QRVItemMailDestinationsViewController;

class QRVItemMailDestinationsViewControllerDelegate {
public:
    virtual ~QRVItemMailDestinationsViewControllerDelegate() = default;
    virtual void itemMailDestinationsViewControllerDidClickAddressBook(
        QRVItemMailDestinationsViewController* controller, classic_controls::ZKBBrowserTextField* textField)
        = 0;
};

// The recipients of an item mail: an address field with its add and
// address-book buttons, and a table of rows (address, language, download
// limit). Main thread only.
class QRVItemMailDestinationsViewController : public appkit::ViewController,
                                              private QRVItemMailDestinationCellViewDelegate,
                                              private QRVItemMailLangCellViewDelegate,
                                              private QRVItemMailDownloadLimitCellViewDelegate {
    Q_OBJECT
public:
    enum Column { MailAddressColumn = 0, LangColumn = 1, DownloadLimitColumn = 2 };

    // `cache` gives the enterprise's download restriction; the shared one when none.
    explicit QRVItemMailDestinationsViewController(
        const classic_records::QRVUsersManager* cache = nullptr, QObject* parent = nullptr);

    void setDelegate(QRVItemMailDestinationsViewControllerDelegate* delegate) { m_delegate = delegate; }

    void setup();
    void updateViews();

    const std::vector<classic_actions::QRVItemMailDestinationAddress>& rows() const { return m_rows; }
    // The delivery form: rows with an address, in order.
    std::vector<foundation::Dictionary> destinations() const;
    std::optional<qint64> defaultDownloadLimitValue() const;

    // Address-book entries, each a new row (duplicates too).
    void addAddresses(const std::vector<classic_records::QRVAddress>& addresses);
    void addDestinationAction();
    void addressButtonAction();
    // Removes the selected row, if any.
    void deleteBackward();
    void controlTextDidChange();

    QLabel* destinationLabel() const { return m_destinationLabel; }
    QLabel* downloadDescriptionLabel() const { return m_downloadDescriptionLabel; }
    classic_controls::ZKBBrowserTextField* destinationTextField() const { return m_destinationTextField; }
    QPushButton* addDestinationButton() const { return m_addDestinationButton; }
    QTableWidget* tableView() const { return m_tableView; }

protected:
    std::unique_ptr<QWidget> loadView() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool typedAddressIsValid() const;
    void appendRows(std::vector<classic_actions::QRVItemMailDestinationAddress> rows);
    void insertTableRow(int row);
    void removeRow(int row);
    // The row whose cell in the cell's column is `cell`; none when there is none.
    std::optional<int> rowForCell(const QWidget* cell) const;

    void itemMailDestinationCellDidClickDeleteButton(QRVItemMailDestinationCellView* cell) override;
    void itemMailLangCellDidChangeValue(QRVItemMailLangCellView* cell, const QString& value) override;
    void itemMailDownloadLimitCellDidChangeValue(
        QRVItemMailDownloadLimitCellView* cell, const std::optional<qint64>& value) override;

    const classic_records::QRVUsersManager* m_cache;
    QRVItemMailDestinationsViewControllerDelegate* m_delegate = nullptr;
    std::vector<classic_actions::QRVItemMailDestinationAddress> m_rows;
    bool m_rowsMade = false;
    QPointer<QLabel> m_destinationLabel;
    QPointer<QLabel> m_downloadDescriptionLabel;
    QPointer<classic_controls::ZKBBrowserTextField> m_destinationTextField;
    QPointer<QPushButton> m_addDestinationButton;
    QPointer<QTableWidget> m_tableView;
};

} // namespace tessra::classic_actions_views
