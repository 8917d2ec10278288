/*
 * Declares a window controller that lists finished share links, together with the two-button cell
 * for its action column. A cell keeps one link's destination and reports clicks through a delegate
 * interface, which the controller implements privately; the cell passes itself along, so the
 * receiver can read the destination from it. Done and Edit have a second interface, meant for the
 * owner of the window. The owner hands over the item mail and the password through setters that
 * just store them, and updateViews is the separate step for the widgets.
 */
#pragma once

#include <tessra/appkit/WindowController.h>
#include <tessra/classic_actions/ItemMailRecords.h>

#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>

#include <functional>
#include <memory>

namespace tessra::zvwsdk {
class ZVWRestClient;
}

namespace tessra::classic_actions_views {

class QRVShareLinkResultActionTableCellView;

// Both calls are pure virtual, so a receiver has to handle copy and mail alike. The cell argument
// identifies the link: its destination() tells which one was clicked.
class QRVShareLinkResultActionTableCellViewDelegate {
public:
    virtual ~QRVShareLinkResultActionTableCellViewDelegate() = default;
    virtual void shareLinkResultActionCellDidClickCopy(QRVShareLinkResultActionTableCellView* cell) = 0;
    virtual void shareLinkResultActionCellDidClickMail(QRVShareLinkResultActionTableCellView* cell) = 0;
};

// Copy (segment 0) and mail (segment 1) for one link.
class QRVShareLinkResultActionTableCellView : public QWidget {
    Q_OBJECT
public:
    static QString cellID() { return QStringLiteral("action"); }

    explicit QRVShareLinkResultActionTableCellView(QWidget* parent = nullptr);

    // The pointer is neither owned nor tracked. The delegate has to outlive the cell, or be
    // replaced by null before it goes.
    void setDelegate(QRVShareLinkResultActionTableCellViewDelegate* delegate) { m_delegate = delegate; }
    const classic_actions::QRVItemMailDestination& destination() const { return m_destination; }
    void setDestination(classic_actions::QRVItemMailDestination destination) { m_destination = std::move(destination); }
    // Index 0 gives the copy button and any other index the mail button, so 1 and 7 return the
    // same one. The index is not range-checked.
    QPushButton* segment(int index) const { return index == 0 ? m_copy : m_mail; }
    void segmentedControlAction(int segment);

private:
    QPointer<QPushButton> m_copy;
    QPointer<QPushButton> m_mail;
    classic_actions::QRVItemMailDestination m_destination;
    QRVShareLinkResultActionTableCellViewDelegate* m_delegate = nullptr;
};

// Declared ahead because the delegate interface below names the controller before its class is
// defined.
class QRVShareLinkResultWindowController;

class QRVShareLinkResultWindowControllerDelegate {
public:
    virtual ~QRVShareLinkResultWindowControllerDelegate() = default;
    virtual void shareLinkResultWindowControllerDidClickDone(QRVShareLinkResultWindowController* controller) = 0;
    virtual void shareLinkResultWindowControllerDidClickEdit(QRVShareLinkResultWindowController* controller) = 0;
};

// The links made for the share-link window, with their options; each link can
// be copied or put into a new e-mail. Main thread only.
class QRVShareLinkResultWindowController : public appkit::WindowController,
                                           private QRVShareLinkResultActionTableCellViewDelegate {
    Q_OBJECT
public:
    // The values are the column indexes of the table, so a change of order here moves the columns
    // for all code that uses these names.
    enum Column { LinkNameColumn = 0, LinkColumn = 1, DownloadLimitColumn = 2, ActionColumn = 3 };
    // Tells the user whether a link's address is on the clipboard.
    using CopyPoster = std::function<void(const QString& linkName, bool copied)>;

    // The client's settings give scheme and host; the shared client when none.
    explicit QRVShareLinkResultWindowController(zvwsdk::ZVWRestClient* client = nullptr, QObject* parent = nullptr);
    ~QRVShareLinkResultWindowController() override;

    static std::unique_ptr<QRVShareLinkResultWindowController> shareLinkResultWindowController();

    // Held as a raw pointer without ownership: clear it with null if the delegate is destroyed
    // before this controller.
    void setDelegate(QRVShareLinkResultWindowControllerDelegate* delegate) { m_delegate = delegate; }
    void setCopyPoster(CopyPoster poster) { m_poster = std::move(poster); }
    const classic_actions::QRVItemMail& itemMail() const { return m_itemMail; }
    // Stores the record without touching the table or the labels. Call updateViews() afterwards
    // when the window is already loaded.
    void setItemMail(classic_actions::QRVItemMail itemMail) { m_itemMail = std::move(itemMail); }
    void setPassword(QString password) { m_password = std::move(password); }

    void updateViews();
    // "<scheme>://<host>/dl/<access key>", the key one percent-encoded segment.
    QUrl makeAccessURLWithItemMailDestination(const classic_actions::QRVItemMailDestination& destination) const;
    void doneAction();
    void editAction();

    // These accessors hand out tracked pointers, which are null until the widgets have been
    // created and become null again once Qt deletes them. Check them before use outside the
    // window's lifetime.
    QLabel* titleLabel() const { return m_titleLabel; }
    QTableWidget* tableView() const { return m_tableView; }
    QLabel* notifyValueLabel() const { return m_notifyValueLabel; }
    QLabel* passwordSettingValueLabel() const { return m_passwordSettingValueLabel; }
    QLabel* passwordLabel() const { return m_passwordLabel; }
    QLabel* passwordValueLabel() const { return m_passwordValueLabel; }
    QLabel* expirationValueLabel() const { return m_expirationValueLabel; }

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;

private:
    void updateOptionBox();
    void reloadTable();
    void fitWindowToLinks();
    void shareLinkResultActionCellDidClickCopy(QRVShareLinkResultActionTableCellView* cell) override;
    void shareLinkResultActionCellDidClickMail(QRVShareLinkResultActionTableCellView* cell) override;

    // A reference, so it cannot be rebound after construction, and a client passed to the
    // constructor has to live at least as long as this controller.
    zvwsdk::ZVWRestClient& m_client;
    QRVShareLinkResultWindowControllerDelegate* m_delegate = nullptr;
    CopyPoster m_poster;
    classic_actions::QRVItemMail m_itemMail;
    QString m_password;
    // QPointer does not own its widget. It resets to null when the widget is deleted, so no member
    // below is left dangling if the window goes before the controller.
    QPointer<QLabel> m_titleLabel;
    QPointer<QTableWidget> m_tableView;
    QPointer<QGroupBox> m_optionBox;
    QPointer<QLabel> m_notifyLabel;
    QPointer<QLabel> m_notifyValueLabel;
    QPointer<QLabel> m_passwordSettingLabel;
    QPointer<QLabel> m_passwordSettingValueLabel;
    QPointer<QLabel> m_passwordLabel;
    QPointer<QLabel> m_passwordValueLabel;
    QPointer<QLabel> m_expirationLabel;
    QPointer<QLabel> m_expirationValueLabel;
    QPointer<QPushButton> m_doneButton;
    QPointer<QPushButton> m_editButton;
};

} // namespace tessra::classic_actions_views
