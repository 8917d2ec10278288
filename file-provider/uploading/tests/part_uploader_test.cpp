// One part PUT against the fake service's presigned part store.
#include "tessra/file_provider_uploading/PartUploader.h"

#include "LogCapture.h"

#include <tessra/foundation/DispatchQueue.h>
#include <tessra/network/URLError.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/FakeService.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace tessra::file_provider::uploading {
namespace {

using namespace std::chrono_literals;
using common::ZazizoruError;
using tessra::testing::Fault;
using tessra::testing::FakeService;

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

TEST(PartETagTest, LooksUpTheKnownSpellingsThenAnyCaseAndDropsOneQuotePair)
{
    struct Case {
        const char* name;
        network::HttpHeaders headers;
        std::optional<QString> expected;
    };
    // A quote pair is dropped once and only when both ends are there, so a lone quote stays and a
    // doubled pair keeps its inner one. The exact spelling "ETag" wins over "etag" even when
    // listed after it, and a spelling such as "ETAG" is found only by the search that ignores
    // case.
    const std::vector<Case> cases {
        { "quoted", { { "ETag", "\"abc\"" } }, s("abc") },
        { "one quote stays", { { "ETag", "\"" } }, s("\"") },
        { "two pairs lose one", { { "ETag", "\"\"abc\"\"" } }, s("\"abc\"") },
        { "unquoted", { { "Etag", "abc" } }, s("abc") },
        { "ETag before etag", { { "etag", "lower" }, { "ETag", "upper" } }, s("upper") },
        { "any case", { { "Content-Length", "0" }, { "ETAG", "\"shout\"" } }, s("shout") },
        { "none", { { "Content-Length", "0" } }, std::nullopt },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(partETag(test.headers), test.expected);
    }
}

class PartUploaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        // Fatal checks in SetUp keep the test body from running without a service or a folder.
        ASSERT_TRUE(service.start(FakeService::Options {}, &error)) << error.toStdString();
        ASSERT_TRUE(folder.isValid());
    }

    QString partFile(const QByteArray& content)
    {
        // The counter gives 1.part, 2.part and so on, so several uploads in one test never share a
        // file.
        const QString path = QDir(folder.path()).filePath(QStringLiteral("%1.part").arg(++files));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    // One attempt fills exactly one of the two, the ETag on success or the error on failure.
    struct Outcome {
        std::optional<QString> eTag;
        std::optional<foundation::Error> error;
    };
    // Runs one attempt while the main thread serves the fake service.
    Outcome upload(const QString& path, const QByteArray& md5, const QUrl& url,
        std::shared_ptr<foundation::Progress> parent = nullptr, std::optional<std::int64_t> pending = std::nullopt)
    {
        const PartUploader uploader(common::WebConnection(service.webBase()), session, queue, logger);
        // The fake answers on the main thread, so events have to be processed until the task ends;
        // waiting on the handle straight away would block the very thread that serves it.
        auto handle = foundation::spawn([=, this]() -> foundation::Task<QString> {
            auto once = uploader.uploadOnce(path, md5, url, registry, parent, pending);
            co_return co_await std::move(once);
        });
        EXPECT_TRUE(tessra::testing::processEventsUntil([&] { return handle.isFinished(); }, 10s));
        Outcome outcome;
        try {
            // wait() rethrows what the task threw. Only a TaskError becomes an outcome; another
            // exception would fail the test by escaping.
            outcome.eTag = handle.wait();
        } catch (const foundation::TaskError& error) {
            outcome.error = error.error();
        }
        return outcome;
    }

    // The request carries the digest in base64, while the store's ETag is the same digest in hex.
    static QByteArray md5(const QByteArray& bytes)
    {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64();
    }

    FakeService service;
    QTemporaryDir folder;
    network::TransferSession session;
    foundation::DispatchQueue queue { s("PartUploaderTest") };
    // Shared by the uploads of one test. Entries leave it only through cancelAll(), so a finished
    // transfer still counts.
    std::shared_ptr<UploadTaskRegistry> registry = std::make_shared<UploadTaskRegistry>();
    logging::Logger logger { s("test"), s("Extension") };
    LogCapture logs;
    int files = 0;
};

TEST_F(PartUploaderTest, APartReachesTheStoreAndAnswersItsETag)
{
    const QByteArray content = QByteArray(3 * 1024 * 1024 + 17, 'x');
    const QUrl url = service.presignedPartURL(s("part-1"));
    // The total and the pending count are both the size of the part, so this one transfer can fill
    // the parent completely.
    auto parent = foundation::Progress::create(content.size());
    const Outcome outcome = upload(partFile(content), md5(content), url, parent, content.size());
    ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription().toStdString();
    EXPECT_EQ(outcome.eTag, QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()));
    EXPECT_EQ(service.storedPart(s("part-1")), content);
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 1.0) << "the transfer fed the parent through its child";
    // The entry may arrive in the registry after the result does, hence the wait instead of a
    // direct check.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return registry->count() == 1; }, 5s));

    // The signature in the query is what authorises the PUT, so the log may name the path but no
    // message may hold the query value.
    const QString signature = QUrlQuery(url).queryItemValue(s("signature"));
    EXPECT_EQ(logs.sink().count(logging::Level::Debug, s("Uploaded: ") + url.path()), 1);
    for (const auto& message : logs.sink().messages()) {
        EXPECT_FALSE(message.text.contains(signature)) << message.text.toStdString();
    }
}

TEST_F(PartUploaderTest, WithoutAPendingCountTheParentGetsNoChild)
{
    // The parent expects the 3 bytes of "abc" and stays at zero although the upload succeeds,
    // because without a pending count nothing links the transfer to it.
    auto parent = foundation::Progress::create(3);
    const Outcome outcome = upload(partFile("abc"), md5("abc"), service.presignedPartURL(s("plain")), parent);
    ASSERT_TRUE(outcome.eTag);
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 0.0);
}

