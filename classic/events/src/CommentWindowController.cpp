/*
 * Runs the comment window for one file or folder, joining a header, a message and a compose pane.
 * updateViews() fetches the enterprise settings, then loadContent() turns the path into an
 * identifier, fetchItem() gets the item with its comments and showLoadedItem() hands them to the
 * panes. Replies and sent comments come back as a whole item and go through takeItem(), while a
 * deletion loads the content again. m_item, m_url and m_relativePath are the shared state that
 * updateChildViews() pushes to the panes. Answers arrive later, so callbacks that touch the
 * controller hold it weakly and test it first.
 */
#include "tessra/classic_events/CommentWindowController.h"

#include "EventsLog.h"

#include <tessra/classic_controls/AlertAdditions.h>
#include <tessra/classic_controls/BackendErrorTraits.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_util/StringOperations.h>
#include <tessra/classic_util/URLResources.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QEvent>
#include <QFileInfo>
#include <QVBoxLayout>

namespace tessra::classic_events {

using classic_records::QRVComment;
using classic_records::QRVItem;
using foundation::Dictionary;
using foundation::Error;
namespace L = classic_texts::LocalizedStrings;
using MessagesState = CommentMessagesViewController::State;
using ComposeState = CommentComposeViewController::State;

namespace {

// An absent number becomes an empty string, not "0".
QString decimal(const std::optional<foundation::Number>& number)
{
    return number ? QString::number(number->toInt64()) : QString();
}

// An answer is usable when it names the item.
bool isUsable(const QRVItem& item)
{
    return item.identifier && !item.identifier->isEmpty();
}

} // namespace

// A null client or cache selects the shared instance. The panes receive the addresses of m_client
// and m_cache, so those two members must be declared, and thereby initialised, before the panes.
CommentWindowController::CommentWindowController(
    zvwsdk::ZVWRestClient* client, classic_records::QRVUsersManager* cache, QObject* parent)
    : QRVBaseWindowController(parent)
    , m_client(client != nullptr ? *client : zvwsdk::ZVWRestClient::sharedClient())
    , m_cache(cache != nullptr ? *cache : classic_records::QRVUsersManager::sharedManager())
    , m_headerViewController(std::make_unique<CommentHeaderViewController>(&m_client))
    , m_messagesViewController(std::make_unique<CommentMessagesViewController>(&m_cache))
    , m_composeViewController(std::make_unique<CommentComposeViewController>(&m_client))
{
}

CommentWindowController::~CommentWindowController()
{
    // The filter is installed in windowDidLoad(), so a window that was never loaded has none to
    // remove.
    if (isWindowLoaded()) {
        window()->removeEventFilter(this);
    }
}

std::unique_ptr<QWidget> CommentWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("CommentWindow")); // the saved geometry's name
    window->resize(420, 560);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_headerViewController->view());
    // The stretch factor of 1 gives the message pane the spare height when the window grows; the
    // other two panes have no stretch.
    layout->addWidget(m_messagesViewController->view(), 1);
    layout->addWidget(m_composeViewController->view());
    return window;
}

// Finishes the set-up that needs an existing window. The title ends in the last part of the URL's
// path, so a path of /docs/plan.txt gives "plan.txt" after the bar. The panes report to this
// controller only from here on, once both delegates are set.
void CommentWindowController::windowDidLoad()
{
    QWidget* shown = window();
    shown->raise();
    shown->activateWindow();
    const QString name = m_url ? QFileInfo(m_url->path()).fileName() : QString();
    shown->setWindowTitle(L::commentWindowTitle() + QStringLiteral(" | ") + name);
    // Activation is the key-window change here.
    shown->installEventFilter(this);
    m_messagesViewController->setDelegate(this);
    m_composeViewController->setDelegate(this);
}

