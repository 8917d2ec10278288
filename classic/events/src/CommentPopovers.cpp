/*
 * Supplies the contents of two popovers: a reply field with a line for validation errors, and a
 * yes or no question before a deletion. Each is made by its instantiate method through the layout
 * registry and given a comment and a delegate by its user. A click only calls the delegate with
 * the controller itself, from which the delegate reads the comment and text; closing the popover
 * and acting on the answer are left to it.
 */
#include "tessra/classic_events/CommentPopovers.h"

#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/classic_texts/LocalizedStrings.h>

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessra::classic_events {

namespace L = classic_texts::LocalizedStrings;
using classic_util::StringValidationError::Error;
using classic_util::StringValidationError::invalidLength;
using classic_util::StringValidationError::invalidString;

namespace {

template <class T> std::unique_ptr<T> instantiateNib(const QString& nib)
{
    auto& registry = appkit::LayoutRegistry::shared();
    // The factory is registered on the first call only. Each name must belong to one type, as a
    // name already present keeps its existing factory.
    if (!registry.contains(nib, QString())) {
        registry.registerViewController(nib, QString(), [] { return std::make_unique<T>(); });
    }
    return registry.instantiateViewController<T>(nib);
}

} // namespace

ReplyCommentPopoverViewController::ReplyCommentPopoverViewController(QObject* parent)
    : ViewController(parent)
{
}

std::unique_ptr<ReplyCommentPopoverViewController> ReplyCommentPopoverViewController::instantiate()
{
    return instantiateNib<ReplyCommentPopoverViewController>(QStringLiteral("ReplyCommentPopoverViewController"));
}

std::unique_ptr<QWidget> ReplyCommentPopoverViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    m_textField = new classic_controls::MultiLineMessageTextField(view.get());
    m_errorTextField = new QLabel(view.get());
    // The message can repeat characters the user typed, which must not be taken for markup.
    m_errorTextField->setTextFormat(Qt::PlainText);
    m_replyButton = new QPushButton(view.get());
    layout->addWidget(m_textField, 1);
    auto* foot = new QHBoxLayout;
    foot->addWidget(m_errorTextField, 1);
    foot->addWidget(m_replyButton);
    layout->addLayout(foot);
    QObject::connect(m_replyButton, &QPushButton::clicked, this, [this] { replyAction(); });
    return view;
}

void ReplyCommentPopoverViewController::viewDidLoad()
{
    m_replyButton->setText(L::commentButtonReply());
    // Matches the field, which starts empty; from then on each text change sets the button anew.
    m_replyButton->setEnabled(false);
    m_textField->setPlaceholderText(L::commentTextfieldReplyPlaceholder());
    m_textField->setText(QString());
    m_errorTextField->setText(QString());
    QPointer<ReplyCommentPopoverViewController> weak(this);
    QObject::connect(m_textField, &QPlainTextEdit::textChanged, this, [weak] {
        if (weak) {
            weak->m_replyButton->setEnabled(!weak->m_textField->text().isEmpty());
        }
    });
}

void ReplyCommentPopoverViewController::replyAction()
{
    view();
    // A text that fails is reported in the popover itself and the delegate is not called, so the
    // delegate receives only text that passed with the limit of 1000.
    if (auto error = classic_util::StringValidator::validate(m_textField->text(), 1000)) {
        showValidationError(*error);
        return;
    }
    if (auto* delegate = dynamic_cast<ReplyCommentPopoverViewControllerDelegate*>(m_delegate.data())) {
        delegate->replyCommentPopoverViewControllerDidClickReplyButton(*this);
    }
}

void ReplyCommentPopoverViewController::showValidationError(const Error& error)
{
    view();
    QString message;
    if (const auto* characters = std::get_if<invalidString>(&error)) {
        message = L::commentReplyAlertFoundInvalidString(characters->characters);
    } else {
        // Anything but invalidString is taken to be invalidLength, and std::get throws if it is
        // not, so a further kind of error needs its own branch. The maximum shown comes from the
        // error, not from a second constant here.
        message = L::commentReplyAlertMessageTooLong(std::get<invalidLength>(error).maximum);
    }
    m_errorTextField->setText(message);
    // The tool tip gives the full message when the narrow popover cuts the label short.
    m_errorTextField->setToolTip(message);
}

DeleteCommentPopoverViewController::DeleteCommentPopoverViewController(QObject* parent)
    : ViewController(parent)
{
}

std::unique_ptr<DeleteCommentPopoverViewController> DeleteCommentPopoverViewController::instantiate()
{
    return instantiateNib<DeleteCommentPopoverViewController>(QStringLiteral("DeleteCommentPopoverViewController"));
}

std::unique_ptr<QWidget> DeleteCommentPopoverViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    m_label = new QLabel(view.get());
    m_label->setTextFormat(Qt::PlainText);
    layout->addWidget(m_label);
    auto* buttons = new QHBoxLayout;
    m_cancelButton = new QPushButton(view.get());
    m_okButton = new QPushButton(view.get());
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_okButton);
    layout->addLayout(buttons);
    // Passing this as the context ends the connection when the controller is destroyed, so the
    // captured pointer is not used afterwards.
    QObject::connect(m_okButton, &QPushButton::clicked, this, [this] { okAction(); });
    QObject::connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancelAction(); });
    return view;
}

void DeleteCommentPopoverViewController::viewDidLoad()
{
    m_label->setText(L::commentLabelDeleteThisMessage());
    m_okButton->setText(L::yes());
    m_cancelButton->setText(L::no());
}

void DeleteCommentPopoverViewController::okAction()
{
    // Without a delegate that implements the interface, the click does nothing and the popover
    // stays open.
    if (auto* delegate = dynamic_cast<DeleteCommentPopoverViewControllerDelegate*>(m_delegate.data())) {
        delegate->deleteCommentPopoverViewControllerDidSelectOK(*this);
    }
}

void DeleteCommentPopoverViewController::cancelAction()
{
    // Cancel is reported as well, because this controller cannot close the popover that holds it.
    if (auto* delegate = dynamic_cast<DeleteCommentPopoverViewControllerDelegate*>(m_delegate.data())) {
        delegate->deleteCommentPopoverViewControllerDidSelectCancel(*this);
    }
}

} // namespace tessra::classic_events
