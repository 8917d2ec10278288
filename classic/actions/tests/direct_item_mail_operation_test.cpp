/*
 * Runs direct mail operations from parameters and file URLs up to the multipart request that a
 * fake service records. The fixture signs a REST client in and puts deliveries on the manager's
 * queue, and the tests pump the event loop until they finish. An outcome shows in the delegate's
 * calls, in the operation's own error and byte counts, and in a reporter that is told of failures
 * when no delegate is set. Recorder and the fixture's report list collect these under locks, to be
 * compared with the service's recorded mails and request log.
 */
#include <tessra/classic_actions/QRVDirectItemMailOperation.h>

#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/FakeService.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <mutex>

using namespace std::chrono_literals;
using namespace tessra::classic_actions;
using tessra::classic_records::QRVEnterprise;
using tessra::classic_records::QRVUsersManager;
using tessra::foundation::Array;
using tessra::foundation::Dictionary;
using tessra::foundation::Error;
using tessra::foundation::Value;
using tessra::testing::FakeDirectItemMail;
using tessra::testing::FakeService;
using tessra::testing::Fault;
using tessra::testing::processEventsUntil;

namespace {

// What a delegate was told, in order.
class Recorder : public QRVDirectItemMailOperationDelegate {
public:
    void directItemMailOperationWillStartOperation(QRVDirectItemMailOperation&) override { note("start"); }
    void directItemMailOperationDidEndOperation(QRVDirectItemMailOperation&) override { note("end"); }
    void directItemMailOperationDidSucceed(QRVDirectItemMailOperation&, const QRVItemMail& mail) override
    {
        // The mail is stored and the event added under one lock, so a test that sees "success"
        // also finds the mail.
        std::lock_guard lock(mutex);
        itemMail = mail;
        events << "success";
    }
    void directItemMailOperationDidFail(QRVDirectItemMailOperation&, const Error& failure) override
    {
        std::lock_guard lock(mutex);
        error = failure;
        events << "failure";
    }
    void directItemMailOperationDidUpdateProgress(
        QRVDirectItemMailOperation&, double fraction, DirectItemMailTaskState) override
    {
        std::lock_guard lock(mutex);
        // Each fraction is kept, but progress calls in a row make one event, since their number
        // depends on how the body is sent. Calls with 0.2, 0.7 and 1.0 after the start give
        // "start", "progress" and three fractions.
        fractions.push_back(fraction);
        if (events.isEmpty() || events.last() != "progress") {
            events << "progress";
        }
    }
    // Hands out a copy made under the lock, so a test can compare it while callbacks still arrive.
    QStringList seen() const
    {
        std::lock_guard lock(mutex);
        return events;
    }

