// Fetching contents: the item afresh, its address, the download into the
// domain's temporary folder, our own resume data and the answers.
#include "ExtensionFixture.h"

#include "tessra/file_provider/TessraItemCache.h"

#include <tessra/fileprovider/Errors.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace tessra;
using namespace tessra::file_provider;
using namespace tessra::file_provider::testing;
using tessra::testing::ContentFault;
using tessra::testing::Fault;
using tessra::testing::processEventsUntil;

namespace {

// Byte i is 'a' plus (i * 7) mod 26, so the contents begin "ahovc" and repeat after 26 bytes.
// Misplaced pieces show up: at offset 102400 the pattern has 'g' (102400 mod 26 is 12, and 84 mod
// 26 is 6), while a download wrongly begun again there would put 'a'.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + (i * 7) % 26);
    }
    return bytes;
}

// Serves a file of 300 KiB from the drafts folder and fetches it through the system's side, while
// the tests look at the extension's temporary folder and resume data directly. The item cache is
// emptied around each test because it is looked up by domain.
class ContentFetch : public ExtensionFixture {
protected:
    void SetUp() override
    {
        ExtensionFixture::SetUp();
        TessraItemCache::forDomain(host).removeAll();
        bytes = pattern(300 * 1024);
        file = service.addDownloadableChild(drafts, s("plan.pdf"), tessra::testing::FileContent { .bytes = bytes });
        ASSERT_FALSE(file.isEmpty());
        signIn();
        // start() gives a more general pointer; the tests need the concrete type for tempDir() and
        // resumeData().
        extension = std::dynamic_pointer_cast<Extension>(start());
        ASSERT_TRUE(extension);
        // Requests made while starting must not count: one test expects an empty log after its
        // fetches.
        service.requestLog().clear();
    }
    void TearDown() override
    {
        TessraItemCache::forDomain(host).removeAll();
        ExtensionFixture::TearDown();
    }

    // Starting and waiting are separate steps so that a test can act on a running call, as the
    // cancelling test does; fetch() joins the two.
    fp::Call<fp::FetchedContents> begin(const QString& id)
    {
        return system.fetchContents(domain, fp::ItemIdentifier(id), std::nullopt);
    }
    // An unanswered call fails the test and gives a Test.NoAnswer error, so callers can go on
    // checking a result in either case.
    foundation::Result<fp::FetchedContents> finish(fp::Call<fp::FetchedContents>& call)
    {
        EXPECT_TRUE(processEventsUntil([&] { return call.isAnswered(); }, 30s));
        return call.isAnswered() ? call.result()
                                 : foundation::Result<fp::FetchedContents>(foundation::Error(s("Test.NoAnswer"), 1));
    }
    foundation::Result<fp::FetchedContents> fetch(const QString& id)
    {
        auto call = begin(id);
        return finish(call);
    }

    // The item's record as the look-up answers it, changed by `change`.
    QJsonObject record(const std::function<void(QJsonObject&)>& change)
    {
        // Starts from the service's true record, so a fault built from it differs from the normal
        // answer only in what `change` touches.
        const auto& item = *service.directory().itemById(file);
        QJsonObject json = item.toItemJson(*service.directory().volumeOf(alice, item));
        change(json);
        return json;
    }

    // The last logged request to the storage, or nothing if there was none; a later match replaces
    // an earlier one.
    std::optional<tessra::testing::RecordedRequest> contentRequest()
    {
        std::optional<tessra::testing::RecordedRequest> found;
        for (const auto& request : service.requestLog().all()) {
            if (request.path.contains(s("/storage/"))) {
                found = request;
            }
        }
        return found;
    }

    // Files the domain's temporary folder holds, the download folder's too.
    QStringList leftovers()
    {
        // Finished downloads count too, since the tests do not remove them. A folder that does not
        // exist yet adds no names.
        QStringList names = QDir(extension->tempDir()).entryList(QDir::Files);
        for (const QString& name : QDir(extension->tempDir() + s("/Downloads")).entryList(QDir::Files)) {
            names.append(s("Downloads/") + name);
        }
        return names;
    }

    std::string errors() { return lines(logging::Level::Error).join(s(" | ")).toStdString(); }

    std::shared_ptr<Extension> extension;
    QByteArray bytes;
    QString file;
};

