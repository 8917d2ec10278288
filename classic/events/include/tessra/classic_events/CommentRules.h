#pragma once

#include <tessra/classic_records/QRVComment.h>
#include <tessra/classic_records/QRVUsersManager.h>

#include <QString>

#include <vector>

// The comment thread's rules, apart from its views.
namespace tessra::classic_events {

// Each top-level comment in the owner's order, followed by its direct
// replies in that order; hasChildren set on the arranged copies. Replies to
// replies and replies whose parent is not listed are left out.
std::vector<classic_records::QRVComment> arrangeComments(const std::vector<classic_records::QRVComment>& comments);

// Reply is offered on the last row of every thread, only while not loading.
bool shouldShowReplyButton(const classic_records::QRVComment& comment,
    const std::vector<classic_records::QRVComment>& arranged, bool loading);

// Trash is offered on the signed-in user's own comments (same account)
// where the enterprise lets members delete comments, only while not loading.
bool shouldShowTrashButton(
    const classic_records::QRVComment& comment, const classic_records::QRVUsersManager& cache, bool loading);

// A row's height from the measured height of its message: 70 below 40,
// else the measured height rounded down plus 43.
int rowHeightForMeasuredHeight(double measured);
// The measured height of a message in the 13 px system font, wrapped in a
// box (table width − indent − 87) wide and 500 high; indent 75 for a reply,
// 50 for a top-level comment.
double measuredMessageHeight(const QString& message, int tableWidth, bool reply);

// The author's name (else login), with a space and the honorific when asked.
QString commentAuthorName(const classic_records::QRVComment& comment, bool needsToShowHonorific);

} // namespace tessra::classic_events
