/*
 * Checks how the service's event feed becomes a change set of updated and deleted items plus a new
 * sync anchor. The fixture signs in, starts the extension and seeds the system's replica; a test
 * then adds events to the fake service, enumerates from an anchor, and compares the change set
 * with the requests and log lines it caused. Event times are small millisecond offsets from one
 * base time, so an anchor at the base stands just before the events that matter. The extension's
 * table of this computer's own requests decides which events are skipped, and it is also tested
 * alone on a manual clock.
 */
#include "../../tests/ExtensionFixture.h"

#include "tessra/file_provider/LocalChanges.h"
#include "tessra/file_provider/Stamps.h"
#include "tessra/file_provider/TessraItem.h"
#include "tessra/file_provider/TessraItemCache.h"
#include "tessra/file_provider/TessraVolumeStore.h"
#include "tessra/file_provider/enumerator/ItemEnumerator.h"

#include <tessra/common/ListingParameters.h>
#include <tessra/common/TessraError.h>
#include <tessra/common/Utilities.h>

#include <QJsonObject>
#include <QTimeZone>

using namespace tessra;
using namespace tessra::file_provider;
using namespace tessra::file_provider::testing;
using tessra::testing::Fault;
using tessra::testing::processEventsUntil;

namespace {

// A whole number of seconds, so baseMs / 1000.0 is exact as a double; an offset such as baseMs + 1
// is not, and relies on rounding back to the millisecond.
const qint64 baseMs = 1714555800000; // 2024-05-01T09:30:00.000Z

// Writes the time in UTC with milliseconds, the same form the `from` query parameter is compared
// with.
QString at(qint64 ms)
{
    return common::ISO8601String(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()));
}

// Tests fill this with designated initializers, which C++ accepts only in declaration order, so
// moving a field breaks the calls below.
struct EventFields {
    QString action = QStringLiteral("modify");
    qint64 ms = baseMs;
    qint64 user = 0;
    QString app = QStringLiteral("web");
    // Left unset, id and path are omitted from the event's target instead of being written as
    // null; the tests for events without a node depend on that.
    std::optional<QString> id = std::nullopt;
    std::optional<QString> path = std::nullopt;
    std::optional<QString> toId = std::nullopt; // a copy's new item
};

} // namespace

// Fixture for reading changes of the working set. The tests steer it from both ends: events go
// into the fake service, and requests of this computer go into the extension's localChanges().
class ChangeEnumeration : public ExtensionFixture {
public:
    // A failed ASSERT here leaves SetUp early, and GoogleTest then skips the test body, so no test
    // runs with a null extension.
    void SetUp() override
    {
        ExtensionFixture::SetUp();
        signIn();
        // The cache is looked up by domain and not owned by the fixture; an entry left by an
        // earlier test could satisfy a check that an item was cached.
        TessraItemCache::forDomain(host).removeAll();
        extension = std::dynamic_pointer_cast<Extension>(start());
        ASSERT_TRUE(extension);
        // A second user of the same enterprise. Events under his id do not count as changes made
        // by alice through this computer.
        bob = service.directory().addUser({ .enterpriseId = acme, .login = s("bob"), .password = s("bob-pw") }).id;
        notes = service.directory().addChild(drafts, s("notes.txt"), false, "n");
        // The replica as a listing left it: the project, its folder and files.
        const auto put = [&](const QString& id, const QString& parent, const QString& name, bool isFolder) {
            // Folders carry no size and files a size of 1.
            common::Entry::Fields fields { .identifier = id,
                .parentIdentifier = parent,
                .filename = name,
                .date = {},
                .size = isFolder ? std::nullopt : std::optional<std::int64_t>(1),
                .volumeRole = {},
                .capabilities = {} };
            system.putInReplica(domain,
                std::make_shared<const TessraItem>(
                    isFolder ? common::Entry::folder(fields) : common::Entry::file(fields)));
        };
        // Parents go in before their children. The names matter as well as the identifiers: a
        // trash event may give just a path, and /Plans/Drafts/notes.txt has to lead through these
        // entries to notes.
        put(project.itemId, common::Entry::rootIdentifier(), s("Plans"), true);
        put(drafts, project.itemId, s("Drafts"), true);
        put(report, drafts, s("report.txt"), false);
        put(notes, drafts, s("notes.txt"), false);
        // Cleared last, so that the tests count their own requests and not those made while
        // signing in and starting.
        service.requestLog().clear();
    }
    void TearDown() override
    {
        TessraItemCache::forDomain(host).removeAll();
        ExtensionFixture::TearDown();
    }

