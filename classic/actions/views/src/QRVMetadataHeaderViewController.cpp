/*
 * Shows the head of the metadata window: a thumbnail, the file name, the uploader and a button
 * that opens a popover with more details. updateViews() fills the widgets from the URL and the
 * item, and leaves them untouched until there is a URL. The item may still be absent, in which
 * case only the file name is filled in and the button stays hidden.
 */
#include "tessra/classic_actions_views/QRVMetadataHeaderViewController.h"

#include <tessra/classic_texts/LocalizedStrings.h>

#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessra::classic_actions_views {

namespace L = classic_texts::LocalizedStrings;

QRVMetadataHeaderViewController::QRVMetadataHeaderViewController(zvwsdk::ZVWRestClient* client, QObject* parent)
    : appkit::ViewController(parent)
    , client_(client)
{
}

QRVMetadataHeaderViewController::~QRVMetadataHeaderViewController()
{
    // The image view exists only if loadView() has run. A download still under way is cancelled
    // before this controller goes.
    if (thumbnailImageView_) {
        thumbnailImageView_->cancelDownload();
    }
}

std::unique_ptr<QWidget> QRVMetadataHeaderViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* row = new QHBoxLayout(view.get());
    thumbnailImageView_ = new classic_browser::ThumbnailImageView(view.get(), client_);
    thumbnailImageView_->setFixedSize(50, 50);
    thumbnailImageView_->clear();
    row->addWidget(thumbnailImageView_);
    auto* texts = new QVBoxLayout;
    // Names come from the file system and the service: never markup.
    filenameLabel_ = new QLabel(view.get());
    filenameLabel_->setTextFormat(Qt::PlainText);
    descriptionLabel_ = new QLabel(view.get());
    descriptionLabel_->setTextFormat(Qt::PlainText);
    texts->addWidget(filenameLabel_);
    texts->addWidget(descriptionLabel_);
    row->addLayout(texts, 1);
    detailButton_ = new QPushButton(L::metadataButtonDetail(), view.get());
    detailButton_->hide();
    connect(detailButton_, &QPushButton::clicked, this, [this] { detailAction(); });
    row->addWidget(detailButton_, 0, Qt::AlignVCenter);
    return view;
}

void QRVMetadataHeaderViewController::updateViews()
{
    if (!url_) {
        return;
    }
    view();
    filenameLabel_->setText(QFileInfo(url_->path()).fileName());
    // The conditional produces a temporary optional, and binding it to a const reference keeps it
    // alive until the end of the function.
    const auto& uploader = item_ ? item_->uploader : std::nullopt;
    descriptionLabel_->setText(
        uploader ? QStringLiteral("%1 %2").arg(L::itemInfoCellTitleUploader(), uploader->name.value_or(QString()))
                 : QString());
    detailButton_->setVisible(item_ && item_->extra);
    thumbnailImageView_->setItemID(item_ ? item_->identifier.value_or(QString()) : QString());
    thumbnailImageView_->updateView();
}

QRVItemInfoViewController& QRVMetadataHeaderViewController::itemInfoViewController()
{
    // Created on the first request and reused afterwards. An absent item is replaced by an empty
    // one, so the details view has an item in either case.
    if (!itemInfoViewController_) {
        itemInfoViewController_ = QRVItemInfoViewController::instantiate();
        itemInfoViewController_->setItem(item_.value_or(classic_records::QRVItem {}));
    }
    return *itemInfoViewController_;
}

// Acts as a toggle: a click while the popover is shown closes it, and any other click builds a new
// popover around the same details controller.
void QRVMetadataHeaderViewController::detailAction()
{
    if (popover_ && popover_->isShown()) {
        popover_->close();
        return;
    }
    QRVItemInfoViewController& info = itemInfoViewController();
    popover_ = std::make_unique<appkit::Popover>();
    popover_->setContentViewController(&info);
    // The content is filled before its preferred size is read for the popover.
    info.updateViews();
    popover_->setContentSize(info.preferredContentSize());
    popover_->show(*detailButton_, appkit::PopoverEdge::Right);
}

} // namespace tessra::classic_actions_views
