/*
 * Asks the client for a file's download address and its SHA-1 digest, and compares what arrives
 * with the file the test service holds. The fixture signs in and registers one file; the tests
 * then change that file's content or add a fault before they call. Three kinds of failure are kept
 * apart by error domain and code: answers the client rejects itself, refusals by the service, and
 * identifiers turned down before a request is sent. The last test covers folder listings, which
 * the client joins from several pages.
 */
#include "ClientFixture.h"

#include <tessra/foundation/DispatchQueue.h>

#include <QCryptographicHash>
#include <QUrlQuery>

#include <atomic>

namespace tessra::zvwsdk::testing {
namespace {

using tessra::testing::FileContent;

// Adds a signed-in user and one downloadable file to the client fixture, so that each test can
// start from a valid fileId.
class DownloadCallsTest : public ClientFixture {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because the lines after it already use the client and
        // the service.
        ClientFixture::SetUp();
        signInAsAlice();
        fileId = service.addDownloadableFile(acme, s("/Project/report.pdf"), FileContent { .bytes = content });
    }

    // The text is 19 bytes long and repeated 100 times, giving 1900 bytes. Being initialised with
    // the object, it is ready before SetUp hands it to the service, and the digest test hashes the
    // same bytes again.
    const QByteArray content = QByteArray("the report's bytes\n").repeated(100);
    QString fileId;
};

TEST_F(DownloadCallsTest, AddressAndDigestArriveOnceOnTheQueueGiven)
{
    foundation::DispatchQueue queue(s("test.download"));
    std::atomic<bool> onQueue { false };
    Outcome<QUrl> address;
    // The recording block is kept aside so that the one passed to the client can note the queue
    // first and then forward the address.
    auto success = address.success();
    client->downloadURL(
        fileId,
        [&](const QUrl& url) {
            // The flag is set before the outcome is recorded. In the other order the test thread
            // could wake from its wait and read the flag while it is still false.
            onQueue = queue.isCurrent();
            success(url);
        },
        address.failure(), &queue);
    ASSERT_TRUE(address.wait());
    ASSERT_EQ(address.successes, 1) << (address.error ? address.error->description().toStdString() : "");
    EXPECT_EQ(address.failures, 0);
    EXPECT_TRUE(onQueue);
    const QUrl url = *address.value;
    // The address has the host of the web base but a path outside the API base, and it carries its
    // own signature in the query.
    EXPECT_EQ(url.host(), service.webBase().host());
    EXPECT_FALSE(url.path().startsWith(service.apiBase().path())) << "presigned outside the API base";
    EXPECT_FALSE(QUrlQuery(url).queryItemValue(s("signature")).isEmpty());

    Outcome<QString> digest;
    client->fileDigest(fileId, digest.success(), digest.failure(), &queue);
    ASSERT_TRUE(digest.wait());
    ASSERT_EQ(digest.successes, 1);
    // toHex gives lower-case digits and the comparison is exact, so the digest must arrive in
    // lower case as well.
    EXPECT_EQ(*digest.value, QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex()));
}

// Answers the client cannot use fail with a bad-answer error; a digest is
// handed on as given, so an upper-case one later fails the comparison.
TEST_F(DownloadCallsTest, UnusableAnswersFailClearly)
{
    // This is a well-formed digest of 40 hexadecimal digits (16 + 16 + 8), in upper case only. The
    // client has to accept it and must not change its case.
    const QString upper = s("0123456789ABCDEF0123456789ABCDEF01234567");
    // One row holds the content given to the service and what each of the two calls should make of
    // it. The calls are judged separately, so a bad address must not spoil the digest, nor the
    // other way round.
    struct Case {
        const char* name;
        FileContent content;
        bool urlOk;
        std::optional<QString> digest; // none: the digest call fails
    };
    // The first two rows break only the address, by its scheme, and the last two only the digest.
    // The short one has 6 characters; the other has the full 40 but starts with g, so length alone
    // is not enough to pass.
    const std::vector<Case> cases {
        { "ftp address", FileContent { .outsideURL = QUrl(s("ftp://127.0.0.1/f")), .sha1 = upper }, false, upper },
        { "file address", FileContent { .outsideURL = QUrl(s("file:///etc/passwd")), .sha1 = upper }, false, upper },
        { "short digest", FileContent { .bytes = "x", .sha1 = s("abc123") }, true, std::nullopt },
        { "digest not hex", FileContent { .bytes = "x", .sha1 = s("g123456789abcdef0123456789abcdef01234567") },
            true, std::nullopt },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The same file gets new content in each round, so the identifier stays valid and only the
        // answers differ.
        ASSERT_TRUE(service.setFileContent(fileId, test.content));
        Outcome<QUrl> address;
        client->downloadURL(fileId, address.success(), address.failure(), &foundation::mainQueue());
        ASSERT_TRUE(address.wait());
        EXPECT_EQ(address.calls(), 1);
        EXPECT_EQ(address.successes == 1, test.urlOk);
        if (!test.urlOk) {
            EXPECT_EQ(address.error->domain(), network::kURLErrorDomain);
            EXPECT_EQ(address.error->code(), network::URLErrorBadServerResponse);
            EXPECT_TRUE(address.error->localizedDescription().contains(s("http or https")));
        }
        Outcome<QString> digest;
        client->fileDigest(fileId, digest.success(), digest.failure(), &foundation::mainQueue());
        ASSERT_TRUE(digest.wait());
        EXPECT_EQ(digest.calls(), 1);
        // Two optionals are compared: an expected digest must arrive unchanged, and where none is
        // expected the value must have stayed unset.
        EXPECT_EQ(digest.value, test.digest);
        if (!test.digest) {
            EXPECT_EQ(digest.error->code(), network::URLErrorBadServerResponse);
            EXPECT_TRUE(digest.error->localizedDescription().contains(s("40 hexadecimal")));
        }
    }
}

