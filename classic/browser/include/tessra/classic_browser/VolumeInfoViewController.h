#pragma once

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_records/QRVVolume.h>
#include <tessra/foundation/Value.h>

#include <QPointer>
#include <QString>

#include <optional>

#include <QLabel>
#include <QPushButton>

namespace tessra::zvwsdk {
class ZVWRestClient;
}

namespace tessra::classic_browser {

class VolumeInfoViewController;

class VolumeInfoViewControllerDelegate {
public:
    virtual ~VolumeInfoViewControllerDelegate() = default;
    virtual void volumeInfoViewController(VolumeInfoViewController& controller,
        const classic_records::QRVVolume& volume) = 0;
};

// The panel above the member list: the selected volume's name, how much of
// its space is used, its member count and a Connect button.
class VolumeInfoViewController : public appkit::ViewController {
    Q_OBJECT
public:
    enum class State { completed = 0, loading = 1 };

    // The client defaults to the shared one.
    explicit VolumeInfoViewController(zvwsdk::ZVWRestClient* client = nullptr, QObject* parent = nullptr);
    ~VolumeInfoViewController() override;

    // Any QObject implementing VolumeInfoViewControllerDelegate; held weakly.
    void setDelegate(QObject* delegate) { m_delegate = delegate; }
    void setPermissions(classic_records::QRVVolumePermissions permissions) { m_permissions = permissions; }
    const classic_records::QRVVolumePermissions& permissions() const { return m_permissions; }
    void setVolume(std::optional<classic_records::QRVVolume> volume) { m_volume = std::move(volume); }
    const std::optional<classic_records::QRVVolume>& volume() const { return m_volume; }
    State state() const { return m_state; }
    void setState(State state) { m_state = state; }

    QLabel* volumeNameLabel() const { return m_volumeNameLabel; }
    QLabel* volumeAmountLabel() const { return m_volumeAmountLabel; }
    QLabel* volumeUsersLabel() const { return m_volumeUsersLabel; }
    QPushButton* connectButton() const { return m_connectButton; }

    // "12.5% of 1 GB used"; empty without a volume, without both sizes, or
    // for a size of 0 or less.
    QString amountText() const;
    // Fills the labels and the button. The member count is asked of the
    // service and filled in when it answers (0 on any failure); an answer
    // for a volume no longer shown is dropped.
    void updateViews();
    void connect();

    // The member count of a project in a volume-list answer; 0 (logged) for
    // anything unusable.
    static qint64 count(const foundation::Dictionary& answer, qint64 projectID);

Q_SIGNALS:
    // The member line was filled from an answer.
    void memberCountShown(qint64 count);

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;

private:
    void requestMemberCount(qint64 projectID);

    zvwsdk::ZVWRestClient& m_client;
    QPointer<QObject> m_delegate;
    classic_records::QRVVolumePermissions m_permissions;
    std::optional<classic_records::QRVVolume> m_volume;
    State m_state = State::completed;
    quint64 m_generation = 0; // which updateViews an answer belongs to
    QPointer<QLabel> m_volumeNameLabel;
    QPointer<QLabel> m_volumeAmountLabel;
    QPointer<QLabel> m_volumeUsersLabel;
    QPointer<QPushButton> m_connectButton;
};

} // namespace tessra::classic_browser
