// Typed request records as tasks, and the requests other code carries.
#include "CommonFixture.h"

#include "tessra/common/TessraError.h"

#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/zvwsdk/RestTransport.h>

#include <atomic>

namespace tessra::common::testing {
namespace {

struct LookedUp {
    QString id;
};

// A record that carries its own query: the folder at a service path.
struct FolderLookupRecord {
    using ReturnType = LookedUp;
    static constexpr const char* method = "GET";
    static constexpr const char* path = "/folders/lookup";
    // For this target the path is put under /api/v1: /folders/lookup is requested as
    // /api/v1/folders/lookup.
    static constexpr WebService::Target target = WebService::Target::api;

    QString servicePath;
    QString requestPath() const { return QString::fromLatin1(path); }
    QUrlQuery queryItems() const
    {
        QUrlQuery query;
        query.addQueryItem(s("path"), servicePath);
        return query;
    }
    static foundation::Result<ReturnType> decode(const foundation::Dictionary& answer)
    {
        const auto id = answer.value(s("id"));
        // An absent id and an id that is not text end in the same error, code 1.
        if (!id || !id->asString()) {
            return foundation::Error::withDescription(s("test"), 1, s("no id"));
        }
        return LookedUp { *id->asString() };
    }
};

// The same call read as something the answer is not.
struct MisreadRecord : FolderLookupRecord {
    // Hides the inherited decode while method, path and query stay the same. The service therefore
    // answers as usual and the reading alone fails, with code 2 to tell it from the base record's
    // 1.
    static foundation::Result<ReturnType> decode(const foundation::Dictionary&)
    {
        return foundation::Error::withDescription(s("test"), 2, s("unexpected answer"));
    }
};

// Runs one of the coroutines below to its end and gives its outcome as a Result. The coroutine is
// a plain function taking its arguments by value, so its frame owns them and nothing hangs on the
// lambda that started it.
template <class T> foundation::Result<T> run(foundation::Task<T> (*call)(WebConnection, QString), WebConnection c, QString p)
{
    // The fake answers on this thread: keep its loop turning while the task runs.
    const auto handle = foundation::spawn([call, c, p]() { return call(c, p); });
    // Shared with the completion callback, so a task that ends after the wait below has given up
    // still writes to a live flag. It is atomic because the callback need not run on this thread.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    handle.onCompletion([ended] { ended->store(true); });
    EXPECT_TRUE(tessra::testing::processEventsUntil([&] { return ended->load(); }, 10s));
    try {
        // Called after the loop above, since blocking here first would stop the event loop the
        // fake answers on. A failed task throws, and the catch turns that back into an error
        // Result.
        return handle.wait();
    } catch (const foundation::TaskError& error) {
        return error.error();
    }
}

foundation::Task<LookedUp> lookUp(WebConnection connection, QString servicePath)
{
    // No body is given, and the last argument lets the connection retry. The call is made first
    // and then awaited as a moved value.
    auto call = connection.makeAPICall(FolderLookupRecord { { servicePath } }, std::nullopt, true);
    co_return co_await std::move(call);
}

foundation::Task<LookedUp> misread(WebConnection connection, QString servicePath)
{
    MisreadRecord record;
    record.servicePath = servicePath;
    auto call = connection.makeAPICall(record, std::nullopt, true);
    co_return co_await std::move(call);
}

TEST_F(CommonFixture, TypedRecordsRunAsTasksWithTheirQuery)
{
    // The accented letter, the spaces and the plus sign must each survive the query encoding, or
    // the service would not find this folder.
    const QString folder = service.directory().addFolder(acme, s("/Plans/Caf\u00e9 + Bar"));
    signIn(alice, s("alice"));

    const auto found = run<LookedUp>(&lookUp, connection(), s("/Plans/Caf\u00e9 + Bar"));
    ASSERT_TRUE(found.ok()) << found.error().description().toStdString();
    EXPECT_EQ(found.value().id, folder);

    // A refusal arrives as the connection's TessraError with its status.
    const auto missing = run<LookedUp>(&lookUp, connection(), s("/Plans/none"));
    ASSERT_FALSE(missing.ok());
    const auto refusal = TessraError::from(missing.error());
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->httpStatus(), HTTPStatusCode::notFound);

    // An answer that does not read as the record's type fails once, logged once.
    auto sink = std::make_shared<logging::CaptureSink>(logging::Level::Warning);
    logging::LogSystem::shared().addSink(sink);
    const auto wrong = run<LookedUp>(&misread, connection(), s("/Plans/Caf\u00e9 + Bar"));
    // Flush before the sink is removed, so that messages still under way reach it and the count
    // below is complete.
    logging::LogSystem::shared().flush();
    logging::LogSystem::shared().removeSink(sink);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().code(), 2);
    int malformed = 0;
    for (const auto& message : sink->messages()) {
        malformed += message.text.contains(s("unexpected answer")) ? 1 : 0;
        EXPECT_FALSE(message.text.contains(service.issueAccessToken(alice)));
    }
    // Exactly one: zero would mean the failure went unlogged, two that it was reported at more
    // than one place.
    EXPECT_EQ(malformed, 1);
}

TEST_F(CommonFixture, UrlRequestCarriesTheConnectionsHeaders)
{
    const Credential credential = signIn(alice, s("alice"));
    WebConnection::setDeviceDigest(s("digest-1"));
    WebConnection::setDeviceUUID(s("SERIAL-9"));
    // The request is built and not sent, so its parts can be read without the service's log.
    const zvwsdk::RestRequest request
        = connection().urlRequest(FolderLookupRecord { { s("/a b") } }, QByteArray("{}"));
    EXPECT_EQ(request.method, QByteArray("GET"));
    EXPECT_EQ(request.url.path(), s("/api/v1/folders/lookup"));
    // Decoding fully turns an encoded space back into a plain one, so the check does not depend on
    // which form the URL keeps.
    EXPECT_EQ(QUrlQuery(request.url).queryItemValue(s("path"), QUrl::FullyDecoded), s("/a b"));
    // QUrl::host leaves the port out, which is why the port picked at start does not matter here.
    EXPECT_EQ(request.url.host(), s("127.0.0.1"));
    const auto header = [&](const char* name) -> QByteArray {
        for (const auto& [key, value] : request.headers) {
            if (key == name) {
                return value;
            }
        }
        // A missing header reads as an empty value and so fails the comparisons below.
        return {};
    };
    EXPECT_EQ(header("Authorization"), "Bearer " + credential.accessToken().toUtf8());
    EXPECT_EQ(header("X-ZVW-CLIENT"), QByteArray("fileprovider"));
    EXPECT_EQ(header("X-DEVICE-DIGEST"), QByteArray("digest-1"));
    EXPECT_EQ(header("X-DEVICE-UUID"), QByteArray("SERIAL-9"));
    EXPECT_EQ(header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(request.body, QByteArray("{}"));
}

} // namespace
} // namespace tessra::common::testing