    // Mutable so that the const seen() can lock it. A test that reads the fields below directly
    // while callbacks may arrive has to take this lock itself.
    mutable std::mutex mutex;
    QStringList events;
    std::vector<double> fractions;
    std::optional<QRVItemMail> itemMail;
    std::optional<Error> error;

private:
    // Takes the lock itself and must not be called with it held, because std::mutex is not
    // recursive.
    void note(const char* event)
    {
        std::lock_guard lock(mutex);
        events << QString::fromLatin1(event);
    }
};

// Without a limit the row has no download_limit key at all, so the form gets no such field for
// that recipient, not even an empty one.
Dictionary recipient(const QString& email, std::optional<qint64> limit = std::nullopt)
{
    Dictionary::Storage row { { "email", email }, { "lang", QStringLiteral("ja") } };
    if (limit) {
        row.emplace("download_limit", Value::integer(*limit));
    }
    return Dictionary(std::move(row));
}

// Gives each test its own service, signed-in client, account cache, queue and folder, so the
// recorded mails and the count of direct requests start from zero.
class DirectItemMailOperationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log system is shared by the whole process, so it is reset before this test's sink is
        // added and again in TearDown.
        tessra::logging::LogSystem::shared().reset();
        tessra::logging::LogSystem::shared().addSink(sink);
        // A fatal assertion in SetUp keeps the test body from running, but TearDown is still
        // called.
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(service.start());
        auto& directory = service.directory();
        enterprise = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
        directory.addUser({ .enterpriseId = enterprise, .login = "alice", .password = "alice-pw" });
        client = std::make_unique<tessra::zvwsdk::ZVWRestClient>(std::make_shared<tessra::security::MemoryKeychain>());
        const QUrl base = service.webBase();
        client->setSettings(tessra::zvwsdk::ZVWRestClientSettings(base.scheme(),
            base.host() + QLatin1Char(':') + QString::number(base.port()), service.clientId(), service.clientSecret()));
        client->setRequestTimeout(10s);
        // The callback writes to this local by reference, so the wait below has to come before the
        // function returns. FAIL in the error callback leaves only that lambda; it is the wait
        // running out that stops SetUp.
        bool signedIn = false;
        client->authenticateWithParameter(tessra::zvwsdk::ZVWAuthParameter("alice", "alice-pw"),
            [&](const auto&) { signedIn = true; },
            [](const Error& error) { FAIL() << error.description().toStdString(); });
        ASSERT_TRUE(processEventsUntil([&] { return signedIn; }));
        // Block storage is the default for the tests, the case in which the delivery carries no
        // query. A test for object storage changes it before it builds its operation.
        setStorageType(QStringLiteral("BLOCK STORAGE"));
    }

    void TearDown() override
    {
        // The operations hold plain pointers to the client and the account cache, and their
        // reporter captures the fixture. Cancelling does not wait, so the queue is drained before
        // these members are destroyed.
        manager.cancelAll();
        EXPECT_TRUE(processEventsUntil([&] { return manager.operationCount().get() == 0; }));
        tessra::logging::LogSystem::shared().reset();
    }

    void setStorageType(const QString& type)
    {
        QRVEnterprise current;
        current.storageType = type;
        accounts.setCurrentEnterprise(current);
    }

    // The local QFile closes when the function returns, so the contents are on disk by the time
    // the caller uses the URL. An existing file of the same name is overwritten.
    QUrl file(const QString& name, const QByteArray& contents)
    {
        QFile out(folder.filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(contents);
        return QUrl::fromLocalFile(out.fileName());
    }

    // The operation does not own the client or the account cache; both belong to the fixture and
    // have to outlive it.
    std::shared_ptr<QRVDirectItemMailOperation> operation(const QList<QUrl>& urls, Dictionary parameters)
    {
        return std::make_shared<QRVDirectItemMailOperation>(QRVDirectItemMail(urls, std::move(parameters)),
            QRVDirectItemMailOperation::Environment { .client = client.get(),
                .accountCache = &accounts,
                .reporter = [this](const QList<QUrl>& urls, const std::optional<Error>& error) {
                    // The reporter may be called on a thread other than the test's, hence the
                    // lock, which the tests take too when they read or clear the list.
                    std::lock_guard lock(reportMutex);
                    reports.push_back({ urls, error });
                } });
    }

    // Runs the operation on the manager's queue until it has finished.
    void run(const std::shared_ptr<QRVDirectItemMailOperation>& op)
    {
        manager.addOperation(op);
        // A fatal assertion leaves only this helper, so after a timeout the failure is recorded
        // and the calling test goes on with its own checks.
        ASSERT_TRUE(processEventsUntil([&] { return op->isFinished(); }, 20s));
    }

    // Counts requests as they reach the service, so a refused or unanswered delivery counts as
    // well. Sign-in and token requests have another path and do not. The count only grows during a
    // test.
    qsizetype directRequests()
    {
        qsizetype count = 0;
        for (const auto& request : service.requestLog().all()) {
            count += request.path.endsWith(QStringLiteral("/item_mails/direct")) ? 1 : 0;
        }
        return count;
    }

    std::shared_ptr<tessra::logging::CaptureSink> sink = std::make_shared<tessra::logging::CaptureSink>();
    QTemporaryDir folder;
    FakeService service;
    qint64 enterprise = 0;
    std::unique_ptr<tessra::zvwsdk::ZVWRestClient> client;
    QRVUsersManager accounts;
    QRVDirectItemMailManager manager;
    std::mutex reportMutex;
    std::vector<std::pair<QList<QUrl>, std::optional<Error>>> reports;
};

