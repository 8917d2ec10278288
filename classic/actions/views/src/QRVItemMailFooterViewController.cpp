/*
 * Shows the notice about sending time next to a Cancel and a Send button. It does no sending or
 * closing of its own: a click goes to sendAction() or cancel(), which pass it to the delegate.
 * Without a delegate both buttons do nothing.
 */
#include <tessra/classic_actions_views/QRVItemMailFooterViewController.h>

#include <tessra/classic_texts/LocalizedStrings.h>

#include <QHBoxLayout>

namespace tessra::classic_actions_views {

namespace LS = classic_texts::LocalizedStrings;

QRVItemMailFooterViewController::QRVItemMailFooterViewController(QObject* parent)
    : appkit::ViewController(parent)
{
}

QRVItemMailFooterViewController::~QRVItemMailFooterViewController()
{
    // From here on a late click finds no delegate and has no effect.
    m_delegate = nullptr;
}

std::unique_ptr<QWidget> QRVItemMailFooterViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(view.get());
    m_attentionLabel = new QLabel(LS::itemMailLabelSendingItemMailTakeTime(), view.get());
    m_attentionLabel->setObjectName(QStringLiteral("attentionLabel"));
    m_attentionLabel->setWordWrap(true);
    layout->addWidget(m_attentionLabel, 1);
    m_cancelButton = new QPushButton(LS::cancel(), view.get());
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    layout->addWidget(m_cancelButton);
    m_sendButton = new QPushButton(LS::itemMailWindowFooterButtonSend(), view.get());
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    // In a dialog the default button is also pressed by Enter, so Enter sends.
    m_sendButton->setDefault(true);
    layout->addWidget(m_sendButton);
    connect(m_sendButton, &QPushButton::clicked, this, &QRVItemMailFooterViewController::sendAction);
    connect(m_cancelButton, &QPushButton::clicked, this, &QRVItemMailFooterViewController::cancel);
    return view;
}

// The delegate receives this controller as sender and decides what sending means; the button stays
// enabled, so a second click is reported again.
void QRVItemMailFooterViewController::sendAction()
{
    if (m_delegate != nullptr) {
        m_delegate->itemMailFooterViewControllerDidClickSendButton(this);
    }
}

void QRVItemMailFooterViewController::cancel()
{
    if (m_delegate != nullptr) {
        m_delegate->itemMailFooterViewControllerDidCancel(this);
    }
}

} // namespace tessra::classic_actions_views
