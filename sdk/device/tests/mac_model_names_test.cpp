/*
 * Checks how a Mac model identifier becomes a readable name. macModelTable() picks a family's
 * table by the start of the identifier, the entry found there holds name, size, year and extra
 * information, and macModelDisplayName() joins these parts. describeMacModel() does it all and
 * returns the identifier itself when there is no entry.
 */
#include "tessra/device/MacModelNames.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tessra::device {
namespace {

TEST(MacModelNames, DescribesKnownModelsAndFallsBackToTheIdentifier)
{
    const std::vector<std::pair<QString, QString>> cases {
        { "iMac18,3", "iMac (27-inch, 2017, Retina 5K)" },
        { "iMacPro1,1", "iMac Pro (27-inch, 2017, Retina 5K)" },
        { "MacPro6,1", "Mac Pro (Late 2013)" },
        { "MacPro5,1", "Mac Pro (Mid 2010 or Mid 2012)" },
        { "Macmini8,1", "Mac mini (2018)" },
        { "MacBookAir2,1", "MacBook Air (Mid 2009)" },
        { "MacBookPro15,2", "MacBook Pro (13-inch, 2018, Four Thunderbolt 3 ports)" },
        { "MacBookPro14,1", "MacBook Pro (13-inch, 2017, Two Thunderbolt 3 ports)" },
        { "MacBookPro11,2", "MacBook Pro (15-inch, Mid 2014 or Late 2013)" },
        { "MacBookPro8,3", "MacBook Pro (17-inch, Early 2011 or Late 2011)" },
        { "iMac10,1", "iMac (27-inch, Late 2009)" },
        { "iMac18,2", "iMac (21.5-inch, 2017, Retina 4K)" },
        { "iMac15,1", "iMac (27-inch, Late 2014 or Mid 2015, Retina 5K)" },
        { "MacBook10,1", "MacBook (12-inch, 2017)" },
        // Known family, unknown model; no family; case differs; prefix alone.
        { "MacBookPro18,3", "MacBookPro18,3" },
        { "Mac14,2", "Mac14,2" },
        { "macmini8,1", "macmini8,1" },
        { "MacBook", "MacBook" },
        { "", "" },
        { "ThinkPad X1 Carbon", "ThinkPad X1 Carbon" },
    };
    for (const auto& [identifier, expected] : cases) {
        EXPECT_EQ(describeMacModel(identifier), expected) << identifier.toStdString();
    }
}

TEST(MacModelNames, LongerFamilyNamesWinAndTheCatalogueHoldsItsSeventyFiveModels)
{
    // Tables are compared by address, and the model need not be listed to get its family's table.
    // "MacBookAir8,1" also begins with "MacBook" and "iMacPro1,1" with "iMac", so the longer
    // family name has to win or those models would be looked up in the wrong table.
    EXPECT_EQ(macModelTable("MacBookPro18,3"), macModelTable("MacBookPro15,2"));
    EXPECT_NE(macModelTable("MacBookAir8,1"), macModelTable("MacBook10,1"));
    EXPECT_NE(macModelTable("iMacPro1,1"), macModelTable("iMac18,3"));
    EXPECT_EQ(macModelTable("macmini8,1"), nullptr);

    std::size_t total = 0;
    int withInfo = 0;
    // One sample from each of the seven families. A table reached twice would be counted twice and
    // spoil the total, and adding a model means changing the expected numbers below.
    for (const char* sample :
        { "MacPro6,1", "iMacPro1,1", "iMac9,1", "MacBookPro5,2", "MacBookAir2,1", "MacBook5,2", "Macmini3,1" }) {
        const MacModelTable* table = macModelTable(sample);
        ASSERT_NE(table, nullptr) << sample;
        ASSERT_TRUE(table->contains(sample)) << sample;
        total += table->size();
        for (const auto& [identifier, entry] : *table) {
            EXPECT_TRUE(entry.contains("name") && entry.contains("year")) << identifier.toStdString();
            withInfo += entry.contains("info") ? 1 : 0;
        }
    }
    EXPECT_EQ(total, 75u);
    EXPECT_EQ(withInfo, 11);
}

// Missing parts disappear together with their separators, and without any detail there are no
// brackets. The space before the bracket stays even without a name. The order is size, year,
// information, whatever order the entry lists them in.
TEST(MacModelNames, DisplayNameOfPartialEntries)
{
    EXPECT_EQ(macModelDisplayName({}), "");
    EXPECT_EQ(macModelDisplayName({ { "name", "X" } }), "X");
    EXPECT_EQ(macModelDisplayName({ { "inch", "13" } }), " (13-inch)");
    EXPECT_EQ(macModelDisplayName({ { "name", "X" }, { "info", "i" }, { "year", "y" } }), "X (y, i)");
}

} // namespace
} // namespace tessra::device
