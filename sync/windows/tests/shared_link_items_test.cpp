// The create-shared-link window's items: the item model and its uploads,
// the rows, the normal preparation over the in-process file-provider system
// and the fake service, and drops on the table.
#include "SharedLinkUploadFixture.h"
#include <tessra/testing/ScriptedExtension.h>
#include "WindowsFixture.h"
#include <QFile>
#include <QTemporaryDir>

#include "tessra/sync_windows/CreateSharedLinkWindowController.h"
#include "tessra/sync_windows/SharedLinkItem.h"
#include "tessra/sync_windows/SharedLinkItemTableCellView.h"
#include "tessra/sync_windows/SharedLinkItemsTable.h"
#include "tessra/sync_windows/SharedLinkLayout.h"

#include <tessra/common/SharedContainer.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/foundation/ByteCountFormatter.h>

#include <QBuffer>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QToolButton>

namespace tessra::sync_windows {
namespace {

using common::testing::SharedLinkUploadFixture;
using tessra::testing::Fault;
using tessra::testing::processEventsUntil;
using tessra::testing::processQueuedCalls;
using namespace std::chrono_literals;
using State = SharedLinkItem::UploadState;

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// Runs the event loop instead of blocking, so calls queued for this thread still get through while
// the task works. The ASSERT leaves just this helper, not the calling test, so after a timeout the
// caller carries on into its own wait(). The task's error does not surface here either: a test has
// to call wait() on the handle to see it.
void waitFor(foundation::TaskHandle<void>& handle)
{
    ASSERT_TRUE(processEventsUntil([&] { return handle.isFinished(); }, 60s));
}

class SharedLinkItems : public SharedLinkUploadFixture {
protected:
    void SetUp() override
    {
        SharedLinkUploadFixture::SetUp();
        // Follows the base SetUp because it dereferences the defaults object that comes from the
        // base fixture.
        scopedDefaults.emplace(*defaults);
    }

    // The item gets a raw pointer to the fixture's oauth object, so items must not be used after
    // the fixture has gone.
    std::shared_ptr<SharedLinkItem> item(const QString& path)
    {
        return SharedLinkItem::create(std::nullopt, QUrl::fromLocalFile(path), false, oauth.get());
    }

