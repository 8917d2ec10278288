/*
 * Drives the four kinds of metadata request through the manager and a real client against a local
 * fake service. The fixture gives the user alice a project with one file and the user bob a
 * project she cannot reach; operations built from these are put on the manager's queue, and the
 * tests pump the event loop until they have finished. Outcomes are read from independent places:
 * the service's own store, its request log, the captured log lines and the failure notifications.
 * The fixture's helpers wait before they read, since queue, log and notifications work on
 * different threads.
 */
#include <tessra/classic_actions/QRVMetadataOperationManager.h>

#include <tessra/foundation/NotificationCenter.h>
#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/FakeService.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <mutex>

using namespace std::chrono_literals;
using namespace tessra::classic_actions;
using tessra::classic_records::QRVItem;
using tessra::classic_records::QRVItemPropertyType;
using tessra::classic_records::QRVPropertyValueRequestParameter;
using tessra::foundation::Dictionary;
using tessra::foundation::Value;
using tessra::testing::FakeService;
using tessra::testing::Fault;
using tessra::testing::processEventsUntil;
using tessra::testing::processQueuedCalls;
using tessra::testing::processRequestsOf;

namespace {

// Goes through JSON text and the foundation parser, so the result holds the value types the parser
// yields. An object at the root is certain, because the input is a QJsonObject, and the dictionary
// is returned by value, so it outlives the temporary parse result.
Dictionary dictionary(const QJsonObject& object)
{
    return *tessra::foundation::parseJson(QJsonDocument(object).toJson()).value().asDictionary();
}

// Members are destroyed in reverse order of declaration: the observer token goes before the list
// and mutex its block uses, the manager before the client, and the client before the service. Keep
// that order when adding fields.
class MetadataOperationsTest : public ::testing::Test {
protected:
    // A failed ASSERT here ends SetUp and skips the test body, but TearDown still runs. That is
    // why the manager is made by its member initializer and not here: TearDown uses it without a
    // null check.
    void SetUp() override
    {
        // The log system is shared by the whole process, and the tests compare exact numbers of
        // lines, so each test starts from a reset log with its own sink.
        tessra::logging::LogSystem::shared().reset();
        tessra::logging::LogSystem::shared().addSink(sink);
        QString error;
        ASSERT_TRUE(service.start(FakeService::Options {}, &error)) << error.toStdString();
        auto& directory = service.directory();
        const qint64 acme = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
        alice = directory.addUser({ .enterpriseId = acme, .login = "alice", .password = "pw" }).id;
        const qint64 bob = directory.addUser({ .enterpriseId = acme, .login = "bob", .password = "pw" }).id;
        project = directory.addProject(alice, { .name = "Plans" }).id;
        fileID = directory.addChild(directory.user(alice)->volumes.first().itemId, "plan.pdf", false, "pdf");
        // Bob's side supplies the refusals: a file that is in none of alice's projects, and a
        // property type that belongs to a project other than the file's.
        const auto& other = directory.addProject(bob, { .name = "Secret" });
        othersFileID = directory.addChild(other.itemId, "secret.txt", false, "s");
        otherProject = other.id;
        title = directory.addPropertyType({ .volumeId = project, .type = "string", .name = "Title" }).id;
        count = directory.addPropertyType({ .volumeId = project, .type = "integer", .name = "Count" }).id;
        due = directory.addPropertyType({ .volumeId = project, .type = "date", .name = "Due" }).id;
        foreign = directory.addPropertyType({ .volumeId = otherProject, .type = "string", .name = "X" }).id;

        client = std::make_unique<tessra::zvwsdk::ZVWRestClient>(std::make_shared<tessra::security::MemoryKeychain>());
        const QUrl base = service.webBase();
        // QUrl::host() leaves the port out, so it is appended here; the client has to reach the
        // port the service actually listens on.
        client->setSettings(tessra::zvwsdk::ZVWRestClientSettings(base.scheme(),
            base.host() + QLatin1Char(':') + QString::number(base.port()), service.clientId(), service.clientSecret()));
        // Must stay above the longest delayed answer in the tests (1.5 s), or slow requests would
        // fail by timeout and be announced.
        client->setRequestTimeout(10s);
        // The token comes straight from the service and is good for an hour, so no sign-in request
        // precedes the ones under test.
        client->setCredential(tessra::zvwsdk::ZVWOAuthCredential(
            service.issueAccessToken(alice), "unused", QDateTime::currentDateTimeUtc().addSecs(3600), "alice"));
        // Keeps each notification's whole userInfo, so that tests can match operation, error and
        // parameters together. The block captures the fixture, so it must be removed before the
        // fixture goes.
        failures = tessra::foundation::NotificationCenter::defaultCenter().addObserver(
            metadataOperationDidFailNotification, [this](const tessra::foundation::Notification& notification) {
                std::lock_guard lock(mutex);
                failed.push_back(notification.userInfo);
            });
    }

