// TLS against the fake service with a certificate authority made for the run,
// which the system does not trust.
#include "ClientFixture.h"

#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/network/TrustConfiguration.h>

namespace tessra::zvwsdk::testing {
namespace {

// Serves https with a certificate that only the run's own authority vouches for, so a call
// succeeds only while a test adds that authority to the trust configuration or sets the allowance.
// GoogleTest builds a new fixture for each test, so authority and service are made anew each time.
class TlsClientTest : public ClientFixture {
protected:
    void SetUp() override
    {
        QString error;
        authority = tessra::testing::TestCertificateAuthority::create(s("Tessra Test CA"), &error);
        ASSERT_TRUE(authority.has_value()) << error.toStdString();
        // The identity must be in the options before startService() receives them. A failed
        // assertion here ends SetUp(), and GoogleTest then skips the test body.
        FakeService::Options options;
        options.tls = authority->issueLocalServerIdentity(&error);
        ASSERT_TRUE(options.tls.has_value()) << error.toStdString();
        startService(options);
        // Over plain http no certificate would be checked, and the tests would prove nothing about
        // trust.
        ASSERT_EQ(service.webBase().scheme(), s("https"));
        signInAsAlice();
    }

    std::optional<tessra::testing::TestCertificateAuthority> authority;
};

TEST_F(TlsClientTest, UntrustedCertificateIsRefusedByDefault)
{
    Outcome<Dictionary> outcome;
    client->currentUserWithSuccess(outcome.success(), outcome.failure());
    ASSERT_TRUE(outcome.wait());
    ASSERT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.error->domain(), kURLErrorDomain);
    EXPECT_EQ(outcome.error->code(), URLErrorServerCertificateUntrusted);
    // Zero also means that signInAsAlice() leaves nothing in the log, which the counts in the
    // later tests build on.
    EXPECT_EQ(service.requestLog().size(), 0) << "nothing may pass a refused handshake";
}

TEST_F(TlsClientTest, AllowingInvalidCertificatesAcceptsThemWithAWarning)
{
    auto& logs = logging::LogSystem::shared();
    auto sink = std::make_shared<logging::CaptureSink>(logging::Level::Warning);
    logs.addSink(sink);
    ZVWRestClientSettings settings = settingsFor(service);
    settings.setAllowInvalidCertificates(true);
    client->setSettings(settings);
    signInAsAlice();
    Outcome<Dictionary> outcome;
    client->currentUserWithSuccess(outcome.success(), outcome.failure());
    ASSERT_TRUE(outcome.wait());
    // Flushed while the sink is still attached, so that warnings still under way are in it before
    // its texts are read.
    logs.flush();
    logs.removeSink(sink);
    // The text after << is evaluated only when the assertion fails, so the error is dereferenced
    // only for a call that did not succeed.
    ASSERT_EQ(outcome.successes, 1) << outcome.error->description().toStdString();
    EXPECT_EQ(service.requestLog().size(), 1);
    bool warned = false;
    for (const QString& text : sink->texts(logging::Level::Warning)) {
        warned = warned || text.contains(s("invalid certificate"));
    }
    EXPECT_TRUE(warned) << sink->texts(logging::Level::Warning).join(QLatin1Char('\n')).toStdString();
}

TEST_F(TlsClientTest, TheSharedTrustConfigurationDecidesWhichAuthoritiesCount)
{
    {
        // The same setting the transfer layer reads: the run's authority is trusted.
        network::ScopedTrustConfiguration trust({ {}, authority->certificate().toPem() });
        Outcome<Dictionary> trusted;
        client->currentUserWithSuccess(trusted.success(), trusted.failure());
        ASSERT_TRUE(trusted.wait());
        ASSERT_EQ(trusted.successes, 1) << trusted.error->description().toStdString();
    }
    // Withdrawn: the connection verified under it is not reused.
    Outcome<Dictionary> refused;
    client->currentUserWithSuccess(refused.success(), refused.failure());
    ASSERT_TRUE(refused.wait());
    ASSERT_EQ(refused.failures, 1);
    EXPECT_EQ(refused.error->code(), URLErrorServerCertificateUntrusted);
    // One request from the trusted call and none from the refused one; a reused connection would
    // have let a second through.
    EXPECT_EQ(service.requestLog().size(), 1);
}

// Thumbnails take the bulk-transfer path: the same trust, and the settings'
// allowance still honoured.
TEST_F(TlsClientTest, ThumbnailsFollowTheSameCertificateRules)
{
    const QString fileId = service.directory().addFile(acme, s("/Plans/a.jpg"));
    service.directory().setThumbnail(fileId, s("jpg"), QByteArray("jpeg-bytes"));
    // Captures by reference, so each call runs under the settings and trust in force at that
    // moment. It checks with EXPECT because ASSERT returns without a value, which does not compile
    // in a lambda that returns the outcome.
    const auto fetch = [&] {
        Outcome<QByteArray> outcome;
        client->fileThumbnailWithItemID(fileId, { { s("extension"), s("jpg") } }, outcome.success(), outcome.failure());
        EXPECT_TRUE(outcome.wait());
        return outcome;
    };
    const auto refused = fetch();
    ASSERT_EQ(refused.failures, 1);
    EXPECT_EQ(refused.error->domain(), kURLErrorDomain);
    EXPECT_EQ(refused.error->code(), URLErrorServerCertificateUntrusted);
    EXPECT_EQ(service.requestLog().size(), 0);
    {
        network::ScopedTrustConfiguration trust({ {}, authority->certificate().toPem() });
        const auto trusted = fetch();
        ASSERT_EQ(trusted.successes, 1) << trusted.error->description().toStdString();
        EXPECT_EQ(*trusted.value, QByteArray("jpeg-bytes"));
    }
    // The trust ended with the block above, so from here only the allowance can let the
    // certificate through.
    ZVWRestClientSettings settings = settingsFor(service);
    settings.setAllowInvalidCertificates(true);
    client->setSettings(settings);
    const auto allowed = fetch();
    ASSERT_EQ(allowed.successes, 1) << allowed.error->description().toStdString();
    // The refused fetch adds nothing, the trusted and the allowed one add one each: 0 + 1 + 1 = 2.
    // The last fetch was therefore answered by the service, not from an earlier result.
    EXPECT_EQ(service.requestLog().size(), 2);
}

TEST_F(TlsClientTest, WithdrawingTheAllowanceRefusesTheCertificateAgain)
{
    ZVWRestClientSettings settings = settingsFor(service);
    settings.setAllowInvalidCertificates(true);
    client->setSettings(settings);
    signInAsAlice();
    Outcome<Dictionary> allowed;
    client->currentUserWithSuccess(allowed.success(), allowed.failure());
    ASSERT_TRUE(allowed.wait());
    ASSERT_EQ(allowed.successes, 1);

    // Same host, so the credential stays; the connection accepted before must not be reused.
    settings.setAllowInvalidCertificates(false);
    client->setSettings(settings);
    Outcome<Dictionary> refused;
    client->currentUserWithSuccess(refused.success(), refused.failure());
    ASSERT_TRUE(refused.wait());
    ASSERT_EQ(refused.failures, 1);
    EXPECT_EQ(refused.error->code(), URLErrorServerCertificateUntrusted);
    // Only the allowed call is counted, so the refused one sent nothing.
    EXPECT_EQ(service.requestLog().size(), 1);
}

} // namespace
} // namespace tessra::zvwsdk::testing
