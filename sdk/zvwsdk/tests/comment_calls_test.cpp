/*
 * Drives the client's comment calls against the fake service, from adding a comment to deleting
 * it, and the refusals along the way. The fixture signs in as alice and puts one file into a new
 * project; the tests send comments to that file and read the item answers through one helper that
 * flattens them into strings. Refusals come from two places, told apart by the error: a status
 * code from the service, or the client's own error domain for an identifier that is not sent at
 * all.
 */
#include "ClientFixture.h"

namespace tessra::zvwsdk::testing {
namespace {

using foundation::Array;
using foundation::Value;

class CommentCallsTest : public ClientFixture {
protected:
    // The base SetUp comes first: signing in and filling the directory need the client and the
    // service it prepares.
    void SetUp() override
    {
        ClientFixture::SetUp();
        signInAsAlice();
        auto& directory = service.directory();
        root = directory.addProject(alice, { .name = s("Plans") }).itemId;
        file = directory.addChild(root, s("a.txt"), false);
    }

    // The comments of the item answer, as "id:message:parent".
    static QStringList commentsIn(const Dictionary& item)
    {
        // Each entry becomes the first ten characters of its message, a colon and the parent's id,
        // or "-" for a comment without one. A reply "second" to comment 7 reads "second:7".
        QStringList list;
        const Value* comments = item.find(s("comments"));
        // An item without a comments dictionary gives an empty list, so a caller that needs
        // comments compares the content or the size.
        if (comments == nullptr || comments->asDictionary() == nullptr) {
            return list;
        }
        for (const Value& entry : *comments->asDictionary()->find(s("entries"))->asArray()) {
            const Dictionary& c = *entry.asDictionary();
            const Value* parent = c.find(s("parent_message"));
            list.append(c.find(s("message"))->asString()->left(10) + u':'
                + (parent->asDictionary() ? QString::number(parent->asDictionary()->find(s("id"))->asNumber()->toInt64())
                                          : s("-")));
        }
        return list;
    }

    Outcome<Dictionary> add(const QString& message)
    {
        Outcome<Dictionary> outcome;
        client->addCommentWithItemID(file, false, Dictionary { { s("message"), message } }, outcome.success(),
            outcome.failure());
        // EXPECT and not ASSERT, because an ASSERT returns without a value and so cannot stand in
        // a function that returns one.
        EXPECT_TRUE(outcome.wait());
        return outcome;
    }

