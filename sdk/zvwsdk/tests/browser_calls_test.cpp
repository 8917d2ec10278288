/*
 * Checks the calls with which a client browses an enterprise: users, groups, volumes, folder
 * listings, thumbnails and streaming status. A test fills the fake service's directory or plants a
 * fault for a path, makes the call, waits on its Outcome and compares the answer. Many also read
 * the service's request log, which shows what was sent, how often, or that nothing was sent. Two
 * tests lower the address space limit of the whole process and have to restore it before they end.
 */
#include "ClientFixture.h"

#include <tessra/foundation/NotificationCenter.h>

#include <QFile>
#include <QScopeGuard>
#include <QUrlQuery>

#include <sys/resource.h>

namespace tessra::zvwsdk::testing {
namespace {

using foundation::Array;
using foundation::Value;

class BrowserCallsTest : public ClientFixture {
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        // Needs the client and alice's id, both of which exist only after the base SetUp.
        signInAsAlice();
    }
};

TEST_F(BrowserCallsTest, UsersAndGroupsArriveAsTheListsEntries)
{
    auto& directory = service.directory();
    directory.addUser({ .enterpriseId = acme, .login = s("bob") });
    directory.addGroup({ .enterpriseId = acme, .name = s("sales"), .commonName = s("Sales") });
    // Belongs to the other enterprise, so the acme list below must still hold one group.
    directory.addGroup({ .enterpriseId = locked, .name = s("other") });

    Outcome<Array> users;
    client->usersWithSuccess(users.success(), users.failure());
    ASSERT_TRUE(users.wait());
    ASSERT_EQ(users.successes, 1);
    // alice comes from the fixture and bob from above, which makes two; rita is in the other
    // enterprise and must not show.
    ASSERT_EQ(users.value->size(), 2u);
    EXPECT_EQ(*users.value->at(1).asDictionary()->find(s("login"))->asString(), s("bob"));

    Outcome<Array> groups;
    client->groupsWithEnterpriseID(QString::number(acme), groups.success(), groups.failure());
    ASSERT_TRUE(groups.wait());
    ASSERT_EQ(groups.successes, 1);
    ASSERT_EQ(groups.value->size(), 1u);
    EXPECT_EQ(*groups.value->at(0).asDictionary()->find(s("common_name"))->asString(), s("Sales"));

    // Another enterprise's groups are refused; an identifier that is no
    // number is never sent.
    Outcome<Array> foreign;
    client->groupsWithEnterpriseID(QString::number(locked), foreign.success(), foreign.failure());
    ASSERT_TRUE(foreign.wait());
    EXPECT_EQ(foreign.error->code(), 403);
    // Taken after the foreign request, which did reach the service, so an unchanged count below
    // proves that the client itself stopped the three bad identifiers. Put into a path, "1/../2"
    // would climb out of its own segment.
    const qint64 sent = service.requestLog().receivedCount();
    for (const QString& bad : { s(""), s("1/../2"), s("x") }) {
        Outcome<Array> refused;
        client->groupsWithEnterpriseID(bad, refused.success(), refused.failure());
        ASSERT_TRUE(refused.wait());
        EXPECT_EQ(refused.failures, 1);
        EXPECT_EQ(refused.error->domain(), kClientErrorDomain);
    }
    EXPECT_EQ(service.requestLog().receivedCount(), sent);
}

TEST_F(BrowserCallsTest, ListWithoutEntriesIsABadAnswer)
{
    // Status 200 with an error body: a good status alone must not make the call succeed when the
    // entries are missing.
    service.faults().add("GET", s("/api/v1/users"), Fault::errorAnswer(200, s("odd")).times(1));
    Outcome<Array> users;
    client->usersWithSuccess(users.success(), users.failure());
    ASSERT_TRUE(users.wait());
    ASSERT_EQ(users.failures, 1);
    EXPECT_EQ(users.error->code(), URLErrorBadServerResponse);
}

TEST_F(BrowserCallsTest, CurrentUserWithFieldOptionsAndVolumeListWithMemberCounts)
{
    auto& directory = service.directory();
    const qint64 volumeId = directory.addProject(alice, { .name = s("Plans") }).id;
    auto& bob = directory.addUser({ .enterpriseId = acme, .login = s("bob") });
    // Shares alice's project with bob, which gives the member count of 2 that the last check
    // expects.
    bob.volumes.append(directory.user(alice)->volumes.last());

    Outcome<Dictionary> me;
    // nullopt leaves the fields item out of the query altogether, while the list of options goes
    // into fields_option.
    client->currentUserWithFields(std::nullopt, { s("comment_count_only") }, me.success(), me.failure());
    ASSERT_TRUE(me.wait());
    ASSERT_EQ(me.successes, 1);
    EXPECT_EQ(*me.value->find(s("login"))->asString(), s("alice"));
    const auto request = service.requestLog().last("GET", s("/api/v1/users/me"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->query.queryItemValue(s("fields_option")), s("comment_count_only"));
    EXPECT_FALSE(request->query.hasQueryItem(s("fields")));

    Outcome<Dictionary> volumes;
    client->volumeList(volumes.success(), volumes.failure());
    ASSERT_TRUE(volumes.wait());
    ASSERT_EQ(volumes.successes, 1);
    const Dictionary* list = volumes.value->find(s("volumes"))->asDictionary();
    ASSERT_NE(list, nullptr);
    const Dictionary& entry = *list->find(s("entries"))->asArray()->at(0).asDictionary();
    EXPECT_EQ(entry.find(s("id"))->asNumber()->toInt64(), volumeId);
    EXPECT_EQ(entry.find(s("volume_users"))->asDictionary()->find(s("total_count"))->asNumber()->toInt64(), 2);
}

TEST_F(BrowserCallsTest, ThumbnailBytesInTheAskedFormatAndCancelledByItsPath)
{
    const QString fileId = service.directory().addFile(acme, s("/Plans/a.png"));
    service.directory().setThumbnail(fileId, s("png"), QByteArray("\x89PNG-bytes", 10));
    const QMap<QString, QString> parameters { { s("extension"), s("png") }, { s("max_width"), s("50") },
        { s("max_height"), s("50") }, { s("pixel_ratio"), s("2") }, { s("style"), s("normal") } };

    Outcome<QByteArray> thumbnail;
    client->fileThumbnailWithItemID(fileId, parameters, thumbnail.success(), thumbnail.failure());
    ASSERT_TRUE(thumbnail.wait());
    ASSERT_EQ(thumbnail.successes, 1) << (thumbnail.error ? thumbnail.error->description().toStdString() : "");
    EXPECT_EQ(*thumbnail.value, QByteArray("\x89PNG-bytes", 10));
    const auto request = service.requestLog().last();
    // The path ends in .jpg for a png too; the format is chosen through the extension parameter.
    EXPECT_EQ(request->path, s("/api/v1/files/") + fileId + s("/thumbnail.jpg"));
    EXPECT_EQ(request->query.queryItemValue(s("max_width")), s("50"));

    // No thumbnail in that format: the service's error.
    Outcome<QByteArray> jpeg;
    client->fileThumbnailWithItemID(fileId, { { s("extension"), s("jpg") } }, jpeg.success(), jpeg.failure());
    ASSERT_TRUE(jpeg.wait());
    EXPECT_EQ(jpeg.error->code(), 404);

    // Three seconds hold the answer back long enough to cancel, yet stay under the client's 5
    // second timeout, so the failure cannot be a timeout.
    service.faults().add("GET", s("/api/v1/files/{x}/thumbnail.jpg"), Fault::delayedAnswer(3s));
    Outcome<QByteArray> cancelled;
    client->fileThumbnailWithItemID(fileId, parameters, cancelled.success(), cancelled.failure());
    // The png and jpg calls left two entries in the log. A third means that the service has the
    // request, so the cancel meets a call under way.
    tessra::testing::processEventsUntil([&] { return service.requestLog().size() >= 3; });
    // The path to cancel is given without /api/v1, unlike the paths in the log.
    client->cancelTaskWithHTTPMethod(s("GET"), s("/files/") + fileId + s("/thumbnail.jpg"));
    ASSERT_TRUE(cancelled.wait());
    ASSERT_EQ(cancelled.failures, 1);
    EXPECT_EQ(cancelled.error->code(), URLErrorCancelled);
}

// Thumbnails travel over the bulk-transfer layer: the same headers, read
// when the call is sent, and the same errors as every other call.
TEST_F(BrowserCallsTest, ThumbnailSendsTheCurrentTokenAndReadsErrorsLikeEveryCall)
{
    const QString fileId = service.directory().addFile(acme, s("/Plans/a.jpg"));
    service.directory().setThumbnail(fileId, s("jpg"), QByteArray("jpeg-bytes"));
    client->setDeviceSecretWithDigest(s("digest-1"), s("uuid-1"));
    // Replaces the credential set in SetUp, so the header check below shows that the newer token
    // is the one sent.
    const ZVWOAuthCredential renewed = issued(alice, s("alice"));
    client->setCredential(renewed);

    Outcome<QByteArray> thumbnail;
    client->fileThumbnailWithItemID(fileId, { { s("extension"), s("jpg") } }, thumbnail.success(), thumbnail.failure());
    ASSERT_TRUE(thumbnail.wait());
    ASSERT_EQ(thumbnail.successes, 1) << (thumbnail.error ? thumbnail.error->description().toStdString() : "");
    EXPECT_EQ(*thumbnail.value, QByteArray("jpeg-bytes"));
    // The bulk-transfer layer must not change the thread on which the blocks run.
    EXPECT_TRUE(thumbnail.ranOnMainThread);
    const auto request = service.requestLog().last();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("authorization"), "Bearer " + renewed.accessToken().toUtf8());
    EXPECT_EQ(request->header("accept"), QByteArray("image/*"));
    EXPECT_EQ(request->header("x-device-digest"), QByteArray("digest-1"));
    EXPECT_TRUE(request->header("x-zvw-client").has_value());

    QStringList posted;
    auto observer = foundation::NotificationCenter::defaultCenter().addObserver({}, [&](const auto& notification) {
        // The prefix keeps unrelated notifications out of the exact comparison below.
        if (notification.name.startsWith(QStringLiteral("ZVWSDK"))) {
            posted << notification.name;
        }
    });
    service.faults().add("GET", s("/api/v1/files/{x}/thumbnail.jpg"),
        Fault::errorAnswer(401, s("invalid_token"), s("Sign in again.")).times(1));
    Outcome<QByteArray> unauthorized;
    client->fileThumbnailWithItemID(fileId, {}, unauthorized.success(), unauthorized.failure());
    ASSERT_TRUE(unauthorized.wait());
    ASSERT_EQ(unauthorized.failures, 1);
    EXPECT_TRUE(isTessraErrorDomain(*unauthorized.error));
    EXPECT_EQ(unauthorized.error->code(), 401);
    EXPECT_EQ(tessraErrorCode(*unauthorized.error), s("invalid_token"));
    EXPECT_EQ(tessra_localizedDescription(*unauthorized.error), s("Sign in again."));
    // The notification may arrive after the failure block, so it is awaited on its own. Comparing
    // the whole list then also fails on a second or a different one.
    tessra::testing::processEventsUntil([&] { return !posted.isEmpty(); });
    EXPECT_EQ(posted, QStringList { s("ZVWSDKReceivedUnauthorizedErrorNotification") });

    // Transport failures: a dropped connection (every time: a GET may be
    // sent again once on a fresh connection), no answer within the timeout.
    service.faults().add("GET", s("/api/v1/files/{x}/thumbnail.jpg"), Fault::dropConnection());
    Outcome<QByteArray> dropped;
    client->fileThumbnailWithItemID(fileId, {}, dropped.success(), dropped.failure());
    ASSERT_TRUE(dropped.wait());
    ASSERT_EQ(dropped.failures, 1);
    EXPECT_EQ(dropped.error->domain(), kURLErrorDomain);
    EXPECT_EQ(dropped.error->code(), URLErrorNetworkConnectionLost);
    // The drop fault was added without a count and would otherwise also meet the timeout call
    // below.
    service.faults().clear();

    // Shorter than the fixture's 5 seconds, to reach the timeout quickly. It has to stay below the
    // 10 seconds that wait allows, or no failure would be recorded in time.
    client->setRequestTimeout(300ms);
    service.faults().add("GET", s("/api/v1/files/{x}/thumbnail.jpg"), Fault::noAnswer().times(1));
    Outcome<QByteArray> late;
    client->fileThumbnailWithItemID(fileId, {}, late.success(), late.failure());
    ASSERT_TRUE(late.wait());
    ASSERT_EQ(late.failures, 1);
    EXPECT_EQ(late.error->code(), URLErrorTimedOut);
}

TEST_F(BrowserCallsTest, FolderNodesJoinEveryPageAndListProjectsAsFolders)
{
    auto& directory = service.directory();
    const QString root = directory.addProject(alice, { .name = s("P-Plans"), .nameWithoutPrefix = s("Plans"),
        .permissions = QJsonObject { { "can_upload", true } } }).itemId;
    for (int i = 0; i < 2500; ++i) {
        // Padding to four digits makes name order equal creation order (f0999 before f1000), so
        // f2499 is last when the pages are joined in order.
        directory.addChild(root, QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0')), false);
    }
    Outcome<Array> children;
    client->folderNodesWithID(root, children.success(), children.failure());
    ASSERT_TRUE(children.wait());
    ASSERT_EQ(children.successes, 1);
    ASSERT_EQ(children.value->size(), 2500u);
    EXPECT_EQ(*children.value->at(2499).asDictionary()->find(s("name"))->asString(), s("f2499"));
    // 2500 entries in pages of 1000 take three requests: 1000, 1000 and 500.
    EXPECT_EQ(service.requestLog().matching("GET", s("/api/v1/folders/") + root + s("/ls")).size(), 3);

    Outcome<Array> projects;
    // Folder 02 lists the projects, each reshaped as a folder: its id is the project's root item,
    // and its name is the one without prefix, Plans and not P-Plans.
    client->folderNodesWithID(s("02"), projects.success(), projects.failure());
    ASSERT_TRUE(projects.wait());
    ASSERT_EQ(projects.value->size(), 1u);
    const Dictionary& project = *projects.value->at(0).asDictionary();
    EXPECT_EQ(*project.find(s("id"))->asString(), root);
    EXPECT_EQ(*project.find(s("name"))->asString(), s("Plans"));
    EXPECT_EQ(*project.find(s("type"))->asString(), s("folder"));
    EXPECT_TRUE(project.find(s("my_permissions"))->asDictionary()->find(s("can_upload"))->asNumber()->toBool());

    // A page without entries, a listing that stops short, an identifier that is no segment.
    for (const QByteArray& body : { QByteArray(R"({"total_count": 1})"), QByteArray(R"({"total_count": 5, "entries": []})") }) {
        // In the second body an empty page arrives with 5 entries still owed. Asking again could
        // go on without end, so it has to count as a bad answer.
        service.faults().add("GET", s("/api/v1/folders/01/ls"), Fault::scriptedAnswer(200, body).times(1));
        Outcome<Array> bad;
        client->folderNodesWithID(s("01"), bad.success(), bad.failure());
        ASSERT_TRUE(bad.wait());
        ASSERT_EQ(bad.failures, 1);
        EXPECT_EQ(bad.error->code(), URLErrorBadServerResponse);
    }
    Outcome<Array> refused;
    // The slash would split the identifier into two path segments, so the client refuses it
    // itself.
    client->folderNodesWithID(s("a/b"), refused.success(), refused.failure());
    ASSERT_TRUE(refused.wait());
    EXPECT_EQ(refused.error->domain(), kClientErrorDomain);
}

// An answer read into memory is bounded whatever the service sends: a 2 GiB
// listing ends the call as too large, under a cap on this process's address
// space that would otherwise end the test with std::bad_alloc.
TEST_F(BrowserCallsTest, AHugeListingAnswerIsRefusedAsTooLarge)
{
    // Kept to put the limit back afterwards, since it holds for the whole process and so for later
    // tests in it as well.
    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &before), 0);
    QFile status(s("/proc/self/status"));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    qint64 mapped = 0;
    // VmSize is given in kB: "VmSize: 204800 kB" loses its seven-character label, leaves 204800
    // and becomes 209715200 bytes.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            mapped = line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    ASSERT_GT(mapped, 0);
    // RLIMIT_AS counts everything already mapped, so the allowance is added to that: with 200 MiB
    // mapped the cap is 1224 MiB, too little for a 2 GiB body. The hard limit stays as it was,
    // because lowering it could not be undone without privileges.
    const rlimit capped { rlim_t(mapped + (qint64(1) << 30)), before.rlim_max };
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &capped), 0);
    service.faults().add("GET", s("/api/v1/folders/01/ls"), Fault::hugeBody(qint64(2) << 30).times(1));
    Outcome<Array> huge;
    client->folderNodesWithID(s("01"), huge.success(), huge.failure());
    // The result is checked only after the limit is restored; a failing ASSERT here would leave
    // the test with the cap still in place.
    const bool answered = huge.wait();
    ::setrlimit(RLIMIT_AS, &before);
    ASSERT_TRUE(answered);
    ASSERT_EQ(huge.failures, 1);
    EXPECT_EQ(huge.error->code(), URLErrorDataLengthExceedsMaximum);
}