    // Puts one event into the enterprise's feed. Without toId its to_item is JSON null, which is
    // how the copy in TheAnalysisTable comes to lack its new item.
    void addEvent(const EventFields& fields)
    {
        // Static, so action ids run on as e1, e2, e3 across the tests of one process and do not
        // repeat.
        static int next = 0;
        // The target is typed as a file even when the id is a folder's, so the tests also show
        // that a folder such as drafts is reported by its id.
        const auto target = [](const std::optional<QString>& id, const std::optional<QString>& path) {
            QJsonObject item { { s("project_name"), s("Plans") }, { s("scheme"), s("") }, { s("type"), s("file") } };
            if (id) {
                item.insert(s("id"), *id);
            }
            if (path) {
                item.insert(s("path"), *path);
            }
            return item;
        };
        service.directory().addEvent(acme,
            QJsonObject {
                { s("action_id"), s("e%1").arg(++next) },
                { s("action"), fields.action },
                { s("performed_at"), at(fields.ms) },
                { s("access"), QJsonObject { { s("app"), fields.app } } },
                { s("account"),
                    QJsonObject { { s("enterprise_id"), acme },
                        { s("user"), QJsonObject { { s("id"), fields.user }, { s("name"), s("someone") } } } } },
                { s("target"),
                    QJsonObject { { s("item"), target(fields.id, fields.path) },
                        { s("to_item"),
                            fields.toId ? QJsonValue(target(fields.toId, std::nullopt)) : QJsonValue() } } },
            });
    }

    // Runs the enumeration as a task while this thread keeps processing events, because the fake
    // service answers from this thread. Waiting straight away would block the very loop the answer
    // needs.
    fp::ChangeSet changesFrom(const fp::SyncAnchor& anchor)
    {
        auto task = foundation::spawn([this, anchor]() -> foundation::Task<fp::ChangeSet> {
            co_return system.enumerateChanges(domain, fp::ItemIdentifier::workingSet(), anchor);
        });
        EXPECT_TRUE(processEventsUntil([&] { return task.isFinished(); }, 60s));
        return task.wait();
    }

    // Gives nullopt when the service cannot be asked, and otherwise an anchor even if there are no
    // events.
    std::optional<fp::SyncAnchor> currentAnchor()
    {
        auto task = foundation::spawn([this]() -> foundation::Task<std::optional<fp::SyncAnchor>> {
            co_return system.currentSyncAnchor(domain, fp::ItemIdentifier::workingSet());
        });
        EXPECT_TRUE(processEventsUntil([&] { return task.isFinished(); }, 60s));
        return task.wait();
    }

    // Anchors hold seconds, so baseMs + 2 becomes 1714555800.002. Tests compare whole anchors,
    // which makes a drift of one millisecond a failure.
    static fp::SyncAnchor anchorAt(qint64 ms) { return SyncAnchorDate { ms / 1000.0 }.anchor(); }

    // Sorted, because the order of updated items is not part of what is checked; compare with a
    // sorted list.
    static QStringList texts(const std::vector<fp::ItemPtr>& items)
    {
        QStringList result;
        for (const auto& item : items) {
            result.append(item->itemIdentifier().text());
        }
        result.sort();
        return result;
    }
    // Deletions keep their order and their duplicates, since TheAnalysisTable expects one path
    // trashed twice to be reported twice.
    static QStringList texts(const std::vector<fp::ItemIdentifier>& identifiers)
    {
        QStringList result;
        for (const auto& identifier : identifiers) {
            result.append(identifier.text());
        }
        return result;
    }

    std::shared_ptr<Extension> extension;
    qint64 bob = 0;
    QString notes;
};

