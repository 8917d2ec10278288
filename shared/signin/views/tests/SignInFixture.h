/*
 * Sets up everything a sign-in screen needs in a test and lets the test play the service.
 * FakeSignInBackend notes requests and queues their callbacks, so the test chooses when and in
 * which order they are answered; a request must have been made before it can be answered. The
 * errors from serviceError carry markers that the fake's traits reads back. ServicesFixture joins
 * a backend, fake or real, with the recording shell and scripted alerts into one SignInServices.
 * ShownScreen then puts a screen built on these services into a window, for code that needs one.
 */
#pragma once

#include <tessra/testing/LogCapture.h>
#include "tessra/classic_auth_views/SignInServices.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/classic_auth/StringCipher.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/EventLoop.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace tessra::classic_auth_views::testing {

// These link serviceError, which writes them into an error, with FakeSignInBackend::traits, which
// looks for them. An error from another domain or without a key simply lacks that trait.
inline const QString fakeServiceDomain = QStringLiteral("tessra.fake-service");
inline const QString fakeCodeKey = QStringLiteral("fake.code");
inline const QString fakeDeviceKey = QStringLiteral("fake.device");
inline const QString fakeOnetimeKey = QStringLiteral("fake.onetime");

// An error of the service with its code; `device` marks a refusal by the
// device restriction.
inline foundation::Error serviceError(
    const QString& code, bool device = false, const QString& description = QStringLiteral("refused by the service"))
{
    foundation::Dictionary info { { foundation::Error::localizedDescriptionKey, description } };
    // With an empty code the key is left out altogether, so traits reports no code rather than an
    // empty one.
    if (!code.isEmpty()) {
        info = info.inserting(fakeCodeKey, code);
    }
    if (device) {
        info = info.inserting(fakeDeviceKey, foundation::Value::boolean(true));
    }
    // The two patterns may share their underscore: "require_onetime_token" matches as well as
    // "require_sms_onetime_token", while "onetime_token" alone does not.
    if (code.startsWith(QStringLiteral("require_")) && code.endsWith(QStringLiteral("_onetime_token"))) {
        info = info.inserting(fakeOnetimeKey, foundation::Value::boolean(true));
    }
    return foundation::Error(fakeServiceDomain, 401, info);
}

// Its domain differs from fakeServiceDomain and it has none of the fake keys, so the fake's traits
// does not take it for an answer of the service.
inline foundation::Error networkError()
{
    return foundation::Error::withDescription(QStringLiteral("NSURLErrorDomain"), -1004, "Could not connect");
}

// Records every call; requests stay pending until the test answers them.
class FakeSignInBackend final : public SignInBackend {
public:
    // The two callbacks of one unanswered request. A test calls one of them, after taking the
    // entry off its queue.
    template <class Success> struct Pending {
        Success success;
        Failure failure;
    };

    // Names in the order of the calls, across all kinds of request; the queues below keep order
    // only within their own kind.
    QStringList calls;
    std::vector<classic_auth::AuthParameter> parameters;
    std::vector<UserDeviceRequestParameter> devices;
    std::deque<Pending<std::function<void(const classic_auth::OAuthCredential&)>>> authentications;
    std::deque<Pending<std::function<void(const foundation::Value&)>>> users;
    std::deque<Pending<std::function<void(const foundation::Value&)>>> enterprises;
    std::deque<Pending<std::function<void(const foundation::Dictionary&)>>> registrations;

