#pragma once

#include <tessra/appkit/Popover.h>
#include <tessra/appkit/ViewController.h>
#include <tessra/classic_controls/QPDDatePicker.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/foundation/Value.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace tessra::classic_controls {
class QRVHelpPopoverViewController;
}

namespace tessra::classic_actions_views {

class QRVItemMailSettingsViewController;

class QRVItemMailSettingsViewControllerDelegate {
public:
    virtual ~QRVItemMailSettingsViewControllerDelegate() = default;
    virtual void itemMailSettingsViewControllerValidateErrorEmptyPassword(QRVItemMailSettingsViewController* controller)
        = 0;
};

// The options of an item mail or of share links: notify, password (with a
// generated one, and sending it to the recipients) and expiry, as the
// enterprise's item-mail settings allow. Main thread only. The request body
// part it makes holds the password: never log it.
class QRVItemMailSettingsViewController : public appkit::ViewController, public classic_controls::QPDDatePickerDelegate {
    Q_OBJECT
public:
    static constexpr int autoSendPasswordCheckBoxShownHeight = 14;

    // `cache` gives the current enterprise; the shared one when none.
    explicit QRVItemMailSettingsViewController(
        const classic_records::QRVUsersManager* cache = nullptr, QObject* parent = nullptr);
    ~QRVItemMailSettingsViewController() override;

    void setDelegate(QRVItemMailSettingsViewControllerDelegate* delegate) { m_delegate = delegate; }
    bool isShareLinkMode() const { return m_shareLinkMode; }
    void setShareLinkMode(bool shareLink) { m_shareLinkMode = shareLink; }

    // Again from the current enterprise: the user's choices are reset and a
    // new password is generated.
    void updateViews();

    // "notify"; "password" and "auto_send" with the password option;
    // "expires_at" as "yyyy-MM-dd" in the local zone, or null.
    foundation::Dictionary settings() const;
    bool validateSettings();

    void passwordCheckBoxAction();
    void autoSendPasswordCheckBoxAction();
    void expireDateCheckBoxAction();
    void helpButtonAction(QPushButton* button);

    bool datePickerShouldShowPopover(classic_controls::QPDDatePicker& picker) override;

    QCheckBox* notifyCheckBox() const { return m_notifyCheckBox; }
    QCheckBox* passwordCheckBox() const { return m_passwordCheckBox; }
    QLineEdit* passwordTextField() const { return m_passwordTextField; }
    QLabel* passwordDescriptionLabel() const { return m_passwordDescriptionLabel; }
    QCheckBox* autoSendPasswordCheckBox() const { return m_autoSendPasswordCheckBox; }
    int autoSendPasswordCheckBoxHeight() const { return m_autoSendHeight; }
    QCheckBox* expireDateCheckBox() const { return m_expireDateCheckBox; }
    classic_controls::QPDDatePicker* expireDatePicker() const { return m_expireDatePicker; }
    QLabel* expireDateStatusLabel() const { return m_expireDateStatusLabel; }
    QPushButton* helpButton() const { return m_helpButton; }
    appkit::Popover* popover() const { return m_popover.get(); }

protected:
    std::unique_ptr<QWidget> loadView() override;
    // The controls from the enterprise held at that moment.
    void viewDidLoad() override;

private:
    void setUpNotifyView();
    void setUpPasswordViews();
    void updatePasswordDescriptionLabel();
    void autoSendPasswordCheckBoxHidden(bool hidden);
    std::optional<classic_records::QRVEnterpriseItemMailSettings> itemMailSettings() const;
    std::optional<classic_records::QRVEnterpriseSettings> enterpriseSettings() const;
    QDateTime now() const;

    const classic_records::QRVUsersManager* m_cache;
    QRVItemMailSettingsViewControllerDelegate* m_delegate = nullptr;
    bool m_shareLinkMode = false;
    QPointer<QCheckBox> m_notifyCheckBox;
    QPointer<QCheckBox> m_passwordCheckBox;
    QPointer<QLineEdit> m_passwordTextField;
    QPointer<QLabel> m_passwordDescriptionLabel;
    QPointer<QCheckBox> m_autoSendPasswordCheckBox;
    int m_autoSendHeight = autoSendPasswordCheckBoxShownHeight;
    QPointer<QCheckBox> m_expireDateCheckBox;
    QPointer<classic_controls::QPDDatePicker> m_expireDatePicker;
    QPointer<QLabel> m_expireDateStatusLabel;
    QPointer<QPushButton> m_helpButton;
    std::unique_ptr<classic_controls::QRVHelpPopoverViewController> m_helpController;
    std::unique_ptr<appkit::Popover> m_popover;
};

} // namespace tessra::classic_actions_views