    QString root;
    QString file;
};

TEST_F(CommentCallsTest, AddReplyReadAndDelete)
{
    const auto added = add(s("first"));
    ASSERT_EQ(added.successes, 1);
    EXPECT_EQ(commentsIn(*added.value), QStringList { "first:-" });
    const qint64 id = added.value->find(s("comments"))->asDictionary()->find(s("entries"))->asArray()->at(0)
                          .asDictionary()->find(s("id"))->asNumber()->toInt64();

    Outcome<Dictionary> replied;
    client->replyCommentWithItemID(file, false, id, s("second"), replied.success(), replied.failure());
    ASSERT_TRUE(replied.wait());
    ASSERT_EQ(replied.successes, 1);
    EXPECT_EQ(commentsIn(*replied.value), (QStringList { "first:-", s("second:%1").arg(id) }));
    // The reply stands after its parent in the same flat list, so its id is read at index 1.
    const qint64 replyId = replied.value->find(s("comments"))->asDictionary()->find(s("entries"))->asArray()->at(1)
                               .asDictionary()->find(s("id"))->asNumber()->toInt64();

    // A reply to a reply is refused.
    Outcome<Dictionary> nested;
    client->replyCommentWithItemID(file, false, replyId, s("third"), nested.success(), nested.failure());
    ASSERT_TRUE(nested.wait());
    EXPECT_EQ(nested.error->code(), 422);

    Outcome<Dictionary> read;
    client->userReadCommentWithItemID(file, false, QString::number(id), read.success(), read.failure());
    ASSERT_TRUE(read.wait());
    EXPECT_EQ(read.successes, 1);

    // The item with its comments, asked by field.
    Outcome<Dictionary> item;
    client->itemWithID(file, false, { s("comments") }, std::nullopt, item.success(), item.failure());
    ASSERT_TRUE(item.wait());
    EXPECT_EQ(commentsIn(*item.value).size(), 2);
    EXPECT_EQ(service.requestLog().last()->query.queryItemValue(s("fields")), s("comments"));

    Outcome<bool> deleted;
    // Success of a deletion brings no value; the lambda passes true so that the outcome can count
    // it.
    client->deleteCommentWithCommentID(QString::number(id), [&] { deleted.success()(true); }, deleted.failure());
    ASSERT_TRUE(deleted.wait());
    ASSERT_EQ(deleted.successes, 1);
    Outcome<Dictionary> after;
    client->itemWithID(file, false, { s("comments") }, std::nullopt, after.success(), after.failure());
    ASSERT_TRUE(after.wait());
    EXPECT_TRUE(commentsIn(*after.value).isEmpty()) << "the replies go with their comment";
}

TEST_F(CommentCallsTest, RefusalsOfTheService)
{
    // Over 1000 composed characters, or outside the Basic Multilingual Plane.
    EXPECT_EQ(add(s("e\u0301").repeated(1000)).successes, 1) << "1000 composed characters";
    // The letter e with a combining accent above counts as one character, though 1000 of them are
    // 2000 UTF-16 units. Here 1001 single units are one too many.
    EXPECT_EQ(add(s("x").repeated(1001)).error->code(), 422);
    EXPECT_EQ(add(s("hi \U0001F600")).error->code(), 422);

    // Another user's comment, and the enterprise's rule.
    auto& bob = service.directory().addUser({ .enterpriseId = acme, .login = s("bob") });
    const qint64 bobs = service.directory().addComment({ .itemId = file, .userId = bob.id, .message = s("b") }).id;
    Outcome<bool> foreign;
    client->deleteCommentWithCommentID(QString::number(bobs), [&] { foreign.success()(true); }, foreign.failure());
    ASSERT_TRUE(foreign.wait());
    EXPECT_EQ(foreign.error->code(), 403);

    // Her own, where the enterprise does not let members delete comments.
    const qint64 hers = service.directory().addComment({ .itemId = file, .userId = alice, .message = s("a") }).id;
    // Changed only now, so that the 403 above comes from the comment's owner being someone else
    // and this one from the rule.
    service.directory().enterprise(acme)->settings.insert(s("comments"), QJsonObject { { s("deletable"), false } });
    Outcome<bool> ruled;
    client->deleteCommentWithCommentID(QString::number(hers), [&] { ruled.success()(true); }, ruled.failure());
    ASSERT_TRUE(ruled.wait());
    EXPECT_EQ(ruled.error->code(), 403);

    // Identifiers that are no path segment are never sent.
    const qint64 sent = service.requestLog().receivedCount();
    Outcome<bool> bad;
    // As part of a path this would resolve to "2", another comment than the one named first.
    client->deleteCommentWithCommentID(s("1/../2"), [&] { bad.success()(true); }, bad.failure());
    ASSERT_TRUE(bad.wait());
    EXPECT_EQ(bad.error->domain(), kClientErrorDomain);
    Outcome<Dictionary> badItem;
    client->itemWithID(s("../x"), true, {}, std::nullopt, badItem.success(), badItem.failure());
    ASSERT_TRUE(badItem.wait());
    EXPECT_EQ(badItem.error->domain(), kClientErrorDomain);
    EXPECT_EQ(service.requestLog().receivedCount(), sent);

    // A folder is fetched as a folder only; a project's root lists its volume.
    Outcome<Dictionary> asFile;
    client->itemWithID(root, false, {}, std::nullopt, asFile.success(), asFile.failure());
    ASSERT_TRUE(asFile.wait());
    EXPECT_EQ(asFile.error->code(), 404);
    Outcome<Dictionary> asFolder;
    // The same id as in the refused call, now asked for as a folder: only the flag differs.
    client->itemWithID(root, true, {}, std::nullopt, asFolder.success(), asFolder.failure());
    ASSERT_TRUE(asFolder.wait());
    EXPECT_EQ(asFolder.value->find(s("volumes"))->asArray()->size(), 1);
}

} // namespace
} // namespace tessra::zvwsdk::testing
