/*
 * Turns the text typed into one field into a comment on a given item and tells a delegate how it
 * went. The owner first stores the URL, the item and the relative path, each of which is optional
 * and empty until set. A send then runs between two states, and its results go back through the
 * delegate as a start, a new item, a service error or a validation error.
 */
#pragma once

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_controls/MultiLineMessageTextField.h>
#include <tessra/classic_records/QRVItem.h>
#include <tessra/classic_util/StringValidator.h>
#include <tessra/foundation/Error.h>

#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <optional>

namespace tessra::zvwsdk {
class ZVWRestClient;
}

namespace tessra::classic_events {

class CommentComposeViewController;

// An implementer must also be a QObject: setDelegate takes a QObject pointer, and this interface
// does not derive from that class.
class CommentComposeViewControllerDelegate {
public:
    virtual ~CommentComposeViewControllerDelegate() = default;
    virtual void commentComposeViewControllerWillSend(CommentComposeViewController& compose) = 0;
    virtual void commentComposeViewControllerDidSend(
        CommentComposeViewController& compose, const classic_records::QRVItem& item) = 0;
    virtual void commentComposeViewControllerDidFail(
        CommentComposeViewController& compose, const foundation::Error& error) = 0;
    // Kept apart from DidFail because the validator has its own error type, which is not a
    // foundation::Error.
    virtual void commentComposeViewControllerDidFailValidation(
        CommentComposeViewController& compose, const classic_util::StringValidationError::Error& error) = 0;
};

// The message field and Send button at the foot of the comment window; adds
// a top-level comment. Return breaks the line; only Send sends.
class CommentComposeViewController : public appkit::ViewController,
                                     public classic_controls::MultiLineMessageTextFieldDelegate {
    Q_OBJECT
public:
    enum class State { sending, completed };

    // The pointer may be null but m_client is a reference, so a real client has to be settled on
    // in the initialiser list. It cannot be changed afterwards and must outlive this object.
    explicit CommentComposeViewController(zvwsdk::ZVWRestClient* client = nullptr, QObject* parent = nullptr);
    ~CommentComposeViewController() override;

    void setDelegate(QObject* delegate) { m_delegate = delegate; }
    void setURL(std::optional<QUrl> url) { m_url = std::move(url); }
    void setItem(std::optional<classic_records::QRVItem> item) { m_item = std::move(item); }
    const std::optional<classic_records::QRVItem>& item() const { return m_item; }
    void setRelativePath(std::optional<QString> path) { m_relativePath = std::move(path); }
    State state() const { return m_state; }
    void setState(State state);

    void updateSendButton();
    void removeKeyDownMonitor();
    void validateAndSend();
    void send(const QString& message);

    QPushButton* sendButton() const { return m_sendButton; }
    classic_controls::MultiLineMessageTextField* textField() const { return m_textField; }

    void messageTextFieldDidReceiveKeyDownEvent(
        classic_controls::MultiLineMessageTextField& field, const appkit::KeyDownEvent& event) override;

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;

private:
    CommentComposeViewControllerDelegate* delegate() const;

    zvwsdk::ZVWRestClient& m_client;
    QPointer<QObject> m_delegate;
    std::optional<QUrl> m_url;
    std::optional<classic_records::QRVItem> m_item;
    std::optional<QString> m_relativePath;
    State m_state = State::completed;
    // Null until assigned, and null again once the widget is deleted, so callers of sendButton()
    // and textField() must allow for null.
    QPointer<QPushButton> m_sendButton;
    QPointer<classic_controls::MultiLineMessageTextField> m_textField;
};

} // namespace tessra::classic_events