// The service includes events at the `from` time, so the bound must lie one millisecond past the
// anchor or the anchor's own event would return.
TEST(EventsBound, IsOneMillisecondAfterTheAnchorRounded)
{
    EXPECT_EQ(common::eventsBoundAfter(0).toMSecsSinceEpoch(), 1);
    // An anchor without data reads as zero seconds, which gives the same bound as the line above.
    EXPECT_EQ(common::eventsBoundAfter(SyncAnchorDate::fromData({}).seconds),
        QDateTime::fromMSecsSinceEpoch(1, QTimeZone::utc()));
    EXPECT_EQ(common::eventsBoundAfter(baseMs / 1000.0).toMSecsSinceEpoch(), baseMs + 1);
    // The trip through the anchor's bytes must keep the time to the millisecond, or the bound
    // would land on the wrong event.
    EXPECT_EQ(common::eventsBoundAfter(SyncAnchorDate::fromData(SyncAnchorDate { baseMs / 1000.0 }.toData()).seconds)
                  .toMSecsSinceEpoch(),
        baseMs + 1);
}

// Three events lie at offsets 0, 1 and 2 from the anchor. The bound is baseMs + 1, so notes at
// offset 0 stays out, drafts and report are updated, and the anchor moves to baseMs + 2.
TEST_F(ChangeEnumeration, TheAnchorsOwnEventIsNotReadAgainTheNextIs)
{
    addEvent({ .ms = baseMs, .user = bob, .id = notes });
    addEvent({ .ms = baseMs + 1, .user = bob, .id = report });
    addEvent({ .ms = baseMs + 2, .user = bob, .id = drafts });
    const fp::ChangeSet changes = changesFrom(anchorAt(baseMs));
    ASSERT_FALSE(changes.error) << changes.error->description().toStdString();
    EXPECT_EQ(texts(changes.updated), sorted(QStringList { drafts, report }));
    ASSERT_TRUE(changes.anchor);
    EXPECT_EQ(*changes.anchor, anchorAt(baseMs + 2));
    const auto asked = service.requestLog().matching("GET", s("/api/v1/events"));
    ASSERT_EQ(asked.size(), 1);
    // Fully decoded, because characters of the time may be percent-encoded in the query.
    EXPECT_EQ(asked.front().query.queryItemValue(s("from"), QUrl::FullyDecoded), at(baseMs + 1));
    EXPECT_EQ(asked.front().query.queryItemValue(s("order")), s("oldest"));
    // An updated item is also put in the domain's cache, not just reported.
    EXPECT_TRUE(TessraItemCache::forDomain(host).item(report));

    // Nothing newer: the very anchor comes back and nothing else.
    service.requestLog().clear();
    const fp::SyncAnchor latest = anchorAt(baseMs + 2);
    // The bound is now baseMs + 3, past the last event, so the answer is empty and there is no
    // newer time to move to.
    const fp::ChangeSet none = changesFrom(latest);
    ASSERT_FALSE(none.error);
    EXPECT_TRUE(none.updated.empty() && none.deleted.empty());
    EXPECT_EQ(none.anchor, latest);
    EXPECT_TRUE(lines(logging::Level::Debug).contains(s("No events")));
}

