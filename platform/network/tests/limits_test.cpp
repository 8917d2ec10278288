// Timeouts on the session's clock and certificate trust, against the fake service.
#include "TransferFixture.h"

#include "tessra/network/TrustConfiguration.h"
#include "tessra/network/URLError.h"
#include "tessra/testing/FakeService.h"

#include <tessra/foundation/Clock.h>

#include <QTemporaryDir>

namespace tessra::network::testing {
namespace {

using tessra::testing::FakeService;
using tessra::testing::Fault;

// Uploads small parts to a FakeService to check when a transfer is given up and which server
// certificates are accepted. The timeout test gives the session a ManualClock and moves it by
// hand, so limits of up to a minute pass without real waiting. The trust tests serve over TLS with
// a certificate from a test authority and change the trust configuration around each upload. Both
// use partUpload() for the request and compare the service's request log before and after, to
// learn whether a request arrived.
UploadRequest partUpload(const QUrl& url, const QByteArray& bytes)
{
    UploadRequest request;
    request.url = url;
    request.body = UploadBody::memory(bytes);
    request.headers = { { "Content-MD5", contentMD5(bytes) } };
    return request;
}

TEST(TransferTimeoutTest, SilenceAndLengthEndTransfersOnTheClock)
{
    FakeService service;
    ASSERT_TRUE(service.start());
    struct Case {
        const char* name;
        std::chrono::milliseconds idle;
        std::chrono::milliseconds whole;
        std::chrono::seconds notYet;
        std::chrono::seconds enough;
    };
    // In the first case 59 s pass without an end and 2 s more make 61, past the idle limit of 60
    // s; the whole-request value of 0 sets no limit. In the second, 4 s and then 6 s lie on either
    // side of 5 s, while the idle limit is still far off.
    const std::vector<Case> cases {
        { "idle, by default 60 s", TransferOptions {}.idleTimeout, 0ms, 59s, 2s },
        { "whole request", 60s, 5s, 4s, 2s },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A new clock and session for each case, so time advanced in one does not count in the
        // next. The session is declared second and thus destroyed before the clock it uses.
        foundation::ManualClock clock;
        TransferSession session(clock);
        service.faults().add("PUT", s("/storage/parts/silent"), Fault::noAnswer());
        const auto before = service.requestLog().size();
        UploadRequest request = partUpload(service.presignedPartURL(s("silent")), "quiet");
        request.options.idleTimeout = test.idle;
        request.options.requestTimeout = test.whole;
        Recorder recorder;
        session.upload(std::move(request), recorder.handlers());
        // The clock may move only after the request has reached the service; otherwise the silence
        // being measured would not have begun.
        ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return service.requestLog().size() > before; }));

        clock.advance(test.notYet);
        // Gives a premature completion the chance to be delivered, so that the zero below means
        // something.
        ASSERT_TRUE(tessra::testing::processQueuedCalls());
        EXPECT_EQ(recorder.completions, 0) << "still within the limit";
        clock.advance(test.enough);
        ASSERT_TRUE(recorder.wait(5s));
        EXPECT_EQ(recorder.completions, 1);
        EXPECT_EQ(recorder.errorCode(), URLErrorTimedOut) << recorder.errorText();
    }
}

class TransferTrustTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        authority = tessra::testing::TestCertificateAuthority::create(s("Transfer Test CA"), &error);
        ASSERT_TRUE(authority.has_value()) << error.toStdString();
        other = tessra::testing::TestCertificateAuthority::create(s("Unrelated CA"), &error);
        ASSERT_TRUE(other.has_value()) << error.toStdString();
        FakeService::Options options;
        options.tls = authority->issueLocalServerIdentity(&error);
        ASSERT_TRUE(options.tls.has_value()) << error.toStdString();
        ASSERT_TRUE(service.start(options, &error)) << error.toStdString();
        // Guards against a service that quietly came up without TLS, where the trust checks would
        // prove nothing.
        ASSERT_EQ(service.webBase().scheme(), s("https"));
    }

    std::optional<tessra::testing::TestCertificateAuthority> authority;
    std::optional<tessra::testing::TestCertificateAuthority> other;
    FakeService service;
    TransferSession session;
};

TEST_F(TransferTrustTest, OnlyTheConfiguredAuthorityIsTrusted)
{
    struct Case {
        const char* name;
        TrustConfiguration trust;
        bool accepted;
    };
    const std::vector<Case> cases {
        { "the system's bundle alone", {}, false },
        { "the test authority besides the bundle", { {}, authority->certificate().toPem() }, true },
        { "another authority", { {}, other->certificate().toPem() }, false },
        { "the test authority as the whole bundle", {}, true },
    };
    QTemporaryDir folder;
    const QString bundle = folder.filePath(s("bundle.pem"));
    QFile file(bundle);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(authority->certificate().toPem());
    // Closing flushes the certificate to disk before a transfer reads the bundle by its path.
    file.close();
    for (Case test : cases) {
        SCOPED_TRACE(test.name);
        // Selects the fourth case: accepted, yet still at the default because the bundle's path
        // was not known when the table was built. The first case is also at the default but
        // expects a refusal, so it stays as it is. The loop copies each case to allow this change.
        if (test.accepted && test.trust.isSystemDefault()) {
            test.trust.caBundlePath = bundle;
        }
        // Holds for one turn of the loop. The session is the same throughout, so the configuration
        // has to take effect per transfer and not just when a session is made.
        network::ScopedTrustConfiguration trust(test.trust);
        const auto before = service.requestLog().size();
        Recorder recorder;
        session.upload(partUpload(service.presignedPartURL(s("tls")), "secret"), recorder.handlers());
        ASSERT_TRUE(recorder.wait());
        if (test.accepted) {
            ASSERT_EQ(recorder.error(), nullptr) << recorder.errorText();
            EXPECT_EQ(recorder.result->statusCode, 200);
            EXPECT_EQ(service.storedPart(s("tls")), QByteArray("secret"));
        } else {
            EXPECT_EQ(recorder.errorCode(), URLErrorServerCertificateUntrusted) << recorder.errorText();
            EXPECT_EQ(service.requestLog().size(), before) << "nothing passes a refused handshake";
        }
    }
}

} // namespace
} // namespace tessra::network::testing
