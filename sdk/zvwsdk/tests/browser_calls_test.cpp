#include "ClientFixture.h"

#include <QUrlQuery>

namespace tessra::zvwsdk::testing {
namespace {

using foundation::Array;
using foundation::Value;

class BrowserCallsTest : public ClientFixture {
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        signInAsAlice();
    }
};

TEST_F(BrowserCallsTest, UsersAndGroupsArriveAsTheListsEntries)
{
    auto& directory = service.directory();
    directory.addUser({ .enterpriseId = acme, .login = s("bob") });
    directory.addGroup({ .enterpriseId = acme, .name = s("sales"), .commonName = s("Sales") });
    directory.addGroup({ .enterpriseId = locked, .name = s("other") });

    Outcome<Array> users;
    client->usersWithSuccess(users.success(), users.failure());
    ASSERT_TRUE(users.wait());
    ASSERT_EQ(users.successes, 1);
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
    bob.volumes.append(directory.user(alice)->volumes.last());

    Outcome<Dictionary> me;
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
    EXPECT_EQ(request->path, s("/api/v1/files/") + fileId + s("/thumbnail.jpg"));
    EXPECT_EQ(request->query.queryItemValue(s("max_width")), s("50"));

    // No thumbnail in that format: the service's error.
    Outcome<QByteArray> jpeg;
    client->fileThumbnailWithItemID(fileId, { { s("extension"), s("jpg") } }, jpeg.success(), jpeg.failure());
    ASSERT_TRUE(jpeg.wait());
    EXPECT_EQ(jpeg.error->code(), 404);

    service.faults().add("GET", s("/api/v1/files/{x}/thumbnail.jpg"), Fault::delayedAnswer(3s));
    Outcome<QByteArray> cancelled;
    client->fileThumbnailWithItemID(fileId, parameters, cancelled.success(), cancelled.failure());
    tessra::testing::processEventsUntil([&] { return service.requestLog().size() >= 3; });
    client->cancelTaskWithHTTPMethod(s("GET"), s("/files/") + fileId + s("/thumbnail.jpg"));
    ASSERT_TRUE(cancelled.wait());
    ASSERT_EQ(cancelled.failures, 1);
    EXPECT_EQ(cancelled.error->code(), URLErrorCancelled);
}

} // namespace
} // namespace tessra::zvwsdk::testing
