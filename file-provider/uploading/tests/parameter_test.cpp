// The two request sets of a multipart upload, as built and as the fake
// service answers them.
#include "tessra/file_provider_uploading/MultiPartUploadParameter.h"
#include "tessra/file_provider_uploading/PartUploader.h"

#include "UploadFixture.h"

#include <tessra/common/ZazizoruError.h>

#include <QCryptographicHash>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace tessra::file_provider::uploading {
namespace {

using namespace testing;
using common::WebService::AnyParameter;
using tessra::testing::Fault;

// Gives "POST /folders/item-7/multipart_uploads", so one comparison covers both method and path.
QString call(const AnyParameter& parameter)
{
    return QString::fromLatin1(parameter.requestMethod()) + QLatin1Char(' ') + parameter.requestPath();
}

// Bytes that are not JSON become an empty object and fail the comparison. Comparing objects rather
// than bytes keeps key order and spacing out of the test.
QJsonObject body(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

TEST(MultiPartUploadParameterTest, EachSetAddressesItsItemInEveryRequest)
{
    const QDateTime mtime = QDateTime::fromString(s("2024-05-01T09:30:00.000Z"), Qt::ISODateWithMs);
    // The quotes are part of the values and have to arrive in the completion body unchanged.
    const QStringList eTags { s("\"a\""), s("\"b\"") };
    struct Case {
        const char* name;
        std::shared_ptr<const MultiPartUploadParameter> parameter;
        // The one part of the path that differs: a new file is addressed through its parent
        // folder, new contents through the file itself.
        const char* collection;
        QJsonObject completeBody;
    };
    const std::vector<Case> cases {
        { "new file", std::make_shared<CreatingMultiPartUploadParameter>(), "folders",
            QJsonObject { { s("etags"), QJsonArray { s("\"a\""), s("\"b\"") } }, { s("name"), s("report.pdf") },
                { s("mtime"), s("2024-05-01T09:30:00.000Z") } } },
        { "new contents", std::make_shared<ModifyingMultiPartUploadParameter>(), "files",
            QJsonObject { { s("etags"), QJsonArray { s("\"a\""), s("\"b\"") } },
                { s("mtime"), s("2024-05-01T09:30:00.000Z") } } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString base = s("/%1/item-7/multipart_uploads").arg(QLatin1String(test.collection));
        // 5368709121 is 5 GiB + 1, too large for 32 bits, so a narrowed size would show. JSON
        // numbers are doubles here, which hold integers of this size exactly.
        const auto [start, startBody] = test.parameter->parametersForCreating(s("item-7"), 5368709121);
        EXPECT_EQ(call(start), s("POST ") + base);
        EXPECT_EQ(body(startBody), (QJsonObject { { s("size"), 5368709121.0 } }));
        EXPECT_EQ(call(test.parameter->parametersForPresignedURL(s("item-7"), s("key-1"), 9999)),
            s("GET ") + base + s("/key-1/parts/9999"));
        const auto [complete, completeBody]
            = test.parameter->parametersForCompleting(s("item-7"), s("key-1"), eTags, s("report.pdf"), mtime);
        EXPECT_EQ(call(complete), s("POST ") + base + s("/key-1/complete"));
        EXPECT_EQ(body(completeBody), test.completeBody);
        // No mtime: no key; for new contents any name gives the same body.
        const auto [_, undated] = test.parameter->parametersForCompleting(
            s("item-7"), s("key-1"), eTags, s("other.pdf"), std::nullopt);
        // The expected body is derived from the dated one: the mtime goes, and the name changes
        // only where the set sends one. The body for new contents thus stays the same although
        // another name was passed.
        QJsonObject expected = test.completeBody;
        expected.remove(s("mtime"));
        if (expected.contains(s("name"))) {
            expected.insert(s("name"), s("other.pdf"));
        }
        EXPECT_EQ(body(undated), expected);
        EXPECT_EQ(call(test.parameter->parametersForAborting(s("item-7"), s("key-1"))),
            s("DELETE ") + base + s("/key-1"));
    }
}

// The start body is refused before any request exists, for a size below zero or an identifier that
// would add segments to the path. The failure is logged under the name of the set, create or
// modify, and thrown as an invalid request.
TEST(MultiPartUploadParameterTest, AStartBodyThatCannotBeBuiltLogsOnceAndThrowsItsOwnError)
{
    struct Case {
        const char* name;
        std::shared_ptr<const MultiPartUploadParameter> parameter;
        QString identifier;
        std::int64_t size;
        const char* line;
    };
    const std::vector<Case> cases {
        { "negative size", std::make_shared<CreatingMultiPartUploadParameter>(), s("7"), -1,
            "❌️ parametersForCreating (create) failed: " },
        { "identifier with a slash", std::make_shared<ModifyingMultiPartUploadParameter>(), s("../7"), 1,
            "❌️ parametersForCreating (modify) failed: " },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A capture for each case, so the single line counted below belongs to this call.
        LogCapture logs;
        try {
            test.parameter->parametersForCreating(test.identifier, test.size);
            ADD_FAILURE() << "the body must fail";
        } catch (const foundation::TaskError& error) {
            EXPECT_EQ(error.error().domain(), common::commonErrorDomain);
            EXPECT_EQ(error.error().code(), static_cast<qint64>(common::CommonErrorCode::invalidRequest));
        }
        const auto& lines = logs.sink().messages();
        ASSERT_EQ(lines.size(), 1u);
        // Only the beginning is fixed, as the text of the error follows it.
        EXPECT_TRUE(lines.front().text.startsWith(s(test.line))) << lines.front().text.toStdString();
        EXPECT_EQ(lines.front().location.function, s("parametersForCreating(itemIdentifier:fileSize:)"));
        EXPECT_TRUE(lines.front().category.startsWith(s("Extension.")));
    }
    // A completion that cannot be built throws without a line.
    LogCapture logs;
    // A completion needs at least one ETag.
    EXPECT_THROW(CreatingMultiPartUploadParameter().parametersForCompleting(
                     s("7"), s("k"), {}, s("a.txt"), std::nullopt),
        foundation::TaskError);
    // Here the ETag is fine and the name is at fault: ".." means a parent folder and cannot name a
    // file.
    EXPECT_THROW(CreatingMultiPartUploadParameter().parametersForCompleting(
                     s("7"), s("k"), { s("\"e\"") }, s(".."), std::nullopt),
        foundation::TaskError);
    EXPECT_TRUE(logs.sink().messages().empty());
}

class ParametersAgainstTheServiceTest : public UploadFixture {
protected:
    // One multipart upload through the calls of `parameter`, one part.
    common::ZVWItem upload(std::shared_ptr<const MultiPartUploadParameter> parameter, const QString& item,
        const QByteArray& contents, const QString& name)
    {
        const common::WebConnection connection = this->connection();
        const PartUploader uploader(connection, session, queue, logger);
        const auto registry = std::make_shared<UploadTaskRegistry>();
        const QString partFile = folder.filePath(s("one.part"));
        QFile file(partFile);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        // Closing writes out the buffered bytes; the uploader opens the file by its path and would
        // otherwise find it short or empty.
        file.close();
        const QByteArray md5 = QCryptographicHash::hash(contents, QCryptographicHash::Md5).toBase64();
        // The steps depend on each other: the start answer gives the key, the key gives the part
        // address, the PUT to that address gives the ETag, and the completion sends the ETag back.
        // The lambda holds copies, while run() serves the fake on the main thread until the task
        // has ended.
        return run([=]() -> foundation::Task<common::ZVWItem> {
            const auto [start, startBody] = parameter->parametersForCreating(item, contents.size());
            auto started = connection.makeAPICall(start, startBody, true);
            const auto key = common::MultiPartUpload::decode(co_await std::move(started)).value().key;
            auto addressed = uploader.fetchPresignedURL(parameter, item, key, 1);
            const QUrl url = co_await std::move(addressed);
            // No parent progress and no pending count, since these tests do not look at progress.
            auto sent = uploader.uploadOnce(partFile, md5, url, registry, nullptr, std::nullopt);
            const QString eTag = co_await std::move(sent);
            // 1714555800 is 2024-05-01 09:30:00 UTC. Whole seconds compare equal after the trip
            // through the text form of the date.
            const auto [complete, completeBody] = parameter->parametersForCompleting(
                item, key, { eTag }, name, QDateTime::fromSecsSinceEpoch(1714555800, Qt::UTC));
            auto completed = connection.makeAPICall(complete, completeBody, true);
            co_return common::ZVWItem::decode(co_await std::move(completed)).value();
        });
    }

    QString lastEventAction()
    {
        // Without events the result is an empty string, so the caller's comparison fails instead
        // of front() being read from an empty list.
        const auto events = service.directory().events(acme, {});
        return events.isEmpty() ? QString() : events.front().value(s("action")).toString();
    }
};

TEST_F(ParametersAgainstTheServiceTest, ANewFileLandsInItsFolderWithACreateEvent)
{
    // The item passed is the folder, and the file gets its own id from the service. That is why
    // the checks below go through item.id.
    const common::ZVWItem item
        = upload(std::make_shared<CreatingMultiPartUploadParameter>(), docs, "new bytes", s("new.txt"));
    EXPECT_EQ(item.name, s("new.txt"));
    EXPECT_EQ(item.parentID, docs);
    EXPECT_EQ(item.size, 9);
    EXPECT_EQ(item.updatedAt, QDateTime::fromSecsSinceEpoch(1714555800, Qt::UTC));
    EXPECT_EQ(service.uploadedContents(item.id), QByteArray("new bytes"));
    EXPECT_EQ(lastEventAction(), s("create"));
    const auto start = service.requestLog().last("POST", s("/api/v1/folders/%1/multipart_uploads").arg(docs));
    ASSERT_TRUE(start);
    // The size is announced with the first request, before any bytes are sent: "new bytes" has 9.
    EXPECT_EQ(start->jsonBody(), (QJsonObject { { s("size"), 9 } }));
}

TEST_F(ParametersAgainstTheServiceTest, NewContentsReplaceTheFileWithAModifyEventAndNoName)
{
    // The name is passed on purpose: this set leaves it out of the body, so the file must still be
    // called "old.txt" afterwards.
    const common::ZVWItem item
        = upload(std::make_shared<ModifyingMultiPartUploadParameter>(), oldFile, "fresh", s("ignored.txt"));
    EXPECT_EQ(item.id, oldFile);
    EXPECT_EQ(item.name, s("old.txt"));
    EXPECT_EQ(item.size, 5);
    EXPECT_EQ(service.directory().itemById(oldFile)->contents, QByteArray("fresh"));
    EXPECT_EQ(lastEventAction(), s("modify"));
    // The service picks the key, so the expected lines are filled in from the logged part request.
    // Split at the slashes, its section 6 is the key: "GET ", api, v1, files, the id,
    // multipart_uploads, key. This also proves that the completion used the same key. The PUT of
    // the part has another path and is not listed.
    EXPECT_EQ(requests(),
        (QStringList { s("POST /api/v1/files/%1/multipart_uploads").arg(oldFile),
            s("GET /api/v1/files/%1/multipart_uploads/{key}/parts/1").arg(oldFile),
            s("POST /api/v1/files/%1/multipart_uploads/{key}/complete").arg(oldFile) })
            .replaceInStrings(s("{key}"), requests().value(1).section(QLatin1Char('/'), 6, 6)));
    const auto complete = service.requestLog().all().last();
    EXPECT_FALSE(complete.jsonBody().contains(s("name")));
}

TEST_F(ParametersAgainstTheServiceTest, AnUnusablePartAddressIsAClearError)
{
    const auto parameter = std::make_shared<CreatingMultiPartUploadParameter>();
    const PartUploader uploader(connection(), session, queue, logger);
    // The braces stand for any one segment, so the made-up key below matches too.
    const QString pattern = s("/api/v1/folders/{id}/multipart_uploads/{key}/parts/{n}");
    struct Case {
        const char* name;
        Fault fault;
        common::ZazizoruError::Kind kind;
        int castLines;
    };
    // A body without "url" cannot be decoded, which is a general error with one logged line. In
    // the other two the decoding works and the address itself is refused, either because it does
    // not parse as a usable URL or because its scheme is not http; that logs no cast line.
    const std::vector<Case> cases {
        { "no url key", Fault::bodyAnswer(200, QJsonObject { { s("address"), s("http://x/") } }),
            common::ZazizoruError::Kind::general, 1 },
        { "text that is no URL", Fault::bodyAnswer(200, QJsonObject { { s("url"), s("not a url") } }),
            common::ZazizoruError::Kind::invalidURL, 0 },
        { "not http", Fault::bodyAnswer(200, QJsonObject { { s("url"), s("file:///etc/passwd") } }),
            common::ZazizoruError::Kind::invalidURL, 0 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Faults and log lines are dropped between cases, so the answer and the line count belong
        // to the current one.
        service.faults().clear();
        service.faults().add("GET", pattern, test.fault);
        logs.sink().clear();
        const auto error = failure([&]() { return uploader.fetchPresignedURL(parameter, docs, s("key"), 1); });
        // Has to stop the test when there is no error, because the next line dereferences it.
        ASSERT_TRUE(error);
        const auto storage = common::ZazizoruError::from(*error);
        ASSERT_TRUE(storage) << error->localizedDescription().toStdString();
        EXPECT_EQ(storage->kind, test.kind);
        EXPECT_EQ(logs.sink().texts(logging::Level::Error).filter(s("❌️ Failed to cast API result to PresignedURL: ")).size(),
            test.castLines);
    }
}

} // namespace
} // namespace tessra::file_provider::uploading
