/*
 * Checks the comment rules as plain functions, without a service or a window: how comments are
 * arranged into threads, which rows offer Reply or the trash, how high a row is and which name it
 * shows. The comments come from one builder whose defaults give a top-level comment by account 1,
 * so a case spells out just what differs. The fixture header is included for its s() helper and
 * its headers; the fixture class is not used.
 */
#include "CommentFixture.h"

#include "tessra/classic_events/CommentRules.h"

#include <tessra/classic_records/QRVEnterprise.h>

namespace tessra::classic_events {
namespace {

using classic_records::QRVComment;
using classic_records::QRVUser;
using classic_records::QRVUsersManager;
using foundation::Number;
using testing::s;

// The creation time grows with the id, one second per step, so ids also give the order in time.
// Passing nullopt as account gives an author without an account ID.
QRVComment comment(qint64 id, std::optional<qint64> parent = std::nullopt, std::optional<qint64> account = 1)
{
    QRVComment c;
    c.identifier = Number::integer(id);
    c.message = QStringLiteral("m%1").arg(id);
    c.createdAt = QDateTime::fromSecsSinceEpoch(1700000000 + id, Qt::UTC);
    if (parent) {
        c.parentMessage = classic_records::QRVParentMessage {};
        c.parentMessage->identifier = Number::integer(*parent);
    }
    QRVUser author;
    author.name = QStringLiteral("u%1").arg(id);
    if (account) {
        author.accountID = Number::integer(*account);
    }
    c.user = author;
    return c;
}

QStringList idsOf(const std::vector<QRVComment>& comments)
{
    QStringList ids;
    // A "+" after the id marks a comment that has children, which lets one list check order and
    // flags together.
    for (const QRVComment& c : comments) {
        ids.append(QString::number(c.identifier->toInt64()) + (c.hasChildren ? s("+") : s("")));
    }
    return ids;
}

TEST(CommentRulesTest, ArrangementKeepsTheOwnersOrderAndDropsStrayReplies)
{
    // B replies to A, D to A; E replies to the reply B; F's parent is not listed.
    const std::vector<QRVComment> comments { comment(2, 1), comment(1), comment(3), comment(4, 1), comment(5, 2),
        comment(6, 99) };
    // Comment 1 takes its replies 2 and 4 beneath it in their listed order, although 2 came before
    // it in the input; 3 follows as a thread of its own. 5 is dropped because its parent 2 is
    // itself a reply, and therefore 2 gets no "+". 6 is dropped because 99 is not in the list.
    const auto arranged = arrangeComments(comments);
    EXPECT_EQ(idsOf(arranged), (QStringList { "1+", "2", "4", "3" }));
    EXPECT_FALSE(comments[1].hasChildren) << "the owner's comments are not changed";
    EXPECT_TRUE(arrangeComments({}).empty());
}

TEST(CommentRulesTest, ReplyOnTheLastRowOfEveryThread)
{
    // Arranged, the rows are 1, 2, 4, 3, 5. The thread of 1 ends at 4, so Reply sits there and not
    // on 1 or 2; 3 and 5 have no replies and are the last rows of their own threads.
    const auto arranged = arrangeComments({ comment(1), comment(2, 1), comment(4, 1), comment(3), comment(5) });
    struct Case {
        qint64 id;
        bool reply;
    };
    for (const Case& test : std::vector<Case> { { 1, false }, { 2, false }, { 4, true }, { 3, true }, { 5, true } }) {
        const auto it = std::find_if(arranged.begin(), arranged.end(),
            [&](const QRVComment& c) { return c.identifier->toInt64() == test.id; });
        EXPECT_EQ(shouldShowReplyButton(*it, arranged, false), test.reply) << test.id;
        EXPECT_FALSE(shouldShowReplyButton(*it, arranged, true)) << test.id << " while loading";
    }
}

TEST(CommentRulesTest, TrashOnlyOnOwnCommentsWhereDeletable)
{
    const auto enterprise = [](bool deletable) {
        classic_records::QRVEnterprise e;
        e.settings = classic_records::QRVEnterpriseSettings {};
        e.settings->comments = classic_records::QRVEnterpriseCommentsSettings {};
        e.settings->comments->deletable = deletable;
        return e;
    };
    QRVUser me;
    // The same account as the builder's default, so comment(1) is the user's own.
    me.accountID = Number::integer(1);
    struct Case {
        const char* name;
        std::optional<classic_records::QRVEnterprise> enterprise;
        std::optional<QRVUser> me;
        QRVComment comment;
        bool loading;
        bool trash;
    };
    for (const Case& test : std::vector<Case> {
             { "own, deletable", enterprise(true), me, comment(1), false, true },
             { "own reply, deletable", enterprise(true), me, comment(2, 1), false, true },
             { "own, not deletable", enterprise(false), me, comment(1), false, false },
             { "another's", enterprise(true), me, comment(1, std::nullopt, 2), false, false },
             { "author without account", enterprise(true), me, comment(1, std::nullopt, std::nullopt), false, false },
             { "no enterprise", std::nullopt, me, comment(1), false, false },
             { "not signed in", enterprise(true), std::nullopt, comment(1), false, false },
             { "loading", enterprise(true), me, comment(1), true, false },
         }) {
        // A fresh cache for each case keeps the enterprise and user of the case before out of it.
        QRVUsersManager cache;
        cache.setCurrentEnterprise(test.enterprise);
        cache.setMe(test.me);
        EXPECT_EQ(shouldShowTrashButton(test.comment, cache, test.loading), test.trash) << test.name;
    }
}

TEST(CommentRulesTest, RowHeightsAndNames)
{
    EXPECT_EQ(rowHeightForMeasuredHeight(0), 70);
    EXPECT_EQ(rowHeightForMeasuredHeight(39.9), 70);
    // Below 40 the expected height is 70. From 40 on both values fit the measured height plus 43
    // with the fraction cut: 40 gives 83, and 57.6 gives 100.6 and so 100.
    EXPECT_EQ(rowHeightForMeasuredHeight(40), 83);
    EXPECT_EQ(rowHeightForMeasuredHeight(57.6), 100);
    // More lines, or a narrower table, measure higher; a reply is narrower.
    const QString line = s("a line of text that wraps ").repeated(6);
    // Heights are compared with each other and not with fixed numbers, because text metrics depend
    // on the fonts of the machine.
    EXPECT_GT(measuredMessageHeight(line + s("\n\n\n"), 400, false), measuredMessageHeight(line, 400, false));
    EXPECT_GT(measuredMessageHeight(line, 300, false), measuredMessageHeight(line, 600, false));
    // Equality is allowed here: the narrower reply may still wrap into the same number of lines.
    EXPECT_GE(measuredMessageHeight(line, 300, true), measuredMessageHeight(line, 300, false));

    QRVComment byLogin = comment(1);
    byLogin.user->name = std::nullopt;
    byLogin.user->login = s("ann");
    EXPECT_EQ(commentAuthorName(byLogin, false), s("ann"));
    EXPECT_EQ(commentAuthorName(byLogin, true), s("ann ")) << "the honorific is empty in English";
    // A comment whose user was never set gives an empty name.
    EXPECT_EQ(commentAuthorName(QRVComment {}, false), s(""));
}

} // namespace
} // namespace tessra::classic_events
