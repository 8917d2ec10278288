/*
 * Shows the last page of a browser sign-in, where the user opens or copies the access URL or
 * quits. The window controller sets the URL before it shows the page; openAction() and
 * copyAction() use it and only log when there is none. Loading the view already asks the
 * application to log out, and quitting asks again before it terminates. The application pointer is
 * not owned and may be null, in which case these steps log an error instead.
 */
#include "tessra/sync_host_auth/AllowAccessViewController.h"

#include <tessra/appkit/Pasteboard.h>
#include <tessra/common/Log.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/sync_host/HostTexts.h>
#include <tessra/system/URLOpener.h>

#include <QLabel>
#include <QVBoxLayout>

namespace tessra::sync_host_auth {

using sync_host::hostText;

AllowAccessViewController::AllowAccessViewController(
    AuthenticationServices services, sync_host::AuthenticationWindowControllerDelegate* application)
    : services_(services)
    , application_(application)
    , logger_(common::commonLogger(QStringLiteral("AllowAccessViewController")))
{
}

std::unique_ptr<QWidget> AllowAccessViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    view->setObjectName(QStringLiteral("AllowAccessViewController"));
    auto* layout = new QVBoxLayout(view.get());
    auto* text = new QLabel(hostText(QStringLiteral("Open the URL in your browser to allow access from this device.")));
    text->setWordWrap(true);
    layout->addWidget(text);
    openButton_ = new QPushButton(hostText(QStringLiteral("Open in Browser")));
    copyButton_ = new QPushButton(hostText(QStringLiteral("Copy URL")));
    terminateButton_ = new QPushButton(hostText(QStringLiteral("Quit")));
    layout->addWidget(openButton_);
    layout->addWidget(copyButton_);
    layout->addWidget(terminateButton_);
    connect(openButton_, &QPushButton::clicked, this, &AllowAccessViewController::openAction);
    connect(copyButton_, &QPushButton::clicked, this, &AllowAccessViewController::copyAction);
    connect(terminateButton_, &QPushButton::clicked, this, &AllowAccessViewController::terminateAction);
    return view;
}

// The logout is requested on load, before any button is pressed; the buttons need only the URL
// held by this page.
void AllowAccessViewController::viewDidLoad()
{
    if (!application_) {
        TESSRA_LOG_ERROR(logger_, "viewDidLoad()", QStringLiteral("AppDelegate not found"));
        return;
    }
    application_->logout(false);
}

void AllowAccessViewController::openAction()
{
    if (!url_) {
        TESSRA_LOG_ERROR(logger_, "openAction(_:)", QStringLiteral("URL was empty"));
        return;
    }
    system::urlOpener().open(*url_);
}

void AllowAccessViewController::copyAction()
{
    if (!url_) {
        TESSRA_LOG_ERROR(logger_, "copyAction(_:)", QStringLiteral("URL was empty"));
        return;
    }
    appkit::Pasteboard& pasteboard = appkit::generalPasteboard();
    pasteboard.clearContents();
    // The fully encoded form keeps the copied text a valid address: a space in the path is copied
    // as %20.
    pasteboard.setString(url_->toString(QUrl::FullyEncoded));
    // The text is on the pasteboard before this block is queued, so the copy holds even if the
    // page goes away or notifications are refused.
    foundation::mainQueue().post([weak = QPointer(this)] {
        if (!weak) {
            return;
        }
        system::UserNotificationSender& sender = weak->services_.notifications;
        // The callbacks take a copy of the logger instead of the page, so they can report a
        // failure after the page is gone.
        sender.requestAuthorization([&sender, logger = weak->logger_](bool granted) {
            if (!granted) {
                TESSRA_LOG_ERROR(logger, "copyAction(_:)", QStringLiteral("通知の許可が得られませんでした"));
                return;
            }
            sender.postReporting(notificationTitle, notificationBody, [logger](std::optional<QString> error) {
                if (error) {
                    TESSRA_LOG_ERROR(logger, "copyAction(_:)", QStringLiteral("通知の登録に失敗: ") + *error);
                }
            });
        });
    });
}

void AllowAccessViewController::terminateAction()
{
    if (!application_) {
        TESSRA_LOG_ERROR(logger_, "terminateAction(_:)", QStringLiteral("AppDelegate not found"));
        return;
    }
    // The logout has to come first, as nothing here runs it once terminate() has ended the
    // application.
    application_->logout(false);
    application_->terminate();
}

} // namespace tessra::sync_host_auth
