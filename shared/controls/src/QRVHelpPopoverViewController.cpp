/*
 * A small popover with a bold title above a message, whose height follows its text. contentSize
 * measures with throwaway labels and so works before the view exists, while updateViews writes the
 * texts into the real labels. The font weight, wrapping and margins used for measuring have to
 * match those in loadView, or text would be cut off.
 */
#include "tessra/classic_controls/QRVHelpPopoverViewController.h"

#include "LayoutRegistration.h"

#include <tessra/appkit/LayoutRegistry.h>

#include <QVBoxLayout>

#include <algorithm>

namespace tessra::classic_controls {
namespace {

constexpr int kWidth = 250;
constexpr int kMinimumHeight = 77;
constexpr int kHorizontalMargin = 12;
constexpr int kVerticalMargin = 8;
constexpr int kSpacing = 4;

// Measured as the popover's own labels lay the text out.
int wrappedHeight(const QString& text, bool bold)
{
    if (text.isEmpty()) {
        return 0;
    }
    QLabel probe;
    QFont font = probe.font();
    font.setBold(bold);
    probe.setFont(font);
    probe.setWordWrap(true);
    probe.setText(text);
    // The text gets 250 - 2 * 12 = 226 pixels of width, the same as the layout's margins leave it.
    return probe.heightForWidth(kWidth - 2 * kHorizontalMargin);
}

} // namespace

QRVHelpPopoverViewController::QRVHelpPopoverViewController(QObject* parent)
    : appkit::ViewController(parent)
{
}

std::unique_ptr<QRVHelpPopoverViewController> QRVHelpPopoverViewController::instantiate()
{
    // The lookup below finds the nib name only once the layouts are registered.
    registerControlsLayouts();
    return appkit::LayoutRegistry::shared().instantiateViewController<QRVHelpPopoverViewController>(nibName());
}

QSize QRVHelpPopoverViewController::contentSize() const
{
    // A long title wraps instead of being cut at the popover's edge.
    const int needed
        = 2 * kVerticalMargin + wrappedHeight(helpTitle_, true) + kSpacing + wrappedHeight(helpMessage_, false);
    // A 20-pixel title and a 60-pixel message need 16 + 20 + 4 + 60 = 100. With both empty the sum
    // is 20, and the minimum of 77 applies.
    return { kWidth, std::max(kMinimumHeight, needed) };
}

void QRVHelpPopoverViewController::updateViews()
{
    // Makes sure loadView has run, as the label pointers are set there.
    view();
    titleLabel_->setText(helpTitle_);
    messageLabel_->setText(helpMessage_);
}

std::unique_ptr<QWidget> QRVHelpPopoverViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    layout->setContentsMargins(kHorizontalMargin, kVerticalMargin, kHorizontalMargin, kVerticalMargin);
    layout->setSpacing(kSpacing);
    titleLabel_ = new QLabel(view.get());
    QFont bold = titleLabel_->font();
    bold.setBold(true);
    titleLabel_->setFont(bold);
    titleLabel_->setWordWrap(true);
    titleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    messageLabel_ = new QLabel(view.get());
    messageLabel_->setWordWrap(true);
    messageLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(titleLabel_);
    // The stretch gives spare height to the message, so the title stays at the top.
    layout->addWidget(messageLabel_, 1);
    return view;
}

} // namespace tessra::classic_controls