    void setSettings(const std::optional<classic_auth::RestClientSettings>&) override
    {
        calls << QStringLiteral("setSettings");
    }
    // This and prepareCredentialFromKeychain leave no entry in calls, so a test that compares the
    // whole list does not see them.
    void setNeedsToPersistentCredential(bool) override { }
    void prepareCredentialFromKeychain() override { }
    void setDeviceSecret(const QString& digest, const QString& uuid) override
    {
        // The arguments become part of the entry, so a test can check them along with the order:
        // digest "d" and uuid "u" give "setDeviceSecret:d:u".
        calls << QStringLiteral("setDeviceSecret:%1:%2").arg(digest, uuid);
    }
    bool isAuthenticated() const override { return false; }
    void authenticate(const classic_auth::AuthParameter& parameter,
        std::function<void(const classic_auth::OAuthCredential&)> success, Failure failure) override
    {
        calls << QStringLiteral("authenticate");
        parameters.push_back(parameter);
        authentications.push_back({ std::move(success), std::move(failure) });
    }
    void currentUser(std::function<void(const foundation::Value&)> success, Failure failure) override
    {
        calls << QStringLiteral("currentUser");
        users.push_back({ std::move(success), std::move(failure) });
    }
    void currentEnterprise(std::function<void(const foundation::Value&)> success, Failure failure) override
    {
        calls << QStringLiteral("currentEnterprise");
        enterprises.push_back({ std::move(success), std::move(failure) });
    }
    // Drops both callbacks, so a refresh is recorded but never finishes; there is no queue to
    // answer it from.
    void refreshAccessToken(std::function<void()>, Failure) override { calls << QStringLiteral("refreshAccessToken"); }
    std::optional<classic_auth::OAuthCredential> currentCredential() const override { return std::nullopt; }
    // Rebuilds the traits from the markers of serviceError. The values are matched by position, so
    // a change to the members of BackendErrorTraits has to be followed here.
    classic_auth::BackendErrorTraits traits(const foundation::Error& error) const override
    {
        const foundation::Dictionary& info = error.userInfo();
        const foundation::Value* code = info.find(fakeCodeKey);
        // The pointer and the string are both tested before the comparison, since the code may be
        // absent or of another type.
        const bool overlapped
            = code && code->asString() && *code->asString() == QStringLiteral("cannot_login_with_overlapped_email");
        return { error.domain() == fakeServiceDomain, overlapped, info.contains(fakeOnetimeKey),
            info.contains(fakeDeviceKey),
            code && code->isString() ? std::optional<QString>(*code->asString()) : std::nullopt, std::nullopt,
            std::nullopt, false };
    }
    // Only recorded: pending requests stay in their queues, so a test can still answer one after
    // the cancel and check that the late answer is ignored.
    void cancelAuthTasks() override { calls << QStringLiteral("cancelAuthTasks"); }
    void logout() override { calls << QStringLiteral("logout"); }
    void postUserDevice(const UserDeviceRequestParameter& parameter,
        std::function<void(const foundation::Dictionary&)> success, Failure failure) override
    {
        calls << QStringLiteral("postUserDevice");
        devices.push_back(parameter);
        registrations.push_back({ std::move(success), std::move(failure) });
    }

    // Takes the oldest request off the queue before its callback is run, so a callback that sends
    // a new request appends to a queue that no longer holds the old one. The queue must not be
    // empty, as front() on an empty deque is undefined.
    template <class Queue> static auto take(Queue& queue)
    {
        auto pending = std::move(queue.front());
        queue.pop_front();
        return pending;
    }
    // Answers the oldest pending sign-in. The date in the credential is 7200 seconds, two hours,
    // ahead of the system clock, not of the fixture's manual clock.
    void succeedAuthentication(const QString& login = QStringLiteral("taro"),
        std::optional<QString> email = QStringLiteral("taro@example.com"))
    {
        take(authentications).success({ login, email, QDateTime::currentDateTimeUtc().addSecs(7200) });
    }
    void failAuthentication(const foundation::Error& error) { take(authentications).failure(error); }
};

// Records what the screens ask of the application.
class RecordingSignInShell final : public SignInShell {
public:
    QStringList calls;
    bool refreshSucceeds = true;
    std::optional<classic_auth::AuthenticateContext> stored;
    std::vector<QUrl> openedURLs;
    // Runs inside refreshAppEnvironment, e.g. to point a real client at the host.
    std::function<bool(const QString&)> onRefresh;