// Ties keyboard handling to the window's activation. The event is only observed: it still goes on
// to the base class, whose result is returned.
bool CommentWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (isWindowLoaded() && watched == window()) {
        if (event->type() == QEvent::WindowActivate) {
            // The flag is raised just for the focus call and lowered at once, so the order of
            // these three lines matters.
            m_composeViewController->textField()->setForceMonitorEvents(true);
            m_composeViewController->textField()->becomeFirstResponder();
            m_composeViewController->textField()->setForceMonitorEvents(false);
        } else if (event->type() == QEvent::WindowDeactivate) {
            // Both panes give up their key monitors when the window stops being active.
            m_composeViewController->removeKeyDownMonitor();
            m_messagesViewController->removeKeyDownMonitors();
        }
    }
    return QRVBaseWindowController::eventFilter(watched, event);
}

void CommentWindowController::windowWillClose()
{
    // The cast gives null both when there is no delegate and when the delegate does not implement
    // this interface; either way nobody is told.
    if (auto* delegate = dynamic_cast<CommentWindowControllerDelegate*>(m_delegate.data())) {
        delegate->commentWindowControllerWillClose(*this);
    }
}

void CommentWindowController::keyDown(const appkit::KeyDownEvent& event)
{
    // Keys without Command are ignored here. The letters are compared case-sensitively, so "w"
    // closes the window and "W" does not.
    if (!event.command) {
        return;
    }
    if (event.characters.startsWith(u'w')) {
        close();
    } else if (event.characters.startsWith(u'm') && isWindowLoaded()) {
        window()->showMinimized();
    }
}

// Moves both panes together between waiting and idle. Whoever passes true needs a later path that
// passes false on success and on failure, or the panes stay in their waiting states.
void CommentWindowController::setBusy(bool busy)
{
    m_messagesViewController->setState(busy ? MessagesState::loading : MessagesState::completed);
    m_composeViewController->setState(busy ? ComposeState::sending : ComposeState::completed);
}

// Starts the loading chain. The enterprise comes first because updateChildViews() reads the group
// icon and honorific settings from the cache.
void CommentWindowController::updateViews()
{
    m_messagesViewController->setState(MessagesState::loading);
    QPointer<CommentWindowController> weak(this);
    m_client.currentEnterpriseWithSuccess(
        [weak](const Dictionary& answer) {
            if (!weak) {
                return;
            }
            weak->m_cache.setCurrentEnterprise(classic_records::QRVEnterprise::fromDictionary(answer));
            // The controller is tested again inside the posted block, since it can be destroyed
            // while the block waits in the queue.
            foundation::mainQueue().post([weak] {
                if (!weak) {
                    return;
                }
                weak->m_messagesViewController->setState(MessagesState::completed);
                // This pass gives the panes the URL and path before the comments are known; m_item
                // may still be unset here.
                weak->updateChildViews();
                weak->loadContent();
            });
        },
        [weak](const Error&) {
            TESSRA_LOG_ERROR(eventsLogger(), "updateViews()", QStringLiteral("[Comment] Fails to get enterprise:"));
            if (!weak) {
                return;
            }
            foundation::mainQueue().post([weak] {
                if (weak) {
                    // With no error passed on, handleAPIError() only ends the waiting states and
                    // shows no sheet.
                    weak->handleAPIError(std::nullopt, QString());
                }
            });
        });
}

void CommentWindowController::loadContent()
{
    // These checks come before setBusy(true), so a missing path or URL does not itself put the
    // panes into a waiting state.
    if (!m_relativePath || !m_url || m_relativePath->isEmpty() || m_url->isEmpty()) {
        return;
    }
    // NFC joins decomposed characters: "e" followed by a combining acute accent is looked up as
    // the single character "é".
    const QString path = classic_util::convertToNFC(*m_relativePath);
    if (path.isEmpty()) {
        return;
    }
    setBusy(true);
    // The kind is read from the URL once. It picks the look-up below and travels on to
    // fetchItem(), so both requests agree on it.
    const bool folder = classic_util::isFolder(*m_url);
    QPointer<CommentWindowController> weak(this);
    auto found = [weak, folder](const QString& identifier) {
        if (weak) {
            weak->fetchItem(identifier, folder);
        }
    };
    // A failed look-up is a failed fetch: nothing is asked with an empty identifier.
    auto notFound = [weak](const Error& error) {
        TESSRA_LOG_ERROR(eventsLogger(), "loadContent()", QStringLiteral("[Comment] failure to get a item."));
        if (weak) {
            weak->handleAPIError(error, L::commentAlertGetComments());
        }
    };
    if (folder) {
        m_client.folderIDForPath(path, found, notFound);
    } else {
        m_client.fileIDForPath(path, found, notFound);
    }
}

