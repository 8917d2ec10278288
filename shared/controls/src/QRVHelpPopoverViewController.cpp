#include "tessra/classic_controls/QRVHelpPopoverViewController.h"

#include "LayoutRegistration.h"

#include <tessra/appkit/LayoutRegistry.h>

#include <QVBoxLayout>

namespace tessra::classic_controls {

QRVHelpPopoverViewController::QRVHelpPopoverViewController(QObject* parent)
    : appkit::ViewController(parent)
{
}

std::unique_ptr<QRVHelpPopoverViewController> QRVHelpPopoverViewController::instantiate()
{
    registerControlsLayouts();
    return appkit::LayoutRegistry::shared().instantiateViewController<QRVHelpPopoverViewController>(nibName());
}

void QRVHelpPopoverViewController::updateViews()
{
    view();
    titleLabel_->setText(helpTitle_);
    messageLabel_->setText(helpMessage_);
}

std::unique_ptr<QWidget> QRVHelpPopoverViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(4);
    titleLabel_ = new QLabel(view.get());
    QFont bold = titleLabel_->font();
    bold.setBold(true);
    titleLabel_->setFont(bold);
    messageLabel_ = new QLabel(view.get());
    messageLabel_->setWordWrap(true);
    messageLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(titleLabel_);
    layout->addWidget(messageLabel_, 1);
    return view;
}

} // namespace tessra::classic_controls