// Pages held to their size: a hostile listing ends with an error the caller
// can tell, after a bounded number of requests, never a growing memory.
TEST_F(BrowserCallsTest, FolderNodesRefuseListingsLargerThanAskedOrDeclared)
{
    const QString root = service.directory().addProject(alice, { .name = s("P-Big"), .nameWithoutPrefix = s("Big") }).itemId;
    for (int i = 0; i < 3; ++i) {
        service.directory().addChild(root, QStringLiteral("f%1").arg(i), false);
    }
    const QString empty = service.directory().addProject(alice, { .name = s("P-Empty"), .nameWithoutPrefix = s("Empty") }).itemId;
    struct Case {
        const char* name;
        QString folder;
        Fault fault;
        qsizetype requests;
    };
    // The first two cases end at the first page, where the excess already shows: root has three
    // children against a declared total of 1. In the third each page is full but no larger than
    // asked, so only the running sum gives it away. kMostListedEntries / 1000 pages reach the
    // bound and one more passes it; a bound of 5000 would give 6 requests.
    const Case cases[] = {
        { "100000 entries for a page of 1000", root, Fault::hostileListing(100000, 100003), 1 },
        { "more than the declared total", root, Fault::hostileListing(0, 1), 1 },
        // Full pages without end: the client stops at its own bound.
        { "a total past the client's bound", empty, Fault::hostileListing(1000, kMostListedEntries * 10),
            kMostListedEntries / 1000 + 1 },
    };
    // A listing without end would take this process's memory: capped at 1 GiB
    // above what it maps now, a regression ends the test instead of the machine.
    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &before), 0);
    QFile status(s("/proc/self/status"));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    qint64 mapped = 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:")) {
            mapped = line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    ASSERT_GT(mapped, 0);
    const rlimit capped { rlim_t(mapped + (qint64(1) << 30)), before.rlim_max };
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &capped), 0);
    // A guard, because the ASSERTs in the loop can leave the test early and the cap must be lifted
    // then too.
    const auto uncap = qScopeGuard([&before] { ::setrlimit(RLIMIT_AS, &before); });
    for (const Case& each : cases) {
        const QString path = s("/api/v1/folders/") + each.folder + s("/ls");
        // These faults have no count and the log adds up across cases. Without clearing both, a
        // case could meet the previous fault or count earlier requests.
        service.faults().clear();
        service.requestLog().clear();
        service.faults().add("GET", path, each.fault);
        Outcome<Array> listed;
        client->folderNodesWithID(each.folder, listed.success(), listed.failure());
        // The third case fetches page after page, so it gets far more than the default 10 seconds.
        ASSERT_TRUE(listed.wait(std::chrono::seconds(120))) << each.name;
        ASSERT_EQ(listed.failures, 1) << each.name;
        EXPECT_EQ(listed.error->domain(), kClientErrorDomain) << each.name;
        EXPECT_EQ(listed.error->code(), ClientErrorOversizedListing) << each.name;
        EXPECT_EQ(service.requestLog().matching("GET", path).size(), each.requests) << each.name;
    }
}

