#pragma once

#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/foundation/BundleInfo.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/DispatchTimer.h>
#include <tessra/foundation/Error.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <chrono>
#include <memory>

namespace tessra::classic_app {

// Tells the service, once per short version, which version the signed-in user
// runs: every 180 s (first tick 180 s after start()) while a user is signed
// in and "SentAppInfoBundleVersion" differs from the running version; stops
// once the service accepted the report or refused this device. Main thread.
class SendAppInfoService {
public:
    static constexpr std::chrono::seconds interval { 180 };
    static inline const QString sentVersionKey = QStringLiteral("SentAppInfoBundleVersion");

    struct Sources {
        zvwsdk::ZVWRestClient& client;
        foundation::UserDefaults& defaults;
        classic_records::QRVUsersManager& accountCache;
        foundation::BundleInfo bundle;
        foundation::Clock& clock;
    };

    // The references must outlive the service.
    explicit SendAppInfoService(Sources sources);
    ~SendAppInfoService();
    SendAppInfoService(const SendAppInfoService&) = delete;
    SendAppInfoService& operator=(const SendAppInfoService&) = delete;

    // Over the shared client, the standard defaults, the shared cache and the main bundle.
    static SendAppInfoService& shared();

    // A fresh 180-second countdown; the running timer is dropped first.
    void start();
    void stop();
    bool isRunning() const { return timer_ != nullptr; }

    // One tick.
    void sendAppInfo();

private:
    void fetchCurrentUser();
    void fetchCurrentEnterprise();
    void handleAPIError(const foundation::Error& error);

    Sources sources_;
    std::unique_ptr<foundation::DispatchTimer> timer_;
    // Blocks of requests in flight hold this weakly.
    std::shared_ptr<SendAppInfoService*> self_;
};

} // namespace tessra::classic_app