    // Optional so that it can be built in SetUp rather than together with the fixture. As a member
    // of the derived class it is destroyed before the members of the base, among them the defaults
    // it was built from.
    std::optional<common::ScopedSharedContainerDefaults> scopedDefaults;
};

TEST_F(SharedLinkItems, UploadStatesFollowTheServicesAnswers)
{
    // One answer of the storage and what the item must look like afterwards. posted is the number
    // of files this case adds to the draft, not the draft's total.
    struct Case {
        const char* what;
        std::optional<Fault> partFault;
        State state;
        bool uploading;
        int posted;
    };
    const std::vector<Case> cases {
        { "stored", std::nullopt, State::done, true, 1 },
        { "the storage refuses", Fault::errorAnswer(500, s("internal_error")), State::failed, false, 0 },
        { "the storage answers no ETag", Fault::bodyAnswer(200, QJsonObject {}), State::failed, false, 0 },
    };
    const QByteArray contents = pattern(100'000);
    const QString path = writeFile(s("report.pdf"), contents);
    int posted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Faults outlive a loop round. Without the clear, the 500 of the second case would still
        // be registered when the third case adds its answer without an ETag.
        service.faults().clear();
        if (c.partFault) {
            service.faults().add("PUT", s("/storage/parts/{key}"), *c.partFault);
        }
        // A new item each round, since the upload state belongs to the item. The path and the
        // draft stay the same, so files on the draft add up over the rounds.
        const auto shared = item(path);
        EXPECT_EQ(shared->fileName(), s("report.pdf"));
        EXPECT_EQ(shared->fileSize(), contents.size());
        // Progress counts bytes and knows its total before the upload starts: 100,000 units here.
        EXPECT_EQ(shared->progress()->totalUnitCount(), contents.size());
        auto handle = foundation::spawn([&]() { return shared->upload(draft); });
        waitFor(handle);
        bool failed = false;
        try {
            // wait() rethrows what ended the upload. Just TaskError is taken as a failed upload;
            // another exception type would end the test as a failure.
            handle.wait();
        } catch (const foundation::TaskError&) {
            failed = true;
        }
        EXPECT_EQ(failed, c.state == State::failed);
        EXPECT_EQ(shared->uploadState(), c.state);
        // The flag stays true after a successful upload and drops on a failed one, so it must not
        // be read as "a transfer is running now". The state tells the two apart.
        EXPECT_EQ(shared->isUploading(), c.uploading);
        // The uploader remains on the item even when the upload failed, and carries the draft's
        // number as text.
        EXPECT_EQ(shared->uploader()->identifier(), QString::number(draft));
        posted += c.posted;
        // The running total is 1 after the first case and still 1 after both failures, which shows
        // that a failed storage step adds no file to the draft. It is an ASSERT because last()
        // below needs a list that is not empty.
        ASSERT_EQ(service.sharedLink(draft)->files.size(), posted);
        if (c.state == State::done) {
            EXPECT_TRUE(service.sharedLink(draft)->files.last().contents == contents);
            EXPECT_EQ(shared->postedItem()->name, s("report.pdf"));
            // Uploaded once: a second call sends nothing.
            const qsizetype before = service.requestLog().all().size();
            auto again = foundation::spawn([&]() { return shared->upload(draft); });
            waitFor(again);
            EXPECT_NO_THROW(again.wait());
            EXPECT_EQ(service.requestLog().all().size(), before);
        } else {
            EXPECT_FALSE(shared->lastError().isEmpty());
        }
    }
}

TEST_F(SharedLinkItems, WithoutABackendNothingIsSentAndTheFlagStays)
{
    // Uploads look up their backend through these defaults, so an unknown domain makes the lookup
    // fail inside upload(), before an uploader exists or a request goes out.
    defaults->setDomain(s("no.such.backend"));
    const auto shared = item(writeFile(s("a.txt"), "abc"));
    const qsizetype before = service.requestLog().all().size();
    auto handle = foundation::spawn([&]() { return shared->upload(draft); });
    waitFor(handle);
    try {
        handle.wait();
        // Reached if wait() returns normally; without this line an upload that wrongly succeeded
        // would skip the check of the error text.
        ADD_FAILURE() << "uploaded without a backend";
    } catch (const foundation::TaskError& error) {
        EXPECT_EQ(error.error().localizedDescription(), s("Could not create TessraBackend"));
    }
    EXPECT_FALSE(shared->isUploading());
    EXPECT_FALSE(shared->uploader());
    EXPECT_EQ(service.requestLog().all().size(), before);
}

TEST_F(SharedLinkItems, CancelGivesAFreshProgressAndTakesAPostedFileBack)
{
    // Never started: nothing to stop.
    const auto fresh = item(writeFile(s("unreadable"), QByteArray()));
    // cancel() swaps in another progress object rather than resetting the old one. Whoever
    // observes the progress has to fetch it again from the item, as the table row does.
    const auto old = fresh->progress();
    fresh->cancel();
    EXPECT_NE(fresh->progress(), old);
    // The new progress takes its total from the file again, and this file is empty.
    EXPECT_EQ(fresh->progress()->totalUnitCount(), 0);
    EXPECT_FALSE(fresh->isUploading());
    EXPECT_FALSE(fresh->uploader());

    // Uploaded, then cancelled: the draft no longer shares the file.
    const auto done = item(writeFile(s("b.txt"), "posted"));
    auto handle = foundation::spawn([&]() { return done->upload(draft); });
    waitFor(handle);
    // Confirms that the file arrived before the cancel. Otherwise the wait for an empty draft
    // further down would succeed without a removal having taken place.
    ASSERT_EQ(service.sharedLink(draft)->files.size(), 1);
    done->cancel();
    EXPECT_EQ(done->uploadState(), State::cancelled);
    EXPECT_FALSE(done->isUploading());
    EXPECT_EQ(done->progress()->completedUnitCount(), 0);
    // The item's own state changes inside cancel(), but the removal on the service is a separate
    // request that ends later, so it is polled for.
    EXPECT_TRUE(processEventsUntil([&] { return service.sharedLink(draft)->files.isEmpty(); }));

    // And it can go up again.
    auto retry = foundation::spawn([&]() { return done->upload(draft); });
    // A cancelled item accepts upload() again and posts the file anew, unlike a finished one,
    // where a second call sends no request.
    waitFor(retry);
    EXPECT_NO_THROW(retry.wait());
    EXPECT_EQ(service.sharedLink(draft)->files.size(), 1);
}

TEST_F(SharedLinkItems, CancelRacingAnUploadLeavesNoFileAndAConsistentItem)
{
    // Three MiB, so that the transfer lasts long enough for the later rounds to have a chance of
    // meeting it under way. All rounds share one draft, so each must leave it empty for the next.
    const QString path = writeFile(s("race.bin"), pattern(3 * 1024 * 1024));
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const auto shared = item(path);
        auto handle = foundation::spawn([&]() { return shared->upload(draft); });
        // Cancel at a different moment of the upload each round.
        ASSERT_TRUE(processEventsUntil([&] { return shared->isUploading() || handle.isFinished(); }));
        // The predicate never holds, so this simply runs the event loop for the given time: 0 ms
        // in round 0, 15 ms in round 1, up to 75 ms in round 5. The wait before it makes sure that
        // the upload has begun, or has already ended, when the cancel comes.
        processEventsUntil([] { return false; }, std::chrono::milliseconds(round * 15));
        shared->cancel();
        waitFor(handle);
        try {
            // Depending on the moment of the cancel, the task may end normally, with an error or
            // with a cancellation. All three are accepted; what counts is the state of the item
            // and the draft afterwards.
            handle.wait();
        } catch (const foundation::TaskError&) {
        } catch (const foundation::CancellationError&) {
        }
        EXPECT_FALSE(shared->isUploading());
        EXPECT_EQ(shared->uploadState(), State::cancelled);
        EXPECT_FALSE(shared->postedItem());
        // A file may have been posted just before the cancel and is then taken back by a later
        // request, hence the wait instead of a direct comparison.
        EXPECT_TRUE(processEventsUntil([&] { return service.sharedLink(draft)->files.isEmpty(); }, 20s));
    }
}

TEST_F(SharedLinkItems, RowsShowTheFractionAndTheButtonCyclesCancelAndRetry)
{
    // The bar shows strictly between nothing and everything, so 0 and 1000 hide it. The tooltip
    // rounds down: 999 of 1000 is 99.9 percent and reads "99%", so "100%" appears first when all
    // bytes are counted.
    struct Case {
        std::int64_t completed; // of 1000
        QString tooltip;
        bool barShown;
    };
    const std::vector<Case> cases { { 0, s("0%"), false }, { 500, s("50%"), true }, { 999, s("99%"), true },
        { 1000, s("100%"), false } };
    // A file of 1000 bytes gives the progress a total of 1000 units, which makes the completed
    // counts above tenths of a percent.
    QByteArray thousand(1000, 'x');
    const auto shared = item(writeFile(s("row.bin"), thousand));
    SharedLinkItemTableCellView row;
    row.show();
    int retries = 0;
    row.bind(shared, nullptr, [&] { ++retries; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.completed);
        // Moves the progress by hand, without an upload. The row is told through the progress
        // object and may catch up on a later turn of the event loop, so the tooltip is polled
        // first and the remaining values are read once it matches.
        shared->progress()->setCompletedUnitCount(c.completed);
        ASSERT_TRUE(processEventsUntil([&] { return row.progressIndicator()->toolTip() == c.tooltip; }));
        EXPECT_DOUBLE_EQ(row.progressValue(), c.completed / 1000.0);
        EXPECT_EQ(row.progressIndicator()->isVisible(), c.barShown);
    }
    // Shown during the upload, the button stays once the bar is gone.
    EXPECT_TRUE(row.cancelButton()->isVisible());

    // An empty file's progress never moves: nothing shows.
    const auto empty = item(writeFile(s("empty.bin"), QByteArray()));
    SharedLinkItemTableCellView emptyRow;
    emptyRow.show();
    emptyRow.bind(empty, nullptr, {});
    // Lets queued updates run first; checking at once could pass merely because the row had not
    // been updated yet.
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_FALSE(emptyRow.progressIndicator()->isVisible());
    EXPECT_FALSE(emptyRow.cancelButton()->isVisible());
    EXPECT_EQ(emptyRow.progressIndicator()->toolTip(), s("0%"));

    // Two clicks: cancel (retry image, "Error"), then retry (cross, no text).
    const auto before = shared->progress();
    // The first click cancels the item itself, which is why the item has a different progress
    // object afterwards although no upload was running.
    row.cancelButton()->click();
    EXPECT_EQ(row.state(), SharedLinkItemTableCellView::State::canceled);
    EXPECT_EQ(row.buttonSymbol(), s("arrow.clockwise.circle.fill"));
    EXPECT_EQ(row.errorTextField()->text(), s("Error"));
    EXPECT_NE(shared->progress(), before);
    // The row follows the item's new progress.
    ASSERT_TRUE(processEventsUntil([&] { return row.uploadProgress() == shared->progress(); }));
    // The second click does not start an upload on its own. It resets the look of the row and
    // calls the function handed to bind(), so whoever binds the row is responsible for the retry.
    row.cancelButton()->click();
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(row.state(), SharedLinkItemTableCellView::State::uploading);
    EXPECT_EQ(row.buttonSymbol(), s("xmark.circle.fill"));
    EXPECT_TRUE(row.errorTextField()->text().isEmpty());
}

TEST_F(SharedLinkItems, ARowFollowsOnlyItsLatestItemAndMarksAFailure)
{
    const auto first = item(writeFile(s("one.bin"), QByteArray(100, 'a')));
    const auto second = item(writeFile(s("two.bin"), QByteArray(100, 'b')));
    SharedLinkItemTableCellView row;
    row.show();
    row.bind(first, nullptr, {});
    // Binding again must cut the row off from its former item, because a reused row would
    // otherwise show the progress of a file it no longer names.
    row.bind(second, nullptr, {});
    EXPECT_EQ(row.nameTextField()->text(), s("two.bin"));
    first->progress()->setCompletedUnitCount(50);
    // Gives a stale update from the first item the chance to arrive before the tooltip is
    // compared. With 50 of 100 bytes it would read "50%" instead of "0%".
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_EQ(row.progressIndicator()->toolTip(), s("0%"));
    second->progress()->setCompletedUnitCount(30);
    EXPECT_TRUE(processEventsUntil([&] { return row.progressIndicator()->toolTip() == s("30%"); }));

    // A failed upload shows as an error the user can retry.
    service.faults().add("PUT", s("/storage/parts/{key}"), Fault::errorAnswer(500, s("internal_error")));
    const auto failing = item(writeFile(s("three.bin"), QByteArray(100, 'c')));
    // Bound before the upload starts, so the error has to reach the row as a change of the item
    // and not from its state at binding time.
    row.bind(failing, nullptr, {});
    auto handle = foundation::spawn([&]() { return failing->upload(draft); });
    waitFor(handle);
    EXPECT_TRUE(processEventsUntil([&] { return row.errorTextField()->text() == s("Error"); }));
    EXPECT_EQ(row.buttonSymbol(), s("arrow.clockwise.circle.fill"));
    EXPECT_TRUE(row.cancelButton()->isVisible());
}

// The window over an in-process file-provider system with one domain whose
// items are files of the fake service.
class NormalPreparation : public SharedLinkItems, public fileprovider::testing::SystemFixture {
protected:
    void SetUp() override
    {
        SharedLinkItems::SetUp();
        // The domain has to be in the system before its root path is asked for, and the host's
        // manager is made from the domain value set just before it.
        ASSERT_TRUE(add(domainId).ok());
        fakeHost.domainValue = fileprovider::Domain(domainId, s("Tessra"));
        fakeHost.managerValue = fileprovider::Manager::forDomain(*fakeHost.domainValue);
        root = system.domainRootPath(domainId);
        // The folder is needed twice: in the replica, where "p1" becomes the parent of the files,
        // and as a real directory, into which addFile() writes.
        system.putInReplica(
            domainId, fileprovider::testing::folder(s("p1"), fileprovider::ItemIdentifier::rootContainer().text(), s("Project")));
        ASSERT_TRUE(QDir().mkpath(root + s("/Project")));
    }