    void TearDown() override
    {
        // First of all, so that nothing announced while the queue drains is still recorded.
        failures.remove();
        // Operations hold a plain pointer to the client. The queue has to be empty before the
        // fixture's members are destroyed, or a running request would outlive the client it uses.
        EXPECT_TRUE(processEventsUntil([&] { return manager->operationCount().get() == 0; }));
        manager.reset();
        tessra::logging::LogSystem::shared().reset();
    }

    // The item as alice would see it at this moment. It is a snapshot: later changes in the
    // service do not show in it, so tests call this again after a change. The id must exist in the
    // directory, since the item found is used without a check.
    QRVItem item(const QString& id)
    {
        auto& directory = service.directory();
        tessra::testing::FakeItem* found = directory.itemById(id);
        const tessra::testing::FakeVolume* volume = directory.volumeOf(alice, *found);
        if (volume == nullptr) {
            // Known to the client from elsewhere; not a member of its project.
            return QRVItem::fromDictionary(dictionary(QJsonObject { { "id", id }, { "type", "file" } }));
        }
        return QRVItem::fromDictionary(dictionary(directory.itemJsonWithMetadata(*found, *volume)));
    }

    // Reads the service's store directly and not through the client, so a wrong record on the
    // client's side cannot hide a wrong request. An empty object means the file has no value for
    // that property, which is how the tests recognise a deletion.
    QJsonObject storedValue(qint64 property)
    {
        for (const auto& value : service.directory().itemById(fileID)->propertyValues) {
            if (value.propertyId == property) {
                return value.toJson();
            }
        }
        return {};
    }

    // Runs the operations on the manager and waits until the queue is empty.
    void runAll(const std::vector<std::shared_ptr<QRVMetadataOperation>>& operations)
    {
        for (const auto& operation : operations) {
            ASSERT_TRUE(operation);
            manager->addOperation(operation);
        }
        // Both conditions are awaited because the finished flag belongs to the operation while the
        // count is told by the queue. After a return without failure, neither a running operation
        // nor a pending count is left over for the next step.
        ASSERT_TRUE(processEventsUntil([&] {
            return std::all_of(operations.begin(), operations.end(), [](const auto& op) { return op->isFinished(); })
                && manager->operationCount().get() == 0;
        }));
    }

    // Waits for `atLeast` notifications, then drains the main queue so that surplus ones are
    // caught too. With 5 it returns at the fifth at the earliest, and a sixth already queued is
    // included, which makes the caller's exact comparison fail. With 0 the wait ends at once and
    // only the drain counts. A wait that runs out is not reported here; the caller sees it by the
    // size.
    std::vector<Dictionary> notifications(std::size_t atLeast = 0)
    {
        processEventsUntil([&] {
            // Locked only for each look at the list. Held across the event loop, the lock would
            // block the observer, which takes the same mutex when an event delivers a
            // notification.
            std::lock_guard lock(mutex);
            return failed.size() >= atLeast;
        });
        // Late ones would arrive on the main queue meanwhile.
        EXPECT_TRUE(tessra::testing::processQueuedCalls());
        std::lock_guard lock(mutex);
        return failed;
    }

