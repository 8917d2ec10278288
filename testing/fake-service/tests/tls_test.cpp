// TLS with a certificate authority made for the run: trusted when the client
// knows the authority, refused otherwise unless the client allows it.
#include "FakeServiceClient.h"

#include "tessra/testing/FakeService.h"

#include <gtest/gtest.h>

namespace {

using tessra::testing::ClientReply;
using tessra::testing::FakeService;
using tessra::testing::FakeServiceClient;
using tessra::testing::TestCertificateAuthority;

// Gives each test a fresh authority and a service already listening with a certificate that
// authority issued. The authority stays a member so that a test can choose whether its client
// knows it.
class FakeServiceTlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        authority = TestCertificateAuthority::create(QStringLiteral("Tessra Test CA"), &error);
        ASSERT_TRUE(authority.has_value()) << error.toStdString();
        auto identity = authority->issueLocalServerIdentity(&error);
        ASSERT_TRUE(identity.has_value()) << error.toStdString();
        FakeService::Options options;
        options.tls = std::move(identity);
        ASSERT_TRUE(service.start(options, &error)) << error.toStdString();
        // A 401 over plain http would look the same as one over TLS, so the scheme is settled
        // before a test body runs.
        ASSERT_EQ(service.webBase().scheme(), QStringLiteral("https"));
    }

    QSslConfiguration trustingTheAuthority() const
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // This replaces the default list of authorities instead of adding to it, so the client
        // accepts chains that end at the test authority only. The other defaults stay.
        configuration.setCaCertificates({ authority->certificate() });
        return configuration;
    }

    std::optional<TestCertificateAuthority> authority;
    FakeService service;
};

TEST_F(FakeServiceTlsTest, ClientThatTrustsTheAuthorityIsServed)
{
    // A certificate names IP addresses and DNS names in separate entries, so a match for one host
    // says nothing about the other.
    for (const QString& host : { QStringLiteral("127.0.0.1"), QStringLiteral("localhost") }) {
        SCOPED_TRACE(host.toStdString());
        QUrl base = service.webBase();
        base.setHost(host);
        FakeServiceClient client(base);
        client.setSslConfiguration(trustingTheAuthority());
        const ClientReply reply = client.send("GET", QStringLiteral("/api/v1/users/me"));
        // The 401 is the sign of success: a status and a JSON body can arrive only once the
        // handshake has passed.
        EXPECT_EQ(reply.error, QNetworkReply::AuthenticationRequiredError);
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(reply.body.value(QStringLiteral("code")).toString(), QStringLiteral("invalid_token"));
    }
}

TEST_F(FakeServiceTlsTest, UntrustedCertificateIsRefusedUnlessAllowed)
{
    FakeServiceClient strict(service.webBase());
    const ClientReply refused = strict.send("GET", QStringLiteral("/api/v1/users/me"));
    ASSERT_TRUE(refused.finished);
    EXPECT_EQ(refused.error, QNetworkReply::SslHandshakeFailedError);
    EXPECT_EQ(refused.status, 0);
    EXPECT_TRUE(service.requestLog().all().isEmpty()) << "no request may pass a refused handshake";

    FakeServiceClient lenient(service.webBase());
    lenient.setIgnoreSslErrors(true);
    EXPECT_EQ(lenient.send("GET", QStringLiteral("/api/v1/users/me")).status, 401);
    // The refused request left no entry, so the log goes from 0 to 1 with the lenient client's
    // request alone.
    EXPECT_EQ(service.requestLog().size(), 1);
}

TEST(TestCertificateAuthority, IssuesServerCertificatesForTheNamesGiven)
{
    QString error;
    auto authority = TestCertificateAuthority::create(QStringLiteral("Chain CA"), &error);
    ASSERT_TRUE(authority.has_value()) << error.toStdString();
    auto identity = authority->issueServerIdentity({ QStringLiteral("files.test") }, {}, &error);
    ASSERT_TRUE(identity.has_value()) << error.toStdString();
    EXPECT_EQ(identity->certificate.issuerDisplayName(), QStringLiteral("Chain CA"));
    // The first list given becomes DNS entries and the empty second one must leave no IP entries.
    const auto names = identity->certificate.subjectAlternativeNames();
    EXPECT_EQ(names.values(QSsl::DnsEntry), QList<QString> { QStringLiteral("files.test") });
    EXPECT_TRUE(names.values(QSsl::IpAddressEntry).isEmpty());
    EXPECT_FALSE(identity->privateKey.isNull());
    // With neither a name nor an address to certify, issuing has to fail.
    EXPECT_FALSE(authority->issueServerIdentity({}, {}, &error).has_value());
}

} // namespace
