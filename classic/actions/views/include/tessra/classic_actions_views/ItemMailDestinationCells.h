/*
 * Supplies the widgets for one recipient's row: the address, its language and its download limit.
 * Each widget is filled from a QRVItemMailDestinationAddress by configureViewsWithAddress and has
 * a delegate interface of its own. It passes itself to the delegate with each report, so one
 * receiver can serve the cells of many rows. The two combo boxes also hold a selected value, which
 * can be read without waiting for a report.
 */
#pragma once

#include <tessra/classic_actions/ItemMailRecords.h>

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <optional>

// The cells of the recipient and share-link tables.
namespace tessra::classic_actions_views {

// Declared ahead because the delegate interfaces name the cells by pointer, while the cells in
// turn hold delegate pointers.
class QRVItemMailDestinationCellView;
class QRVItemMailLangCellView;
class QRVItemMailDownloadLimitCellView;

class QRVItemMailDestinationCellViewDelegate {
public:
    virtual ~QRVItemMailDestinationCellViewDelegate() = default;
    // The receiver gets the cell and no row number, since numbers shift: once row 0 is removed,
    // the former row 2 is row 1. QRVItemMailDestinationsViewController has rowForCell to find the
    // present row.
    virtual void itemMailDestinationCellDidClickDeleteButton(QRVItemMailDestinationCellView* cell) = 0;
};

class QRVItemMailLangCellViewDelegate {
public:
    virtual ~QRVItemMailLangCellViewDelegate() = default;
    virtual void itemMailLangCellDidChangeValue(QRVItemMailLangCellView* cell, const QString& value) = 0;
};

class QRVItemMailDownloadLimitCellViewDelegate {
public:
    virtual ~QRVItemMailDownloadLimitCellViewDelegate() = default;
    // The value may be empty, so an implementation has to handle that case apart from a number
    // such as 0 or 1.
    virtual void itemMailDownloadLimitCellDidChangeValue(
        QRVItemMailDownloadLimitCellView* cell, const std::optional<qint64>& value) = 0;
};

// The address with the person's organisation and name; names from the
// service are plain text.
class QRVItemMailDestinationCellView : public QWidget {
    Q_OBJECT
public:
    static constexpr int cellHeight = 60;
    static QString cellID() { return QStringLiteral("Destination"); }

    explicit QRVItemMailDestinationCellView(QWidget* parent = nullptr);

    void resetValues();
    void configureViewsWithAddress(const classic_actions::QRVItemMailDestinationAddress& address);
    void setDelegate(QRVItemMailDestinationCellViewDelegate* delegate) { m_delegate = delegate; }

    QLabel* emailLabel() const { return m_emailLabel; }
    QLabel* companyLabel() const { return m_companyLabel; }
    QLabel* nameLabel() const { return m_nameLabel; }
    QPushButton* deleteButton() const { return m_deleteButton; }

private:
    // A QPointer turns null when its widget is destroyed, so the accessors can return null and
    // never a dangling pointer.
    QPointer<QLabel> m_emailLabel;
    QPointer<QLabel> m_companyLabel;
    QPointer<QLabel> m_nameLabel;
    QPointer<QPushButton> m_deleteButton;
    // Not owned and not cleared when the delegate goes: the delegate has to outlive the cell or be
    // reset with setDelegate(nullptr).
    QRVItemMailDestinationCellViewDelegate* m_delegate = nullptr;
};

// The row's language: tag 0 "ja", tag 1 "en". Every close of the menu is
// reported, changed or not.
class QRVItemMailLangCellView : public QComboBox {
    Q_OBJECT
public:
    static QString cellID() { return QStringLiteral("Lang"); }

    explicit QRVItemMailLangCellView(QWidget* parent = nullptr);

    void configureViewsWithAddress(const classic_actions::QRVItemMailDestinationAddress& address);
    void setDelegate(QRVItemMailLangCellViewDelegate* delegate) { m_delegate = delegate; }
    const QString& selectedValue() const { return m_selectedValue; }
    void selectTag(int tag);

    // QComboBox calls this virtual to close its list, so it also covers picking the entry that is
    // already current, for which currentIndexChanged is not emitted.
    void hidePopup() override;
    void menuDidClose();

private:
    QString m_selectedValue;
    QRVItemMailLangCellViewDelegate* m_delegate = nullptr;
};

// The row's download limit: tags 100 (unlimited), 1 (only once), 0 (limited).
class QRVItemMailDownloadLimitCellView : public QComboBox {
    Q_OBJECT
public:
    static QString cellID() { return QStringLiteral("DownloadLimit"); }

    explicit QRVItemMailDownloadLimitCellView(QWidget* parent = nullptr);

    // A value without a menu entry keeps the current selection.
    void configureViewsWithAddress(const classic_actions::QRVItemMailDestinationAddress& address);
    void setDelegate(QRVItemMailDownloadLimitCellViewDelegate* delegate) { m_delegate = delegate; }
    const std::optional<qint64>& selectedValue() const { return m_selectedValue; }
    // As a choice of the user.
    void selectTag(int tag);
    // Without a current entry currentData() is an invalid QVariant and toInt() gives 0, the same
    // number as the tag for limited.
    int selectedTag() const { return currentData().toInt(); }

private:
    void selectItemAction();

    std::optional<qint64> m_selectedValue;
    QRVItemMailDownloadLimitCellViewDelegate* m_delegate = nullptr;
};

} // namespace tessra::classic_actions_views
