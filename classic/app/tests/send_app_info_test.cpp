/*
 * Runs SendAppInfoService against a fake web service on the local machine, with time moved by
 * hand. On each 180 s tick the report looks at the account cache and takes one step: it fetches
 * the user, fetches an owner's enterprise, or sends the version with a PUT. The tests count those
 * PUTs in the fake's request log and check whether the report goes on or has ended. Each test
 * calls start() first, because it sets the user id, the client's sign-in and the report itself.
 */
#include <tessra/testing/LogCapture.h>

#include <tessra/classic_app/SendAppInfoService.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/FakeService.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessra;
using namespace std::chrono_literals;
using classic_app::SendAppInfoService;
using tessra::testing::LogCapture;
using logging::Level;

namespace {

// A signed-in client against the fake, its own defaults and cache, a manual clock.
class SendAppInfoTest : public ::testing::Test {
protected:
    LogCapture log;
    tessra::testing::FakeService service;
    // Stays 0 until start() adds the user; reports() builds its path from it.
    qint64 userId = 0;
    QTemporaryDir scratch;
    zvwsdk::ZVWRestClient client { std::make_shared<security::MemoryKeychain>() };
    std::unique_ptr<foundation::UserDefaults> defaults;
    classic_records::QRVUsersManager accountCache;
    foundation::ManualClock clock;
    // Declared last, so it is destroyed first, before the client, defaults, cache and clock it was
    // given.
    std::unique_ptr<SendAppInfoService> report;

    // Fills the directory, starts the fake and then points the client at it. A failed ASSERT in
    // here leaves only this method; the calling test runs on.
    void start(const QString& role, const QString& version = "2.4.0")
    {
        auto& enterprise = service.directory().addEnterprise({ .account = "acme", .name = "Acme" });
        userId = service.directory()
                     .addUser({ .enterpriseId = enterprise.id, .login = "ann", .password = "pw", .role = role })
                     .id;
        QString error;
        ASSERT_TRUE(service.start({}, &error)) << error.toStdString();
        // The port is read from the fake after it has started, so this cannot move above
        // service.start().
        client.setSettings(zvwsdk::ZVWRestClientSettings("http", QStringLiteral("127.0.0.1:%1").arg(service.port()),
            service.clientId(), service.clientSecret()));
        // The token's expiry is two hours by the real clock. Advancing the manual clock does not
        // bring it closer.
        client.setCredential(zvwsdk::ZVWOAuthCredential(
            service.issueAccessToken(userId), "refresh", QDateTime::currentDateTimeUtc().addSecs(7200), "ann"));
        // The file lies in this test's own temporary folder, so a version stored by one test does
        // not silence the report in another.
        defaults = std::make_unique<foundation::UserDefaults>(QDir(scratch.path()).filePath("defaults.ini"));
        report = std::make_unique<SendAppInfoService>(SendAppInfoService::Sources { client, *defaults, accountCache,
            foundation::BundleInfo(foundation::Dictionary { { "CFBundleShortVersionString", foundation::Value(version) } }),
            clock });
        report->start();
    }

    // One tick and whatever it asked the service.
    void tick()
    {
        clock.advance(SendAppInfoService::interval);
        ASSERT_TRUE(tessra::testing::processRequestsOf(client));
    }

    // Matches the path with this user's id, so a PUT for another user is not counted.
    qsizetype reports()
    {
        return service.requestLog().matching("PUT", QStringLiteral("/api/v1/users/%1/app_information").arg(userId)).size();
    }
};

} // namespace

TEST_F(SendAppInfoTest, AnOwnersReportGoesOutOnceTheCacheIsFilled)
{
    start("owner");
    // The later ticks start from 179 s and reach 359, 539 and 719 s. Each passes exactly one due
    // time: 180, 360 and 540 s.
    clock.advance(179s);
    ASSERT_TRUE(tessra::testing::processRequestsOf(client));
    EXPECT_EQ(service.requestLog().size(), 0) << "nothing before 180 s";

    tick(); // 180 s: only the user is fetched
    EXPECT_EQ(reports(), 0);
    // The answer may reach the cache after the request is done. The next tick chooses its step by
    // what the cache holds, so the test waits for the user here and for the enterprise below.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return static_cast<bool>(accountCache.me()); }));
    tick(); // 360 s: the owner's enterprise
    EXPECT_EQ(reports(), 0);
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return static_cast<bool>(accountCache.currentEnterprise()); }));
    tick(); // 540 s: the report
    ASSERT_EQ(reports(), 1);
    const std::optional<QJsonObject> stored = service.directory().appInformation(userId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value("app").toObject().value("osx").toString(), "2.4.0");
    EXPECT_EQ(stored->value("enterprise_name").toString(), "acme");
    // Success leaves three traces: the version is stored, the report has ended, and nothing is
    // left scheduled on the clock.
    EXPECT_EQ(defaults->string(SendAppInfoService::sentVersionKey), QString("2.4.0"));
    EXPECT_FALSE(report->isRunning());
    EXPECT_EQ(clock.scheduledCount(), 0u);
}