    // A file of the service, listed in the domain, present on disk.
    QString addFile(const QString& name, std::optional<QByteArray> thumbnail = std::nullopt)
    {
        // The identifier the service hands out is used for the replica as well, so one ID leads
        // both to the file on the service and to its path on disk.
        const QString id = service.directory().addFile(acme, s("/Project/") + name);
        system.putInReplica(domainId, fileprovider::testing::file(id, s("p1"), name));
        QFile file(root + s("/Project/") + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The content is the file's own name, so its size equals the length of the name: "a.png"
        // has 5 bytes, the size the table test expects.
        file.write(name.toUtf8());
        if (thumbnail) {
            service.directory().setThumbnail(id, s("jpg"), *thumbnail);
        }
        return id;
    }

    static QByteArray png()
    {
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    // The fixture owns the controller; the returned reference holds until open() is called again
    // or the fixture ends.
    CreateSharedLinkViewController& open()
    {
        controller = std::make_unique<CreateSharedLinkWindowController>(CreateSharedLinkDependencies { nullptr, oauth.get() });
        controller->showWindow();
        QCoreApplication::processEvents();
        return *controller->createSharedLinkViewController();
    }

    // count is the total since countFinished(), not the number of new preparations, so a test
    // waits for 1 and later for 2. The queued calls are run afterwards so that work posted at the
    // end of a preparation is done before the checks.
    void waitForPreparations(CreateSharedLinkViewController& window, int count)
    {
        ASSERT_TRUE(processEventsUntil([&] { return finished >= count; }, 30s));
        ASSERT_TRUE(tessra::testing::processQueuedCalls());
        (void)window;
    }

    // Has to be called before the first preparation, or its signal is missed. The busy flag is
    // read inside the signal, since by the time a test looks at it a later preparation may have
    // changed it.
    void countFinished(CreateSharedLinkViewController& window)
    {
        QObject::connect(&window, &CreateSharedLinkViewController::normalPreparationFinished, &window, [this, &window] {
            ++finished;
            busyAtFinish.push_back(window.isProcessing().get());
        });
    }

    QStringList rowNames(const CreateSharedLinkViewController& window) const
    {
        QStringList names;
        for (const auto& shared : window.sharedLinkItems()) {
            names.append(shared->fileName());
        }
        return names;
    }

    const QString domainId = s("tessra.test");
    QString root;
    testing::FakeHost fakeHost;
    // Declared after the host it refers to and before the controller. Members are destroyed in
    // reverse, so the window goes first, then the delegate, then the host.
    ScopedHostDelegate scopedHost { fakeHost };
    std::unique_ptr<CreateSharedLinkWindowController> controller;
    testing::CapturedLogs logs;
    int finished = 0;
    std::vector<bool> busyAtFinish;
};

TEST_F(NormalPreparation, RowsComeInOrderWithoutDuplicatesAndThumbnailsWhereThereAreImages)
{
    const QString a = addFile(s("a.png"), png());
    // The service offers these bytes as a thumbnail, but they cannot be decoded, so the row must
    // end up like one without a thumbnail.
    const QString b = addFile(s("b.txt"), QByteArrayLiteral("this is no image"));
    const QString c = addFile(s("c.doc"));
    CreateSharedLinkViewController& window = open();
    countFinished(window);
    // The ID of a is given twice. Its second occurrence adds no row and leaves one "Duplicated"
    // line in the debug log, and c still follows in its place.
    window.prepareNormalSharedLink(QStringList { a, b, a, c });
    waitForPreparations(window, 1);

    EXPECT_EQ(rowNames(window), (QStringList { s("a.png"), s("b.txt"), s("c.doc") }));
    EXPECT_EQ(window.sharedLinkItems()[0]->itemID(), a);
    EXPECT_EQ(window.sharedLinkItems()[0]->fileURL(), QUrl::fromLocalFile(root + s("/Project/a.png")));
    EXPECT_EQ(logs.texts(logging::Level::Debug).count(s("Duplicated")), 1);
    ASSERT_TRUE(window.draftSharedLinkID());
    EXPECT_TRUE(service.sharedLink(*window.draftSharedLinkID()));
    EXPECT_EQ(window.mode(), SharedLinkMode::normal);
    EXPECT_FALSE(window.isProcessing().get());
    EXPECT_TRUE(window.removeItemButton()->isEnabled());

    // The table: three rows of 48 px, name widgets, sizes; thumbnails only where the answer was an image.
    EXPECT_EQ(window.itemsModel()->rowCount(), 3);
    EXPECT_EQ(window.itemsTableView()->rowHeight(1), 48);
    EXPECT_EQ(window.itemsModel()->headerData(1, Qt::Horizontal, SharedLinkItemsModel::columnIdentifierRole),
        s("FileSizeColumn"));
    EXPECT_EQ(window.itemsModel()->index(0, 1).data().toString(), foundation::byteCountString(5));
    ASSERT_TRUE(window.cellView(0));
    EXPECT_EQ(window.cellView(0)->nameTextField()->text(), s("a.png"));
    // Thumbnails arrive after the preparation has finished, so the first is waited for.
    EXPECT_TRUE(processEventsUntil([&] { return !window.sharedLinkItems()[0]->thumbnail().isNull(); }));
    EXPECT_FALSE(window.cellView(0)->thumbnailImageView()->pixmap().isNull());
    EXPECT_TRUE(window.sharedLinkItems()[1]->thumbnail().isNull());
    EXPECT_TRUE(window.sharedLinkItems()[2]->thumbnail().isNull());

    // Shown again (as after scrolling), a row has its thumbnail still.
    window.reloadItemsTable();
    // The reloaded row takes its picture from the item, which keeps the thumbnail.
    EXPECT_FALSE(window.cellView(0)->thumbnailImageView()->pixmap().isNull());

    // Another request appends after the rows and makes a new draft; the earlier draft stays.
    const qint64 first = *window.draftSharedLinkID();
    const QString d = addFile(s("d.txt"));
    // b is already a row from the first request, so duplicates are judged against the existing
    // rows too and d alone is added.
    window.prepareNormalSharedLink(QStringList { d, b });
    waitForPreparations(window, 2);
    EXPECT_EQ(rowNames(window), (QStringList { s("a.png"), s("b.txt"), s("c.doc"), s("d.txt") }));
    EXPECT_NE(*window.draftSharedLinkID(), first);
    EXPECT_TRUE(service.sharedLink(first));
}

TEST(SharedLinkItemsTable, AFolderRowShowsNoSize)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile file(folder.filePath(QStringLiteral("a.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("12345");
    // Closing writes the buffered bytes out, so the size on disk is 5 when the item is made.
    file.close();
    const std::vector<std::shared_ptr<SharedLinkItem>> items { SharedLinkItem::create(std::nullopt, QUrl::fromLocalFile(folder.path())),
        SharedLinkItem::create(std::nullopt, QUrl::fromLocalFile(file.fileName())) };
    const SharedLinkItemsModel model(items);
    EXPECT_EQ(model.index(0, 1).data().toString(), QStringLiteral("--"));
    EXPECT_EQ(model.index(1, 1).data().toString(), foundation::byteCountString(5));
}

TEST_F(NormalPreparation, AFailedResolutionKeepsTheEarlierRowsAndEndsTheBusyState)
{
    // The unknown ID stands in the middle. IDs are resolved in order and the first failure ends
    // the preparation, so files 1 and 2 stay while 4 and 5 are not added, although they exist.
    QStringList ids { addFile(s("1.txt")), addFile(s("2.txt")), s("unknown-id"), addFile(s("4.txt")), addFile(s("5.txt")) };
    CreateSharedLinkViewController& window = open();
    countFinished(window);
    window.prepareNormalSharedLink(ids);
    waitForPreparations(window, 1);
    EXPECT_EQ(rowNames(window), (QStringList { s("1.txt"), s("2.txt") }));
    EXPECT_EQ(window.itemsModel()->rowCount(), 2); // reloaded on this path too
    EXPECT_FALSE(window.isProcessing().get());
    const QStringList errors = logs.texts(logging::Level::Error);
    // Compares just the beginning of the line, because the text of the error follows it.
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const QString& line) {
        return line.startsWith(s("CreateSharedLinkViewController.prepareNormalSharedLinkGeneric(with:resolveItem:) "));
    })) << errors.join('\n').toStdString();
}

TEST_F(NormalPreparation, AFailedDraftAddsNothingAndCancelOfAFreshWindowSendsNothing)
{
    const QString a = addFile(s("a.txt"));
    service.faults().add("POST", s("/api/v1/shared_links/drafts"), Fault::errorAnswer(500, s("internal_error")));
    CreateSharedLinkViewController& window = open();
    countFinished(window);
    window.prepareNormalSharedLink(QStringList { a });
    waitForPreparations(window, 1);
    // The file itself could be resolved, but without a draft no row appears, and the preparation
    // still reports its end and clears the busy state.
    EXPECT_TRUE(window.sharedLinkItems().empty());
    EXPECT_FALSE(window.draftSharedLinkID());
    EXPECT_FALSE(window.isProcessing().get());

    const qsizetype before = service.requestLog().all().size();
    std::optional<foundation::Result<void>> deleted;
    // With no draft to delete, the callback gets an error instead of a success, and the request
    // count must stay as it was.
    window.deleteDraftSharedLink([&](foundation::Result<void> result) { deleted = result; });
    ASSERT_TRUE(processEventsUntil([&] { return deleted.has_value(); }));
    ASSERT_FALSE(deleted->ok());
    EXPECT_EQ(deleted->error().code(), static_cast<qint64>(CreateSharedLinkError::unexpected));
    EXPECT_EQ(service.requestLog().all().size(), before);
}

TEST_F(NormalPreparation, TheBusyStateLastsUntilTheLastPreparationEnds)
{
    const QString a = addFile(s("a.txt"));
    // The first draft takes long, so the second preparation ends first.
    service.faults().add("POST", s("/api/v1/shared_links/drafts"), Fault::delayedAnswer(1500ms).times(1));
    CreateSharedLinkViewController& window = open();
    countFinished(window);
    window.prepareNormalSharedLink(QStringList { a });
    // Makes sure that the first preparation has taken the one delayed answer. Started too early,
    // the second could take it instead and the order would be reversed.
    ASSERT_TRUE(processEventsUntil([&] { return requests("POST", s("/shared_links/drafts")) == 1; }));
    window.prepareNormalSharedLink(QStringList { a });
    waitForPreparations(window, 2);
    // The preparation that ends first still sees the window busy because the other is running; the
    // last one sees it idle.
    EXPECT_EQ(busyAtFinish, (std::vector<bool> { true, false }));
    // Both preparations name the same file, so the duplicate check must hold between overlapping
    // requests too.
    EXPECT_EQ(window.sharedLinkItems().size(), 1u);
    // The draft whose creation ended last wins; both stay on the service.
    EXPECT_EQ(service.sharedLinkIds().size(), 3);
    EXPECT_NE(*window.draftSharedLinkID(), draft);
}

TEST_F(NormalPreparation, DropsKeepExistingRegularFilesOfAnyDomainInOrder)
{
    const QString a = addFile(s("a.txt"));
    const QString b = addFile(s("b.txt"));
    (void)a;
    (void)b;
    QMimeData data;
    // Of the five URLs, the folder, the missing file and the web address are dropped. The two
    // files remain in the order of the drop, b before a, not sorted.
    data.setUrls({ QUrl::fromLocalFile(root + s("/Project/b.txt")), QUrl::fromLocalFile(root + s("/Project")),
        QUrl::fromLocalFile(root + s("/Project/missing.txt")), QUrl(s("https://example.com/x")),
        QUrl::fromLocalFile(root + s("/Project/a.txt")) });
    const auto kept = SharedLinkItemsTableView::droppedFiles(data);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, (QList<QUrl> { QUrl::fromLocalFile(root + s("/Project/b.txt")),
                          QUrl::fromLocalFile(root + s("/Project/a.txt")) }));
    QMimeData text;
    text.setText(s("no files"));
    // Data without URLs gives no list at all, which acceptDrop() below turns into a refusal.
    EXPECT_FALSE(SharedLinkItemsTableView::droppedFiles(text));

