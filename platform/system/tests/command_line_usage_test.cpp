// --help and --version, found and answered before any window system.
#include "tessra/system/CommandLineUsage.h"

#include <gtest/gtest.h>

namespace tessra::system {
namespace {

// Covers two separate jobs: standardOption picks the option to answer from the raw argument list,
// and helpText and versionText build the words that are printed.
TEST(CommandLineUsage, TheFirstStandardOptionCountsAndNothingAfterTheEndOfOptions)
{
    struct Case {
        QStringList arguments;
        StandardOption expected;
    };
    // The scan skips the first element and runs from left to right: in the fifth case the path is
    // passed over and --version wins over the later --help. A lone -- ends the scan, and --helpful
    // gives none because the whole argument has to match.
    for (const Case& c : std::vector<Case> {
             { { "Tessra" }, StandardOption::none },
             { { "--help" }, StandardOption::none }, // the program's own name
             { { "Tessra", "--action=search" }, StandardOption::none },
             { { "Tessra", "-h" }, StandardOption::help },
             { { "Tessra", "/tmp/a.tessrazip", "--version", "--help" }, StandardOption::version },
             { { "Tessra", "--help", "--version" }, StandardOption::help },
             { { "Tessra", "--", "--help" }, StandardOption::none },
             { { "Tessra", "--helpful" }, StandardOption::none },
         }) {
        EXPECT_EQ(standardOption(c.arguments), c.expected) << c.arguments.join(' ').toStdString();
    }
}

TEST(CommandLineUsage, TheHelpNamesEveryFormAndOptionAligned)
{
    // options is a flat list of name and explanation in turn. The longest name, --action=NAME, has
    // 13 characters, so -TESSRA with 7 gets 6 spaces of padding before the two that separate the
    // columns.
    const QString text = helpText({ .program = "Tessra",
        .summary = "the file-provider client",
        .usage = { "[FILE|URL]", "--action=NAME" },
        .options = { "--action=NAME", "runs a menu command", "-TESSRA", "started by the classic client" } });
    EXPECT_EQ(text,
        QStringLiteral("Tessra: the file-provider client\n"
                       "Usage: Tessra [FILE|URL]\n"
                       "Usage: Tessra --action=NAME\n"
                       "Options:\n"
                       "  --action=NAME  runs a menu command\n"
                       "  -TESSRA        started by the classic client\n"
                       "  --help         this text\n"
                       "  --version      the program's version\n"));
    // The number itself is not compared, so a new version does not break the test; something just
    // has to follow the name.
    EXPECT_TRUE(versionText("Tessra").startsWith("Tessra "));
    EXPECT_GT(versionText("Tessra").size(), QStringLiteral("Tessra ").size());
}

} // namespace
} // namespace tessra::system