TEST_F(ContentFetch, TheFileArrivesInTheTemporaryFolderWithTheFreshItem)
{
    const auto answer = fetch(file);
    ASSERT_TRUE(answer.ok()) << errors();
    const QFileInfo info(answer->path);
    // Both sides are made canonical, so a symbolic link on the way to the temporary folder makes
    // no difference.
    EXPECT_EQ(QDir(info.absolutePath()).canonicalPath(), QDir(extension->tempDir()).canonicalPath());
    EXPECT_TRUE(info.fileName().startsWith(s("download-")));
    // "download-" has 9 characters and 36 more must follow, 45 in total.
    EXPECT_EQ(info.fileName().size(), 9 + 36);
    // Neither the group nor others may read the fetched contents.
    EXPECT_EQ(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    QFile arrived(answer->path);
    ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
    EXPECT_EQ(arrived.readAll(), bytes);
    ASSERT_TRUE(answer->item);
    EXPECT_EQ(answer->item->itemIdentifier().text(), file);
    EXPECT_TRUE(TessraItemCache::forDomain(host).item(file));
    // Only the finished file remains; a partial file in Downloads would appear here as a second
    // name.
    EXPECT_EQ(leftovers(), QStringList { info.fileName() });
    // The presigned query is a secret: never in a line.
    const QStringList debug = lines(logging::Level::Debug);
    const auto downloading = std::find_if(debug.begin(), debug.end(), [](const QString& line) { return line.startsWith(s("🌐 Downloading: ")); });
    // Must stay an ASSERT, because the next line dereferences the iterator.
    ASSERT_NE(downloading, debug.end());
    EXPECT_FALSE(downloading->contains(QLatin1Char('?')));
    EXPECT_EQ(logs.sink().count(logging::Level::Debug, s("Download without resume data of: ") + file), 1);

    // Two fetches of the same name get their own files.
    const auto again = fetch(file);
    ASSERT_TRUE(again.ok()) << errors();
    EXPECT_NE(again->path, answer->path);
}

TEST_F(ContentFetch, ContainersAreUnsupportedWithoutARequest)
{
    for (const fp::ItemIdentifier& container : { fp::ItemIdentifier::rootContainer(), fp::ItemIdentifier::trashContainer() }) {
        const auto answer = fetch(container.text());
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().domain(), fp::errors::cocoaDomain);
        EXPECT_EQ(answer.error().code(), static_cast<qint64>(fp::errors::CocoaCode::FeatureUnsupported));
    }
    // The refusal comes before any look-up. This holds only because SetUp clears the log after
    // starting.
    EXPECT_EQ(service.requestLog().size(), 0);
}

