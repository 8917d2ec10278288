/*
 * Exercises StringsTable on text held in memory, plus one load from disk: which entries a parse
 * yields, which encodings it accepts and what error it reports. Tests of good input go through the
 * helper parsed, which turns a parse error into a test failure; tests of bad input take the
 * StringsParseError out of the result themselves.
 */
#include <tessra/classic_texts/StringsTable.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace tessra::classic_texts;

namespace {

// ADD_FAILURE is used because the fatal ASSERT macros need a function returning void. After a
// failure the caller gets an empty table and its own expectations still run.
StringsTable parsed(QByteArrayView data)
{
    auto result = StringsTable::parse(data);
    if (auto* error = std::get_if<StringsParseError>(&result))
        ADD_FAILURE() << error->describe().toStdString();
    return std::get_if<StringsTable>(&result) ? std::get<StringsTable>(result) : StringsTable();
}

TEST(StringsTable, ReadsEntriesCommentsAndEscapes)
{
    const StringsTable table = parsed(R"(/* A translator's note
   over two lines */
"login.window.title" = "Bei TESSRA anmelden";  // trailing comment
"two.lines"="first\nsecond\ttabbed";
"quotes" = "say \"hi\" and \'bye\' \\ done";
"unicode" = "\U3001\u2026";
"empty" = "";
  "spread"
  =
  "over
lines" ;
"login.window.title" = "Later entry wins";
)");
    // Seven entries are read, but login.window.title occurs twice, so six keys remain.
    EXPECT_EQ(table.size(), 6);
    EXPECT_EQ(table.entry("login.window.title"), QStringLiteral("Later entry wins"));
    EXPECT_EQ(table.entry("two.lines"), QStringLiteral("first\nsecond\ttabbed"));
    EXPECT_EQ(table.entry("quotes"), QStringLiteral("say \"hi\" and 'bye' \\ done"));
    EXPECT_EQ(table.entry("unicode"), QString::fromUtf8("\xE3\x80\x81\xE2\x80\xA6"));
    EXPECT_EQ(table.entry("empty"), QString());
    EXPECT_TRUE(table.entry("empty").has_value());
    EXPECT_EQ(table.entry("spread"), QStringLiteral("over\nlines"));
    EXPECT_FALSE(table.entry("missing").has_value());
    EXPECT_FALSE(table.entry("LOGIN.WINDOW.TITLE").has_value());
}

TEST(StringsTable, ReadsUtf8AndUtf16WithByteOrderMarks)
{
    const QString text = QString::fromUtf8("\"mark.comma\" = \"\xE3\x80\x81\";\n");
    QByteArray utf8 = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    QByteArray utf16le("\xFF\xFE", 2);
    QByteArray utf16be("\xFE\xFF", 2);
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // U+3001 becomes the bytes 01 30 here and 30 01 in the big-endian copy, matching the order
        // of each mark.
        utf16le.append(char(unit & 0xFF)).append(char(unit >> 8));
        utf16be.append(char(unit >> 8)).append(char(unit & 0xFF));
    }
    for (const QByteArray& data : { utf8, utf16le, utf16be })
        EXPECT_EQ(parsed(data).entry("mark.comma"), QString::fromUtf8("\xE3\x80\x81"));
}

TEST(StringsTable, ReportsMalformedInputWithItsLine)
{
    struct Case {
        const char* text;
        int line;
        const char* message;
    };
    for (const Case& c : std::initializer_list<Case> {
             { "\"a\" = \"b\"\n\"c\" = \"d\";", 2, "expected \";\"" },
             { "\"a\" \"b\";", 1, "expected \"=\"" },
             { "\"a\" = b;", 1, "expected a quoted text" },
             { "\n\nkey = \"b\";", 3, "expected a quoted key" },
             { "\"a\" = \"b\";\n\"c\" = \"unterminated\n\n", 2, "unterminated quoted text" },
             { "\"a\" = \"b\";\n/* open", 2, "unterminated comment" },
             { "\"a\" = \"b\\q\";", 1, "unknown escape" },
             { "\"a\" = \"\\U30\";", 1, "four hexadecimal digits" },
             { "\"a\" = ", 1, "expected a quoted text" },
             { "\"a\" = \"ok\";\n\"b\" = \"\xC3\x28\";", 2, "not valid UTF-8" },
             { "\xFF\xFE\x41", 0, "not valid UTF-16" },
         }) {
        const auto result = StringsTable::parse(QByteArrayView(c.text));
        const auto* error = std::get_if<StringsParseError>(&result);
        // Ends the test on an input that parses, since the next checks dereference the pointer.
        ASSERT_NE(error, nullptr) << c.text;
        EXPECT_EQ(error->line, c.line) << c.text;
        EXPECT_TRUE(error->message.contains(QLatin1StringView(c.message))) << error->describe().toStdString();
    }
}

TEST(StringsTable, EmptyOrCommentOnlyTextIsAnEmptyTable)
{
    // The size would also be 0 after a parse error; the failure raised inside parsed tells the two
    // apart.
    EXPECT_EQ(parsed("").size(), 0);
    EXPECT_EQ(parsed("  // nothing here\n/* nor here */\n").size(), 0);
}

TEST(StringsTable, LoadReportsAnUnreadableFile)
{
    // The new directory is empty, so the file cannot exist.
    QTemporaryDir dir;
    const auto result = StringsTable::load(dir.filePath("missing.strings"));
    const auto* error = std::get_if<StringsParseError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->line, 0);
    EXPECT_TRUE(error->message.contains("missing.strings"));
}

} // namespace
