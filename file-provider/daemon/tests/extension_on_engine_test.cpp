// The extension's edits and deletions as the program makes them: handed over
// by the engine (its scheduler, its version check's base, its answers), sent
// by the real extension to the fake service.
#include "DaemonFixture.h"

namespace {

enum class Here { Edit, Delete };

struct Race {
    const char* name;
    bool editedElsewhere; // another computer's edit reached the service first
    Here here;
    QByteArray serviceHolds; // under the file's name afterwards
    bool trashed;
    QByteArray copyHolds; // a conflicting copy beside it, empty: none
    const char* told;     // part of the one notice, empty: none
    int lookupsRefused = 0; // the version check's questions the service refuses first
};

void PrintTo(const Race& race, std::ostream* out)
{
    *out << race.name;
}

const Race races[] = {
    { "EditOverTheSameVersion", false, Here::Edit, "mine", false, "", "" },
    { "EditOverAnotherComputersEdit", true, Here::Edit, "theirs", false, "mine", "conflicting copy" },
    { "DeletionOverTheSameVersion", false, Here::Delete, "", true, "", "" },
    { "DeletionOverAnotherComputersEdit", true, Here::Delete, "theirs", false, "", "was changed elsewhere" },
    // A check that cannot be made holds the change: sent unchecked, it
    // would write over the edit the service holds by then.
    { "EditWhileTheVersionCannotBeAskedFor", true, Here::Edit, "theirs", false, "mine", "conflicting copy", 1 },
};

class ExtensionOnEngine : public Daemon, public ::testing::WithParamInterface<Race> {
protected:
    std::shared_ptr<fp::SyncEngine> engine() { return daemon->engine(host); }

    ::testing::AssertionResult handedOver()
    {
        const auto waited = await<void>([&](fp::Handler<void> done) {
            daemon->waitForChangesOnItemsBelow(host, fp::ItemIdentifier::rootContainer(), done);
        });
        if (waited.ok())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << waited.error().description().toStdString();
    }
};

TEST_P(ExtensionOnEngine, EditsAndDeletionsGoOnlyOverTheVersionSeenHereAndLoseNothing)
{
    const Race& race = GetParam();
    // Every permission, so that only the versions decide.
    for (tessra::testing::FakeVolume& volume : service.directory().user(alice)->volumes) {
        if (volume.itemId != project.itemId)
            continue;
        for (const char* permission : { "can_delete", "can_upload", "can_edit_contents", "can_rename", "can_move" })
            volume.permissions.insert(s(permission), true);
    }
    const fp::ItemIdentifier folderOfProject(project.itemId);
    tessra::testing::FakeItem* onService = nullptr;
    for (const tessra::testing::FakeItem* item : service.directory().children(project.itemId)) {
        if (item->name() == s("report.txt"))
            onService = service.directory().itemById(item->id);
    }
    ASSERT_TRUE(onService);
    onService->updatedAt = QDateTime::currentDateTimeUtc().addSecs(-600);
    ASSERT_TRUE(await<void>([&](fp::Handler<void> done) { fp::Manager::addDomain(fp::Domain(host, s("Tessra")), done); }).ok());
    ASSERT_TRUE(processEventsUntil([&] { return child(fp::ItemIdentifier::rootContainer(), s("Plans")).has_value(); }, 30s));
    ASSERT_TRUE(await<void>([&](fp::Handler<void> done) { engine()->listFolder(folderOfProject, done); }).ok());
    const auto seen = child(folderOfProject, s("report.txt"));
    ASSERT_TRUE(seen);
    ASSERT_TRUE(await<QString>([&](fp::Handler<QString> done) { engine()->materialise(seen->identifier, done); }).ok());

    {
        std::lock_guard lock(noticesMutex);
        notices.clear(); // what the start told
    }
    if (race.editedElsewhere) {
        onService->contents = "theirs";
        onService->updatedAt = onService->updatedAt.addSecs(60);
    }
    if (race.lookupsRefused) {
        service.faults().add("GET", s("/api/v1/items/{id}"),
            tessra::testing::Fault::errorAnswer(503, s("unavailable"), s("refused by the test")).times(race.lookupsRefused));
    }
    if (race.here == Here::Edit) {
        const auto path = engine()->openForWriting(seen->identifier);
        ASSERT_TRUE(path.ok()) << path.error().description().toStdString();
        QFile copy(path.value());
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly | QIODevice::Truncate));
        copy.write("mine");
        copy.close();
        ASSERT_TRUE(engine()->closeWritten(seen->identifier).ok());
    } else {
        ASSERT_TRUE(engine()->removeItem(seen->identifier).ok());
    }
    ASSERT_TRUE(handedOver());

    EXPECT_EQ(onService->trashed, race.trashed);
    if (!race.trashed) {
        EXPECT_EQ(onService->contents, race.serviceHolds);
    }
    QByteArray copyHolds;
    for (const tessra::testing::FakeItem* item : service.directory().children(project.itemId)) {
        if (item->name().startsWith(s("report (conflicting copy from ")) && item->name().endsWith(s(").txt")))
            copyHolds = item->contents;
    }
    EXPECT_EQ(copyHolds, race.copyHolds);
    // Here the tree is the service's: the file under its name (with the
    // service's bytes once read again), and the copy beside it.
    const auto after = child(folderOfProject, s("report.txt"));
    EXPECT_EQ(after.has_value(), !race.trashed);
    if (after && race.editedElsewhere) {
        const auto read = await<QString>([&](fp::Handler<QString> done) { engine()->materialise(after->identifier, done); });
        ASSERT_TRUE(read.ok()) << read.error().description().toStdString();
        QFile local(read.value());
        ASSERT_TRUE(local.open(QIODevice::ReadOnly));
        EXPECT_EQ(local.readAll(), race.serviceHolds);
    }
    int copiesHere = 0;
    for (const fp::ReplicaItem& item : engine()->children(folderOfProject))
        copiesHere += item.localName.startsWith(s("report (conflicting copy from ")) ? 1 : 0;
    EXPECT_EQ(copiesHere, race.copyHolds.isEmpty() ? 0 : 1);
    std::lock_guard lock(noticesMutex);
    if (*race.told) {
        ASSERT_EQ(notices.size(), 1) << notices.join(u'\n').toStdString();
        EXPECT_TRUE(notices.front().contains(s(race.told))) << notices.front().toStdString();
    } else {
        EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Daemon, ExtensionOnEngine, ::testing::ValuesIn(races),
    [](const ::testing::TestParamInfo<Race>& info) { return std::string(info.param.name); });

} // namespace
