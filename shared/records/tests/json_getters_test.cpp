/*
 * Checks the strict getters, which either return exactly the requested kind of value or throw
 * JSONDecodeError. The helper outcome() turns both results into one string, so a single table can
 * list values and errors side by side. An error's text names the key and the value that was
 * refused.
 */
#include "RecordsTestSupport.h"

#include <tessra/classic_records/JSONGetters.h>

namespace tessra::classic_records {
namespace {

using foundation::Value;
using testing::json;

// What a getter answered: its value as text, or the key and the value the
// error carried ("-" when none).
template <class Get> std::string outcome(const char* object, Get get)
{
    // Catches only JSONDecodeError. Any other exception leaves the helper and fails the test.
    try {
        return get(json(object));
    } catch (const JSONDecodeError& error) {
        EXPECT_EQ(error.kind(), JSONDecodeError::Kind::missingValue);
        return "missing " + error.key().toStdString() + " "
            + (error.value() ? error.value()->description().toStdString() : std::string("-"));
    }
}

TEST(JSONGettersTest, ConvertOnlyExactly)
{
    struct Case {
        const char* object;
        std::string integer, boolean;
    };
    // Only 0 and 1 pass both as integer and as boolean; true is not accepted as an integer, though
    // the error prints it as 1. The value -9007199254740993 is one past 2^53 in size, so a detour
    // through double would alter it. 1e19 exceeds the 64-bit range and is refused. A null is
    // reported as the value found, while an absent key reports none.
    for (const Case& c : std::vector<Case> {
             { R"({"v": 12})", "12", "missing v 12" },
             { R"({"v": 12.0})", "12", "missing v 12" },
             { R"({"v": 12.5})", "missing v 12.5", "missing v 12.5" },
             { R"({"v": "12"})", "missing v 12", "missing v 12" },
             { R"({"v": true})", "missing v 1", "true" },
             { R"({"v": false})", "missing v 0", "false" },
             { R"({"v": 0})", "0", "false" },
             { R"({"v": 1})", "1", "true" },
             { R"({"v": -9007199254740993})", "-9007199254740993", "missing v -9007199254740993" },
             { R"({"v": 1e19})", "missing v 1e+19", "missing v 1e+19" },
             { R"({"v": null})", "missing v <null>", "missing v <null>" },
             { R"({})", "missing v -", "missing v -" },
         }) {
        SCOPED_TRACE(c.object);
        EXPECT_EQ(outcome(c.object, [](const auto& o) { return std::to_string(intValue(o, "v")); }), c.integer);
        EXPECT_EQ(outcome(c.object, [](const auto& o) { return std::string(boolValue(o, "v") ? "true" : "false"); }),
            c.boolean);
    }
}

// One element that is not an object rejects the entire array, unlike the lists of QRVItem, which
// skip it with a warning. An empty array is valid here and gives zero elements.
TEST(JSONGettersTest, DictionaryArraysHoldOnlyObjects)
{
    const auto count = [](const auto& o) { return std::to_string(dictionaryArrayValue(o, "v").size()); };
    EXPECT_EQ(outcome(R"({"v": []})", count), "0");
    EXPECT_EQ(outcome(R"({"v": [{}, {"a": 1}]})", count), "2");
    EXPECT_EQ(dictionaryArrayValue(json(R"({"v": [{"a": 1}]})"), "v").front(), json(R"({"a": 1})"));
    // Only the start is compared, which leaves the printed form of the refused array open.
    EXPECT_TRUE(outcome(R"({"v": [{}, 1]})", count).starts_with("missing v "));
    EXPECT_TRUE(outcome(R"({"v": {}})", count).starts_with("missing v "));
    EXPECT_EQ(outcome(R"({"v": null})", count), "missing v <null>");
    EXPECT_EQ(outcome(R"({})", count), "missing v -");
}

} // namespace
} // namespace tessra::classic_records
