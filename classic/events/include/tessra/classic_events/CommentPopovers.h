/*
 * Provides the contents of two small popovers, one for writing a reply and one for confirming a
 * deletion. Each is given the comment it concerns and a delegate, and a button press is reported
 * by passing the popover itself, from which the delegate reads what it needs. Neither has access
 * to the service, so sending and deleting are left to whoever receives the callback.
 */
#pragma once

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_controls/MultiLineMessageTextField.h>
#include <tessra/classic_records/QRVComment.h>
#include <tessra/classic_util/StringValidator.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <optional>

namespace tessra::classic_events {

class ReplyCommentPopoverViewController;
class DeleteCommentPopoverViewController;

// Implementers must be QObjects too, as setDelegate accepts nothing else; the same holds for the
// deletion delegate below.
class ReplyCommentPopoverViewControllerDelegate {
public:
    virtual ~ReplyCommentPopoverViewControllerDelegate() = default;
    virtual void replyCommentPopoverViewControllerDidClickReplyButton(ReplyCommentPopoverViewController& popover) = 0;
};

class DeleteCommentPopoverViewControllerDelegate {
public:
    virtual ~DeleteCommentPopoverViewControllerDelegate() = default;
    virtual void deleteCommentPopoverViewControllerDidSelectOK(DeleteCommentPopoverViewController& popover) = 0;
    virtual void deleteCommentPopoverViewControllerDidSelectCancel(DeleteCommentPopoverViewController& popover) = 0;
};

// The reply field with its Reply button; refuses a text the service would
// refuse and says why in its error line.
class ReplyCommentPopoverViewController : public appkit::ViewController {
    Q_OBJECT
public:
    explicit ReplyCommentPopoverViewController(QObject* parent = nullptr);
    // From the layout "ReplyCommentPopoverViewController".
    static std::unique_ptr<ReplyCommentPopoverViewController> instantiate();

    // Held in a QPointer, so a delegate that is destroyed first reads as null and does not dangle.
    void setDelegate(QObject* delegate) { m_delegate = delegate; }
    const std::optional<classic_records::QRVComment>& comment() const { return m_comment; }
    // Empty until set, and reading the value of an empty optional with * is undefined. Set it
    // before the popover is shown, and again for each new comment, or the reply goes with the
    // former one.
    void setComment(std::optional<classic_records::QRVComment> comment) { m_comment = std::move(comment); }

    QPushButton* replyButton() const { return m_replyButton; }
    classic_controls::MultiLineMessageTextField* textField() const { return m_textField; }
    QLabel* errorTextField() const { return m_errorTextField; }

    void replyAction();
    // Takes the validator's error type only, so a failure of the service cannot be shown in this
    // line. Being public, it can also be called from outside replyAction().
    void showValidationError(const classic_util::StringValidationError::Error& error);

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;

private:
    QPointer<QObject> m_delegate;
    std::optional<classic_records::QRVComment> m_comment;
    // These three are null before the view is loaded, so load it before touching the button, the
    // field or the error line.
    QPointer<QPushButton> m_replyButton;
    QPointer<classic_controls::MultiLineMessageTextField> m_textField;
    QPointer<QLabel> m_errorTextField;
};

// "Delete this message?" with YES and NO.
class DeleteCommentPopoverViewController : public appkit::ViewController {
    Q_OBJECT
public:
    explicit DeleteCommentPopoverViewController(QObject* parent = nullptr);
    // From the layout "DeleteCommentPopoverViewController".
    static std::unique_ptr<DeleteCommentPopoverViewController> instantiate();

    void setDelegate(QObject* delegate) { m_delegate = delegate; }
    const std::optional<classic_records::QRVComment>& comment() const { return m_comment; }
    // The delegate learns which comment to delete from here alone, since its callbacks carry only
    // the popover. A stale value would name the wrong comment.
    void setComment(std::optional<classic_records::QRVComment> comment) { m_comment = std::move(comment); }

    QLabel* label() const { return m_label; }
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

    void okAction();
    void cancelAction();

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;

private:
    QPointer<QObject> m_delegate;
    std::optional<classic_records::QRVComment> m_comment;
    QPointer<QLabel> m_label;
    QPointer<QPushButton> m_okButton;
    QPointer<QPushButton> m_cancelButton;
};

} // namespace tessra::classic_events