TEST_F(DirectItemMailOperationTest, SendsTheFieldsInTheirOrderThenTheFiles)
{
    const QByteArray pdf(300 * 1024, 'p');
    const QList<QUrl> urls { file("plan.pdf", pdf), file("notes.zzq", "read me") };
    // The keys are listed unsorted here, while the recorded form has them in order of name. The
    // first recipient has a download limit and the second has none.
    auto op = operation(urls,
        Dictionary { { "notify", Value::boolean(true) }, { "expires_at", Value::null() }, { "title", QStringLiteral("Plans") },
            { "message", QStringLiteral("Hello") },
            { "destinations", Array { Value(recipient("ann@example.com", 1)), Value(recipient("bo@example.com")) } } });
    const auto recorder = std::make_shared<Recorder>();
    op->setDelegate(recorder);
    // Collects the changes of both flags in one list, so that their order relative to each other
    // can be checked.
    QStringList flags;
    std::mutex flagMutex;
    const auto finishedToken = op->finished().observe([&](bool, bool now) {
        std::lock_guard lock(flagMutex);
        flags << QStringLiteral("finished=%1").arg(now);
    });
    const auto executingToken = op->executing().observe([&](bool, bool now) {
        std::lock_guard lock(flagMutex);
        flags << QStringLiteral("executing=%1").arg(now);
    });
    run(op);

    // The end is told before the result, so a delegate hears "end" first and then learns whether
    // the delivery succeeded.
    EXPECT_EQ(recorder->seen(), (QStringList { "start", "progress", "end", "success" }));
    {
        std::lock_guard lock(recorder->mutex);
        ASSERT_FALSE(recorder->fractions.empty());
        EXPECT_DOUBLE_EQ(recorder->fractions.back(), 1.0) << "the whole body is sent before the answer";
        for (const double fraction : recorder->fractions) {
            EXPECT_GE(fraction, 0.0);
            EXPECT_LE(fraction, 1.0);
        }
        ASSERT_TRUE(recorder->itemMail.has_value());
        EXPECT_EQ(recorder->itemMail->postedItems.size(), 2u);
        EXPECT_EQ(recorder->itemMail->destinations.size(), 2u);
    }
    {
        std::lock_guard lock(flagMutex);
        // Finished turns on before executing turns off, so between start and finish there is no
        // moment at which neither flag is set.
        EXPECT_EQ(flags, (QStringList { "executing=1", "finished=1", "executing=0" }));
    }
    EXPECT_EQ(op->operatedTotalBytes().get(), op->expectedTotalBytes().get());
    // The expected total covers the whole multipart body with its fields, boundaries and part
    // headers, and so exceeds the 307200 bytes of the PDF alone.
    EXPECT_GT(op->expectedTotalBytes().get(), pdf.size());

    const QList<FakeDirectItemMail> mails = service.directItemMails();
    ASSERT_EQ(mails.size(), 1);
    const FakeDirectItemMail& mail = mails.first();
    // Keys are sorted on both levels, but a list keeps its order: three fields for Ann, two for Bo
    // without a limit, then four plain fields, nine in all.
    EXPECT_EQ(mail.fieldNames(),
        (QStringList { "destinations[][download_limit]", "destinations[][email]", "destinations[][lang]",
            "destinations[][email]", "destinations[][lang]", "expires_at", "message", "notify", "title" }));
    EXPECT_EQ(mail.field("destinations[][download_limit]"), QByteArray("1"));
    EXPECT_EQ(mail.field("expires_at"), QByteArray()) << "no expiry is an empty part";
    EXPECT_EQ(mail.field("notify"), QByteArray("1"));
    // A key that was not given makes no field, unlike expires_at, whose null value makes an empty
    // one.
    EXPECT_FALSE(mail.field("password").has_value());
    EXPECT_FALSE(mail.field("auto_send").has_value());
    EXPECT_TRUE(mail.query.isEmpty()) << "no query outside object storage";
    ASSERT_EQ(mail.files.size(), 2);
    EXPECT_EQ(mail.files[0].name, "files[]");
    EXPECT_EQ(mail.files[0].fileName, "plan.pdf");
    EXPECT_EQ(mail.files[0].contentType, "application/pdf");
    EXPECT_EQ(mail.files[0].value, pdf);
    EXPECT_EQ(mail.files[1].fileName, "notes.zzq");
    // The ending zzq has no known type, so the part falls back to the general binary type.
    EXPECT_EQ(mail.files[1].contentType, "application/octet-stream");
    EXPECT_TRUE(mail.contentType.startsWith("multipart/form-data; boundary=Boundary+"));
    // The boundary is the fixed text "Boundary+" followed by 16 characters.
    EXPECT_EQ(mail.contentType.size(), QByteArray("multipart/form-data; boundary=Boundary+").size() + 16);
    EXPECT_EQ(manager.operationCount().get(), 0u);
}

