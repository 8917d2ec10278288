/*
 * Runs one table of events through both selection functions and checks the answer, the target and
 * the debug log together. The rows vary the action and which item lacks a path or an identifier,
 * since these decide the result.
 */
#include "EventFixtures.h"

#include "tessra/classic_event_texts/EventSelection.h"

#include <gtest/gtest.h>

namespace tessra::classic_event_texts {
namespace {

using namespace testing;

TEST(EventSelectionTest, SelectableRowsAndTargets)
{
    const auto full = [](const char* id) { return eventItem(QStringLiteral("/P/x"), QString::fromUtf8(id)); };
    // Lacks the identifier through the default argument; `withoutPath` below is the opposite gap.
    const auto withoutId = eventItem(QStringLiteral("/P/x"));
    const auto withoutPath = eventItem(std::nullopt, QStringLiteral("9"));
    struct Case {
        const char* name;
        QRVEvent event;
        bool allowed;
        std::optional<QString> target;
        bool logs;
    };
    // In the copy rows, a destination with a path but no identifier refuses the row although
    // source "1" is complete, while a destination without a path hands the decision back to the
    // source.
    const std::vector<Case> cases {
        { "create", makeEvent(QRVEvent::create, full("1")), true, "1", false },
        { "modify without id", makeEvent(QRVEvent::modify, withoutId), false, std::nullopt, true },
        { "copy to item without id", makeEvent(QRVEvent::copy, full("1"), withoutId), false, "1", true },
        { "copy to item with id", makeEvent(QRVEvent::copy, full("1"), full("2")), true, "1", false },
        { "copy, destination without path", makeEvent(QRVEvent::copy, full("1"), withoutPath), true, "1", false },
        { "move, destination without path", makeEvent(QRVEvent::move, full("1"), withoutPath), true, "9", false },
        { "move without destination", makeEvent(QRVEvent::move, full("1")), true, std::nullopt, false },
        { "move without paths", makeEvent(QRVEvent::move, withoutPath), false, std::nullopt, true },
        { "rename", makeEvent(QRVEvent::rename, full("1"), full("2")), true, "2", false },
        { "rename without destination", makeEvent(QRVEvent::rename, full("1")), false, std::nullopt, true },
        { "trash", makeEvent(QRVEvent::trash, full("1")), false, "1", false },
        { "tags", makeEvent(QRVEvent::updateTags, full("1")), false, "1", true },
        { "property removed", makeEvent(QRVEvent::destroyPropertyValue, full("1")), false, "1", true },
        { "unknown", makeEvent(QRVEvent::unknown, full("1")), false, "1", true },
    };
    LogCapture log;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The capture serves the whole table, so it is emptied to count just this event's lines.
        log.sink().clear();
        EXPECT_EQ(allowsActions(test.event), test.allowed);
        // The target is checked for refused rows too, because it does not depend on the
        // permission.
        EXPECT_EQ(targetItemID(test.event), test.target);
        const QStringList debug = log.texts(logging::Level::Debug);
        if (test.logs) {
            // Stops the test before `at(0)` could read an empty list.
            ASSERT_EQ(debug.size(), 1);
            EXPECT_EQ(debug.at(0), QStringLiteral("unknown case. event: ") + test.event.description());
        } else {
            EXPECT_TRUE(debug.isEmpty());
        }
    }
}

} // namespace
} // namespace tessra::classic_event_texts