// Covers three stages at which a call can fail: the client reading a success answer, the service
// looking up the item, and the client checking the identifier.
TEST_F(DownloadCallsTest, MissingKeysUnknownItemsAndBadIdentifiers)
{
    // A 200 whose object lacks the key.
    service.faults().add("GET", s("/api/v1/files/{x}/download_url"), Fault::errorAnswer(200, s("odd")).times(1));
    // Each fault is used up by one request, so the calls for unknown items further down get the
    // service's real answer.
    service.faults().add("GET", s("/api/v1/files/{x}/digest"), Fault::errorAnswer(200, s("odd")).times(1));
    Outcome<QUrl> noURL;
    client->downloadURL(fileId, noURL.success(), noURL.failure());
    Outcome<QString> noDigest;
    client->fileDigest(fileId, noDigest.success(), noDigest.failure());
    ASSERT_TRUE(noURL.wait());
    ASSERT_TRUE(noDigest.wait());
    EXPECT_EQ(noURL.error->code(), network::URLErrorBadServerResponse);
    EXPECT_EQ(noDigest.error->code(), network::URLErrorBadServerResponse);

    const QString folder = service.directory().addFolder(acme, s("/Project/Sub"));
    // The folder exists but is not a file, and it has to be refused with the same 404 and code as
    // an identifier nobody knows.
    for (const QString& id : { s("999999"), folder }) {
        Outcome<QUrl> unknown;
        client->downloadURL(id, unknown.success(), unknown.failure());
        ASSERT_TRUE(unknown.wait());
        ASSERT_EQ(unknown.failures, 1);
        EXPECT_EQ(unknown.error->code(), 404);
        EXPECT_EQ(tessraErrorCode(*unknown.error), s("not_found"));
    }

    const qint64 before = service.requestLog().receivedCount();
    // Put into a request path, an empty identifier would leave a gap, 1/2 would add a segment and
    // .. would climb to the parent, so each could address something other than a file's digest.
    for (const QString& id : { QString(), s("1/2"), s("..") }) {
        Outcome<QString> refused;
        client->fileDigest(id, refused.success(), refused.failure());
        ASSERT_TRUE(refused.wait());
        ASSERT_EQ(refused.failures, 1);
        EXPECT_EQ(refused.error->domain(), kClientErrorDomain);
        EXPECT_EQ(refused.error->code(), ClientErrorInvalidParameter);
    }
    EXPECT_EQ(service.requestLog().receivedCount(), before) << "nothing is sent for a bad identifier";
}

TEST_F(DownloadCallsTest, NoAnswerEndsWithinTheTimeout)
{
    // The limit is set after the fixture's sign-in and applies to the digest call. The test waits
    // up to 5s, so the error comes from the client's timeout and not from the test giving up.
    client->setRequestTimeout(300ms);
    service.faults().add("GET", s("/api/v1/files/{x}/digest"), Fault::noAnswer());
    Outcome<QString> digest;
    client->fileDigest(fileId, digest.success(), digest.failure());
    ASSERT_TRUE(digest.wait(5s));
    EXPECT_EQ(digest.calls(), 1);
    EXPECT_EQ(digest.error->code(), network::URLErrorTimedOut);
}

// A folder's listing comes page after page and reaches the caller whole.
TEST_F(DownloadCallsTest, FolderItemWithEveryPageOfItsChildren)
{
    auto& directory = service.directory();
    const QString root = directory.addProject(alice, { .name = s("Listed") }).itemId;
    const QString folder = directory.addChild(root, s("Docs"), true);
    for (int i = 0; i < 5; ++i) {
        directory.addChild(folder, s("child%1").arg(i), false, "x");
    }
    // Five children at two per page make pages of 2, 2 and 1, fetched at offsets 0, 2 and 4. That
    // is why three requests are expected below and the last one carries offset 4.
    service.setFolderPageSize(2);
    Outcome<foundation::Dictionary> item;
    client->itemWithID(folder, true, s("item_collection"), 0, item.success(), item.failure(), &foundation::mainQueue());
    ASSERT_TRUE(item.wait());
    ASSERT_EQ(item.successes, 1) << (item.error ? item.error->description().toStdString() : "");
    const foundation::Dictionary* collection = item.value->find(s("item_collection"))->asDictionary();
    ASSERT_NE(collection, nullptr);
    const foundation::Array* entries = collection->find(s("entries"))->asArray();
    ASSERT_NE(entries, nullptr);
    ASSERT_EQ(entries->size(), 5);
    // The names are compared by position, so pages joined in the wrong order would fail even with
    // all five entries present.
    for (qsizetype i = 0; i < 5; ++i) {
        EXPECT_EQ(*entries->at(i).asDictionary()->find(s("name"))->asString(), s("child%1").arg(i));
    }
    const auto requests = service.requestLog().matching("GET", s("/api/v1/folders/") + folder);
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests.at(2).query.queryItemValue(s("offset")), s("4"));
    EXPECT_EQ(requests.at(0).query.queryItemValue(s("fields")), s("item_collection"));

    // Asking for all pages of an unknown folder must end in a single failure, not in an empty
    // listing.
    Outcome<foundation::Dictionary> missing;
    client->itemWithID(s("no-such-folder"), true, std::nullopt, 0, missing.success(), missing.failure(),
        &foundation::mainQueue());
    ASSERT_TRUE(missing.wait());
    EXPECT_EQ(missing.failures, 1);
}

} // namespace
} // namespace tessra::zvwsdk::testing