TEST_F(ChangeEnumeration, AnEmptyAnchorReadsFrom1970)
{
    addEvent({ .ms = baseMs, .user = bob, .id = report });
    const fp::ChangeSet changes = changesFrom(fp::SyncAnchor {});
    ASSERT_FALSE(changes.error);
    const auto asked = service.requestLog().matching("GET", s("/api/v1/events"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.front().query.queryItemValue(s("from"), QUrl::FullyDecoded), s("1970-01-01T00:00:00.001Z"));
}

// The order of the steps matters: the empty feed has to be asked before any event is added, as the
// fallback to the present time shows only then.
TEST_F(ChangeEnumeration, TheCurrentAnchorIsTheNewestEventOrNow)
{
    const auto before = QDateTime::currentDateTimeUtc();
    const auto empty = currentAnchor();
    ASSERT_TRUE(empty);
    const QDateTime now = SyncAnchorDate::fromAnchor(*empty).date();
    // One millisecond of slack on either side allows for rounding when the time passes through
    // seconds.
    EXPECT_GE(now, before.addMSecs(-1));
    EXPECT_LE(now, QDateTime::currentDateTimeUtc().addMSecs(1));

    addEvent({ .ms = baseMs, .user = bob, .id = report });
    addEvent({ .ms = baseMs + 5000, .user = bob, .id = notes });
    EXPECT_EQ(currentAnchor(), anchorAt(baseMs + 5000));

    service.faults().add("GET", s("/api/v1/events"), Fault::errorAnswer(500, s("internal_error"), s("Broken.")));
    // A failure must not fall back to the present time as an empty feed does: such an anchor would
    // pass over events that were never read.
    EXPECT_EQ(currentAnchor(), std::nullopt);
}

// One feed holds a case for each outcome: skipped, updated, left out and deleted. Offsets 1 to 6
// are skipped, 7 to 11 ask for nodes, and 12 to 14 deal with a trashed node.
TEST_F(ChangeEnumeration, TheAnalysisTable)
{
    // This computer's request about `notes`, sent at baseMs and answered now.
    extension->localChanges().record(notes, QDateTime::fromMSecsSinceEpoch(baseMs, QTimeZone::utc()));
    // The service has no such node, so looking it up fails; that must drop this one item and not
    // the whole change set.
    const QString gone = s("no-such-node");
    // Skipped: this computer's own change; a copy without its new item; an
    // event without a node; a trash whose path climbs out of the domain or
    // names nothing in the replica.
    addEvent({ .ms = baseMs + 1, .user = alice, .app = s("app"), .id = notes });
    // The id is the source's, which is known, but a copy is about its new item, so the source is
    // not reported in its place.
    addEvent({ .action = s("copy"), .ms = baseMs + 2, .user = bob, .id = notes });
    addEvent({ .action = s("rename"), .ms = baseMs + 3, .user = bob });
    // From /Plans the first .. reaches the root and the second leaves it, so the path is refused
    // with an error line and nothing is deleted.
    addEvent({ .action = s("trash"), .ms = baseMs + 4, .user = bob, .path = s("/Plans/../../outside/report.txt") });
    // Inside the domain, but the replica holds no such name, so there is no identifier to delete.
    addEvent({ .action = s("trash"), .ms = baseMs + 5, .user = bob, .path = s("/Plans/Drafts/missing.txt") });
    addEvent({ .action = s("trash"), .ms = baseMs + 6, .user = bob });
    // Passed: the same user through the same app on another computer; an
    // unknown action; a create and a modify of one node (asked once); a
    // node that is gone (left out).
    addEvent({ .ms = baseMs + 7, .user = alice, .app = s("app"), .id = drafts });
    addEvent({ .action = s("update_tags"), .ms = baseMs + 8, .user = bob, .id = project.itemId });
    addEvent({ .action = s("create"), .ms = baseMs + 9, .user = bob, .id = report });
    // Same node as the create before it; the two events lead to a single item request.
    addEvent({ .action = s("modify"), .ms = baseMs + 10, .user = bob, .id = report });
    addEvent({ .ms = baseMs + 11, .user = bob, .id = gone });
    // A node modified after its trash is only deleted; two trashes of one
    // path delete it twice.
    addEvent({ .action = s("trash"), .ms = baseMs + 12, .user = bob, .path = s("/Plans/Drafts/notes.txt") });
    // The second trash still resolves although the first has already marked notes as deleted,
    // hence two deletions.
    addEvent({ .action = s("trash"), .ms = baseMs + 13, .user = bob, .path = s("/Plans/Drafts/notes.txt") });
    addEvent({ .action = s("modify"), .ms = baseMs + 14, .user = bob, .id = notes });

    const fp::ChangeSet changes = changesFrom(anchorAt(baseMs));
    ASSERT_FALSE(changes.error) << changes.error->description().toStdString();
    // drafts comes from offset 7, the project from 8, and report from 9 and 10 together.
    EXPECT_EQ(texts(changes.updated), sorted(QStringList { drafts, project.itemId, report }));
    EXPECT_EQ(texts(changes.deleted), (QStringList { notes, notes }));
    // The newest event sets the anchor, whether or not the events before it were skipped.
    EXPECT_EQ(changes.anchor, anchorAt(baseMs + 14));
    EXPECT_EQ(service.requestLog().matching("GET", s("/api/v1/items/") + report).size(), 1);
    // Trashed nodes are taken off the list before items are fetched, so the modify at offset 14
    // costs no request.
    EXPECT_EQ(service.requestLog().matching("GET", s("/api/v1/items/") + notes).size(), 0);
    EXPECT_EQ(service.requestLog().matching("GET", s("/api/v1/items/") + gone).size(), 1);

    const QStringList debug = lines(logging::Level::Debug);
    EXPECT_TRUE(debug.contains(s("action: modify ignore!")));
    EXPECT_TRUE(debug.contains(s("The .copy action does not contain an inode")));
    EXPECT_TRUE(debug.contains(s("Some action does not contain an inode")));
    EXPECT_TRUE(debug.contains(s("The .trash action does not contain a path")));
    const QStringList errors = lines(logging::Level::Error);
    EXPECT_TRUE(errors.contains(s("The trashed path lies outside the domain: /Plans/../../outside/report.txt")))
        << errors.join('\n').toStdString();
    const QStringList info = lines(logging::Level::Info);
    EXPECT_TRUE(info.contains(s("Notify 2 deletion")));
    EXPECT_TRUE(info.contains(s("Notify 3 updates")));
    EXPECT_FALSE(TessraItemCache::forDomain(host).item(notes));
}

// Were the anchor to stay, the next read would meet the same event again, and with the recorded
// request already spent it would pass as somebody else's change.
TEST_F(ChangeEnumeration, OnlyIgnoredEventsStillMoveTheAnchor)
{
    extension->localChanges().record(report, QDateTime::fromMSecsSinceEpoch(baseMs, QTimeZone::utc()));
    addEvent({ .ms = baseMs + 1, .user = alice, .app = s("app"), .id = report });
    const fp::ChangeSet changes = changesFrom(anchorAt(baseMs));
    ASSERT_FALSE(changes.error);
    EXPECT_TRUE(changes.updated.empty() && changes.deleted.empty());
    EXPECT_EQ(changes.anchor, anchorAt(baseMs + 1));
    const QStringList info = lines(logging::Level::Info);
    EXPECT_TRUE(info.contains(s("Notify 0 deletion")));
    EXPECT_TRUE(info.contains(s("Notify 0 updates")));
}

// Another computer of the same user changes the same nodes through the same
// app: only the event of this computer's own request is skipped, once, and a
// trash names the item it trashed whatever stands at its path now.
TEST_F(ChangeEnumeration, OnlyThisComputersOwnRequestIsSkipped)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    extension->localChanges().record(report, QDateTime::fromMSecsSinceEpoch(baseMs, QTimeZone::utc()));
    // This request was sent one second ago, while the event on notes carries a time near baseMs,
    // so it cannot be the request's result and must be passed on.
    extension->localChanges().record(notes, QDateTime::fromMSecsSinceEpoch(now - 1000, QTimeZone::utc()));
    addEvent({ .ms = baseMs + 1, .user = alice, .app = s("app"), .id = report }); // ours
    addEvent({ .ms = baseMs + 2, .user = alice, .app = s("app"), .id = report }); // the other computer's, after ours
    addEvent({ .ms = baseMs + 3, .user = alice, .app = s("app"), .id = notes });  // long before our request
    // The id names drafts while the path leads to report.txt. The id wins, so drafts is deleted
    // and report stays among the updates.
    addEvent({ .action = s("trash"), .ms = baseMs + 4, .user = alice, .app = s("app"), .id = drafts,
        .path = s("/Plans/Drafts/report.txt") });
    const fp::ChangeSet changes = changesFrom(anchorAt(baseMs));
    ASSERT_FALSE(changes.error) << changes.error->description().toStdString();
    EXPECT_EQ(texts(changes.updated), sorted(QStringList { notes, report }));
    EXPECT_EQ(texts(changes.deleted), QStringList { drafts });
    // Both report events fall after the request was sent; the first one spends the record, so the
    // second is passed on.
    EXPECT_EQ(lines(logging::Level::Debug).count(s("action: modify ignore!")), 1);
    EXPECT_EQ(extension->localChanges().size(), 1u); // the request about notes is still unspent
}

