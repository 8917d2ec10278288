#pragma once

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_browser/ThumbnailImageView.h>
#include <tessra/classic_controls/MultiLineMessageTextField.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/foundation/Value.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStringList>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <memory>
#include <vector>

// The subject and message, the summary of what is sent, and the item list
// of the item-mail windows. Main thread only.
namespace tessra::classic_actions_views {

class QRVItemMailMessageComposeViewController : public appkit::ViewController {
    Q_OBJECT
public:
    // `cache` gives the enterprise's templates; the shared one when none.
    explicit QRVItemMailMessageComposeViewController(
        const classic_records::QRVUsersManager* cache = nullptr, QObject* parent = nullptr);

    // The enterprise's templates replace what was typed.
    void updateViews();
    // "title" and "message", each only when not empty.
    foundation::Dictionary settings() const;

    QLabel* subjectTitleLabel() const { return m_subjectTitleLabel; }
    QLineEdit* subjectTextField() const { return m_subjectTextField; }
    classic_controls::MultiLineMessageTextField* messageTextField() const { return m_messageTextField; }

protected:
    std::unique_ptr<QWidget> loadView() override;

private:
    const classic_records::QRVUsersManager* m_cache;
    QPointer<QLabel> m_subjectTitleLabel;
    QPointer<QLineEdit> m_subjectTextField;
    QPointer<classic_controls::MultiLineMessageTextField> m_messageTextField;
};

class QRVItemSummaryViewController;

class QRVItemSummaryViewControllerDelegate {
public:
    virtual ~QRVItemSummaryViewControllerDelegate() = default;
    virtual void itemSummaryViewControllerDidClickShowItemsButton(
        QRVItemSummaryViewController* controller, QPushButton* button)
        = 0;
};

class QRVItemSummaryViewController : public appkit::ViewController {
    Q_OBJECT
public:
    static constexpr int fileIconSize = 100;

    // The thumbnail's client defaults to the shared one.
    explicit QRVItemSummaryViewController(zvwsdk::ZVWRestClient* client = nullptr, QObject* parent = nullptr);
    ~QRVItemSummaryViewController() override;

    void setDelegate(QRVItemSummaryViewControllerDelegate* delegate) { m_delegate = delegate; }
    const std::vector<QUrl>& urls() const { return m_urls; }
    void setUrls(std::vector<QUrl> urls) { m_urls = std::move(urls); }
    // The items' service identifiers, as far as they are known.
    const QStringList& itemIDs() const { return m_itemIDs; }
    void setItemIDs(QStringList itemIDs) { m_itemIDs = std::move(itemIDs); }

    // Names, count and picture of the items; nothing without URLs.
    void updateViews();
    void showItemsAction();

    classic_browser::ThumbnailImageView* thumbnailImageView() const { return m_thumbnailImageView; }
    QPushButton* showItemsButton() const { return m_showItemsButton; }
    QLabel* filenameLabel() const { return m_filenameLabel; }
    QLabel* descriptionLabel() const { return m_descriptionLabel; }

protected:
    std::unique_ptr<QWidget> loadView() override;

private:
    void updatePicture();

    zvwsdk::ZVWRestClient* m_client;
    QRVItemSummaryViewControllerDelegate* m_delegate = nullptr;
    std::vector<QUrl> m_urls;
    QStringList m_itemIDs;
    QPointer<classic_browser::ThumbnailImageView> m_thumbnailImageView;
    QPointer<QPushButton> m_showItemsButton;
    QPointer<QLabel> m_filenameLabel;
    QPointer<QLabel> m_descriptionLabel;
};

// The content of the item-list popover: one row per item, its name.
class QRVItemsViewController : public appkit::ViewController {
    Q_OBJECT
public:
    static QString nibName() { return QStringLiteral("QRVItemsViewController"); }
    static std::unique_ptr<QRVItemsViewController> itemsViewController();

    // "filename" and "url" per item.
    const std::vector<foundation::Dictionary>& items() const { return m_items; }
    void setItems(std::vector<foundation::Dictionary> items);
    // The items of these URLs.
    static std::vector<foundation::Dictionary> itemsForURLs(const std::vector<QUrl>& urls);

    QListWidget* listView() const { return m_listView; }

protected:
    std::unique_ptr<QWidget> loadView() override;

private:
    void fill();

    std::vector<foundation::Dictionary> m_items;
    QPointer<QListWidget> m_listView;
};

} // namespace tessra::classic_actions_views
