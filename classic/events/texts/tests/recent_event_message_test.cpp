/*
 * Checks the sentences and tool tips in English, the error log, the shortening of names, and the
 * colour and font of the runs. Most checks compare plain strings; where emphasis matters, `runsOf`
 * turns the runs into short tagged strings first. The last test carries a message on through HTML
 * into a text document, to show that names survive as text.
 */
#include "EventFixtures.h"

#include "tessra/classic_event_texts/RecentEventMessageBuilder.h"

#include <QLabel>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace tessra::classic_event_texts {
namespace {

using appkit::AttributedString;
using appkit::TextColor;
using namespace testing;

// Exactly the longest name that is shown whole; one more character makes it shortened.
const QString twenty = QStringLiteral("abcdefghijklmnopqrst");

// The runs as "text|e" (emphasised) and "text|p" (plain) on a normal row.
QStringList runsOf(const AttributedString& text)
{
    // Reads the emphasis from the colour alone, so it works just for builders made with
    // `textEmphasized` false. On a selected row each run is white and would be tagged "|p".
    QStringList runs;
    for (const auto& run : text.runs()) {
        const bool emphasised = run.color == TextColor::ofRole(QPalette::WindowText);
        runs.append(run.text + (emphasised ? QStringLiteral("|e") : QStringLiteral("|p")));
    }
    return runs;
}

// Each row gives an event with its sentence, its tool tip and the start of the error line, or
// nullptr when nothing may be logged at error level.
TEST(RecentEventMessageBuilderTest, SentencesToolTipsAndLogsByActionAndPaths)
{
    const auto file = [](const char* path, const char* id = "1") {
        return eventItem(QString::fromUtf8(path), QString::fromUtf8(id));
    };
    const auto folder = [](const char* path) { return eventItem(QString::fromUtf8(path), QStringLiteral("2"), QStringLiteral("folder")); };
    // An item known to exist but not where: its type still decides between "uploaded" and
    // "created".
    const auto noPath = [](const char* type) { return eventItem(std::nullopt, QStringLiteral("3"), QString::fromUtf8(type)); };
    struct Case {
        const char* name;
        QRVEvent event;
        QString sentence;
        QString toolTip;
        const char* log; // the error line logged, if any
    };
    // In the rows "copy from nowhere" the destination is of type folder both times, yet one reads
    // "uploaded": the verb follows the source's type. A rename without destination has an empty
    // tool tip although the source path is known, while a move in the same state shows that path.
    // The unknown action expects no error line, unlike an action known but lacking its paths.
    const std::vector<Case> cases {
        { "copy", makeEvent(QRVEvent::copy, file("/P/a.txt"), folder("/P/dst")), "Ann copied a.txt to dst.",
            "/P/a.txt to /P/dst", nullptr },
        { "copy to a folder without path", makeEvent(QRVEvent::copy, file("/P/a.txt"), noPath("folder")),
            "Ann copied a.txt to Not accessible folder.", "/P/a.txt", nullptr },
        { "copy from nowhere, file", makeEvent(QRVEvent::copy, noPath("file"), folder("/P/b.txt")),
            "Ann uploaded b.txt.", "/P/b.txt", nullptr },
        { "copy from nowhere, folder", makeEvent(QRVEvent::copy, noPath("folder"), folder("/P/f")),
            "Ann created f.", "/P/f", nullptr },
        { "copy without paths", makeEvent(QRVEvent::copy, noPath("file"), noPath("file")), "Unknown Event (Copy)", "",
            "unknown case of copy action. event: " },
        { "move", makeEvent(QRVEvent::move, file("/P/a.txt"), folder("/Q/a.txt")), "Ann move a.txt to a.txt.",
            "/P/a.txt to /Q/a.txt", nullptr },
        { "move out of sight", makeEvent(QRVEvent::move, file("/P/a.txt"), noPath("file")),
            "Ann completely deleted a.txt.", "/P/a.txt", nullptr },
        { "move without paths", makeEvent(QRVEvent::move, noPath("file")), "Unknown Event (Move)", "",
            "unknown case of move action. event: " },
        { "rename", makeEvent(QRVEvent::rename, file("/P/a.txt"), file("/P/b.txt")), "Ann renamed a.txt to b.txt.",
            "/P/a.txt to /P/b.txt", nullptr },
        { "rename without destination", makeEvent(QRVEvent::rename, file("/P/a.txt")), "Unknown Event (Rename)", "",
            "unknown case of rename action. event: " },
        { "create file", makeEvent(QRVEvent::create, file("/P/a.txt")), "Ann uploaded a.txt.", "/P/a.txt", nullptr },
        { "create folder", makeEvent(QRVEvent::create, folder("/P/f")), "Ann created f.", "/P/f", nullptr },
        { "create without path", makeEvent(QRVEvent::create, noPath("file")), "Unknown Event (Create)", "",
            "unknown case of create action. event: " },
        { "modify", makeEvent(QRVEvent::modify, file("/P/a.txt")), "Ann modified a.txt.", "/P/a.txt", nullptr },
        { "modify without path", makeEvent(QRVEvent::modify, noPath("file")), "Unknown Event (Modify)", "",
            "unknown case of modify action. event: " },
        { "trash", makeEvent(QRVEvent::trash, file("/P/a.txt")), "Ann moved a.txt to TrashBox.", "/P/a.txt", nullptr },
        { "trash without path", makeEvent(QRVEvent::trash, std::nullopt), "Unknown Event (Trash)", "",
            "unknown case of trash action. event: " },
        { "tags", makeEvent(QRVEvent::updateTags, file("/P/a.txt")), "Ann updated metadata of a.txt.", "/P/a.txt",
            nullptr },
        { "property without path", makeEvent(QRVEvent::destroyPropertyValue, noPath("file")),
            "Unknown Event (Modify)", "", "unknown case of metadata action. event: " },
        { "unknown action", makeEvent(QRVEvent::unknown, file("/P/a.txt")), "Unknown Event", "Unknown Event",
            nullptr },
        { "no user", makeEvent(QRVEvent::modify, file("/P/a.txt"), std::nullopt, std::nullopt), " modified a.txt.",
            "/P/a.txt", nullptr },
    };
    LogCapture log;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Drops the lines of the previous row, so the count below belongs to this event.
        log.sink().clear();
        const RecentEventMessageBuilder builder(test.event, false);
        EXPECT_EQ(builder.buildMessage().string(), test.sentence);
        EXPECT_EQ(builder.buildToolTip(), test.toolTip);
        const QStringList errors = log.texts(logging::Level::Error);
        if (test.log != nullptr) {
            // One line is expected although both the message and the tool tip were built, because
            // building the tool tip logs nothing. The assertion also guards the `at(0)` that
            // follows.
            ASSERT_EQ(errors.size(), 1);
            // The prefix and the description must join without anything between them, so the space
            // at the end of the prefix counts.
            EXPECT_EQ(errors.at(0), QString::fromUtf8(test.log) + builder.event().logDescription());
        } else {
            EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
        }
    }
}

