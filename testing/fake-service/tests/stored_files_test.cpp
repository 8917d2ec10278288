// Whatever the fake holds is served alike: every file can be listed, looked
// up, searched and downloaded, and My Folder has one meaning under all its
// names.
#include "FakeServiceClient.h"

#include "tessra/testing/FakeService.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tessra::testing::ClientReply;
using tessra::testing::FakeService;
using tessra::testing::FakeServiceClient;
using tessra::testing::FakeUser;
using tessra::testing::FakeVolume;
using tessra::testing::FileContent;

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// Slashes are encoded too, so a whole path fits into one query value: "/Plans/up2.txt" becomes
// "%2FPlans%2Fup2.txt".
QString encoded(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Runs the service inside the test process, with one user, one project and a signed-in client made
// anew for each test. The helpers speak to it over HTTP, while tests may also reach into its
// directory to add items directly.
class StoredFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed start ends the set-up and the test body is not run. The accounts are added to
        // the running service.
        ASSERT_TRUE(service.start());
        auto& directory = service.directory();
        enterprise = directory.addEnterprise({ .account = s("acme"), .name = s("Acme") }).id;
        // Points at the directory's own entry and not at a copy, so it is valid only while that
        // entry stays in place.
        user = &directory.addUser({ .enterpriseId = enterprise, .login = s("alice"), .password = s("pw") });
        FakeVolume plans;
        plans.name = s("Plans");
        plans.permissions = QJsonObject { { s("can_download"), true }, { s("can_upload"), true } };
        project = directory.addProject(user->id, plans).itemId;
        myFolder = directory.myFolder(user->id).itemId;
        client = std::make_unique<FakeServiceClient>(service.webBase());
        // The token is issued directly, so these tests do not depend on the sign-in route.
        client->setBearer(service.issueAccessToken(user->id));
    }

    // A multipart upload of `bytes` in one part under `base` ("/api/v1/folders/<id>"
    // or "/api/v1/files/<id>"); the completion's answer.
    ClientReply upload(const QString& base, const QByteArray& bytes, const QString& name = {})
    {
        // The upload takes four steps that build on each other: create it and get its key, ask for
        // the address of part 1, put the bytes there, and complete it with the ETag that the
        // storage answered.
        const ClientReply created = client->send("POST", base + s("/multipart_uploads"), {});
        // The refusal itself is returned, so the caller sees its status and finds no id in it.
        if (created.status != 201) {
            return created;
        }
        const QString key = created.body.value(s("s3_key")).toString();
        const ClientReply part = client->send("GET", base + s("/multipart_uploads/") + key + s("/parts/1"));
        QNetworkRequest put(QUrl(part.body.value(s("url")).toString()));
        // The header takes the raw 16 bytes of the digest in Base64, not the usual hex text.
        put.setRawHeader("Content-MD5", QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64());
        std::unique_ptr<QNetworkReply> stored(manager.put(put, bytes));
        tessra::testing::processEventsUntil([&] { return stored->isFinished(); }, 10s);
        QJsonObject body { { s("etags"), QJsonArray { QString::fromLatin1(stored->rawHeader("ETag")) } } };
        // New files in a folder are given a name here. New contents for a stored file leave it
        // out, and the file is expected under its old name.
        if (!name.isEmpty()) {
            body.insert(s("name"), name);
        }
        return client->send("POST", base + s("/multipart_uploads/") + key + s("/complete"), body);
    }

    // The bytes the file downloads as from `first` on, through its download address.
    std::optional<QByteArray> download(const QString& id, qint64 first = 0)
    {
        const ClientReply address = client->send("GET", s("/api/v1/files/") + encoded(id) + s("/download_url"));
        if (address.status != 200) {
            return std::nullopt;
        }
        QNetworkRequest get(QUrl(address.body.value(s("url")).toString()));
        // Without an offset no Range header is sent. An offset of 3 gives "bytes=3-", from the
        // fourth byte to the end.
        if (first > 0) {
            get.setRawHeader("Range", "bytes=" + QByteArray::number(first) + '-');
        }
        std::unique_ptr<QNetworkReply> reply(manager.get(get));
        tessra::testing::processEventsUntil([&] { return reply->isFinished(); }, 10s);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A partial request must be answered with 206. The whole file with status 200 counts as a
        // failure here, even though the bytes arrived.
        if (status != (first > 0 ? 206 : 200)) {
            return std::nullopt;
        }
        return reply->readAll();
    }

    // The entry of `name` in the folder's listing.
    QJsonObject listed(const QString& folderId, const QString& name)
    {
        // The high limit keeps the entry from falling outside the answer; the folders of these
        // tests hold far fewer items.
        const QJsonArray entries
            = client->send("GET", s("/api/v1/folders/") + folderId + s("/ls?limit=1000")).body.value(s("entries")).toArray();
        for (const QJsonValue& entry : entries) {
            if (entry.toObject().value(s("name")).toString() == name) {
                return entry.toObject();
            }
        }
        return {};
    }

    // Asks both search routes and puts their results into one list. The prefix "classic:" marks
    // those of the second route, so a test can tell which search found a file.
    QStringList searchIds(const QString& word)
    {
        QStringList ids;
        for (const QJsonValue& item :
            client->send("GET", s("/api/v1/items/search?keyword=") + encoded(word)).body.value(s("items")).toArray()) {
            ids.append(item.toObject().value(s("id")).toString());
        }
        for (const QJsonValue& item :
            client->send("GET", s("/api/v1/folders/0/search?term=") + encoded(word)).body.value(s("entries")).toArray()) {
            ids.append(QStringLiteral("classic:") + item.toObject().value(s("id")).toString());
        }
        return ids;
    }

    // Declared before the manager and the client, and so destroyed after them: the service
    // outlives those that talk to it.
    FakeService service;
    QNetworkAccessManager manager;
    std::unique_ptr<FakeServiceClient> client;
    qint64 enterprise = 0;
    FakeUser* user = nullptr;
    QString project;
    QString myFolder;
};

