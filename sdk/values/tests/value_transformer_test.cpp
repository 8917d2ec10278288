/*
 * Drives the coercions through tables of JSON texts and compares both the result and the logged
 * warnings. runCases parses a row's text, or passes a null pointer for a missing key, and calls
 * the coercion, which hands its result back as text, so one table format serves strings, numbers,
 * collections, dates and truth values. A fresh WarningCapture for each row keeps one row's
 * warnings out of the next. Its sink has to be registered before the coercion runs, and the log
 * flushed before the warnings are read.
 */
#include <tessra/foundation/Error.h>
#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/values/QRVValueTransformer.h>

#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tessra::values {
namespace {

using foundation::Value;

// Captures the warnings logged while a test runs.
class WarningCapture {
public:
    WarningCapture() { logging::LogSystem::shared().addSink(sink_); }
    // The reset addresses the whole shared log system and not just this sink, so keep one capture
    // alive at a time.
    ~WarningCapture() { logging::LogSystem::shared().reset(); }
    // A copy would run the reset a second time, perhaps while the other capture is still in use.
    WarningCapture(const WarningCapture&) = delete;
    WarningCapture& operator=(const WarningCapture&) = delete;

    QStringList warnings() const
    {
        // Without the flush, a warning still on its way to the sink could be missed.
        logging::LogSystem::shared().flush();
        return sink_->texts(logging::Level::Warning);
    }

private:
    // Initialized here so that it exists before the constructor body registers it, and shared
    // because the log system is handed it too.
    std::shared_ptr<logging::CaptureSink> sink_ = std::make_shared<logging::CaptureSink>();
};

// Malformed JSON in a row fails the test here, then carries on with a default Value instead of
// reading a failed result.
Value jsonValue(const char* text)
{
    const foundation::Result<Value> value = foundation::parseJson(QByteArray(text));
    EXPECT_TRUE(value.ok()) << text;
    return value.ok() ? value.value() : Value();
}

struct CoercionCase {
    const char* name;
    // A null pointer and the text "null" are separate cases: the first passes no object, the
    // second a JSON null.
    const char* json; // null: the key is missing
    // An empty text expects a value that is present but empty, which is not the same as absent.
    const char* expected; // description of the coerced value, null: absent
    const char* warning; // the one expected warning, null: none
};

// Runs a coercion and describes its result the way the table states it.
using Coercion = std::function<std::optional<QString>(const Value*)>;

// Wrapping the result in a Value borrows the description that the warnings use, so numbers, dates
// and collections can all be written as text in a table. An absent result stays absent.
template <class Optional> std::optional<QString> describeResult(const Optional& value)
{
    if (!value) {
        return std::nullopt;
    }
    return Value(*value).description();
}

void runCases(const Coercion& coerce, const std::vector<CoercionCase>& cases)
{
    for (const CoercionCase& c : cases) {
        SCOPED_TRACE(c.name);
        WarningCapture capture;
        // Holds the parsed value until the end of the row, because the coercion gets only a
        // pointer to it.
        std::optional<Value> object;
        if (c.json) {
            object = jsonValue(c.json);
        }
        const std::optional<QString> result = coerce(object ? &*object : nullptr);
        if (c.expected) {
            // An absent result compares unequal to a text, so it fails here without being
            // dereferenced.
            EXPECT_EQ(result, QString::fromUtf8(c.expected));
        } else {
            // The streamed text is evaluated only when the check fails, which is when there is a
            // result to dereference.
            EXPECT_FALSE(result.has_value()) << result->toStdString();
        }
        const QStringList warnings = capture.warnings();
        if (c.warning) {
            // Comparing whole lists also catches a warning that is logged twice.
            EXPECT_EQ(warnings, QStringList { QString::fromUtf8(c.warning) });
        } else {
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
        }
    }
}

TEST(QRVValueTransformerTest, StringCoercion)
{
    runCases([](const Value* o) { return QRVValueTransformer::stringFromObject(o); },
        {
            { "string", R"("abc")", "abc", nullptr },
            { "empty string", R"("")", "", nullptr },
            { "missing key", nullptr, nullptr, nullptr },
            { "null", "null", nullptr, nullptr },
            { "number", "12", nullptr,
                "**Warning** [QRVValueTransformer] unexpected class: NSNumber (expected class: NSString) | 12" },
            { "boolean", "true", nullptr,
                "**Warning** [QRVValueTransformer] unexpected class: NSNumber (expected class: NSString) | 1" },
            { "dictionary", R"({"a":1})", nullptr,
                "**Warning** [QRVValueTransformer] unexpected class: NSDictionary (expected class: NSString) | {\n"
                "    a = 1;\n}" },
        });
}

TEST(QRVValueTransformerTest, NumberCoercion)
{
    // A boolean is described as the number 1 or 0, while a numeric text is refused, not parsed.
    runCases([](const Value* o) { return describeResult(QRVValueTransformer::numberFromObject(o)); },
        {
            { "integer", "42", "42", nullptr },
            { "real", "1.5", "1.5", nullptr },
            { "boolean is a number", "true", "1", nullptr },
            { "false is a number", "false", "0", nullptr },
            { "missing key", nullptr, nullptr, nullptr },
            { "null", "null", nullptr, nullptr },
            { "numeric string", R"("12")", nullptr,
                "**Warning** [QRVValueTransformer] unexpected class: NSString (expected class: NSNumber) | 12" },
            { "array", "[1]", nullptr,
                "**Warning** [QRVValueTransformer] unexpected class: NSArray (expected class: NSNumber) | (\n    "
                "1\n)" },
        });
}

TEST(QRVValueTransformerTest, CollectionCoercion)
{
    // Descriptions of collections span several lines, so the expected texts must match their line
    // breaks and four-space indents exactly.
    runCases([](const Value* o) { return describeResult(QRVValueTransformer::dictionaryFromObject(o)); },
        {
            { "dictionary", R"({"k":"v"})", "{\n    k = v;\n}", nullptr },
            { "empty dictionary", "{}", "{\n}", nullptr },
            { "null", "null", nullptr, nullptr },
            { "string", R"("x")", nullptr,
                "**Warning** [QRVValueTransformer] unexpected class: NSString (expected class: NSDictionary) | x" },
        });
    runCases([](const Value* o) { return describeResult(QRVValueTransformer::arrayFromObject(o)); },
        {
            { "array", "[1,2]", "(\n    1,\n    2\n)", nullptr },
            { "missing key", nullptr, nullptr, nullptr },
            { "dictionary", "{}", nullptr,
                "**Warning** [QRVValueTransformer] unexpected class: NSDictionary (expected class: NSArray) | {\n}" },
        });
}

TEST(QRVValueTransformerTest, DateCoercion)
{
    // The description shows whole seconds in UTC, so the fractions do not appear in the expected
    // texts. The offset is subtracted: 09:00 at +09:00 is midnight, and 22:00 at -03:30 is 01:30
    // the next day. Malformed dates are still strings, so only the number row warns.
    runCases([](const Value* o) { return describeResult(QRVValueTransformer::dateFromObject(o)); },
        {
            { "fraction and Z", R"("2024-05-01T12:30:45.123Z")", "2024-05-01 12:30:45 +0000", nullptr },
            { "signed offset", R"("2024-05-01T09:00:00.5+09:00")", "2024-05-01 00:00:00 +0000", nullptr },
            { "negative offset", R"("2024-05-01T22:00:00.000-03:30")", "2024-05-02 01:30:00 +0000", nullptr },
            { "without fraction", R"("2024-05-01T12:30:45Z")", nullptr, nullptr },
            { "without zone", R"("2024-05-01T12:30:45.123")", nullptr, nullptr },
            { "offset without colon", R"("2024-05-01T12:30:45.123+0900")", nullptr, nullptr },
            { "bare date", R"("2024-05-01")", nullptr, nullptr },
            { "impossible day", R"("2024-02-30T12:30:45.123Z")", nullptr, nullptr },
            { "hour 24", R"("2024-05-01T24:00:00.000Z")", nullptr, nullptr },
            { "trailing text", R"("2024-05-01T12:30:45.123Zjunk")", nullptr, nullptr },
            { "null", "null", nullptr, nullptr },
            { "number", "1700000000", nullptr,
                "**Warning** [QRVValueTransformer] unexpected class: NSNumber (expected class: NSString) | "
                "1700000000" },
        });
}

TEST(QRVValueTransformerTest, DateKeepsMilliseconds)
{
    // Six fraction digits go in and three come out, so the text written back is shorter than the
    // text read.
    const Value text(QStringLiteral("2024-05-01T12:30:45.123456Z"));
    const std::optional<QDateTime> date = QRVValueTransformer::dateFromObject(&text);
    ASSERT_TRUE(date);
    EXPECT_EQ(*date, QDateTime(QDate(2024, 5, 1), QTime(12, 30, 45, 123), QTimeZone::utc()));
    EXPECT_EQ(QRVValueTransformer::iso8601DateFormatter().stringFromDate(*date), "2024-05-01T12:30:45.123Z");
    // Equal addresses show that one instance is shared.
    EXPECT_EQ(&QRVValueTransformer::iso8601DateFormatter(), &QRVValueTransformer::iso8601DateFormatter());
}

TEST(QRVValueTransformerTest, BoolCoercionNeverWarns)
{
    // The lambda gives a text for every input, so a missing key and null expect "false" here and
    // not absence. The 0.5 row shows that a fraction is not cut to zero before its truth is taken.
    runCases(
        [](const Value* o) {
            return std::optional<QString>(QRVValueTransformer::boolFromObject(o) ? "true" : "false");
        },
        {
            { "true", "true", "true", nullptr },
            { "false", "false", "false", nullptr },
            { "number 2", "2", "true", nullptr },
            { "number 0", "0", "false", nullptr },
            { "real 0.5", "0.5", "true", nullptr },
            { "string true", R"("true")", "false", nullptr },
            { "null", "null", "false", nullptr },
            { "missing key", nullptr, "false", nullptr },
            { "dictionary", "{}", "false", nullptr },
        });
}

} // namespace
} // namespace tessra::values
