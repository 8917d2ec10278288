/*
 * Checks how events, event responses, backend info and comments are read from JSON dictionaries,
 * printed and compared. The tests feed literal JSON to fromDictionary and look at the resulting
 * fields, then match the description text with its addresses masked. They also fix how malformed
 * or missing parts are treated, and which comment fields take part in equality.
 */
#include "RecordsTestSupport.h"

#include <tessra/classic_records/QRVComment.h>
#include <tessra/classic_records/QRVEvent.h>

namespace tessra::classic_records {
namespace {

using testing::json;
using testing::withoutAddresses;

TEST(QRVEventTest, ActionCodes)
{
    struct Case {
        const char* json;
        unsigned action;
        const char* name;
    };
    // Names are matched with regard to case, and a wrong type or a missing key falls back to code
    // 11 instead of refusing the event. The number 5 is therefore unknown, although "trash" has
    // code 5.
    for (const Case& c : std::vector<Case> {
             { R"({"action": "copy"})", 0, "copy" },
             { R"({"action": "trash"})", 5, "trash" },
             { R"({"action": "destroy_property_value"})", 10, "destroy_property_value" },
             { R"({"action": "TRASH"})", 11, "unknown" },
             { R"({"action": 5})", 11, "unknown" },
             { R"({})", 11, "unknown" },
         }) {
        SCOPED_TRACE(c.json);
        const std::optional<QRVEvent> event = QRVEvent::fromDictionary(json(c.json));
        ASSERT_TRUE(event);
        EXPECT_EQ(event->action, c.action);
        EXPECT_EQ(withoutAddresses(event->logDescription()),
            QStringLiteral("<QRVEvent ADDR:{action=%1; actionID=(null); }>").arg(c.name));
        EXPECT_TRUE(event->description().contains(QStringLiteral("\n  action=%1; ").arg(c.name)));
    }
    // A code beyond the table must give a name too, not read past its end.
    EXPECT_EQ(QRVEvent::actionName(99), "unknown");
}

TEST(QRVEventTest, NestedRecordsAndDescription)
{
    EXPECT_FALSE(QRVEvent::fromDictionary(std::nullopt));
    EXPECT_FALSE(QRVEventTarget::fromDictionary(std::nullopt));
    // The string under "to_item" makes that one item absent, while the target and its other item
    // survive.
    const std::optional<QRVEvent> event = QRVEvent::fromDictionary(json(R"({
        "access": {"app": "web"}, "account": {"enterprise_id": 3, "user": {"id": 4, "name": "Hana"}},
        "target": {"item": {"id": "i", "path": "/p", "project_name": "P", "scheme": "s", "type": "file"},
                   "to_item": "not a dictionary"},
        "performed_at": "2024-05-01T12:30:45.000Z", "action_id": "a1", "action": "move"})"));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->account->user->name, "Hana");
    EXPECT_EQ(event->target->item->projectName, "P");
    EXPECT_FALSE(event->target->toItem);
    // The whole text is compared, so field order, the space after each semicolon and the
    // indentation are fixed. The item sits one level deeper than the target and is indented by
    // four spaces instead of two. Milliseconds are dropped from the printed time.
    EXPECT_EQ(withoutAddresses(event->description()),
        "<QRVEvent ADDR:{\n  access=<QRVEventAccess ADDR:{app=web; }>; "
        "\n  account=<QRVEventAccount ADDR:{enterpriseID=3; user=<QRVEventUser ADDR:{id=4; name=Hana; }>; }>; "
        "\n  action=move; \n  actionID=a1; \n  performedAt=2024-05-01 12:30:45 +0000; "
        "\n  target=<QRVEventTarget ADDR:{\n    item=<QRVEventItem ADDR:{id=i; path=/p; projectName=P; scheme=s; "
        "type=file; }>; }>; }>");
}

TEST(QRVEventResponseTest, EntriesRules)
{
    EXPECT_FALSE(QRVEventResponse::fromDictionary(std::nullopt));
    const auto empty = QRVEventResponse::fromDictionary(json(R"({"entries": [], "total_count": 0})"));
    ASSERT_TRUE(empty->entries);
    EXPECT_TRUE(empty->entries->empty());
    // A missing "entries" key leaves the list absent, in contrast to the present, empty list
    // above.
    EXPECT_FALSE(QRVEventResponse::fromDictionary(json(R"({"total_count": 0})"))->entries);
    // The number 1 is not a dictionary and is skipped, which leaves one entry of two.
    EXPECT_EQ(QRVEventResponse::fromDictionary(json(R"({"entries": [{"action": "copy"}, 1]})"))->entries->size(), 1u);

    const QRVBackendInfo info = QRVBackendInfo::fromDictionary(json("{}"));
    EXPECT_FALSE(info.env || info.pusherAppID);
    EXPECT_EQ(withoutAddresses(
                  QRVBackendInfo::fromDictionary(json(R"({"env": "prod", "pusher_app_id": "k"})")).description()),
        "<QRVBackendInfo ADDR:{env=prod; pusherAppID=k; }>");
}

TEST(QRVCommentTest, ReadsAndDescribes)
{
    const QRVComment comment = QRVComment::fromDictionary(json(R"({"id": 5, "message": "hi", "unread": true,
        "created_at": "2024-05-01T12:30:45.000Z", "parent_message": {"id": 2},
        "user": {"id": 3, "login": "hana", "name": "Hana", "avatar_url": "u"}})"));
    // Having a parent_message dictionary is what makes a comment a child.
    EXPECT_TRUE(comment.isChild());
    // unread is kept as a number, so true reads back as 1 although the description prints YES.
    EXPECT_EQ(comment.unread->toInt64(), 1);
    EXPECT_EQ(withoutAddresses(comment.description()),
        "<QRVComment ADDR:{identifier=5; message=hi; createdAt=2024-05-01 12:30:45 +0000; unread=YES; "
        "hasChildren=NO; user.id=3; user.login=hana; user.name=Hana; user.avatarURL=u; parentMessage.id=2; }>");
    // A parent_message of the wrong type counts as no parent.
    EXPECT_FALSE(QRVComment::fromDictionary(json(R"({"parent_message": 2})")).isChild());
    EXPECT_FALSE(QRVComment::fromDictionary(std::nullopt).isChild());
}

TEST(QRVCommentTest, EqualityRules)
{
    const char* const base = R"({"id": 5, "message": "m", "created_at": "2024-05-01T12:30:45.000Z"})";
    const QRVComment comment = QRVComment::fromDictionary(json(base));
    QRVComment other = comment;
    other.unread = foundation::Number::boolean(true);
    other.user = QRVUser {};
    EXPECT_TRUE(comment.isEqual(other)) << "unread and user are not compared";
    // hasChildren does take part in the comparison, so changing it alone breaks equality.
    other.hasChildren = true;
    EXPECT_FALSE(comment.isEqual(other));

    QRVComment noIds
        = QRVComment::fromDictionary(json(R"({"message": "m", "created_at": "2024-05-01T12:30:45.000Z"})"));
    // Two missing ids count as equal, so comments that have no id yet are told apart by their
    // other fields.
    EXPECT_TRUE(noIds.isEqual(noIds));
    QRVComment zeroParent = noIds;
    zeroParent.parentMessage = QRVParentMessage {};
    EXPECT_TRUE(noIds.isEqual(zeroParent)) << "an absent parent counts 0";
    QRVComment reply = noIds;
    // Parent id 2 is compared with the 0 that stands for the absent parent, and the comments
    // differ.
    reply.parentMessage = QRVParentMessage::fromDictionary(json(R"({"id": 2})"));
    EXPECT_FALSE(noIds.isEqual(reply));
    QRVComment noMessage = noIds;
    // A comment without a message is unequal even to itself, so code that searches by isEqual
    // cannot find such a comment.
    noMessage.message.reset();
    EXPECT_FALSE(noMessage.isEqual(noMessage));

    // The same rule holds for the parent record itself: an unset id equals an explicit 0.
    EXPECT_TRUE(QRVParentMessage {}.isEqual(QRVParentMessage::fromDictionary(json(R"({"id": 0})"))));
}

} // namespace
} // namespace tessra::classic_records
