#pragma once

#include "tessra/sync_host_auth/AuthenticationServices.h"

#include <tessra/appkit/ViewController.h>
#include <tessra/logging/Logger.h>
#include <tessra/sync_host/HostWindows.h>

#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <optional>

namespace tessra::sync_host_auth {

// The last page of a sign-in in the authenticator launch mode: the device's
// approval URL, to open, to copy or to leave. Loading it signs the client out
// again. Main thread only.
class AllowAccessViewController : public appkit::ViewController {
    Q_OBJECT
public:
    static inline const QString notificationTitle = QStringLiteral("Tessra");
    static inline const QString notificationBody = QStringLiteral("URLをコピーしました。");

    AllowAccessViewController(AuthenticationServices services, sync_host::AuthenticationWindowControllerDelegate* application);

    void setURL(std::optional<QUrl> url) { url_ = std::move(url); }
    const std::optional<QUrl>& url() const { return url_; }
    QPushButton* openButton() const { return openButton_; }
    QPushButton* copyButton() const { return copyButton_; }
    QPushButton* terminateButton() const { return terminateButton_; }

    void openAction();
    void copyAction();
    void terminateAction();

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;

private:
    AuthenticationServices services_;
    sync_host::AuthenticationWindowControllerDelegate* application_;
    logging::Logger logger_;
    std::optional<QUrl> url_;
    QPointer<QPushButton> openButton_;
    QPointer<QPushButton> copyButton_;
    QPointer<QPushButton> terminateButton_;
};

} // namespace tessra::sync_host_auth