    // Counts what reached the service, whatever it answered. Method and path must match exactly,
    // and the path is given without the API prefix: "/property_values/4" finds
    // "/api/v1/property_values/4".
    qsizetype requests(const QByteArray& method, const QString& path)
    {
        qsizetype found = 0;
        for (const auto& request : service.requestLog().all()) {
            found += request.method == method && request.path == QStringLiteral("/api/v1") + path ? 1 : 0;
        }
        return found;
    }

    std::shared_ptr<tessra::logging::CaptureSink> sink = std::make_shared<tessra::logging::CaptureSink>();
    FakeService service;
    std::unique_ptr<tessra::zvwsdk::ZVWRestClient> client;
    std::unique_ptr<QRVMetadataOperationManager> manager = std::make_unique<QRVMetadataOperationManager>();
    qint64 alice = 0, project = 0, otherProject = 0, title = 0, count = 0, due = 0, foreign = 0;
    QString fileID, othersFileID;
    // Guards `failed`, which the observer's block fills and notifications() reads.
    std::mutex mutex;
    std::vector<Dictionary> failed;
    tessra::foundation::ObserverToken failures;
};

// The good path: three creates and a tag change, then one change of an existing value. Each is
// checked in the service's store, and no failure may be announced.
TEST_F(MetadataOperationsTest, EachOperationChangesTheServiceAndNothingIsAnnounced)
{
    const QRVItem plan = item(fileID);
    ASSERT_TRUE(plan.propertyTypes);
    // Looks the type up in the item's own list, as only that carries the full description a
    // parameter is built from. An unknown id gives a type without an identifier.
    const auto property = [&](qint64 id) {
        for (const QRVItemPropertyType& type : *plan.propertyTypes) {
            if (type.identifier && type.identifier->toInt64() == id) {
                return type;
            }
        }
        return QRVItemPropertyType {};
    };
    // Passing no existing value is what makes the parameter a creation. The parameter is
    // dereferenced at once, so the text must be one the property accepts.
    const auto create = [&](qint64 id, const QString& text) {
        return QRVMetadataOperationManager::operationWithItem(plan,
            *QRVPropertyValueRequestParameter::requestParameterWithType(property(id), std::nullopt, text), client.get());
    };
    // Four operations on a queue three wide, so the last one also shows that a waiting operation
    // is started once a place is free.
    runAll({ create(title, "Spring"), create(count, "12"), create(due, "2024/03/05"),
        QRVMetadataOperationManager::patchTagsOperationWithItem(plan,
            Dictionary { { "tags", tessra::foundation::Array { Value(QStringLiteral("a")), Value(QStringLiteral("b")) } } },
            client.get()) });
    EXPECT_EQ(storedValue(title).value("string_value"), "Spring");
    EXPECT_EQ(storedValue(count).value("integer_value").toInteger(), 12);
    // Entered with slashes, stored with dashes: the date is converted on its way and not sent as
    // typed.
    EXPECT_EQ(storedValue(due).value("date_value"), "2024-03-05");
    EXPECT_EQ(service.directory().itemById(fileID)->tags, QStringList({ "a", "b" }));

    // The item read again: the unchanged day compares equal, the change goes out as a PUT.
    const QRVItem again = item(fileID);
    // The existing value is passed this time. A parameter is still made although the day is the
    // same; it is the comparison with the item that tells there is nothing to change.
    const auto unchanged = QRVPropertyValueRequestParameter::requestParameterWithType(
        property(due), again.propertyValueWithPropertyID(tessra::foundation::Number::integer(due)), "2024/03/05");
    ASSERT_TRUE(unchanged);
    EXPECT_TRUE(again.isEqualToProperties({ *unchanged }));
    // The stored value is 12 and the text is "13". Because an existing value is given, the result
    // is a change and not a second creation.
    const auto changed = QRVPropertyValueRequestParameter::requestParameterWithType(property(count),
        again.propertyValueWithPropertyID(tessra::foundation::Number::integer(count)), "13");
    ASSERT_TRUE(changed);
    ASSERT_EQ(changed->type, QRVPropertyValueRequestParameter::put);
    runAll({ QRVMetadataOperationManager::operationWithItem(again, *changed, client.get()) });
    EXPECT_EQ(storedValue(count).value("integer_value").toInteger(), 13);
    EXPECT_TRUE(notifications().empty());
    // The count is logged just after it is told, on the thread that ended the
    // last operation: the line may still be on its way when runAll sees 0.
    const auto emptied = [&] {
        tessra::logging::LogSystem::shared().flush();
        return sink->count(tessra::logging::Level::Info, "[MetadataOperationManager] operationCount: 0");
    };
    // Waits for at least two lines and then asks for exactly two. Each of the two runAll calls
    // empties the queue once, so a third line would mean that the count was told twice or fell to
    // 0 in between.
    ASSERT_TRUE(processEventsUntil([&] { return emptied() >= 2; }));
    EXPECT_EQ(emptied(), 2);
}

// Runs refusals and a server error side by side and expects one notification for each, carrying
// that operation's own name, error text and parameters.
TEST_F(MetadataOperationsTest, EveryFailedOperationIsAnnouncedOnce)
{
    const QRVItem plan = item(fileID);
    // Only the value that is there fails: the two changes of values go at once.
    service.faults().add("PUT", "/api/v1/property_values/1", Fault::errorAnswer(500, "internal_error", "down").times(1));
    // The expected parameters are not listed here, as they are taken from the operation itself
    // when the notifications are matched.
    struct Case {
        const char* what;
        std::shared_ptr<QRVMetadataOperation> operation;
        const char* name;
        const char* error;
    };
    const Case cases[] = {
        { "ten digits", QRVMetadataOperationManager::postPropertyValueOperationWithItem(
              plan, Dictionary { { "property_id", Value::integer(count) }, { "integer_value", QStringLiteral("1234567890") } },
              client.get()),
            "post_property_value", "Some values are of the wrong type or out of range." },
        { "another project's property", QRVMetadataOperationManager::postPropertyValueOperationWithItem(
              plan, Dictionary { { "property_id", Value::integer(foreign) }, { "string_value", QStringLiteral("x") } },
              client.get()),
            "post_property_value", "Some values are of the wrong type or out of range." },
        { "server error", QRVMetadataOperationManager::putPropertyValueOperationWithParameters(
              Dictionary { { "id", Value::integer(1) }, { "string_value", QStringLiteral("x") } }, client.get()),
            "put_property_value", "down" },
        { "unknown value", QRVMetadataOperationManager::putPropertyValueOperationWithParameters(
              Dictionary { { "id", Value::integer(999999) }, { "string_value", QStringLiteral("x") } }, client.get()),
            "put_property_value", "No such property value." },
        { "someone else's item", QRVMetadataOperationManager::patchTagsOperationWithItem(
              item(othersFileID), Dictionary { { "tags", tessra::foundation::Array {} } }, client.get()),
            "patch_tag", "The item is not in your projects." },
    };
    std::vector<std::shared_ptr<QRVMetadataOperation>> all;
    for (const Case& row : cases) {
        all.push_back(row.operation);
    }
    runAll(all);
    // Asks for as many as there are rows, five; a missing or doubled announcement shows in the
    // size compared next.
    const auto announced = notifications(std::size(cases));
    ASSERT_EQ(announced.size(), std::size(cases));
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        // The first two rows share both operation name and error text, so only the parameters tell
        // them apart. Without that comparison each of them would find two matches. Each
        // notification must have all three entries, because the lookups are dereferenced directly.
        const auto found = std::count_if(announced.begin(), announced.end(), [&](const Dictionary& info) {
            return *info.find("operation") == Value(QString::fromLatin1(row.name))
                && *info.find("error") == Value(QString::fromUtf8(row.error))
                && *info.find("parameters") == Value(row.operation->parameters());
        });
        EXPECT_EQ(found, 1);
    }
    tessra::logging::LogSystem::shared().flush();
    // Two of the five rows are PUT requests, hence two lines. The flush comes first because lines
    // reach the sink on another thread.
    EXPECT_EQ(sink->texts(tessra::logging::Level::Error).filter("[QRVPutPropertyValueOperation] Error: putPropertyValues | ").size(), 2);
    EXPECT_TRUE(service.directory().itemById(othersFileID)->propertyValues.isEmpty());