// Fetches the item and asks for its comments along with it. An answer without an identifier counts
// as a failure even though the request itself succeeded.
void CommentWindowController::fetchItem(const QString& identifier, bool folder)
{
    QPointer<CommentWindowController> weak(this);
    m_client.itemWithID(
        identifier, folder, { QStringLiteral("comments") }, std::nullopt,
        [weak](const Dictionary& answer) {
            if (!weak) {
                return;
            }
            const QRVItem item = QRVItem::fromDictionary(answer);
            if (!isUsable(item)) {
                // Not left busy: the panes end their states and say so.
                foundation::mainQueue().post([weak] {
                    if (weak) {
                        weak->setBusy(false);
                        weak->showInformationSheet(L::commentAlertGetComments());
                    }
                });
                return;
            }
            // Stored before the block is posted, because updateChildViews() hands m_item, not the
            // captured copy, to the header and compose panes.
            weak->m_item = item;
            foundation::mainQueue().post([weak, item] {
                if (weak) {
                    weak->showLoadedItem(item);
                }
            });
        },
        [weak](const Error& error) {
            TESSRA_LOG_ERROR(eventsLogger(), "loadContent()", QStringLiteral("[Comment] failure to get a item."));
            if (!weak) {
                return;
            }
            foundation::mainQueue().post([weak, error] {
                if (weak) {
                    weak->handleAPIError(error, L::commentAlertGetComments());
                }
            });
        });
}

// Ends the waiting states first, so both outcomes below leave the panes idle. An item with volumes
// gets no thread: the user is told, and the window closes when the sheet is answered, whichever
// button was used.
void CommentWindowController::showLoadedItem(const QRVItem& item)
{
    setBusy(false);
    if (item.volumes) {
        QPointer<CommentWindowController> weak(this);
        showInformationSheet(L::commentAlertNotAvailableForProjectFolders(), [weak](int) {
            if (weak) {
                weak->close();
            }
        });
        return;
    }
    // An item without a comments field is shown as an empty thread.
    m_messagesViewController->setComments(item.comments.value_or(std::vector<QRVComment> {}));
    updateChildViews();
}

// Pushes the current state into the panes. The order within a pane matters: the values are set
// before reloadContent(), updateSendButton() and finishLoading() are called to act on them.
// Comments are not passed here, so callers with new ones call setComments() beforehand.
void CommentWindowController::updateChildViews()
{
    m_headerViewController->setURL(m_url);
    m_headerViewController->setItem(m_item);
    m_headerViewController->reloadContent();
    m_composeViewController->setURL(m_url);
    m_composeViewController->setItem(m_item);
    m_composeViewController->setRelativePath(m_relativePath);
    m_composeViewController->updateSendButton();
    // Without a cached enterprise the two display flags keep their earlier values; with one that
    // lacks these settings they become false.
    if (const auto enterprise = m_cache.currentEnterprise()) {
        // The conditional yields a temporary optional, and binding it to a const reference keeps
        // it alive to the end of this block.
        const auto& entire = enterprise->settings ? enterprise->settings->entire : std::nullopt;
        m_messagesViewController->setNeedsToShowGroupIcon(entire && entire->showGroupIcon);
        m_messagesViewController->setNeedsToShowHonorific(entire && entire->withSama);
    }
    m_messagesViewController->finishLoading();
}

