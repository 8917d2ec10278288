/*
 * Turns JSON text into foundation values, collects logged warnings and makes record descriptions
 * comparable between runs. Bad JSON is recorded as a non-fatal failure and an empty value comes
 * back, so the calling test runs on to its end.
 */
#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>
#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

#include <memory>

namespace tessra::classic_records::testing {

// Captures the warnings logged while a test runs.
class WarningCapture {
public:
    WarningCapture() { logging::LogSystem::shared().addSink(sink_); }
    // This calls reset() on the shared log system instead of detaching sink_ alone, so captures
    // should not be nested.
    ~WarningCapture() { logging::LogSystem::shared().reset(); }
    WarningCapture(const WarningCapture&) = delete;
    WarningCapture& operator=(const WarningCapture&) = delete;

    QStringList warnings() const
    {
        // The flush comes before the read so that messages still on their way to the sink are
        // counted.
        logging::LogSystem::shared().flush();
        return sink_->texts(logging::Level::Warning);
    }
    void clear()
    {
        logging::LogSystem::shared().flush();
        sink_->clear();
    }

private:
    std::shared_ptr<logging::CaptureSink> sink_ = std::make_shared<logging::CaptureSink>();
};

// A dictionary from a JSON object text; fails the test on bad JSON.
inline foundation::Dictionary json(const char* text)
{
    const foundation::Result<foundation::Value> value = foundation::parseJson(QByteArray(text));
    EXPECT_TRUE(value.ok()) << text;
    if (!value.ok() || !value->isDictionary()) {
        ADD_FAILURE() << "not a JSON object: " << text;
        return {};
    }
    return *value->asDictionary();
}

inline foundation::Value jsonValue(const char* text)
{
    const foundation::Result<foundation::Value> value = foundation::parseJson(QByteArray(text));
    EXPECT_TRUE(value.ok()) << text;
    return value.ok() ? value.value() : foundation::Value();
}

// Valid JSON of another kind, such as "{}", also fails the test and yields an empty array.
inline foundation::Array jsonArray(const char* text)
{
    const foundation::Value value = jsonValue(text);
    EXPECT_TRUE(value.isArray()) << text;
    return value.isArray() ? *value.asArray() : foundation::Array();
}

// The description with the record's address replaced by "ADDR".
inline QString withoutAddresses(QString description)
{
    // Matches lower-case hex digits and replaces each occurrence, so nested records lose their
    // addresses too.
    static const QRegularExpression address(QStringLiteral("0x[0-9a-f]+"));
    return description.replace(address, QStringLiteral("ADDR"));
}

} // namespace tessra::classic_records::testing
