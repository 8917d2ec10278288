/*
 * Joins three child controllers into one window and stands between them and the service. The owner
 * sets the URL and relative path, and loading the window's content then brings in the item, whose
 * data is spread over the children. The thread and the compose view report back through their
 * delegate interfaces, both implemented here, so replies, deletions and send results meet in one
 * place. Key presses that the views forward arrive here as well.
 */
#pragma once

#include <tessra/classic_controls/QRVBaseWindowController.h>
#include <tessra/classic_events/CommentComposeViewController.h>
#include <tessra/classic_events/CommentHeaderViewController.h>
#include <tessra/classic_events/CommentMessagesViewController.h>
#include <tessra/classic_events/KeyDownForwarding.h>
#include <tessra/classic_records/QRVItem.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/foundation/Error.h>

#include <QPointer>
#include <QUrl>

#include <memory>
#include <optional>

namespace tessra::zvwsdk {
class ZVWRestClient;
}

namespace tessra::classic_events {

class CommentWindowController;

class CommentWindowControllerDelegate {
public:
    virtual ~CommentWindowControllerDelegate() = default;
    // The controller is passed along so that one delegate can serve several comment windows and
    // tell which of them is closing.
    virtual void commentWindowControllerWillClose(CommentWindowController& controller) = 0;
};

// The comments of one item of a mounted project: the header, the thread and
// the compose view, fed from the service and reporting failures as sheets.
class CommentWindowController : public classic_controls::QRVBaseWindowController,
                                public appkit::Dismissible,
                                public KeyDownResponder,
                                public CommentMessagesViewControllerDelegate,
                                public CommentComposeViewControllerDelegate {
    Q_OBJECT
public:
    // Defaults: the shared client and account cache.
    explicit CommentWindowController(zvwsdk::ZVWRestClient* client = nullptr,
        classic_records::QRVUsersManager* cache = nullptr, QObject* parent = nullptr);
    ~CommentWindowController() override;

    // Any QObject implementing CommentWindowControllerDelegate; held weakly.
    void setDelegate(QObject* delegate) { m_delegate = delegate; }
    // Set before the window loads: the title is made from it then.
    void setURL(std::optional<QUrl> url) { m_url = std::move(url); }
    const std::optional<QUrl>& url() const { return m_url; }
    void setRelativePath(std::optional<QString> path) { m_relativePath = std::move(path); }
    // Empty until a load has brought the item, so test it before use.
    const std::optional<classic_records::QRVItem>& item() const { return m_item; }

    // These three dereference owning pointers without a check, so the children must exist before
    // the first call. The references are valid only as long as this controller.
    CommentHeaderViewController& headerViewController() const { return *m_headerViewController; }
    CommentMessagesViewController& messagesViewController() const { return *m_messagesViewController; }
    CommentComposeViewController& composeViewController() const { return *m_composeViewController; }

    // Starts the load: the enterprise, then the item with its comments.
    void updateViews() override;
    // The base is named outright because a plain dismiss() would call this function again without
    // end. Callers that know only the Dismissible interface thereby get the base window
    // controller's behaviour.
    void dismiss() override { QRVBaseWindowController::dismiss(); }
    void loadContent();
    void keyDown(const appkit::KeyDownEvent& event) override;

    void commentMessagesViewControllerWillDisplay(
        CommentMessagesViewController& view, const classic_records::QRVComment& comment) override;
    // hasChildren arrives as an argument because this controller keeps no arranged thread in which
    // to look for replies.
    void commentMessagesViewControllerDelete(
        CommentMessagesViewController& view, const classic_records::QRVComment& comment, bool hasChildren) override;
    void commentMessagesViewControllerReply(
        CommentMessagesViewController& view, const classic_records::QRVComment& comment, const QString& text) override;

    void commentComposeViewControllerWillSend(CommentComposeViewController& compose) override;
    void commentComposeViewControllerDidSend(
        CommentComposeViewController& compose, const classic_records::QRVItem& item) override;
    void commentComposeViewControllerDidFail(CommentComposeViewController& compose, const foundation::Error& error) override;
    void commentComposeViewControllerDidFailValidation(
        CommentComposeViewController& compose, const classic_util::StringValidationError::Error& error) override;

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;
    void windowWillClose() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showLoadedItem(const classic_records::QRVItem& item);
    void updateChildViews();
    void replayComment(const classic_records::QRVComment& comment, const QString& text);
    // hasChildren goes no further than this step: deleteComment() takes the comment alone, so the
    // flag can shape the question but not the deletion.
    void confirmDeletion(const classic_records::QRVComment& comment, bool hasChildren);
    void deleteComment(const classic_records::QRVComment& comment);
    void markAsRead(const classic_records::QRVComment& comment);
    void fetchItem(const QString& identifier, bool folder);
    // The error may be empty, which is why each caller supplies a message of its own as well.
    void handleAPIError(const std::optional<foundation::Error>& error, const QString& defaultMessage);
    // The completion defaults to an empty function, so it must be tested before it is called. Its
    // int argument is the sheet's result.
    void showInformationSheet(const QString& text, std::function<void(int)> completion = {});
    void setBusy(bool busy);
    void takeItem(const classic_records::QRVItem& item);

    zvwsdk::ZVWRestClient& m_client;
    classic_records::QRVUsersManager& m_cache;
    // The children are declared after the client and the cache, so both references are bound
    // before a child can be built from them, and the children are destroyed first when the
    // controller goes.
    std::unique_ptr<CommentHeaderViewController> m_headerViewController;
    std::unique_ptr<CommentMessagesViewController> m_messagesViewController;
    std::unique_ptr<CommentComposeViewController> m_composeViewController;
    QPointer<QObject> m_delegate;
    std::optional<QUrl> m_url;
    std::optional<QString> m_relativePath;
    // The header and the compose view each keep their own copy of the item. Assigning this member
    // alone leaves them with the old one, so they need their own setItem() calls, and the thread
    // needs setComments().
    std::optional<classic_records::QRVItem> m_item;
};

} // namespace tessra::classic_events