TEST_F(PartUploaderTest, FailedAnswersBecomeErrorsTheRetryCanRead)
{
    struct Case {
        const char* name;
        // Without a fault the part store gives its own answer.
        std::optional<Fault> fault;
        QByteArray sentMD5; // empty: the right one
        QString domain;
        qint64 code;
        std::optional<int> status;
        bool logged;
    };
    const QString storage = common::zazizoruErrorDomain;
    const auto status = static_cast<qint64>(ZazizoruError::Kind::status);
    // A status that the enum does not know is read as 500. The 200 answer stands for a success
    // that lacks the ETag, which is an error of its own kind and logs nothing. Sending "abc" with
    // the digest of "abd" makes the store itself refuse with 400. A dropped connection has no
    // status and keeps its URL error domain.
    const std::vector<Case> cases {
        { "429", Fault::errorAnswer(429, s("too_many_requests")), {}, storage, status, 429, true },
        { "403", Fault::errorAnswer(403, s("forbidden")), {}, storage, status, 403, true },
        { "unknown status counts as 500", Fault::errorAnswer(599, s("odd")), {}, storage, status, 500, true },
        { "success without ETag", Fault::errorAnswer(200, s("ok")), {}, storage,
            static_cast<qint64>(ZazizoruError::Kind::missingETag), std::nullopt, false },
        { "digest of other bytes", std::nullopt, md5("abd"), storage, status, 400, true },
        { "dropped connection", Fault::dropConnection(), {}, network::kURLErrorDomain,
            network::URLErrorNetworkConnectionLost, std::nullopt, true },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        logs.sink().clear();
        // A fault left from the case before would also answer the digest case, which sets none.
        service.faults().clear();
        if (test.fault) {
            service.faults().add("PUT", s("/storage/parts/{key}"), *test.fault);
        }
        const Outcome outcome = upload(
            partFile("abc"), test.sentMD5.isEmpty() ? md5("abc") : test.sentMD5, service.presignedPartURL(s("f")));
        ASSERT_TRUE(outcome.error.has_value());
        EXPECT_EQ(outcome.error->domain(), test.domain);
        EXPECT_EQ(outcome.error->code(), test.code);
        // finalClientStatus reads this same field: with it 403 and 400 count as final, while 429
        // and 500 do not.
        if (test.status) {
            const auto storageError = ZazizoruError::from(*outcome.error);
            ASSERT_TRUE(storageError && storageError->status);
            EXPECT_EQ(common::statusNumber(*storageError->status), *test.status);
        }
        EXPECT_EQ(logs.sink().texts(logging::Level::Error).filter(s("❌️ ")).size(), test.logged ? 1 : 0);
    }
}

TEST_F(PartUploaderTest, AVanishedPartFileIsAClearErrorAndSendsNothing)
{
    const QString path = partFile("abc");
    // The path was valid and the file is gone by the time of the upload, so opening it fails
    // before a request is made.
    ASSERT_TRUE(QFile::remove(path));
    const Outcome outcome = upload(path, md5("abc"), service.presignedPartURL(s("gone")));
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->domain(), network::kTransferErrorDomain);
    EXPECT_FALSE(service.storedPart(s("gone")).has_value());
}

TEST_F(PartUploaderTest, TheRegistryStopsRunningTransfersOnce)
{
    // With no answer the transfers stay open until something cancels them.
    service.faults().add("PUT", s("/storage/parts/{key}"), Fault::noAnswer());
    const PartUploader uploader(common::WebConnection(service.webBase()), session, queue, logger);
    std::vector<foundation::TaskHandle<QString>> handles;
    for (const char* key : { "silent-1", "silent-2" }) {
        const QUrl url = service.presignedPartURL(s(key));
        const QString path = partFile("abc");
        handles.push_back(foundation::spawn([=, this]() -> foundation::Task<QString> {
            auto once = uploader.uploadOnce(path, md5("abc"), url, registry, nullptr, std::nullopt);
            co_return co_await std::move(once);
        }));
    }
    // cancelAll() reaches only what is already listed, so both transfers have to be in the
    // registry first.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return registry->count() == 2; }, 5s));
    registry->cancelAll();
    // The list is emptied by the call itself, before the transfers have reported their end.
    EXPECT_EQ(registry->count(), 0u);
    registry->cancelAll(); // an empty list: nothing happens
    // A transfer listed after the call keeps running until the next one.
    const QUrl lateURL = service.presignedPartURL(s("silent-3"));
    const QString latePath = partFile("abc");
    auto late = foundation::spawn([=, this]() -> foundation::Task<QString> {
        auto once = uploader.uploadOnce(latePath, md5("abc"), lateURL, registry, nullptr, std::nullopt);
        co_return co_await std::move(once);
    });
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return registry->count() == 1; }, 5s));
    // Shows that the earlier calls left no lasting cancelled state: a transfer added later is
    // still running after 100 ms of event processing.
    EXPECT_FALSE(tessra::testing::processEventsUntil([&] { return late.isFinished(); }, 100ms));
    registry->cancelAll();
    // The late transfer joins the others so that all three are checked for the same ending.
    handles.push_back(std::move(late));
    for (auto& handle : handles) {
        ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return handle.isFinished(); }, 5s));
        try {
            handle.wait();
            // Reached only when wait() returns an ETag instead of throwing.
            ADD_FAILURE() << "a cancelled transfer must fail";
        } catch (const foundation::TaskError& error) {
            EXPECT_EQ(error.error().code(), network::URLErrorCancelled);
        }
    }
}

} // namespace
} // namespace tessra::file_provider::uploading
