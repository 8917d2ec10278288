/*
 * Checks the helpers that split a size into ranges, read file sizes, format dates and pass source
 * labels to the log. The log part works on the process-wide LogSystem: a capture sink is added,
 * two messages are sent, and the sink is removed before its messages are read.
 */
#include <tessra/common/Utilities.h>

#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTimeZone>
#include <QTemporaryDir>

using namespace tessra;
using namespace tessra::common;

TEST(Utilities, RangesCoverTheWholeSizeOnce)
{
    using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        std::int64_t total;
        std::int64_t part;
        Ranges expected;
    };
    // Each pair is an offset and a length: 11 in parts of 5 gives 0+5, 5+5 and 10+1. A part size
    // of 0 yields one range over everything, and a total of 0 or less yields none.
    const Case cases[] = {
        { 0, 5, {} },
        { 10, 5, { { 0, 5 }, { 5, 5 } } },
        { 11, 5, { { 0, 5 }, { 5, 5 }, { 10, 1 } } },
        { 3, 5, { { 0, 3 } } },
        { 3, 0, { { 0, 3 } } },
        { -1, 5, {} },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ranges(c.total, c.part), c.expected) << c.total << "/" << c.part;
    }
}

TEST(Utilities, FileSizeDatesAndSourceLabels)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("a"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("12345");
    file.close();
    EXPECT_EQ(fileSize(file.fileName()), 5);
    EXPECT_EQ(fileSize(dir.filePath("missing")), std::nullopt);
    // A directory has no file size, even though it exists.
    EXPECT_EQ(fileSize(dir.path()), std::nullopt);

    EXPECT_EQ(ISO8601String(QDateTime::fromMSecsSinceEpoch(1714555800123, Qt::UTC)),
        "2024-05-01T09:30:00.123Z");

    auto sink = std::make_shared<logging::CaptureSink>();
    logging::LogSystem::shared().addSink(sink);
    const logging::Logger logger = commonLogger("Extension");
    info(logger, "started", "Enumerator/ItemEnumerator", "enumerateItems(for:startingAt:)", 12);
    fault(logger, "broken", "Uploading/PartUploader", "upload()", 3);
    // Flushing comes before the removal, so that messages still on their way reach the sink.
    logging::LogSystem::shared().flush();
    logging::LogSystem::shared().removeSink(sink);
    const auto messages = sink->messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].location.file, "Enumerator/ItemEnumerator");
    EXPECT_EQ(messages[0].location.function, "enumerateItems(for:startingAt:)");
    EXPECT_EQ(messages[0].location.line, 12);
    EXPECT_EQ(messages[0].category, "Extension");
    EXPECT_EQ(messages[0].subsystem, bundleIdentifier());
    // The log has the fault at level Error.
    EXPECT_EQ(messages[1].level, logging::Level::Error);
    EXPECT_EQ(messages[1].location.file, "Uploading/PartUploader");
}