// Twenty characters pass unchanged; with twenty-one, the first twenty are kept and dots follow.
TEST(RecentEventMessageBuilderTest, NamesAreShortenedAfterTwentyCharacters)
{
    // The item gets no identifier, which the sentence does not need.
    const auto sentence = [](const QString& name) {
        return RecentEventMessageBuilder(makeEvent(QRVEvent::modify, eventItem(QStringLiteral("/P/") + name)), false)
            .buildMessage()
            .string();
    };
    EXPECT_EQ(sentence(twenty), QStringLiteral("Ann modified ") + twenty + QStringLiteral("."));
    // Of the four dots, three come from the shortening and the last is the sentence's full stop.
    EXPECT_EQ(sentence(twenty + QStringLiteral("u")), QStringLiteral("Ann modified ") + twenty + QStringLiteral("...."));
    // The tool tip keeps the full path.
    EXPECT_EQ(RecentEventMessageBuilder(makeEvent(QRVEvent::modify, eventItem(QStringLiteral("/P/") + twenty + "u")),
                  false)
                  .buildToolTip(),
        QStringLiteral("/P/") + twenty + QStringLiteral("u"));
}

// Looks at the same event on a normal and on a selected row, since just the colours may differ
// between them.
TEST(RecentEventMessageBuilderTest, RunsCarryColourAndFont)
{
    // The emoji takes two UTF-16 units, so the name also shows that a surrogate pair comes through
    // whole.
    const QRVEvent event = makeEvent(QRVEvent::modify, eventItem(QStringLiteral("/P/😀.txt")));
    const AttributedString normal = RecentEventMessageBuilder(event, false).buildMessage();
    // The text before "Ann" is empty and leaves no run, so the list begins with an emphasised one.
    EXPECT_EQ(runsOf(normal), (QStringList { "Ann|e", " modified |p", "😀.txt|e", ".|p" }));
    for (const auto& run : normal.runs()) {
        EXPECT_EQ(run.font.pixelSize(), 13);
    }
    const AttributedString selected = RecentEventMessageBuilder(event, true).buildMessage();
    // White is expected on the plain runs as well, not just on the names.
    for (const auto& run : selected.runs()) {
        EXPECT_EQ(run.color, TextColor::ofColor(Qt::white)) << run.text.toStdString();
    }
}

