/*
 * Provides the bottom bar of the item-mail windows and passes its two decisions, send and cancel,
 * to a delegate. The bar holds no mail data itself, so the delegate has to gather what is sent.
 */
#pragma once

#include <tessra/appkit/ViewController.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace tessra::classic_actions_views {

class QRVItemMailFooterViewController;

class QRVItemMailFooterViewControllerDelegate {
public:
    virtual ~QRVItemMailFooterViewControllerDelegate() = default;
    // Passes only the bar, with no settings or recipients.
    virtual void itemMailFooterViewControllerDidClickSendButton(QRVItemMailFooterViewController* controller) = 0;
    virtual void itemMailFooterViewControllerDidCancel(QRVItemMailFooterViewController* controller) = 0;
};

// The item-mail windows' bar of send and cancel buttons with the attention
// label. Main thread only.
class QRVItemMailFooterViewController : public appkit::ViewController {
    Q_OBJECT
public:
    explicit QRVItemMailFooterViewController(QObject* parent = nullptr);
    ~QRVItemMailFooterViewController() override;

    // Not owned; none: the buttons do nothing.
    void setDelegate(QRVItemMailFooterViewControllerDelegate* delegate) { m_delegate = delegate; }

    void sendAction();
    void cancel();

    // view() runs before the pointer is read, so the button made by loadView() exists by then.
    QPushButton* sendButton() { return (view(), m_sendButton); }
    QPushButton* cancelButton() { return (view(), m_cancelButton); }
    QLabel* attentionLabel() { return (view(), m_attentionLabel); }

protected:
    std::unique_ptr<QWidget> loadView() override;

private:
    // A raw pointer, which does not turn null when the delegate is destroyed, unlike the QPointer
    // members below.
    QRVItemMailFooterViewControllerDelegate* m_delegate = nullptr;
    QPointer<QPushButton> m_sendButton;
    QPointer<QPushButton> m_cancelButton;
    QPointer<QLabel> m_attentionLabel;
};

} // namespace tessra::classic_actions_views