// Each case sets one fault on one route and states the error's domain and code and the line logged
// for it. Whatever the stage of the failure, no file may remain, not even when the whole download
// arrived and only its size was wrong.
TEST_F(ContentFetch, FailuresAnswerTheSystemsErrorsAndMoveNothing)
{
    const auto missing = static_cast<qint64>(fp::errors::FileProviderCode::NoSuchItem);
    const auto unreachable = static_cast<qint64>(fp::errors::FileProviderCode::ServerUnreachable);
    struct Case {
        const char* name;
        QByteArray method;
        QString route;
        Fault fault;
        QString domain;
        qint64 code;
        QString line;
    };
    // The storage sends 307200 bytes in both size cases, while the record claims 307201 or 307199.
    // Either mismatch counts as ServerUnreachable, whereas an address that is absent or not a web
    // address counts as NoSuchItem.
    const std::vector<Case> cases {
        { "no reading capability", "GET", s("/api/v1/items/{x}"),
            Fault::bodyAnswer(200, record([](QJsonObject& json) { json.insert(s("my_permissions"), QJsonObject {}); })),
            fp::errors::cocoaDomain, static_cast<qint64>(fp::errors::CocoaCode::FileReadNoPermission),
            s("Could not read because of a permission problem") },
        { "item gone", "GET", s("/api/v1/items/{x}"), Fault::errorAnswer(404, s("not_found"), s("gone")),
            fp::errors::fileProviderDomain, missing, s("gone") },
        { "service failing: tried again later", "GET", s("/api/v1/files/{x}/download_url"),
            Fault::errorAnswer(500, s("internal_error"), s("down")), fp::errors::fileProviderDomain, unreachable, s("down") },
        { "no address", "GET", s("/api/v1/files/{x}/download_url"), Fault::bodyAnswer(200, QJsonObject {}),
            fp::errors::fileProviderDomain, missing, s("Could not get download URL") },
        { "no web address", "GET", s("/api/v1/files/{x}/download_url"),
            Fault::bodyAnswer(200, QJsonObject { { s("url"), s("ftp://host/file") } }), fp::errors::fileProviderDomain,
            missing, s("Could not get download URL") },
        { "one byte shorter than the item says", "GET", s("/api/v1/items/{x}"),
            Fault::bodyAnswer(200, record([&](QJsonObject& json) { json.insert(s("size"), bytes.size() + 1); })),
            fp::errors::fileProviderDomain, unreachable, s("The downloaded file has %1 bytes, the item %2.").arg(bytes.size()).arg(bytes.size() + 1) },
        { "longer than the item says", "GET", s("/api/v1/items/{x}"),
            Fault::bodyAnswer(200, record([&](QJsonObject& json) { json.insert(s("size"), bytes.size() - 1); })),
            fp::errors::fileProviderDomain, unreachable, s("The downloaded file has %1 bytes, the item %2.").arg(bytes.size()).arg(bytes.size() - 1) },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        service.faults().clear();
        logs.sink().clear();
        // Each case begins without a cached item, a fault or a log line from the case before.
        TessraItemCache::forDomain(host).removeAll();
        service.faults().add(test.method, test.route, test.fault);
        const auto answer = fetch(file);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().domain(), test.domain);
        EXPECT_EQ(answer.error().code(), test.code);
        EXPECT_GE(logs.sink().count(logging::Level::Error, test.line), 1) << errors();
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(s(", ")).toStdString();
    }

    // An expired address is the storage's refusal: tried again, not gone.
    service.faults().clear();
    // With a lifetime of zero the address has expired by the time it is used, and the storage
    // refuses it with 403. The faults had to be cleared first, or the last case's wrong size would
    // still be in the item's record.
    service.setDownloadURLLifetime(std::chrono::seconds(0));
    const auto expired = fetch(file);
    ASSERT_FALSE(expired.ok());
    EXPECT_EQ(expired.error().code(), unreachable);
    EXPECT_EQ(logs.sink().count(logging::Level::Error, s("403")), 1) << errors();
}

// The service's record supplies the name, so it may hold separators or parent steps. Whatever it
// holds, the file must lie directly in the temporary folder: "../../escape" used as a path would
// end two levels above it. The longest name has 251 letters and the 4 characters of ".txt", which
// leaves no room for a prefix.
TEST_F(ContentFetch, AHostileNameStaysInTheFolder)
{
    // A name of 255 bytes (the most Linux holds) arrives as well.
    for (const QString& name : { s("../../escape"), s(".."), s("a/b"), QString(251, u'n') + s(".txt") }) {
        service.faults().clear();
        service.faults().add("GET", s("/api/v1/items/{x}"),
            Fault::bodyAnswer(200, record([&](QJsonObject& json) { json.insert(s("name"), name); })));
        const auto answer = fetch(file);
        ASSERT_TRUE(answer.ok()) << errors();
        EXPECT_EQ(QDir(QFileInfo(answer->path).absolutePath()).canonicalPath(), QDir(extension->tempDir()).canonicalPath());
        EXPECT_FALSE(QFileInfo(answer->path).fileName().contains(s("/")));
        // A file name made by adding a dash and more to the item's name would begin with "..-" for
        // the name "..".
        EXPECT_FALSE(QFileInfo(answer->path).fileName().startsWith(s("..-")));
    }
}