// Drives the table by a manual clock with ten minutes of retention. Times below count from the
// clock's start: requests at 0 and 6 minutes, then a look at 11 minutes.
TEST(LocalChangesTable, RequestsPastTheRetentionAreForgotten)
{
    foundation::ManualClock clock;
    LocalChanges changes(clock, std::chrono::minutes(10));
    // Event times are compared with the table's clock, so the start is taken from that clock and
    // not from the real time.
    const QDateTime sent = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count(), QTimeZone::utc());
    for (int n = 0; n < 1000; ++n)
        changes.record(s("old%1").arg(n), sent);
    clock.advance(std::chrono::minutes(6));
    changes.record(s("recent"), sent.addSecs(360));
    // Six minutes old and so still kept. The request was recorded at the moment it was sent, so an
    // event one second later counts as its result, while one 60 seconds later does not.
    EXPECT_TRUE(changes.takeOwnChange(s("old1"), sent.addSecs(1)));
    EXPECT_FALSE(changes.takeOwnChange(s("old1"), sent.addSecs(1))); // spent
    EXPECT_FALSE(changes.takeOwnChange(s("old2"), sent.addSecs(60))); // outside its request's time
    clock.advance(std::chrono::minutes(5));
    // At 11 minutes the remaining old requests are past the ten minutes, and the recent one is 5
    // minutes old and stays.
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_FALSE(changes.takeOwnChange(s("old3"), sent.addSecs(1)));
    EXPECT_TRUE(changes.takeOwnChange(s("recent"), sent.addSecs(360)));
    // A request on its way holds its event until it is answered; one the
    // service did not take holds none.
    const quint64 going = changes.begin(s("going"));
    // The clock stands at 660 seconds, so this event comes one second after begin(). With no
    // answer yet, the open request already claims it.
    EXPECT_TRUE(changes.takeOwnChange(s("going"), sent.addSecs(661)));
    changes.end(s("going"), going, true);
    const quint64 refused = changes.begin(s("refused"));
    // The false says that the service did not take the request; its record goes, and a later event
    // on the node is passed on as foreign.
    changes.end(s("refused"), refused, false);
    EXPECT_FALSE(changes.takeOwnChange(s("refused"), sent.addSecs(661)));
}

