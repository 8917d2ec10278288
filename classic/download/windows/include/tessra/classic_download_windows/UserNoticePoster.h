#pragma once

#include <QString>

#include <optional>

namespace tessra::system {
class UserNotificationSender;
}

namespace tessra::classic_download_windows {

// One user notification as the transfer windows make it.
struct UserNotice {
    // Ours alone: the desktop's notification service has no field for it.
    QString identifier;
    QString title;
    std::optional<QString> subtitle;
    QString informativeText;
};

// Where the transfer windows post their notices; the application's sender in
// the program, a recorder in tests. Main thread only.
class UserNoticePoster {
public:
    virtual ~UserNoticePoster() = default;
    virtual void post(const UserNotice& notice) = 0;
};

// Posts through a desktop notification sender (the server's default sound).
class SenderNoticePoster final : public UserNoticePoster {
public:
    explicit SenderNoticePoster(system::UserNotificationSender& sender);
    void post(const UserNotice& notice) override;

private:
    system::UserNotificationSender& m_sender;
};

// The process's poster over the shared sender.
UserNoticePoster& defaultNoticePoster();

} // namespace tessra::classic_download_windows