TEST_F(DirectItemMailOperationTest, PasswordAndObjectStorageAndAFreshToken)
{
    // Set before the operation is built, so the enterprise is in place whenever the operation
    // looks at its storage type.
    setStorageType(QStringLiteral("OBJECT STORAGE"));
    const QString password = QStringLiteral("very-secret-pw");
    // Read before the run, because the refresh replaces the client's credential and the old token
    // could not be read afterwards.
    const QString tokenBefore = client->credential()->accessToken();
    auto op = operation({ file("a.txt", "a") },
        Dictionary { { "password", password }, { "auto_send", Value::boolean(false) }, { "notify", Value::boolean(false) },
            { "expires_at", QStringLiteral("2030-01-31") }, { "destinations", Array { Value(recipient("ann@example.com")) } } });
    const auto recorder = std::make_shared<Recorder>();
    op->setDelegate(recorder);
    run(op);
    ASSERT_EQ(recorder->seen().last(), "success");

    const FakeDirectItemMail mail = service.directItemMails().value(0);
    EXPECT_EQ(mail.fieldNames(),
        (QStringList { "auto_send", "destinations[][email]", "destinations[][lang]", "expires_at", "notify", "password" }));
    // A false value is still sent, as "0"; only a missing key leaves the field out.
    EXPECT_EQ(mail.field("auto_send"), QByteArray("0"));
    EXPECT_EQ(mail.field("password"), password.toUtf8());
    // The query item appears with object storage only; the block storage test above expects an
    // empty query.
    EXPECT_EQ(mail.query.queryItemValue("tmp_root_type"), "WEB");
    // The log is copied into a local so that both iterators of the search, and the one it returns,
    // belong to the same list.
    const auto requests = service.requestLog().all();
    const auto sent = std::find_if(requests.begin(), requests.end(),
        [](const auto& request) { return request.path.endsWith(QStringLiteral("/item_mails/direct")); });
    ASSERT_NE(sent, requests.end());
    EXPECT_NE(sent->header("authorization").value_or(QByteArray()), "Bearer " + tokenBefore.toUtf8())
        << "the upload goes out with a freshly refreshed token";
    // Together with the check above this shows that the refreshed token was both used for the
    // upload and stored in the client.
    EXPECT_EQ(sent->header("authorization").value_or(QByteArray()),
        "Bearer " + client->credential()->accessToken().toUtf8());
    EXPECT_TRUE(sent->header("accept-language").has_value());
    // The password belongs in the form body but must not turn up in any captured log message.
    for (const auto& message : sink->messages()) {
        EXPECT_FALSE(message.text.contains(password)) << message.text.toStdString();
    }
}