// Used when an answer already carries the whole item, so the thread is rebuilt without another
// fetch.
void CommentWindowController::takeItem(const QRVItem& item)
{
    m_item = item;
    m_messagesViewController->setComments(item.comments.value_or(std::vector<QRVComment> {}));
    updateChildViews();
}

void CommentWindowController::commentMessagesViewControllerWillDisplay(
    CommentMessagesViewController&, const QRVComment& comment)
{
    markAsRead(comment);
}

// Reports a comment as read when it comes into view. The result is ignored in both callbacks, and
// the comment's own unread value is not changed here.
void CommentWindowController::markAsRead(const QRVComment& comment)
{
    const bool unread = comment.unread && comment.unread->toInt64() != 0;
    if (!unread || !m_item) {
        return;
    }
    m_client.userReadCommentWithItemID(m_item->identifier.value_or(QString()), m_item->isFolder(),
        decimal(comment.identifier), [](const Dictionary&) { }, [](const Error&) { });
}

void CommentWindowController::commentMessagesViewControllerReply(
    CommentMessagesViewController&, const QRVComment& comment, const QString& text)
{
    replayComment(comment, text);
}

// Sends a reply and replaces the thread with the item in the answer. Replying to comment 12, whose
// parent is 7, sends 7 as the parent; replying to 7 itself sends 7 too.
void CommentWindowController::replayComment(const QRVComment& comment, const QString& text)
{
    if (!m_item) {
        return;
    }
    // A reply to a reply joins its top-level comment's thread.
    const auto parent = comment.parentMessage && comment.parentMessage->identifier ? comment.parentMessage->identifier
                                                                                   : comment.identifier;
    setBusy(true);
    QPointer<CommentWindowController> weak(this);
    m_client.replyCommentWithItemID(
        m_item->identifier.value_or(QString()), m_item->isFolder(), parent ? parent->toInt64() : 0, text,
        [weak](const Dictionary& answer) {
            if (!weak) {
                return;
            }
            // Cleared before the answer is judged, so an unusable one leaves the old thread in
            // place with the panes idle again.
            weak->setBusy(false);
            const QRVItem item = QRVItem::fromDictionary(answer);
            if (isUsable(item)) {
                weak->takeItem(item);
            }
        },
        [weak](const Error& error) {
            TESSRA_LOG_ERROR(eventsLogger(), "replayComment(to:with:)", QStringLiteral("[Comment] Failed to replay comment."));
            if (!weak) {
                return;
            }
            foundation::mainQueue().post([weak, error] {
                if (weak) {
                    weak->handleAPIError(error, L::commentAlertReplyComment());
                }
            });
        });
}

void CommentWindowController::commentMessagesViewControllerDelete(
    CommentMessagesViewController&, const QRVComment& comment, bool hasChildren)
{
    confirmDeletion(comment, hasChildren);
}

// A comment without replies is deleted at once, with no question asked. Otherwise the user must
// agree first, since the replies go with it, and the sheet needs a loaded window to attach to.
void CommentWindowController::confirmDeletion(const QRVComment& comment, bool hasChildren)
{
    if (!hasChildren) {
        deleteComment(comment);
        return;
    }
    if (!isWindowLoaded()) {
        return;
    }
    appkit::Alert alert;
    alert.messageText = L::commentAlertAllRepliesAreDeleted();
    alert.informativeText = comment.message.value_or(QString());
    // The order carries meaning: FirstButton below stands for the first title, so swapping the two
    // would make "no" delete.
    alert.buttonTitles = { L::yes(), L::no() };
    QPointer<CommentWindowController> weak(this);
    classic_controls::beginSheetOnMainQueue(alert, *window(), [weak, comment](int response) {
        if (response == appkit::ModalResponse::FirstButton && weak) {
            weak->deleteComment(comment);
        }
    });
}