// Feeds markup directly to the scanner, including unbalanced tags that a faulty localized text
// could hold.
TEST(RecentEventMessageBuilderTest, MarkupScanning)
{
    // The event plays no part here, as `attributedMessage` uses just the emphasis flag; it is
    // false so that `runsOf` can tell the colours apart.
    const RecentEventMessageBuilder builder(makeEvent(QRVEvent::unknown, std::nullopt), false);
    struct Case {
        const char* markup;
        QStringList runs;
    };
    // Empty markup gives no runs at all. A second "<em>" inside an emphasised stretch is kept as
    // text, and a lone space between tags still makes a run of its own.
    for (const Case& test : std::vector<Case> {
             { "", {} },
             { "<em>a</em> b", { "a|e", " b|p" } },
             { "a <em>b", { "a |p", "b|e" } },
             { "a </em> b", { "a </em> b|p" } },
             { "<em>a <em>b</em>", { "a <em>b|e" } },
             { "  <em> </em>", { "  |p", " |e" } },
         }) {
        // Called without arguments, so the markup's characters come back unchanged.
        EXPECT_EQ(runsOf(builder.attributedMessage(QString::fromUtf8(test.markup))), test.runs) << test.markup;
    }
}

// A name with markup is text: it neither changes the emphasis nor reaches a
// label as markup.
TEST(RecentEventMessageBuilderTest, MarkupInNamesStaysText)
{
    // Tags stand in all three arguments: an "<em>" in the user and in the old name, and an image
    // tag as the new name. The new name has no slash inside, so it is the whole last path
    // component.
    const QRVEvent event = makeEvent(QRVEvent::rename, eventItem(QStringLiteral("/P/x<em>y")),
        eventItem(QStringLiteral("/P/<img src=y>")), QStringLiteral("<em>Bob"));
    const AttributedString text = RecentEventMessageBuilder(event, false).buildMessage();
    // Six runs in strict alternation show that the "<em>" in a name opened no stretch of its own.
    EXPECT_EQ(runsOf(text),
        (QStringList { "<em>Bob|e", " renamed |p", "x<em>y|e", " to |p", "<img src=y>|e", ".|p" }));

    // Goes the way to the screen: the message becomes HTML, a label holds it, and a document
    // parses it. Had a name not been escaped, the parser would take its tag as markup and the tag
    // would be missing from the plain text.
    QLabel label;
    label.setText(text.toHtml(label.palette()));
    QTextDocument shown;
    shown.setHtml(label.text());
    EXPECT_EQ(shown.toPlainText(), QStringLiteral("<em>Bob renamed x<em>y to <img src=y>."));
}

} // namespace
} // namespace tessra::classic_event_texts