TEST_F(StoredFilesTest, EveryFileIsListedLookedUpSearchedAndDownloadedHoweverItCame)
{
    QTemporaryDir dir;
    QFile local(dir.filePath(s("local")));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write("from a local file");
    local.close();
    auto& directory = service.directory();
    // Stored before the cases run, because one of them uploads new contents over it. "old" must
    // then appear nowhere in the answers.
    const QString replaced = service.addDownloadableChild(project, s("replaced.txt"), FileContent { .bytes = "old" });

    // A way for a file to come into the service, and what must be seen of it afterwards. make()
    // adds the file and answers its identifier; it runs only when the loop reaches the case.
    struct Case {
        const char* name;
        QString folder; // where it is listed
        QString path;
        QByteArray bytes;
        std::function<QString()> make;
    };
    const Case cases[] = {
        { "uploaded into My Folder", myFolder, s("/My Folder/up é.txt"), "uploaded bytes",
            [&] { return upload(s("/api/v1/folders/0"), "uploaded bytes", s("up é.txt")).body.value(s("id")).toString(); } },
        { "uploaded into a project", project, s("/Plans/up2.txt"), "second upload",
            [&] { return upload(s("/api/v1/folders/") + project, "second upload", s("up2.txt")).body.value(s("id")).toString(); } },
        { "new contents of a stored file", project, s("/Plans/replaced.txt"), "new contents",
            [&] { return upload(s("/api/v1/files/") + replaced, "new contents").body.value(s("id")).toString(); } },
        { "a child with bytes", project, s("/Plans/child.txt"), "child bytes",
            [&] { return directory.addChild(project, s("child.txt"), false, "child bytes"); } },
        { "added by path below a project", project, s("/Plans/by path.txt"), "path bytes",
            [&] { return service.addDownloadableFile(enterprise, s("/Plans/by path.txt"), FileContent { .bytes = "path bytes" }); } },
        { "served from a local file", project, s("/Plans/local.bin"), "from a local file",
            [&] { return service.addDownloadableChild(project, s("local.bin"), FileContent { .localPath = local.fileName() }); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = c.make();
        ASSERT_FALSE(id.isEmpty());
        // The last part of the path is the name: "/Plans/by path.txt" gives "by path.txt".
        const QString name = c.path.section(u'/', -1);
        const QJsonObject entry = listed(c.folder, name);
        EXPECT_EQ(entry.value(s("id")).toString(), id);
        EXPECT_EQ(entry.value(s("size")).toInteger(), c.bytes.size());
        EXPECT_EQ(client->send("GET", s("/api/v1/files/lookup?path=") + encoded(c.path)).body.value(s("id")).toString(), id);
        EXPECT_EQ(client->send("GET", s("/api/v1/items/") + id).status, 200);
        // A failed download is an empty optional, which equals no byte array, so it cannot be
        // mistaken for an empty file.
        EXPECT_EQ(download(id), c.bytes);
        // The same bytes without the first three, so "child bytes" must come as "ld bytes". This
        // checks ranges for each way of storing, the local file included.
        EXPECT_EQ(download(id, 3), c.bytes.mid(3));
        const QByteArray sha1 = QCryptographicHash::hash(c.bytes, QCryptographicHash::Sha1).toHex();
        EXPECT_EQ(client->send("GET", s("/api/v1/files/") + id + s("/digest")).body.value(s("sha1")).toString(),
            QString::fromLatin1(sha1));
        // The whole name is the search word, which also sends a space and an accented letter
        // through both searches.
        const QStringList found = searchIds(name);
        EXPECT_TRUE(found.contains(id)) << found.join(u' ').toStdString();
        EXPECT_TRUE(found.contains(s("classic:") + id)) << found.join(u' ').toStdString();
    }
}

TEST_F(StoredFilesTest, ZeroAndOneAndTheRootIdentifierNameMyFolderInEveryFolderRoute)
{
    // Added before the loop, because two routes need it: the precheck of a taken name and the
    // listing, where it must come first even after later rounds have added more items.
    service.directory().addChild(myFolder, s("inside.txt"), false, "x");
    int made = 0;
    for (const QString& alias : { s("0"), s("01"), myFolder }) {
        SCOPED_TRACE(alias.toStdString());
        const QString base = s("/api/v1/folders/") + alias;
        // All three aliases name one folder, so what a round creates is still there in the next.
        // The names n1, n2 and n3 keep a later round from meeting a name that is already taken.
        const QString fresh = s("n%1").arg(++made);
        struct Route {
            const char* name;
            QByteArray method;
            QString path;
            QJsonObject body;
            int status;
        };
        // The suffixes keep the creations in one round apart: the two folders get "a" and "b", and
        // the upload after the loop gets ".txt". The plain name is only asked about, in the
        // precheck and the knock.
        const Route routes[] = {
            { "listing", "GET", base + s("/ls"), {}, 200 },
            { "folder", "GET", base, {}, 200 },
            { "precheck", "POST", base + s("/upload_precheck"), { { s("name"), fresh }, { s("size"), 1 } }, 200 },
            { "precheck of a taken name", "POST", base + s("/upload_precheck"),
                { { s("name"), s("inside.txt") }, { s("size"), 1 } }, 409 },
            { "knock", "GET", base + s("/knock?name=") + fresh + s("&size=1"), {}, 200 },
            { "tags", "PATCH", base + s("/tags"), { { s("tags"), QJsonArray { s("t") } } }, 200 },
            { "comment", "POST", base + s("/comments"), { { s("message"), s("hi") } }, 201 },
            { "folder creation", "POST", base + s("/folders"), { { s("name"), fresh + s("a") } }, 201 },
            { "folder creation by parent", "POST", s("/api/v1/folders"),
                { { s("name"), fresh + s("b") }, { s("parent_id"), alias } }, 201 },
        };
        for (const Route& route : routes) {
            SCOPED_TRACE(route.name);
            const ClientReply reply = client->send(route.method, route.path, route.body);
            EXPECT_EQ(reply.status, route.status) << reply.body.value(s("code")).toString().toStdString();
            // The answer must carry the real identifier, also when the folder was asked for as 0
            // or 01.
            if (route.method == "GET" && route.path == base) {
                EXPECT_EQ(reply.body.value(s("id")).toString(), myFolder);
            }
            if (route.path.endsWith(s("/ls"))) {
                EXPECT_EQ(reply.body.value(s("entries")).toArray().at(0).toObject().value(s("name")).toString(),
                    s("inside.txt"));
            }
            if (QByteArray(route.name).startsWith("folder creation")) {
                // Made in My Folder, and known there.
                const QString id = reply.body.value(s("id")).toString();
                // Checked from both sides: the new folder names My Folder as its parent by the
                // real identifier, and the listing of My Folder holds it.
                EXPECT_EQ(client->send("GET", s("/api/v1/folders/") + id).body.value(s("parent_id")).toString(), myFolder);
                EXPECT_EQ(listed(myFolder, reply.body.value(s("name")).toString()).value(s("id")).toString(), id);
            }
        }
        const ClientReply uploaded = upload(base, "bytes", fresh + s(".txt"));
        ASSERT_EQ(uploaded.status, 201);
        EXPECT_EQ(uploaded.body.value(s("parent_id")).toString(), myFolder);
        // In the first round the path is "/My Folder/n1.txt", whichever alias the upload went
        // through.
        EXPECT_EQ(uploaded.body.value(s("path")).toString(), s("/My Folder/") + fresh + s(".txt"));
    }
}

} // namespace
