// The fake's data folder: what changed before a restart is there after it.
#include "FakeServiceClient.h"

#include "tessra/testing/FakeService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using tessra::testing::ClientReply;
using tessra::testing::FakeService;
using tessra::testing::FakeServiceClient;

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// The same accounts at every start, as the program sets up its demo.
struct World {
    FakeService service;
    QString fileId;
    qint64 userId = 0;

    // The accounts, the project and the file are added before the service starts, in the same
    // order at each call. Tests rely on this: the fileId of a second World must name the file that
    // the first one changed.
    bool start(const QString& folder, const QString& label = s("one"), bool startEmpty = false)
    {
        auto& directory = service.directory();
        const qint64 team = directory.addEnterprise({ .account = s("acme"), .name = s("Acme") }).id;
        userId = directory.addUser({ .enterpriseId = team, .login = s("alice"), .password = s("alice-pw") }).id;
        tessra::testing::FakeVolume plans;
        plans.name = s("Plans");
        const tessra::testing::FakeVolume project = directory.addProject(userId, plans);
        fileId = directory.addChild(project.itemId, s("plan.txt"), false, "first bytes");
        FakeService::Options options;
        options.dataFolder = folder;
        options.stateLabel = label;
        options.startEmpty = startEmpty;
        QString error;
        const bool started = service.start(options, &error);
        // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT.
        // The caller gets the result and decides whether to go on.
        EXPECT_TRUE(started) << error.toStdString();
        return started;
    }
};

class KeptStateTest : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    // Initialised from scratch, so it must stay declared after it. The path is only a name at this
    // point: nothing has created the folder yet.
    QString folder = scratch.filePath("state");

    // Signs in, renames the file, gives it new bytes and comments on it;
    // answers the access token.
    QString changeSomething()
    {
        // The World lives only inside this function. It is gone when the token is returned, so the
        // next World on the same folder stands for the program after a restart.
        World world;
        if (!world.start(folder)) {
            return {};
        }
        FakeServiceClient client(world.service.webBase());
        const ClientReply token = client.signIn({ { s("username"), s("alice") }, { s("password"), s("alice-pw") } },
            world.service.clientId(), world.service.clientSecret());
        EXPECT_EQ(token.status, 200);
        client.setBearer(token.body.value(s("access_token")).toString());
        // Set directly in the directory, without an upload. The rename and the comment below go
        // through the API.
        world.service.directory().itemById(world.fileId)->contents = "uploaded bytes";
        EXPECT_EQ(client.send("PUT", s("/api/v1/files/") + world.fileId, { { s("name"), s("renamed.txt") } }).status, 200);
        EXPECT_EQ(client.send("POST", s("/api/v1/files/") + world.fileId + s("/comments"), { { s("message"), s("kept?") } }).status,
            201);
        return token.body.value(s("access_token")).toString();
    }
};

TEST_F(KeptStateTest, TokensFilesAndCommentsOutliveARestart)
{
    const QString token = changeSomething();
    ASSERT_FALSE(token.isEmpty());
    // The mask leaves the two read bits of group and others; one of them set is enough to fail.
    EXPECT_EQ(QFile::permissions(folder) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0) << "it holds tokens";

    World again;
    ASSERT_TRUE(again.start(folder));
    FakeServiceClient client(again.service.webBase());
    client.setBearer(token);
    EXPECT_EQ(client.send("GET", s("/api/v1/users/me")).status, 200) << "still signed in";
    // again.fileId comes from the new set-up, yet it must lead to the file renamed before the
    // restart.
    const ClientReply file = client.send("GET", s("/api/v1/files/") + again.fileId + s("?fields=comments"));
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(file.body.value(s("name")).toString(), s("renamed.txt"));
    const QJsonArray comments = file.body.value(s("comments")).toObject().value(s("entries")).toArray();
    ASSERT_EQ(comments.size(), 1);
    EXPECT_EQ(comments.at(0).toObject().value(s("message")).toString(), s("kept?"));
    EXPECT_EQ(again.service.directory().item(again.fileId)->contents, "uploaded bytes");
    // The file held "first bytes" and then "uploaded bytes"; one stored file means that only the
    // later contents remain.
    EXPECT_EQ(QDir(folder + s("/contents")).entryList(QDir::Files).size(), 1) << "replaced bytes are not kept";

    // A new item after the restart takes no identifier already given.
    const QString added = again.service.directory().addChild(again.service.directory().item(again.fileId)->parentId,
        s("new.txt"), false, "n");
    // Compared as numbers, because as text "10" would sort before "9".
    EXPECT_GT(added.toLongLong(), again.fileId.toLongLong());
}

TEST_F(KeptStateTest, AnotherSetUpOrAStartEmptyBeginsWithTheAccountsAlone)
{
    // The first round changes the label from "one" to "two" and does not ask for an empty start.
    // The second keeps the label "one" and sets startEmpty, so each cause is tested by itself.
    for (const bool empty : { false, true }) {
        SCOPED_TRACE(empty ? "start empty" : "another set-up");
        // Each round needs a folder without the state of the round before. In the first round
        // there is no folder yet, and removing it still succeeds.
        ASSERT_TRUE(QDir(folder).removeRecursively());
        const QString token = changeSomething();
        World again;
        ASSERT_TRUE(again.start(folder, empty ? s("one") : s("two"), empty));
        FakeServiceClient client(again.service.webBase());
        client.setBearer(token);
        EXPECT_EQ(client.send("GET", s("/api/v1/users/me")).status, 401);
        // The name from the set-up, not "renamed.txt": the earlier change has not been taken over.
        EXPECT_EQ(again.service.directory().item(again.fileId)->name(), s("plan.txt"));
    }
}

TEST_F(KeptStateTest, AnUnreadableStateStopsTheStartInsteadOfLosingIt)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    // Three kinds of damage: text that is no JSON, JSON whose items are a number instead of a
    // list, and a well-formed item whose contents name a path outside the data folder.
    for (const QByteArray& broken : { QByteArray("{not json"), QByteArray(R"({"label":"one","directory":{"items":3}})"),
             QByteArray(R"({"label":"one","directory":{"lastId":9,"items":[{"id":"5","contents":"../../etc/passwd"}]}})") }) {
        SCOPED_TRACE(broken.toStdString());
        QFile state(folder + s("/state.json"));
        ASSERT_TRUE(state.open(QIODevice::WriteOnly | QIODevice::Truncate));
        state.write(broken);
        state.close();
        // A bare service instead of a World, whose start() expects success and would record a
        // failure here.
        FakeService service;
        FakeService::Options options;
        options.dataFolder = folder;
        options.stateLabel = s("one");
        QString error;
        EXPECT_FALSE(service.start(options, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(QFile::exists(folder + s("/state.json"))) << "left for the user to look at";
    }
}

} // namespace