// An outside parser reads the recorded body: the parts, their names and a
// file name that holds a quote and line breaks, without an injected header.
TEST_F(DirectItemMailOperationTest, PythonsEmailPackageReadsTheBody)
{
    // The name holds quotes, a line break and text shaped like a header. Written unescaped into
    // Content-Disposition, it would end that header line and start a new one.
    const QString oddName = QStringLiteral("odd \"name\"\r\nX-Injected: yes.txt");
    auto op = operation({ file(oddName, "odd"), file("b.png", QByteArray(1000, 'b')) },
        Dictionary { { "title", QStringLiteral("Grüße") }, { "destinations", Array { Value(recipient("ann@example.com")) } } });
    run(op);
    const FakeDirectItemMail mail = service.directItemMails().value(0);
    ASSERT_FALSE(mail.body.isEmpty());
    QFile message(folder.filePath("message.eml"));
    ASSERT_TRUE(message.open(QIODevice::WriteOnly));
    // The service records the body without the request's headers, so they are put in front again.
    // The parser needs the boundary from Content-Type to split the parts, and the empty line ends
    // the headers.
    message.write("MIME-Version: 1.0\r\nContent-Type: " + mail.contentType + "\r\n\r\n" + mail.body);
    // Closing writes out buffered data before Python opens the file by its name.
    message.close();

    QProcess python;
    // The script gets the message file as its first argument and prints one JSON object. The HTTP
    // policy yields parsed headers, which cd.params relies on. Header names are lowercased and
    // sorted, so they can be compared with a fixed list.
    python.start("/usr/bin/python3",
        { "-c",
            "import email, email.policy, json, sys\n"
            "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.HTTP)\n"
            "parts = []\n"
            "for p in m.iter_parts():\n"
            "    cd = p.get('Content-Disposition')\n"
            "    parts.append({'name': cd.params.get('name'), 'filename': cd.params.get('filename'),\n"
            "                  'type': p.get_content_type(), 'size': len(p.get_payload(decode=True)),\n"
            "                  'headers': sorted(k.lower() for k in p.keys())})\n"
            "print(json.dumps({'multipart': m.is_multipart(), 'defects': len(m.defects), 'parts': parts}))\n",
            message.fileName() });
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QJsonObject parsed = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    EXPECT_TRUE(parsed.value("multipart").toBool());
    EXPECT_EQ(parsed.value("defects").toInt(), 0);
    const QJsonArray parts = parsed.value("parts").toArray();
    // Two fields for the recipient, the title and two files make five parts. The loop below
    // indexes names by part, so the count has to be settled first.
    ASSERT_EQ(parts.size(), 5);
    const QStringList names { "destinations[][email]", "destinations[][lang]", "title", "files[]", "files[]" };
    for (qsizetype i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].toObject().value("name").toString(), names[i]);
    }
    // Part 3 is the first file, after the three fields. A line break that got through would show
    // up as a third header here.
    const QJsonObject odd = parts[3].toObject();
    EXPECT_EQ(odd.value("headers").toArray(), (QJsonArray { "content-disposition", "content-type" }))
        << "the file name adds no header";
    EXPECT_TRUE(odd.value("filename").toString().contains("X-Injected")) << "the name stays one parameter";
    EXPECT_EQ(odd.value("type").toString(), "text/plain");
    EXPECT_EQ(parts[4].toObject().value("type").toString(), "image/png");
    EXPECT_EQ(parts[4].toObject().value("size").toInt(), 1000);
}