    // A type the manager does not know makes no operation.
    EXPECT_FALSE(QRVMetadataOperationManager::operationWithItem(plan, { 7, Dictionary {} }, client.get()));
}

// Shows the width of the queue and the ways to cancel: a waiting operation, a running one, and all
// at once.
TEST_F(MetadataOperationsTest, ThreeRunAtOnceAndCancellationsEndWithoutAnnouncement)
{
    const QRVItem plan = item(fileID);
    // Holds each tag request for 1.5 s, so that the three places stay taken while the queue is
    // inspected.
    service.faults().add("PATCH", "/api/v1/files/{id}/tags", Fault::delayedAnswer(1500ms));
    std::vector<std::shared_ptr<QRVMetadataOperation>> slow;
    for (int i = 0; i < 3; ++i) {
        slow.push_back(QRVMetadataOperationManager::patchTagsOperationWithItem(
            plan, Dictionary { { "tags", tessra::foundation::Array { Value(QString::number(i)) } } }, client.get()));
    }
    const auto fourth = QRVMetadataOperationManager::putPropertyValueOperationWithParameters(
        Dictionary { { "id", Value::integer(4) }, { "string_value", QStringLiteral("x") } }, client.get());
    for (const auto& operation : slow) {
        manager->addOperation(operation);
    }
    manager->addOperation(fourth);
    // Once the service has seen all three requests, every place is in use. The checks that follow
    // must come before the first answer, so do not put slow steps between them. The count of 4 is
    // three running and one waiting.
    ASSERT_TRUE(processEventsUntil([&] { return requests("PATCH", "/files/" + fileID + "/tags") == 3; }));
    EXPECT_EQ(manager->operationCount().get(), 4u);
    EXPECT_EQ(manager->operations().size(), 4u);
    EXPECT_FALSE(fourth->isExecuting()) << "a fourth waits while three answers are out";

    // Not that very object: nothing happens.
    const auto lookalike = QRVMetadataOperationManager::putPropertyValueOperationWithParameters(fourth->parameters(), client.get());
    // Same kind and same parameters, but another object that was never queued: cancelling goes by
    // identity and not by content.
    manager->cancelOperation(lookalike);
    EXPECT_FALSE(lookalike->isCancelled());

    // Cancelled waiting: it never sends; cancelled running: it ends at once.
    manager->cancelOperation(fourth);
    // Must follow the cancellation of the fourth. The other way round, ending this one would free
    // a place, and the fourth could start and send its PUT before it was cancelled.
    manager->cancelOperation(slow[0]);
    // Checked without running the event loop: cancelling a running operation finishes it within
    // the call, although its delayed answer is still out.
    EXPECT_TRUE(slow[0]->isFinished());
    // The fourth is waited for, not checked at once: it was cancelled while still queued, so its
    // end depends on the queue. The other two finish with their ordinary answers.
    ASSERT_TRUE(processEventsUntil([&] {
        return fourth->isFinished() && slow[1]->isFinished() && slow[2]->isFinished()
            && manager->operationCount().get() == 0;
    }));
    EXPECT_EQ(requests("PUT", "/property_values/4"), 0);
    EXPECT_TRUE(notifications().empty());

    // A running create is withdrawn under the path the client registered.
    service.faults().add("POST", "/api/v1/files/{id}/property_values", Fault::noAnswer());
    // The service never answers this request, so short of the client's timeout it is the
    // cancellation that ends it.
    const auto create = QRVMetadataOperationManager::postPropertyValueOperationWithItem(
        plan, Dictionary { { "property_id", Value::integer(title) }, { "string_value", QStringLiteral("t") } }, client.get());
    manager->addOperation(create);
    // Waiting until the request is in the service's log makes sure that cancelAll meets a running
    // operation, not a queued one.
    ASSERT_TRUE(processEventsUntil([&] { return requests("POST", "/files/" + fileID + "/property_values") == 1; }));
    manager->cancelAll();
    ASSERT_TRUE(processEventsUntil([&] { return create->isFinished() && manager->operationCount().get() == 0; }));
    // The withdrawn request reports back through its failure block, which logs a line but
    // announces nothing. Waiting for that line first gives the next check its meaning: by then the
    // block has run.
    EXPECT_TRUE(processEventsUntil([&] {
        return sink->texts(tessra::logging::Level::Error).filter("[QRVPostPropertyValueOperation] Error: post property value | ").size() == 1;
    })) << "the withdrawn request still answers its block";
    EXPECT_TRUE(notifications().empty());
}

} // namespace

