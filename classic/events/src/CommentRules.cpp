/*
 * Decides how a comment thread is laid out: the order of the rows, which rows offer Reply or
 * delete, how tall they are and which author name they carry. arrangeComments() has to run first,
 * because shouldShowReplyButton() reads its flat list and looks at a row's neighbour to find the
 * end of a thread. The functions keep no state between calls.
 */
#include "tessra/classic_events/CommentRules.h"

#include <tessra/appkit/AttributedString.h>
#include <tessra/classic_texts/LocalizedStrings.h>

#include <QFontMetricsF>

#include <cmath>

namespace tessra::classic_events {

using classic_records::QRVComment;
namespace L = classic_texts::LocalizedStrings;

namespace {

std::optional<qint64> identifierOf(const QRVComment& comment)
{
    return comment.identifier ? std::optional<qint64>(comment.identifier->toInt64()) : std::nullopt;
}

} // namespace

// Puts a top-level comment directly before its replies and keeps the input order within both
// groups. Given 1, 2 and 3, where 3 replies to 1, the result is 1, 3, 2. A reply whose parent is
// not a top-level comment in the list is left out.
std::vector<QRVComment> arrangeComments(const std::vector<QRVComment>& comments)
{
    std::vector<QRVComment> arranged;
    for (const QRVComment& comment : comments) {
        if (comment.isChild()) {
            continue;
        }
        std::vector<QRVComment> replies;
        const auto identifier = identifierOf(comment);
        for (const QRVComment& candidate : comments) {
            const auto& parent = candidate.parentMessage;
            if (identifier && parent && parent->identifier && parent->identifier->toInt64() == *identifier) {
                replies.push_back(candidate);
            }
        }
        QRVComment top = comment;
        top.hasChildren = !replies.empty();
        arranged.push_back(std::move(top));
        arranged.insert(arranged.end(), replies.begin(), replies.end());
    }
    return arranged;
}

bool shouldShowReplyButton(const QRVComment& comment, const std::vector<QRVComment>& arranged, bool loading)
{
    if (loading || arranged.empty()) {
        return false;
    }
    const auto identifier = identifierOf(comment);
    // The last row has no neighbour to test, so it is matched by identifier alone.
    if (identifier && identifierOf(arranged.back()) == identifier) {
        return true;
    }
    // A thread ends where the next row is not a reply: in 1, 3, 2 row 3 qualifies and row 1 does
    // not.
    for (std::size_t i = 0; i + 1 < arranged.size(); ++i) {
        if (arranged[i].isEqual(comment)) {
            return !arranged[i + 1].isChild();
        }
    }
    return false;
}

bool shouldShowTrashButton(const QRVComment& comment, const classic_records::QRVUsersManager& cache, bool loading)
{
    if (loading) {
        return false;
    }
    const auto enterprise = cache.currentEnterprise();
    const auto me = cache.me();
    if (!enterprise || !enterprise->settings || !enterprise->settings->comments
        || !enterprise->settings->comments->deletable || !me || !comment.user) {
        return false;
    }
    const auto account = [](const std::optional<foundation::Number>& number) {
        return number ? static_cast<quint64>(number->toInt64()) : quint64(0);
    };
    // Both account numbers must exist before they are compared, or two missing ones would be equal
    // as 0.
    return comment.user->accountID && me->accountID && account(comment.user->accountID) == account(me->accountID);
}

int rowHeightForMeasuredHeight(double measured)
{
    if (measured < 40.0) {
        return 70;
    }
    // The fraction is dropped before the padding is added: 52.6 gives 52 + 30 + 13 = 95.
    return static_cast<int>(std::floor(measured)) + 30 + 13;
}

double measuredMessageHeight(const QString& message, int tableWidth, bool reply)
{
    // A table 400 wide leaves 263 for a comment and 238 for a reply. A very narrow table can make
    // this negative, hence the minimum of 1 below.
    const int width = tableWidth - (reply ? 75 : 50) - 87;
    const QFontMetricsF metrics(appkit::systemFont(13));
    const QRectF box(0, 0, std::max(width, 1), 500);
    return metrics.boundingRect(box, Qt::TextWordWrap, message).height();
}

QString commentAuthorName(const QRVComment& comment, bool needsToShowHonorific)
{
    QString name;
    if (comment.user) {
        // The login stands in only when the name is absent; a name that is present but empty is
        // kept.
        name = comment.user->name ? *comment.user->name : comment.user->login.value_or(QString());
    }
    if (needsToShowHonorific) {
        name += QLatin1Char(' ') + L::projectLabelHonorific();
    }
    return name;
}

} // namespace tessra::classic_events