TEST_F(DirectItemMailOperationTest, FailuresReachTheDelegateOrTheReporterAndFreeTheSlot)
{
    // One way for a delivery to fail. The flag sent tells whether a request reaches the delivery
    // path, not whether it succeeds.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool withDelegate;
        bool sent;
        std::function<void(const Error&)> check;
    };
    const QUrl good = file("good.txt", "good");
    // The faults are set only when the loop calls arrange, so each is in place for its own row
    // alone. An answer of 201 counts as a failure if its body is not JSON, and a refused token
    // refresh stops the delivery before the upload.
    const Case cases[] = {
        { "refused with 403", [&] { service.faults().add("POST", "/api/v1/item_mails/direct", Fault::errorAnswer(403, "forbidden", "No deliveries.").times(1)); },
            true, true,
            [](const Error& error) {
                // The HTTP status becomes the error's code, while the service's own code and
                // message stay readable beside it.
                EXPECT_EQ(error.code(), 403);
                EXPECT_EQ(tessra::zvwsdk::tessraErrorCode(error), QStringLiteral("forbidden"));
                EXPECT_EQ(error.localizedDescription(), QStringLiteral("No deliveries."));
            } },
        { "refused with nobody listening", [&] { service.faults().add("POST", "/api/v1/item_mails/direct", Fault::errorAnswer(500, "internal_error").times(1)); },
            false, true, [](const Error& error) { EXPECT_EQ(error.code(), 500); } },
        { "success without JSON", [&] { service.faults().add("POST", "/api/v1/item_mails/direct", Fault::scriptedAnswer(201, "<html>").times(1)); },
            true, true, [](const Error& error) { EXPECT_EQ(error.code(), tessra::network::URLErrorBadServerResponse); } },
        { "no fresh token", [&] { service.faults().add("POST", "/oauth/token", Fault::errorAnswer(400, "invalid_grant").times(1)); },
            true, false, [](const Error& error) { EXPECT_EQ(error.code(), 400); } },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        service.faults().clear();
        row.arrange();
        // The request log runs on through all rows, so each row looks at the difference, 1 or 0.
        const qsizetype before = directRequests();
        {
            std::lock_guard lock(reportMutex);
            reports.clear();
        }
        auto op = operation({ good }, Dictionary { { "destinations", Array { Value(recipient("ann@example.com")) } } });
        const auto recorder = std::make_shared<Recorder>();
        // The delegate decides where a failure goes: with one set the reporter stays silent,
        // without one it is called once.
        if (row.withDelegate) {
            op->setDelegate(recorder);
        }
        run(op);
        EXPECT_EQ(directRequests() - before, row.sent ? 1 : 0);
        ASSERT_TRUE(op->error().has_value());
        row.check(*op->error());
        std::lock_guard lock(reportMutex);
        if (row.withDelegate) {
            // Only the last two events are compared, because the row without a fresh token sends
            // no body and the events before them can differ.
            EXPECT_EQ(recorder->seen().mid(recorder->seen().size() - 2), (QStringList { "end", "failure" }));
            EXPECT_TRUE(reports.empty());
        } else {
            ASSERT_EQ(reports.size(), 1u) << "without a window the user is told through a notification";
            EXPECT_EQ(reports[0].first, QList<QUrl> { good });
            EXPECT_TRUE(reports[0].second.has_value());
        }
        // The operation can be finished before the queue has counted it out, so the freed slot is
        // waited for separately.
        EXPECT_TRUE(processEventsUntil([&] { return manager.operationCount().get() == 0; }));
    }
}

TEST_F(DirectItemMailOperationTest, AnUnreadableFileFailsTheDeliveryBeforeAnythingIsSent)
{
    // The first path does not exist; the second is a folder, which exists but cannot be read as a
    // file.
    QList<QUrl> bad { QUrl::fromLocalFile(folder.filePath("missing.txt")), QUrl::fromLocalFile(folder.path()) };
    const QUrl unreadable = file("locked.txt", "x");
    QFile::setPermissions(unreadable.toLocalFile(), QFileDevice::Permissions {});
    // A user who reads any file (root) cannot be shown the unreadable case.
    if (QFile locked(unreadable.toLocalFile()); !locked.open(QIODevice::ReadOnly)) {
        bad.append(unreadable);
    }
    for (const QUrl& url : bad) {
        SCOPED_TRACE(url.toString().toStdString());
        // The readable file comes first, so the delivery must be held back as a whole and not just
        // from the bad file on.
        auto op = operation({ file("fine.txt", "fine"), url },
            Dictionary { { "destinations", Array { Value(recipient("ann@example.com")) } } });
        const auto recorder = std::make_shared<Recorder>();
        op->setDelegate(recorder);
        run(op);
        EXPECT_EQ(recorder->seen().last(), "failure");
        ASSERT_TRUE(op->error().has_value());
        // The message names the file concerned; for the folder that is the last part of its path.
        EXPECT_TRUE(op->error()->localizedDescription().contains(QFileInfo(url.toLocalFile()).fileName()))
            << op->error()->localizedDescription().toStdString();
    }
    EXPECT_EQ(directRequests(), 0);
    EXPECT_TRUE(service.directItemMails().isEmpty());
}