    CreateSharedLinkViewController& window = open();
    countFinished(window);
    // Starts in the other mode to show that an accepted drop switches the window to normal.
    window.setMode(SharedLinkMode::direct);
    EXPECT_FALSE(window.itemsTableView()->acceptDrop(text));
    EXPECT_TRUE(window.itemsTableView()->acceptDrop(data));
    waitForPreparations(window, 1);
    EXPECT_EQ(rowNames(window), (QStringList { s("b.txt"), s("a.txt") }));
    EXPECT_EQ(window.mode(), SharedLinkMode::normal);

    // A file outside every domain adds no row; the ones after it are not looked at.
    QTemporaryDir elsewhere;
    QFile outside(elsewhere.filePath(s("outside.txt")));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    const QString c = addFile(s("c.txt"));
    (void)c;
    QMimeData second;
    second.setUrls({ QUrl::fromLocalFile(outside.fileName()), QUrl::fromLocalFile(root + s("/Project/c.txt")) });
    // The drop is accepted because the file exists and is regular; whether it belongs to a domain
    // is found out later, in the preparation. That stops at the outside file, so c.txt is not
    // added, but it still counts as finished.
    EXPECT_TRUE(window.itemsTableView()->acceptDrop(second));
    waitForPreparations(window, 2);
    EXPECT_EQ(rowNames(window), (QStringList { s("b.txt"), s("a.txt") }));
    EXPECT_FALSE(window.isProcessing().get());
}

} // namespace
} // namespace tessra::sync_windows
