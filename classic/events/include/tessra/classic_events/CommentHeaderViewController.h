#pragma once

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_browser/ThumbnailImageView.h>
#include <tessra/classic_records/QRVItem.h>

#include <QLabel>
#include <QPointer>
#include <QUrl>

#include <optional>

namespace tessra::zvwsdk {
class ZVWRestClient;
}

namespace tessra::classic_events {

// The comment window's top: the item's thumbnail, its local file name and
// its comment count.
class CommentHeaderViewController : public appkit::ViewController {
    Q_OBJECT
public:
    explicit CommentHeaderViewController(zvwsdk::ZVWRestClient* client = nullptr, QObject* parent = nullptr);

    void setURL(std::optional<QUrl> url) { m_url = std::move(url); }
    void setItem(std::optional<classic_records::QRVItem> item) { m_item = std::move(item); }
    // Refreshes the three views on the main queue; nothing without both.
    void reloadContent();

    QLabel* descriptionLabel() const { return m_descriptionLabel; }
    QLabel* filenameLabel() const { return m_filenameLabel; }
    classic_browser::ThumbnailImageView* thumbnailImageView() const { return m_thumbnailImageView; }

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;

private:
    zvwsdk::ZVWRestClient* m_client;
    std::optional<QUrl> m_url;
    std::optional<classic_records::QRVItem> m_item;
    QPointer<QLabel> m_descriptionLabel;
    QPointer<QLabel> m_filenameLabel;
    QPointer<classic_browser::ThumbnailImageView> m_thumbnailImageView;
};

} // namespace tessra::classic_events