    void logout() override { calls << QStringLiteral("logout"); }
    bool refreshAppEnvironment(const QString& hostname) override
    {
        calls << QStringLiteral("refreshAppEnvironment:") + hostname;
        // A function set in onRefresh decides the result alone; refreshSucceeds counts only while
        // none is set.
        return onRefresh ? onRefresh(hostname) : refreshSucceeds;
    }
    void saveMigrationFile() override { calls << QStringLiteral("saveMigrationFile"); }
    void handleCurrentEnterprise(const foundation::Value&) override
    {
        calls << QStringLiteral("handleCurrentEnterprise");
    }
    void showModalAlert(const foundation::Error&) override { calls << QStringLiteral("showModalAlert"); }
    // The function passed along is dropped, so whatever it would do never happens in a test.
    void showServiceUnreachable(const foundation::Error&, std::function<void()>) override
    {
        calls << QStringLiteral("showServiceUnreachable");
    }
    // Returns what setAuthenticateContext stored last, or what the test put into stored directly.
    // Reading it leaves no entry in calls.
    std::optional<classic_auth::AuthenticateContext> authenticateContext() const override { return stored; }
    void setAuthenticateContext(std::optional<classic_auth::AuthenticateContext> context) override
    {
        calls << QStringLiteral("setAuthenticateContext");
        stored = std::move(context);
    }
    void removeMigrationFile() override { calls << QStringLiteral("removeMigrationFile"); }
    void configureRestClientForCurrentEnvironment() override
    {
        calls << QStringLiteral("configureRestClientForCurrentEnvironment");
    }
    void openURL(const QUrl& url) override
    {
        calls << QStringLiteral("openURL");
        openedURLs.push_back(url);
    }
    void openSignInPage() override { calls << QStringLiteral("openSignInPage"); }
};

using tessra::testing::LogCapture;

// The per-host configuration of the tests: hosts with their client settings
// and an alias table, enciphered as "hosts.dat" is.
inline QString writeHostsFile(const QString& directory, const QJsonObject& hosts)
{
    const QString path = QDir(directory).filePath(QStringLiteral("hosts.dat"));
    QFile file(path);
    const std::optional<QByteArray> cipherText
        = classic_auth::LocalStringCipher().encrypt(QString::fromUtf8(QJsonDocument(hosts).toJson()));
    // The order matters: the cipher text is tested before it is dereferenced, and the file is
    // opened before it is written. A short write counts as a failure too, and each failure gives
    // an empty path. On success the file is closed, and so flushed, when it goes out of scope on
    // return.
    if (!cipherText || !file.open(QIODevice::WriteOnly) || file.write(*cipherText) != cipherText->size()) {
        return {};
    }
    return path;
}

inline QJsonObject hostEntry(const QString& apiHost)
{
    return QJsonObject { { QStringLiteral("scheme"), QStringLiteral("http") }, { QStringLiteral("host"), apiHost },
        { QStringLiteral("client_id"), QStringLiteral("tessra-desktop") },
        { QStringLiteral("client_secret"), QStringLiteral("fake-client-secret") },
        { QStringLiteral("stone_host_port"), QStringLiteral("127.0.0.1:8548") },
        { QStringLiteral("stone_sport"), QStringLiteral("10548") } };
}

// The sign-in core and the services of the screens over a given backend, on
// throw-away storage: a memory keychain, defaults in a temporary folder, a
// serial number from a file and a manual clock.
class ServicesFixture {
public:
    // Members are initialised in the order of their declaration below, not in the order of this
    // list. systemSources() and writeHostsFile() both write into directory, which works because
    // directory is declared first.
    explicit ServicesFixture(SignInBackend& client, const QJsonObject& hosts = defaultHosts())
        : defaults(directory.filePath(QStringLiteral("defaults.ini")))
        , userSecrets(defaults, keychain, cipher)
        , deviceSecrets(keychain)
        , systemInfo(systemSources())
        , configuration(writeHostsFile(directory.path(), hosts), cipher)
        , credentialTimer(
              client, foundation::mainQueue(), [] {}, clock)
        , authenticator(client, credentialTimer, userSecrets, deviceSecrets, systemInfo)
        , services { authenticator, client, credentialTimer, userSecrets, deviceSecrets, systemInfo, configuration,
            shell, accountCache, clock, foundation::BundleInfo(), QStringLiteral("default.example.com") }
        , scopedAlerts(alerts)
    {
    }

    // One host under its own name, plus the alias table, in which "short" stands for
    // "files.example.com". The table sits beside the hosts under the key "alias".
    static QJsonObject defaultHosts()
    {
        return QJsonObject { { QStringLiteral("files.example.com"), hostEntry(QStringLiteral("127.0.0.1:9")) },
            { QStringLiteral("alias"),
                QJsonObject { { QStringLiteral("short"), QStringLiteral("files.example.com") } } } };
    }

    static inline const QString serialNumber = QStringLiteral("SERIAL-0001");