TEST_F(BrowserCallsTest, StreamingStatusKeepsThePlaylistAddressOutOfTheAnswer)
{
    const QString video = service.directory().addFile(acme, s("/Plans/clip.mp4"));
    service.setStream(video, { .status = s("cached"), .channel = s("main"), .folder = s("/nowhere") });
    // No address is known before the first status call, since the client learns it from that
    // answer.
    EXPECT_TRUE(client->streamingContentURLWithItemID(video, s("m3u8")).isEmpty());
    Outcome<Dictionary> status;
    client->streamingContentConvertStatusWithItemID(video, s("m3u8"), status.success(), status.failure());
    ASSERT_TRUE(status.wait());
    ASSERT_EQ(status.successes, 1);
    EXPECT_EQ(*status.value->find(s("status"))->asString(), s("cached"));
    // The address is taken out of the answer and kept in the client, from where the next call
    // reads it back, query included.
    EXPECT_EQ(status.value->find(s("playlist_url")), nullptr);
    const QUrl playlist = client->streamingContentURLWithItemID(video, s("m3u8"));
    EXPECT_EQ(playlist.path(), s("/storage/streams/") + video + s("/index.m3u8"));
    EXPECT_TRUE(playlist.hasQuery());

    // Converting now: the old address is dropped.
    service.setStream(video, { .status = s("converting"), .channel = s("main"), .folder = {} });
    Outcome<Dictionary> converting;
    client->streamingContentConvertStatusWithItemID(video, s("m3u8"), converting.success(), converting.failure());
    ASSERT_TRUE(converting.wait());
    EXPECT_EQ(*converting.value->find(s("status"))->asString(), s("converting"));
    EXPECT_TRUE(client->streamingContentURLWithItemID(video, s("m3u8")).isEmpty());
}

} // namespace
} // namespace tessra::zvwsdk::testing
