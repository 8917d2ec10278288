/*
 * Runs the strip with a text field and a Send button that adds a comment to an item. A click
 * validates the text, then either reports the error to the delegate or goes on to send, which
 * announces the message, enters the sending state and starts the request. Both callbacks return
 * the state to completed and tell the delegate the outcome. The widgets exist only once loadView
 * has run, so methods that need them call view() first. Blocks put on the main queue hold the
 * controller weakly and do nothing once it is gone.
 */
#include "tessra/classic_events/CommentComposeViewController.h"

#include "EventsLog.h"

#include <tessra/classic_events/KeyDownForwarding.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QHBoxLayout>

namespace tessra::classic_events {

namespace L = classic_texts::LocalizedStrings;
using foundation::Dictionary;

CommentComposeViewController::CommentComposeViewController(zvwsdk::ZVWRestClient* client, QObject* parent)
    : ViewController(parent)
    , m_client(client != nullptr ? *client : zvwsdk::ZVWRestClient::sharedClient())
{
}

CommentComposeViewController::~CommentComposeViewController()
{
    // Null when the view was never loaded.
    if (m_textField) {
        m_textField->removeKeyDownMonitor();
    }
}

std::unique_ptr<QWidget> CommentComposeViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(view.get());
    m_textField = new classic_controls::MultiLineMessageTextField(view.get());
    m_textField->setFixedHeight(60);
    m_sendButton = new QPushButton(view.get());
    layout->addWidget(m_textField, 1);
    layout->addWidget(m_sendButton, 0, Qt::AlignBottom);
    QObject::connect(m_sendButton, &QPushButton::clicked, this, [this] { validateAndSend(); });
    return view;
}

void CommentComposeViewController::viewDidLoad()
{
    m_sendButton->setText(L::commentWindowFooterButtonSend());
    m_textField->setPlaceholderText(L::commentWindowFooterTextfieldPlaceholder());
    m_textField->setDelegate(this);
    m_textField->setMonitorEvents(true);
    QPointer<CommentComposeViewController> weak(this);
    QObject::connect(m_textField, &QPlainTextEdit::textChanged, this, [weak] {
        if (weak) {
            weak->m_sendButton->setEnabled(!weak->m_textField->text().isEmpty());
        }
    });
}

CommentComposeViewControllerDelegate* CommentComposeViewController::delegate() const
{
    // Gives null when no delegate is set or when it does not implement the interface, so callers
    // test the result.
    return dynamic_cast<CommentComposeViewControllerDelegate*>(m_delegate.data());
}

void CommentComposeViewController::setState(State state)
{
    view();
    // The state changes at once, the widgets only when the queued block runs. The block uses the
    // captured value, so a later call cannot alter what an earlier one applies.
    m_state = state;
    QPointer<CommentComposeViewController> weak(this);
    foundation::mainQueue().post([weak, state] {
        if (!weak) {
            return;
        }
        const bool sending = state == State::sending;
        weak->m_textField->setEnabled(!sending);
        // With "Hi" in the field, sending disables the button and completed enables it again; with
        // an empty field it stays disabled in either state.
        weak->m_sendButton->setEnabled(!sending && !weak->m_textField->text().isEmpty());
    });
}

void CommentComposeViewController::updateSendButton()
{
    view();
    QPointer<CommentComposeViewController> weak(this);
    foundation::mainQueue().post([weak] {
        if (weak) {
            weak->m_sendButton->setEnabled(!weak->m_textField->text().isEmpty());
        }
    });
}

void CommentComposeViewController::removeKeyDownMonitor()
{
    if (m_textField) {
        m_textField->removeKeyDownMonitor();
    }
}

void CommentComposeViewController::validateAndSend()
{
    view();
    const QString text = m_textField->text();
    // A refused text stays in the field for correction, and the state does not change.
    if (auto error = classic_util::StringValidator::validate(text, 1000)) {
        if (auto* owner = delegate()) {
            owner->commentComposeViewControllerDidFailValidation(*this, *error);
        }
        return;
    }
    send(text);
}

void CommentComposeViewController::send(const QString& message)
{
    // Without an item nothing starts: the delegate hears nothing and the state stays as it was.
    if (!m_item) {
        return;
    }
    if (auto* owner = delegate()) {
        owner->commentComposeViewControllerWillSend(*this);
    }
    setState(State::sending);
    QPointer<CommentComposeViewController> weak(this);
    m_client.addCommentWithItemID(
        m_item->identifier.value_or(QString()), m_item->isFolder(), Dictionary { { QStringLiteral("message"), message } },
        [weak](const Dictionary& answer) {
            TESSRA_LOG_INFO(eventsLogger(), "send(message:)", QStringLiteral("[CommentComposeViewController] Success to send"));
            if (!weak) {
                return;
            }
            // Queued ahead of the completed state's block, so that block finds the field empty and
            // leaves Send disabled.
            foundation::mainQueue().post([weak] {
                if (weak) {
                    weak->m_textField->setText(QString());
                }
            });
            weak->setState(State::completed);
            const auto item = classic_records::QRVItem::fromDictionary(answer);
            // By now the state reads completed, though the queued widget changes may still be
            // waiting.
            if (auto* owner = weak->delegate()) {
                owner->commentComposeViewControllerDidSend(*weak, item);
            }
        },
        [weak](const foundation::Error& error) {
            if (!weak) {
                return;
            }
            TESSRA_LOG_ERROR(eventsLogger(), "send(message:)",
                QStringLiteral("[CommentComposeViewController] Faild to send a comment: ") + error.description());
            // The field is not cleared on failure, so the user can send the same text again.
            weak->setState(State::completed);
            if (auto* owner = weak->delegate()) {
                owner->commentComposeViewControllerDidFail(*weak, error);
            }
        });
}

void CommentComposeViewController::messageTextFieldDidReceiveKeyDownEvent(
    classic_controls::MultiLineMessageTextField&, const appkit::KeyDownEvent& event)
{
    forwardKeyDownToWindowController(*this, event);
}

} // namespace tessra::classic_events