    // The order of these members is part of the set-up: each is declared after those its
    // constructor is given, as userSecrets after defaults, keychain and cipher, or credentialTimer
    // after clock. Destruction runs the other way, so the folder is removed last.
    QTemporaryDir directory;
    security::MemoryKeychain keychain;
    foundation::UserDefaults defaults;
    classic_auth::LocalStringCipher cipher;
    classic_auth::UserSecretStore userSecrets;
    device::DeviceSecretRepogitory deviceSecrets;
    device::SystemInfo systemInfo;
    classic_auth::AppConfigFile configuration;
    foundation::ManualClock clock;
    classic_auth::CredentialTimer credentialTimer;
    classic_auth::Authenticator authenticator;
    RecordingSignInShell shell;
    classic_records::QRVUsersManager accountCache;
    SignInServices services;
    appkit::testing::ScriptedAlertPresenter alerts;
    // Declared after alerts, so it is destroyed before the presenter it was given.
    appkit::ScopedAlertPresenter scopedAlerts;

    // Only the message texts, in the order in which the presenter lists its alerts.
    QStringList alertMessages() const
    {
        QStringList messages;
        for (const auto& shown : alerts.shownAlerts()) {
            messages << shown.alert.messageText;
        }
        return messages;
    }
    // Runs the event loop until `count` alerts were shown (alerts always
    // begin on a later turn).
    bool waitForAlerts(std::size_t count)
    {
        // The count is the total in the list, not the number still to come: after one alert has
        // been seen, a test waits for the next with 2. If enough are there already, the condition
        // holds from the start.
        return tessra::testing::processEventsUntil([&] { return alerts.shownAlerts().size() >= count; });
    }

private:
    // Runs while the fixture is still being constructed, so it may use only directory and the
    // static serialNumber; the other members it could reach may not exist yet.
    device::SystemInfoSources systemSources()
    {
        const QString serialPath = directory.filePath(QStringLiteral("product_serial"));
        QFile file(serialPath);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(serialNumber.toUtf8() + '\n');
        }
        device::SystemInfoSources sources;
        sources.productSerialPath = serialPath;
        // Neither this file nor the product name file is created here, so these paths lead to
        // nothing in the fresh folder instead of to the values of the machine running the tests.
        sources.machineIdPath = directory.filePath(QStringLiteral("no-machine-id"));
        sources.productNamePath = directory.filePath(QStringLiteral("no-product-name"));
        // Fixed answers, so that results do not depend on the machine or the user running the
        // tests.
        sources.hostName = [] { return QStringLiteral("workstation"); };
        sources.userFullName = [] { return QStringLiteral("Taro Yamada"); };
        sources.productVersion = [] { return QStringLiteral("12.1"); };
        return sources;
    }
};

// A finished sign-in that fits the other defaults: the host is the one in defaultHosts, and the
// login and email are those of succeedAuthentication. Its date is one hour ahead of the system
// clock.
inline classic_auth::AuthenticateContext sampleContext(const QString& host = QStringLiteral("files.example.com"))
{
    return { host,
        { QStringLiteral("taro@example.com"), QStringLiteral("secret-password"), std::nullopt, std::nullopt },
        { QStringLiteral("taro"), QStringLiteral("taro@example.com"), QDateTime::currentDateTimeUtc().addSecs(3600) } };
}

} // namespace tessra::classic_auth_views::testing

#include <QVBoxLayout>
#include <QWidget>

namespace tessra::classic_auth_views::testing {

// A screen shown in a window of its own, offscreen.
template <class Screen> class ShownScreen {
public:
    explicit ShownScreen(std::unique_ptr<Screen> made)
        : window_(std::make_unique<QWidget>())
        , screen_(std::move(made))
    {
        auto* layout = new QVBoxLayout(window_.get());
        // Makes the window the parent of the view, which is how the screen comes to have a window.
        layout->addWidget(screen_->view());
        window_->show();
    }
    ~ShownScreen()
    {
        // The screen goes first. The window is the Qt parent of the view and deletes its children,
        // so removing the window first would destroy the view while the screen still exists.
        screen_.reset();
        window_.reset();
    }
    ShownScreen(const ShownScreen&) = delete;
    ShownScreen& operator=(const ShownScreen&) = delete;

    Screen* operator->() const { return screen_.get(); }
    Screen& operator*() const { return *screen_; }
    QWidget* window() const { return window_.get(); }
    // Hides only the window; the view keeps its place in it, unlike after detach().
    void hide() { window_->hide(); }
    // Takes the view out of any window, as when it was never shown in one.
    void detach() { screen_->view()->setParent(nullptr); }

private:
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<Screen> screen_;
};

} // namespace tessra::classic_auth_views::testing