// The event on report is there so that a change read despite the failure would show up in the
// cache.
TEST_F(ChangeEnumeration, AFailedRequestReachesTheObserverUnchanged)
{
    addEvent({ .ms = baseMs + 1, .user = bob, .id = report });
    service.faults().add("GET", s("/api/v1/events"), Fault::errorAnswer(503, s("service_unavailable"), s("Down.")));
    const fp::ChangeSet changes = changesFrom(anchorAt(baseMs));
    ASSERT_TRUE(changes.error);
    // The error keeps the service's own domain and is not turned into a file provider error on the
    // way.
    EXPECT_EQ(changes.error->domain(), common::tessraErrorDomain);
    EXPECT_FALSE(TessraItemCache::forDomain(host).item(report));
}

// Far more events than one answer holds: every page is read oldest first,
// so the anchor lands on the newest event and nothing is passed over.
TEST_F(ChangeEnumeration, ManyEventsAreReadPageByPage)
{
    const QStringList nodes { report, notes, drafts };
    // Offsets run from 1 to 2500 with the three nodes taking turns, so the last event falls at
    // baseMs + 2500.
    for (int i = 0; i < 2500; ++i) {
        addEvent({ .ms = baseMs + 1 + i, .user = bob, .id = nodes.at(i % 3) });
    }
    const fp::ChangeSet changes = changesFrom(anchorAt(baseMs));
    ASSERT_FALSE(changes.error) << changes.error->description().toStdString();
    EXPECT_EQ(changes.anchor, anchorAt(baseMs + 2500));
    EXPECT_EQ(texts(changes.updated), sorted(nodes));
    const auto pages = service.requestLog().matching("GET", s("/api/v1/events"));
    ASSERT_EQ(pages.size(), 3);
    // The third request starts at 2000 and brings the last 500 events.
    EXPECT_EQ(pages.at(2).query.queryItemValue(s("offset")), s("2000"));
    // 834 of the events name report. Nodes are gathered over all pages before items are asked for,
    // or each page would fetch it again.
    EXPECT_EQ(service.requestLog().matching("GET", s("/api/v1/items/") + report).size(), 1);
}