TEST_F(SendAppInfoTest, OtherRolesSendOnlyTheVersionAndAStoredVersionSendsNothing)
{
    start("Owner"); // not exactly "owner"
    // With the user already cached, the first tick sends at once instead of fetching.
    accountCache.setMe(classic_records::QRVUser::fromDictionary(foundation::Dictionary {
        { "id", foundation::Value(foundation::Number::integer(userId)) }, { "role", foundation::Value("Owner") } }));
    tick();
    ASSERT_EQ(reports(), 1);
    const auto sent = service.requestLog().last("PUT", QStringLiteral("/api/v1/users/%1/app_information").arg(userId));
    ASSERT_TRUE(sent);
    // The whole body is compared, so an enterprise_name, which an owner's report carries, would
    // fail here.
    EXPECT_EQ(QJsonDocument::fromJson(sent->body).object(),
        (QJsonObject { { "app", QJsonObject { { "osx", "2.4.0" } } } }));

    // The report starts anew with "2.4.0" already stored. The next tick adds no request of any
    // kind and ends the report.
    report->start();
    const qsizetype before = service.requestLog().size();
    clock.advance(SendAppInfoService::interval);
    ASSERT_TRUE(tessra::testing::processRequestsOf(client));
    EXPECT_EQ(service.requestLog().size(), before) << "the same version is not reported again";
    EXPECT_FALSE(report->isRunning());
}

TEST_F(SendAppInfoTest, OnlyADeviceRefusalStopsTheRetries)
{
    start("member");
    accountCache.setMe(classic_records::QRVUser::fromDictionary(
        foundation::Dictionary { { "id", foundation::Value(foundation::Number::integer(userId)) } }));
    // The fault answers one PUT only, so the second attempt meets the fault added further down.
    service.faults().add("PUT", "/api/v1/users/{id}/app_information",
        tessra::testing::Fault::errorAnswer(500, "internal_error", "failed").times(1));
    tick();
    EXPECT_EQ(reports(), 1);
    // The answer is handled after the service logged the request.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return !log.texts(Level::Warning).isEmpty(); }));
    EXPECT_TRUE(report->isRunning());
    EXPECT_EQ(log.texts(Level::Warning).size(), 1);
    EXPECT_TRUE(log.texts(Level::Warning).value(0).startsWith("[SendAppInfoService][putAppInformation] "));
    EXPECT_TRUE(log.texts(Level::Warning).value(0).endsWith(" | code: 500"));

    // This 401 carries device_authorization and ends the report, while the plain 500 above left it
    // running.
    service.faults().add("PUT", "/api/v1/users/{id}/app_information",
        tessra::testing::Fault::errorAnswer(401, "device_not_registered", "refused", QJsonObject { { "device_authorization", true } }));
    tick();
    EXPECT_EQ(reports(), 2);
    EXPECT_TRUE(tessra::testing::processEventsUntil([&] { return !report->isRunning(); }))
        << "a device refusal stops the report";
    // A refusal does not count as sent, so no version is stored.
    EXPECT_EQ(defaults->string(SendAppInfoService::sentVersionKey), std::nullopt);
}

TEST_F(SendAppInfoTest, ANonNumericUserIsRefusedByTheClientAndRetried)
{
    start("member");
    // The cached user has no id. The client refuses the call itself, so the test waits for the
    // warning rather than for a request, and does not use tick().
    accountCache.setMe(classic_records::QRVUser::fromDictionary(foundation::Dictionary {}));
    clock.advance(SendAppInfoService::interval);
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return !log.texts(Level::Warning).isEmpty(); }));
    EXPECT_EQ(reports(), 0) << "nothing is sent for an empty identifier";
    // Still running, so the next tick tries again.
    EXPECT_TRUE(report->isRunning());
}