namespace {

// Deriving takes over the fixture only; the tests written for the base are not run again under
// this name.
class PropertyValueDeletionTest : public MetadataOperationsTest {
protected:
    // A stored value of the Title property; its identifier.
    qint64 storeTitle(const QString& text)
    {
        auto& directory = service.directory();
        const qint64 id = directory.newIdentifier();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Written straight into the service's store, so it leaves no entry in the request log and
        // does not disturb the request counts.
        directory.itemById(fileID)->propertyValues.append(
            tessra::testing::FakePropertyValue { id, title, fileID, "string", text, now, now });
        return id;
    }

    // Takes a Value and not a number, so that a test can also pass an identifier of the wrong
    // form.
    std::shared_ptr<QRVMetadataOperation> deletion(const Value& id)
    {
        return QRVMetadataOperationManager::deletePropertyValueOperationWithParameters(
            Dictionary { { "id", id }, { "name", QStringLiteral("Title") } }, client.get());
    }
};

// Follows a deletion from an emptied editor text to the service's store, then checks three that
// fail, of which just one sends a request.
TEST_F(PropertyValueDeletionTest, ADeletionRemovesTheValueSilentlyAndFailuresAreAnnounced)
{
    const qint64 stored = storeTitle("Spring");
    // Made from the window's parameter, as a cleared editor asks.
    const QRVItem plan = item(fileID);
    QRVItemPropertyType property;
    for (const QRVItemPropertyType& type : *plan.propertyTypes) {
        if (type.identifier && type.identifier->toInt64() == title) {
            property = type;
        }
    }
    // An existing value together with an empty text is what gives a removal. The item was read
    // after the value was stored; an earlier snapshot would have no value to pass here.
    const auto cleared = QRVPropertyValueRequestParameter::requestParameterWithType(
        property, plan.propertyValueWithPropertyID(tessra::foundation::Number::integer(title)), QString());
    ASSERT_TRUE(cleared);
    ASSERT_EQ(cleared->type, QRVPropertyValueRequestParameter::remove);
    const auto removal = QRVMetadataOperationManager::operationWithItem(plan, *cleared, client.get());
    // The cast proves which kind of operation the manager chose; the shared base type would not
    // show it.
    ASSERT_TRUE(std::dynamic_pointer_cast<QRVDeletePropertyValueOperation>(removal));
    runAll({ removal });
    EXPECT_TRUE(storedValue(title).isEmpty());
    EXPECT_EQ(requests("DELETE", "/property_values/" + QString::number(stored)), 1);
    EXPECT_TRUE(notifications().empty());

    // Gone already, and no usable identifier: each announced once; the latter sends nothing.
    const qint64 before = service.requestLog().all().size();
    // The identifier is well formed, but its value was deleted above, so this one goes out and is
    // refused by the service.
    const auto unknown = deletion(Value::integer(stored));
    const std::shared_ptr<QRVMetadataOperation> noIdentifier
        = QRVMetadataOperationManager::deletePropertyValueOperationWithParameters(
            Dictionary { { "name", QStringLiteral("Title") } }, client.get());
    // Pasted into the path, this text would turn "/property_values/../files/1" into "/files/1",
    // another resource. It has to fail before a request is made.
    const auto pathLike = deletion(Value(QStringLiteral("../files/1")));
    runAll({ unknown, noIdentifier, pathLike });
    const auto announced = notifications(3);
    ASSERT_EQ(announced.size(), 3u);
    for (const std::shared_ptr<QRVMetadataOperation>& operation :
        std::vector<std::shared_ptr<QRVMetadataOperation>> { unknown, noIdentifier, pathLike }) {
        // For all three the error only has to be a text that is not empty. The exact wording is
        // checked just for the one the service answered.
        const auto found = std::count_if(announced.begin(), announced.end(), [&](const Dictionary& info) {
            return *info.find("operation") == Value(QStringLiteral("delete_property_value"))
                && *info.find("parameters") == Value(operation->parameters()) && info.find("error")->asString()
                && !info.find("error")->asString()->isEmpty();
        });
        EXPECT_EQ(found, 1);
    }
    const auto unknownInfo = std::find_if(announced.begin(), announced.end(),
        [&](const Dictionary& info) { return *info.find("parameters") == Value(unknown->parameters()); });
    EXPECT_EQ(*unknownInfo->find("error"), Value(QStringLiteral("No such property value.")));
    // Three operations, one more request: the missing and the malformed identifier failed without
    // one.
    EXPECT_EQ(service.requestLog().all().size(), before + 1) << "only the known form of identifier went out";
    tessra::logging::LogSystem::shared().flush(); // lines reach the sink on the log's own thread
    // Three lines, because a failure without a request is logged the same way as a refused one.
    EXPECT_EQ(sink->texts(tessra::logging::Level::Error).filter("[QRVDeletePropertyValueOperation] Error | ").size(), 3);
}

// Cancels one deletion while it runs and one while it waits; neither may be announced or remove
// the value.
TEST_F(PropertyValueDeletionTest, CancellingWithdrawsTheRequestAndAnnouncesNothing)
{
    const qint64 stored = storeTitle("Spring");
    const QString path = "/property_values/" + QString::number(stored);
    service.faults().add("DELETE", "/api/v1/property_values/{id}", Fault::noAnswer());
    const auto running = deletion(Value::integer(stored));
    manager->addOperation(running);
    // Ensures that the deletion is running, with its request out, before it is cancelled.
    ASSERT_TRUE(processEventsUntil([&] { return requests("DELETE", path) == 1; }));
    manager->cancelOperation(running);
    EXPECT_TRUE(running->isFinished()) << "finished at once";

    // Held behind three slow tag requests, cancelled while it waits: never sent.
    service.faults().add("PATCH", "/api/v1/files/{id}/tags", Fault::delayedAnswer(1s));
    const QRVItem plan = item(fileID);
    std::vector<std::shared_ptr<QRVMetadataOperation>> slow;
    // These are added before the deletion so that they take all three places; added after it, the
    // deletion would start at once.
    for (int i = 0; i < 3; ++i) {
        slow.push_back(QRVMetadataOperationManager::patchTagsOperationWithItem(
            plan, Dictionary { { "tags", tessra::foundation::Array { Value(QString::number(i)) } } }, client.get()));
        manager->addOperation(slow.back());
    }
    const auto waiting = deletion(Value::integer(stored));
    manager->addOperation(waiting);
    manager->cancelOperation(waiting);
    ASSERT_TRUE(processEventsUntil([&] {
        return waiting->isFinished() && manager->operationCount().get() == 0;
    }));
    // Still one, from the first deletion; the waiting one added none.
    EXPECT_EQ(requests("DELETE", path), 1);
    EXPECT_TRUE(notifications().empty());
    // The value is still there: the first request was left unanswered by the service and the
    // second was never sent.
    EXPECT_FALSE(storedValue(title).isEmpty());
}

} // namespace