// Each case loses the connection after 100 KiB and fetches again. The second fetch must ask for
// the rest, and must give the right contents whether the storage sends only the rest or the whole
// file.
TEST_F(ContentFetch, ADropIsResumedAtTheFreshAddressOrStartedOver)
{
    struct Case {
        const char* name;
        std::optional<ContentFault> second; // the answer to the resume
    };
    const std::vector<Case> cases {
        { "the storage continues (206)", std::nullopt },
        { "the storage ignores the range (200)", ContentFault { .ignoreRange = true, .times = 1 } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        logs.sink().clear();
        // The cut applies once, so the second fetch is not cut again.
        service.setContentFault(file, ContentFault { .cutAfterBytes = 100 * 1024, .times = 1 });
        const auto dropped = fetch(file);
        ASSERT_FALSE(dropped.ok());
        EXPECT_EQ(dropped.error().code(), static_cast<qint64>(fp::errors::FileProviderCode::ServerUnreachable));
        EXPECT_TRUE(extension->resumeData().contains(file));
        // All 102400 bytes that came before the cut are kept, and their number is logged with the
        // entry.
        EXPECT_EQ(logs.sink().count(logging::Level::Debug, s("Found resume data of %1 (%2), Cached").arg(file).arg(100 * 1024)), 1)
            << lines(logging::Level::Debug).join(s(" | ")).toStdString();

        if (test.second) {
            // The storage now answers the range request with the whole file. Appending it to the
            // kept part would give 400 KiB, so the download has to begin again from the first
            // byte.
            service.setContentFault(file, *test.second);
        }
        service.requestLog().clear();
        const auto resumed = fetch(file);
        ASSERT_TRUE(resumed.ok()) << errors();
        EXPECT_EQ(logs.sink().count(logging::Level::Debug, s("Download with resume data of: ") + file), 1);
        const auto request = contentRequest();
        ASSERT_TRUE(request);
        // Byte positions count from zero, so after 102400 bytes the next one wanted is 102400; the
        // open end asks for all that follows.
        EXPECT_EQ(request->header("range"), QByteArray("bytes=102400-"));
        // If-Range makes the range conditional: if the stored contents no longer match the
        // validator, the server sends the whole file instead of a rest that does not fit.
        EXPECT_TRUE(request->header("if-range"));
        QFile arrived(resumed->path);
        ASSERT_TRUE(arrived.open(QIODevice::ReadOnly));
        EXPECT_EQ(arrived.readAll(), bytes);
        EXPECT_FALSE(extension->resumeData().contains(file)) << "a finished download leaves no entry";
        // The finished files of earlier cases stay, so 1 is expected for the first case and 2 for
        // the second; a partial file left behind would raise the count. The pointer difference
        // gives the case's index only while the loop takes `test` by reference.
        EXPECT_EQ(leftovers().size(), 1 + static_cast<int>(&test - &cases.front()));
    }
}

TEST_F(ContentFetch, ResumeDataOfOtherContentsIsDropped)
{
    // Leaves resume data for 1000 bytes, recorded under the item's present version.
    service.setContentFault(file, ContentFault { .cutAfterBytes = 1000, .times = 1 });
    ASSERT_FALSE(fetch(file).ok());
    ASSERT_TRUE(extension->resumeData().contains(file));
    // The item's date changes with its contents, and so does its version.
    service.faults().add("GET", s("/api/v1/items/{x}"), Fault::bodyAnswer(200, record([](QJsonObject& json) {
        json.insert(s("updated_at"), s("2031-01-01T00:00:00.000Z"));
    })));
    service.requestLog().clear();
    logs.sink().clear();
    const auto answer = fetch(file);
    ASSERT_TRUE(answer.ok()) << errors();
    EXPECT_EQ(logs.sink().count(logging::Level::Debug, s("Download without resume data of: ") + file), 1);
    ASSERT_TRUE(contentRequest());
    // Without a range the file is fetched from its start, so bytes of two versions cannot be
    // mixed.
    EXPECT_FALSE(contentRequest()->header("range"));
    EXPECT_EQ(leftovers().size(), 1) << "the partial file of the old contents is gone";
}

TEST_F(ContentFetch, CancellingAnswersOnceAndKeepsWhatArrived)
{
    // At 64 KiB a second the 300 KiB need about 4.7 seconds, so a cancel about 1.5 seconds in
    // falls in the middle of the transfer.
    service.setContentFault(file, ContentFault { .bytesPerSecond = 64 * 1024, .times = 1 });
    auto call = begin(file);
    // Before the storage has been asked, a cancel would have no bytes to keep.
    ASSERT_TRUE(processEventsUntil([&] { return contentRequest().has_value(); }, 20s));
    // The condition is never true, so this simply runs the event loop for 1.5 seconds while data
    // arrives; its result means nothing.
    processEventsUntil([] { return false; }, 1500ms);
    call.cancel();
    const auto answer = finish(call);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().domain(), fp::errors::cocoaDomain) << errors();
    EXPECT_EQ(answer.error().code(), static_cast<qint64>(fp::errors::CocoaCode::UserCancelled));
    EXPECT_EQ(logs.sink().count(logging::Level::Info, s("Cancel")), 1);
    // The resume data may be stored after the call has been answered, hence the wait instead of a
    // single look.
    EXPECT_TRUE(processEventsUntil([&] { return extension->resumeData().contains(file); }, 20s));
}

} // namespace
