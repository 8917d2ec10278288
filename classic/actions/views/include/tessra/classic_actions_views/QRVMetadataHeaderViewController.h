#pragma once

#include <tessra/appkit/Popover.h>
#include <tessra/appkit/ViewController.h>
#include <tessra/classic_actions_views/QRVItemInfoViewController.h>
#include <tessra/classic_browser/ThumbnailImageView.h>
#include <tessra/classic_records/QRVItem.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <memory>
#include <optional>

namespace tessra::zvwsdk {
class ZVWRestClient;
}

namespace tessra::classic_actions_views {

// The top of the metadata windows: the local file name, the uploader, the
// thumbnail and, for an item with extra data, a button opening its details.
class QRVMetadataHeaderViewController : public appkit::ViewController {
    Q_OBJECT
public:
    // The thumbnail's client defaults to the shared one.
    explicit QRVMetadataHeaderViewController(zvwsdk::ZVWRestClient* client = nullptr, QObject* parent = nullptr);
    // Cancels the thumbnail's download.
    ~QRVMetadataHeaderViewController() override;

    const std::optional<QUrl>& url() const { return url_; }
    void setUrl(std::optional<QUrl> url) { url_ = std::move(url); }
    const std::optional<classic_records::QRVItem>& item() const { return item_; }
    void setItem(std::optional<classic_records::QRVItem> item) { item_ = std::move(item); }

    // Shows url and item; nothing without a url.
    void updateViews();
    // Closes the open details, or opens them beside the button.
    void detailAction();
    // Made on first use, with the item of that moment.
    QRVItemInfoViewController& itemInfoViewController();
    appkit::Popover* popover() const { return popover_.get(); }

    QLabel* filenameLabel() const { return filenameLabel_; }
    QLabel* descriptionLabel() const { return descriptionLabel_; }
    classic_browser::ThumbnailImageView* thumbnailImageView() const { return thumbnailImageView_; }
    QPushButton* detailButton() const { return detailButton_; }

protected:
    std::unique_ptr<QWidget> loadView() override;

private:
    zvwsdk::ZVWRestClient* client_;
    std::optional<QUrl> url_;
    std::optional<classic_records::QRVItem> item_;
    QPointer<QLabel> filenameLabel_;
    QPointer<QLabel> descriptionLabel_;
    QPointer<classic_browser::ThumbnailImageView> thumbnailImageView_;
    QPointer<QPushButton> detailButton_;
    std::unique_ptr<QRVItemInfoViewController> itemInfoViewController_;
    std::unique_ptr<appkit::Popover> popover_; // after the content: it goes first
};

} // namespace tessra::classic_actions_views