void CommentWindowController::deleteComment(const QRVComment& comment)
{
    setBusy(true);
    QPointer<CommentWindowController> weak(this);
    m_client.deleteCommentWithCommentID(
        decimal(comment.identifier),
        [weak] {
            if (weak) {
                // The answer to a deletion brings no item, so the thread is fetched again. The
                // panes stay busy meanwhile, and the end of that fetch releases them.
                weak->loadContent();
            }
        },
        [weak](const Error& error) {
            TESSRA_LOG_ERROR(eventsLogger(), "deleteComment(with:)", QStringLiteral("[Comment] failure to delete a comment"));
            if (!weak) {
                return;
            }
            foundation::mainQueue().post([weak, error] {
                if (weak) {
                    weak->handleAPIError(error, L::commentAlertDeleteComments());
                }
            });
            weak->loadContent();
        });
}

void CommentWindowController::commentComposeViewControllerWillSend(CommentComposeViewController&)
{
    // The compose pane does the sending and reports its progress, so only the message pane's state
    // is changed here. The matching end is in the DidSend and DidFail handlers.
    m_messagesViewController->setState(MessagesState::loading);
}

void CommentWindowController::commentComposeViewControllerDidSend(CommentComposeViewController&, const QRVItem& item)
{
    // The thread offers Reply and delete again.
    m_messagesViewController->setState(MessagesState::completed);
    // An answer without an identifier is dropped, and the thread and m_item stay as they were.
    if (!isUsable(item)) {
        return;
    }
    takeItem(item);
}

void CommentWindowController::commentComposeViewControllerDidFail(CommentComposeViewController&, const Error& error)
{
    // Comes before the early return, so the thread is released even when no sheet is shown.
    m_messagesViewController->setState(MessagesState::completed);
    if (classic_controls::isToldByTheApplication(error)) {
        return;
    }
    showInformationSheet(classic_controls::alertMessageWithDefaultMessage(error, L::commentAlertSendComments()));
}

void CommentWindowController::commentComposeViewControllerDidFailValidation(
    CommentComposeViewController&, const classic_util::StringValidationError::Error& error)
{
    using classic_util::StringValidationError::invalidLength;
    using classic_util::StringValidationError::invalidString;
    if (const auto* characters = std::get_if<invalidString>(&error)) {
        showInformationSheet(L::commentAlertFoundInvalidString(characters->characters));
    } else {
        // Reached for whatever is not invalidString. std::get throws if the variant holds another
        // type, so a new kind of validation error needs its own branch.
        showInformationSheet(L::commentAlertMessageTooLong(std::get<invalidLength>(error).maximum));
    }
}

// The common end of failed requests. The waiting states are cleared before any return, so a caller
// need not do it. Passing no error means failing quietly; an error that isToldByTheApplication()
// accepts is logged but gets no sheet here.
void CommentWindowController::handleAPIError(const std::optional<Error>& error, const QString& defaultMessage)
{
    setBusy(false);
    if (!error) {
        return;
    }
    TESSRA_LOG_ERROR(eventsLogger(), "handleAPIError", QStringLiteral("[Comment] Web API Error: ") + error->description());
    if (classic_controls::isToldByTheApplication(*error)) {
        return;
    }
    const QString text = classic_controls::alertMessageWithDefaultMessage(*error, defaultMessage);
    showInformationSheet(text);
    TESSRA_LOG_ERROR(eventsLogger(), "handleAPIError", QStringLiteral("[Comment] Error message: ") + text);
}

// Without a loaded window nothing is shown and the completion is not called, so it must not hold
// work that has to happen regardless.
void CommentWindowController::showInformationSheet(const QString& text, std::function<void(int)> completion)
{
    if (!isWindowLoaded()) {
        return;
    }
    classic_controls::beginSheetOnMainQueue(
        classic_controls::standardAlertMessage(text, appkit::AlertStyle::Informational), *window(), std::move(completion));
}

} // namespace tessra::classic_events