TEST_F(DirectItemMailOperationTest, CancellingIsSilentAndAFourthWaitsForAPlace)
{
    // Unanswered requests keep their operations running until they are cancelled, so the number
    // running at once stays put while the test looks at it.
    service.faults().add("POST", "/api/v1/item_mails/direct", Fault::noAnswer());
    const Dictionary parameters { { "destinations", Array { Value(recipient("ann@example.com")) } } };
    std::vector<std::shared_ptr<QRVDirectItemMailOperation>> ops;
    std::vector<std::shared_ptr<Recorder>> recorders;
    for (int i = 0; i < 4; ++i) {
        ops.push_back(operation({ file(QStringLiteral("f%1.txt").arg(i), "data") }, parameters));
        recorders.push_back(std::make_shared<Recorder>());
        ops.back()->setDelegate(recorders.back());
        manager.addOperation(ops.back());
    }
    // Three requests at the service show that three operations run. The operation count is 4
    // because it includes the one still waiting.
    ASSERT_TRUE(processEventsUntil([&] { return directRequests() == 3; }, 20s));
    EXPECT_EQ(manager.operationCount().get(), 4u);
    EXPECT_FALSE(ops[3]->executing().get()) << "at most three run at once";
    EXPECT_TRUE(recorders[3]->seen().isEmpty());

    // Cancelled while the body is out and the answer pending.
    ASSERT_TRUE(processEventsUntil([&] { return ops[0]->operatedTotalBytes().get() == ops[0]->expectedTotalBytes().get(); }));
    manager.cancelOperation(ops[0]);
    ASSERT_TRUE(processEventsUntil([&] { return directRequests() == 4; }, 20s)) << "the fourth takes the freed place";
    EXPECT_TRUE(ops[0]->isFinished());
    // A cancellation is not told to the delegate, neither as an end nor as a failure. It can still
    // be read from the operation, which keeps an error with the cancelled code.
    EXPECT_FALSE(recorders[0]->seen().contains("failure"));
    EXPECT_FALSE(recorders[0]->seen().contains("end"));
    ASSERT_TRUE(ops[0]->error().has_value());
    EXPECT_EQ(ops[0]->error()->code(), tessra::network::URLErrorCancelled);

    // Cancelled before the queue starts it: told that it starts, then nothing.
    auto waiting = operation({ file("late.txt", "late") }, parameters);
    const auto lateRecorder = std::make_shared<Recorder>();
    waiting->setDelegate(lateRecorder);
    // Cancelled before it is added, the operation still has to pass through the queue to become
    // finished.
    waiting->cancel();
    manager.addOperation(waiting);
    // Also ends the three deliveries that still wait for an answer; without this the queue would
    // not drain.
    manager.cancelAll();
    ASSERT_TRUE(processEventsUntil([&] { return manager.operationCount().get() == 0; }, 20s));
    EXPECT_EQ(lateRecorder->seen(), QStringList { "start" });
    EXPECT_TRUE(waiting->finished().get());
    // Still the four from before, so the late operation sent nothing.
    EXPECT_EQ(directRequests(), 4);
    std::lock_guard lock(reportMutex);
    EXPECT_TRUE(reports.empty()) << "a cancellation is no failure to report";
}

TEST(DirectItemMailFormTest, FlattensNestedParameters)
{
    // A key inside a dictionary goes in brackets, as in b[x], and a list adds empty ones, as in
    // a[]; a dictionary within a list gives a[][k]. Null becomes an empty value, 2 becomes "2",
    // false becomes "0", and bytes pass unchanged.
    const Dictionary parameters { { "b", Dictionary { { "y", Value::integer(2) }, { "x", Value::null() } } },
        { "a", Array { Value(Dictionary { { "k", QStringLiteral("v") } }), Value(QStringLiteral("plain")) } },
        { "c", Value(QByteArray("\x01\x02")) }, { "d", Value::boolean(false) } };
    QStringList names;
    QList<QByteArray> values;
    for (const auto& field : QRVDirectItemMailOperation::formFields(parameters)) {
        names << field.name;
        values << field.value;
    }
    // Dictionary keys are sorted, so x comes before y although y was given first, while the
    // entries of the list under a keep their order.
    EXPECT_EQ(names, (QStringList { "a[][k]", "a[]", "b[x]", "b[y]", "c", "d" }));
    EXPECT_EQ(values, (QList<QByteArray> { "v", "plain", "", "2", "\x01\x02", "0" }));
    EXPECT_NE(QRVDirectItemMailOperation::makeBoundary(), QRVDirectItemMailOperation::makeBoundary());
}

} // namespace
