/*
 * Turns a hardware model identifier into a readable name by way of fixed tables, one for each
 * product family. describeMacModel() picks the family by prefix, looks up the exact identifier in
 * its table and joins the parts of the entry found. An identifier without a family or without a
 * row comes back unchanged, so callers get some text for any non-empty input. Supporting a new
 * model takes a row in its family's table; a new family also takes a line in `families`, placed
 * before any shorter prefix it begins with.
 */
#include "tessra/device/MacModelNames.h"

#include <QStringList>

#include <array>
#include <initializer_list>

namespace tessra::device {
namespace {

// A catalogue line as written in the source. buildTable() copies the strings into the entry and
// checks only inch and info for null, so a row should give both an identifier and a year.
struct Row {
    const char* identifier;
    const char* inch; // nullptr: no screen size
    const char* year;
    const char* info; // nullptr: no feature
};

// Every row of the family gets the same name. A column that is nullptr adds no key at all, and
// macModelDisplayName() relies on that to leave the part out.
MacModelTable buildTable(const char* name, std::initializer_list<Row> rows)
{
    MacModelTable table;
    for (const Row& row : rows) {
        MacModelEntry entry { { QStringLiteral("name"), QString::fromUtf8(name) },
            { QStringLiteral("year"), QString::fromUtf8(row.year) } };
        if (row.inch) {
            entry.emplace(QStringLiteral("inch"), QString::fromUtf8(row.inch));
        }
        if (row.info) {
            entry.emplace(QStringLiteral("info"), QString::fromUtf8(row.info));
        }
        // emplace() keeps the first entry for a key, so a second row with the same identifier
        // would be ignored without notice.
        table.emplace(QString::fromUtf8(row.identifier), std::move(entry));
    }
    return table;
}

// Function-local statics: each family is built at its first lookup, once,
// also under concurrent first use.
const MacModelTable& macProTable()
{
    // No row here has a screen size, so "MacPro6,1" reads "Mac Pro (Late 2013)".
    static const MacModelTable table = buildTable("Mac Pro",
        {
            { "MacPro6,1", nullptr, "Late 2013", nullptr },
            { "MacPro5,1", nullptr, "Mid 2010 or Mid 2012", nullptr },
            { "MacPro4,1", nullptr, "Early 2009", nullptr },
        });
    return table;
}

const MacModelTable& iMacProTable()
{
    // With all the columns filled, "iMacPro1,1" reads "iMac Pro (27-inch, 2017, Retina 5K)".
    static const MacModelTable table = buildTable("iMac Pro",
        {
            { "iMacPro1,1", "27", "2017", "Retina 5K" },
        });
    return table;
}

const MacModelTable& iMacTable()
{
    // One identifier can cover two releases; the year is then a phrase such as "Late 2014 or Mid
    // 2015" and is shown as it stands. It is text, not a number to sort or compare by.
    static const MacModelTable table = buildTable("iMac",
        {
            { "iMac18,3", "27", "2017", "Retina 5K" },
            { "iMac18,2", "21.5", "2017", "Retina 4K" },
            { "iMac18,1", "21.5", "2017", nullptr },
            { "iMac17,1", "27", "Late 2015", "Retina 5K" },
            { "iMac16,2", "21.5", "Late 2015", "Retina 4K" },
            { "iMac16,1", "21.5", "Late 2015", nullptr },
            { "iMac15,1", "27", "Late 2014 or Mid 2015", "Retina 5K" },
            { "iMac14,4", "21.5", "Mid 2014", nullptr },
            { "iMac14,2", "27", "Late 2013", nullptr },
            { "iMac14,1", "21.5", "Late 2013", nullptr },
            { "iMac13,2", "27", "Late 2012", nullptr },
            { "iMac13,1", "21.5", "Late 2012", nullptr },
            { "iMac12,2", "27", "Mid 2011", nullptr },
            { "iMac12,1", "21.5", "Mid 2011", nullptr },
            { "iMac11,3", "27", "Mid 2010", nullptr },
            { "iMac11,2", "21.5", "Mid 2010", nullptr },
            { "iMac10,1", "27", "Late 2009", nullptr },
            { "iMac9,1", "24", "Early 2009", nullptr },
        });
    return table;
}

const MacModelTable& macBookProTable()
{
    // Where size and year agree, info can tell models apart, as for "MacBookPro14,2" and
    // "MacBookPro14,1". Not always, though: "MacBookPro11,5" and "MacBookPro11,4" both read
    // "MacBook Pro (15-inch, Mid 2015)", so a display name cannot serve as a key.
    static const MacModelTable table = buildTable("MacBook Pro",
        {
            { "MacBookPro15,2", "13", "2018", "Four Thunderbolt 3 ports" },
            { "MacBookPro15,1", "15", "2018", nullptr },
            { "MacBookPro14,3", "15", "2017", nullptr },
            { "MacBookPro14,2", "13", "2017", "Four Thunderbolt 3 ports" },
            { "MacBookPro14,1", "13", "2017", "Two Thunderbolt 3 ports" },
            { "MacBookPro13,3", "15", "2016", nullptr },
            { "MacBookPro13,2", "13", "2016", "Four Thunderbolt 3 ports" },
            { "MacBookPro13,1", "13", "2016", "Two Thunderbolt 3 ports" },
            { "MacBookPro12,1", "13", "Early 2015", nullptr },
            { "MacBookPro11,5", "15", "Mid 2015", nullptr },
            { "MacBookPro11,4", "15", "Mid 2015", nullptr },
            { "MacBookPro11,3", "15", "Mid 2014 or Late 2013", nullptr },
            { "MacBookPro11,2", "15", "Mid 2014 or Late 2013", nullptr },
            { "MacBookPro11,1", "13", "Mid 2014 or Late 2013", nullptr },
            { "MacBookPro10,2", "13", "Early 2013 or Late 2012", nullptr },
            { "MacBookPro10,1", "15", "Early 2013 or Mid 2012", nullptr },
            { "MacBookPro9,2", "13", "Mid 2012", nullptr },
            { "MacBookPro9,1", "15", "Mid 2012", nullptr },
            { "MacBookPro8,3", "17", "Early 2011 or Late 2011", nullptr },
            { "MacBookPro8,2", "15", "Early 2011 or Late 2011", nullptr },
            { "MacBookPro8,1", "13", "Early 2011 or Late 2011", nullptr },
            { "MacBookPro7,1", "13", "Mid 2010", nullptr },
            { "MacBookPro6,2", "15", "Mid 2010", nullptr },
            { "MacBookPro6,1", "17", "Mid 2010", nullptr },
            { "MacBookPro5,5", "13", "Mid 2009", nullptr },
            { "MacBookPro5,3", "15", "Mid 2009", nullptr },
            { "MacBookPro5,2", "17", "Early 2009 or Mid 2009", nullptr },
        });
    return table;
}

const MacModelTable& macBookAirTable()
{
    // "MacBookAir2,1" has no size and reads "MacBook Air (Mid 2009)", while its siblings begin
    // with the inches.
    static const MacModelTable table = buildTable("MacBook Air",
        {
            { "MacBookAir8,1", "13", "2018", nullptr },
            { "MacBookAir7,2", "13", "Early 2015 or 2017", nullptr },
            { "MacBookAir7,1", "11", "Early 2015", nullptr },
            { "MacBookAir6,2", "13", "Mid 2013 or Early 2014", nullptr },
            { "MacBookAir6,1", "11", "Mid 2013 or Early 2014", nullptr },
            { "MacBookAir5,2", "13", "Mid 2012", nullptr },
            { "MacBookAir5,1", "11", "Mid 2012", nullptr },
            { "MacBookAir4,2", "13", "Mid 2011", nullptr },
            { "MacBookAir4,1", "11", "Mid 2011", nullptr },
            { "MacBookAir3,2", "13", "Late 2010", nullptr },
            { "MacBookAir3,1", "11", "Late 2010", nullptr },
            { "MacBookAir2,1", nullptr, "Mid 2009", nullptr },
        });
    return table;
}

const MacModelTable& macBookTable()
{
    static const MacModelTable table = buildTable("MacBook",
        {
            { "MacBook10,1", "12", "2017", nullptr },
            { "MacBook9,1", "12", "Early 2016", nullptr },
            { "MacBook8,1", "12", "Early 2015", nullptr },
            { "MacBook7,1", "13", "Mid 2010", nullptr },
            { "MacBook6,1", "13", "Late 2009", nullptr },
            { "MacBook5,2", "13", "Early 2009 or Mid 2009", nullptr },
        });
    return table;
}

const MacModelTable& macMiniTable()
{
    // The display name has a space that the identifier lacks, and the identifier's small "m"
    // matters, as the prefix test is case-sensitive: "Macmini8,1" reads "Mac mini (2018)".
    static const MacModelTable table = buildTable("Mac mini",
        {
            { "Macmini8,1", nullptr, "2018", nullptr },
            { "Macmini7,1", nullptr, "Late 2014", nullptr },
            { "Macmini6,2", nullptr, "Late 2012", nullptr },
            { "Macmini6,1", nullptr, "Late 2012", nullptr },
            { "Macmini5,2", nullptr, "Mid 2011", nullptr },
            { "Macmini5,1", nullptr, "Mid 2011", nullptr },
            { "Macmini4,1", nullptr, "Mid 2010", nullptr },
            { "Macmini3,1", nullptr, "Early 2009 or Late 2009", nullptr },
        });
    return table;
}

// Pairs a prefix with the function that returns the table, not with the table itself. That lets
// the array be constexpr and leaves a family's table unbuilt until an identifier asks for it.
struct Family {
    const char* prefix;
    const MacModelTable& (*table)();
};

// Longer names before the shorter ones they begin with.
constexpr std::array<Family, 7> families { {
    { "MacPro", macProTable },
    { "iMacPro", iMacProTable },
    { "iMac", iMacTable },
    { "MacBookPro", macBookProTable },
    { "MacBookAir", macBookAirTable },
    { "MacBook", macBookTable },
    { "Macmini", macMiniTable },
} };

} // namespace

const MacModelTable* macModelTable(const QString& modelIdentifier)
{
    for (const Family& family : families) {
        // Only the beginning is tested, so a match does not mean the model is known: "iMac99,1"
        // gets the iMac table, which has no such row.
        if (modelIdentifier.startsWith(QLatin1StringView(family.prefix), Qt::CaseSensitive)) {
            // The table is a function-local static, so the pointer stays valid until program exit
            // and the caller must not delete it.
            return &family.table();
        }
    }
    return nullptr;
}

QString macModelDisplayName(const MacModelEntry& entry)
{
    // Gives a pointer into `entry`, or nullptr for an absent key, so a missing part stays distinct
    // from one that is present but empty.
    const auto valueOf = [&entry](const char* key) -> const QString* {
        const auto found = entry.find(QString::fromLatin1(key));
        return found == entry.end() ? nullptr : &found->second;
    };
    const QString* name = valueOf("name");
    QString result = name ? *name : QString();
    QStringList parts;
    // The order of these three checks is the order of the parts in the text.
    if (const QString* inch = valueOf("inch")) {
        parts << *inch + QStringLiteral("-inch");
    }
    if (const QString* year = valueOf("year")) {
        parts << *year;
    }
    if (const QString* info = valueOf("info")) {
        parts << *info;
    }
    // Without this check an entry that has only a name would end in " ()".
    if (!parts.isEmpty()) {
        result += QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    return result;
}

QString describeMacModel(const QString& modelIdentifier)
{
    const MacModelTable* table = macModelTable(modelIdentifier);
    if (!table) {
        return modelIdentifier;
    }
    const auto found = table->find(modelIdentifier);
    // The second way back to the bare identifier: the family is known, but this model has no row.
    // An empty identifier never gets here, since no prefix matches it.
    return found == table->end() ? modelIdentifier : macModelDisplayName(found->second);
}

} // namespace tessra::device
