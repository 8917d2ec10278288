#pragma once

#include <tessra/appkit/ViewController.h>
#include <tessra/appkit/WindowController.h>
#include <tessra/common/SharedLinkParameters.h>
#include <tessra/foundation/Clock.h>
#include <tessra/logging/Logger.h>

#include <chrono>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableWidget;

namespace tessra::sync_windows {

// The sheet that shows a created shared link: title, download and preview
// addresses, the authentication method, the password of a password-protected
// link and the recipients; buttons copy, share and close. Main thread only.
class SharedLinkResultViewController final : public appkit::ViewController {
    Q_OBJECT
public:
    static constexpr const char* layoutIdentifier = "SharedLinkResultViewController";
    static constexpr const char* emailColumn = "EmailColumn";
    static constexpr std::chrono::seconds copiedTime { 2 };

    explicit SharedLinkResultViewController(foundation::Clock* clock = nullptr);
    ~SharedLinkResultViewController() override;

    void setClock(foundation::Clock& clock) { m_clock = &clock; }

    // Outlets.
    QLineEdit* titleTextField() const { return m_titleTextField; }
    QLineEdit* downloadURLTextField() const { return m_downloadURLTextField; }
    QLineEdit* previewURLTextField() const { return m_previewURLTextField; }
    QLabel* authenticationMethodLabel() const { return m_authenticationMethodLabel; }
    QLineEdit* passwordTextField() const { return m_passwordTextField; }
    QTableWidget* emailTableView() const { return m_emailTableView; }
    QPushButton* completeButton() const { return m_completeButton; }
    QPushButton* copyDownloadURLButton() const { return m_copyDownloadButton; }
    QPushButton* copyPreviewURLButton() const { return m_copyPreviewButton; }
    QPushButton* copyPasswordButton() const { return m_copyPasswordButton; }
    QPushButton* shareDownloadURLButton() const { return m_shareDownloadButton; }
    QPushButton* sharePreviewURLButton() const { return m_sharePreviewButton; }
    // The menu the last share button opened; null before.
    QMenu* shareMenu() const { return m_shareMenu.get(); }

    const std::optional<common::SharedLink>& sharedLink() const { return m_sharedLink; }

    // Stores the link and fills the sheet on a later turn of the main queue;
    // the password shows only for the password method.
    void configure(const common::SharedLink& sharedLink, const QString& password);

    // Actions.
    void completeButtonClicked();
    void copyDownloadURL(QAbstractButton* sender);
    void copyPreviewURL(QAbstractButton* sender);
    void copyPassword(QAbstractButton* sender);
    void shareDownloadURL(QWidget* sender);
    void sharePreviewURL(QWidget* sender);

Q_SIGNALS:
    // The fields show the configured link.
    void configured();

protected:
    std::unique_ptr<QWidget> loadView() override;

private:
    void fill(const common::SharedLink& link, const QString& password);
    void copy(const QString& text, QAbstractButton* sender);
    // No sharing picker here: a menu that mails the address or opens it.
    void share(const QString& text, QWidget* sender);

    logging::Logger m_logger;
    foundation::Clock* m_clock;
    std::optional<common::SharedLink> m_sharedLink;
    std::unique_ptr<QMenu> m_shareMenu;

    QLineEdit* m_titleTextField = nullptr;
    QLineEdit* m_downloadURLTextField = nullptr;
    QLineEdit* m_previewURLTextField = nullptr;
    QLabel* m_authenticationMethodLabel = nullptr;
    QLineEdit* m_passwordTextField = nullptr;
    QTableWidget* m_emailTableView = nullptr;
    QPushButton* m_completeButton = nullptr;
    QPushButton* m_copyDownloadButton = nullptr;
    QPushButton* m_copyPreviewButton = nullptr;
    QPushButton* m_copyPasswordButton = nullptr;
    QPushButton* m_shareDownloadButton = nullptr;
    QPushButton* m_sharePreviewButton = nullptr;
};

// The sheet's window; its content is a SharedLinkResultViewController.
class SharedLinkResultWindowController final : public appkit::WindowController {
    Q_OBJECT
public:
    static constexpr const char* layoutIdentifier = "SharedLinkResultWindowController";

    SharedLinkResultViewController* resultViewController() const;

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;
};

} // namespace tessra::sync_windows
