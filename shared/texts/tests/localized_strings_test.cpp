#include <tessra/classic_texts/LocalizedBundle.h>
#include <tessra/classic_texts/LocalizedStrings.h>

#include <gtest/gtest.h>

#include <QLocale>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace tessra::classic_texts;

namespace {

// The shared table of this test program: fixed entries, and a count of the
// lookups per key.
class CountingTable final : public LocalizedTable {
public:
    explicit CountingTable(QHash<QString, QString> entries)
        : m_entries(std::move(entries))
    {
    }

    std::optional<QString> entry(const QString& key) const override
    {
        {
            // The concurrent test can bring several threads here. The lock covers the counters
            // alone, as m_entries does not change after construction.
            const std::lock_guard lock(m_mutex);
            // Counted before the search, so lookups of keys that the table lacks are recorded as
            // well.
            ++m_lookups[key];
        }
        const auto found = m_entries.constFind(key);
        return found == m_entries.constEnd() ? std::nullopt : std::optional(*found);
    }

    int lookups(const QString& key) const
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_lookups.find(key);
        return found == m_lookups.end() ? 0 : found->second;
    }

private:
    QHash<QString, QString> m_entries;
    // Mutable because entry() is const in the interface and still has to count.
    mutable std::mutex m_mutex;
    mutable std::map<QString, int> m_lookups;
};

// Creates and installs the table on the first call and returns the same object afterwards, so the
// counts add up across tests.
const CountingTable& sharedTable()
{
    static const auto table = [] {
        // Some entries are faulty on purpose: "menu.app.about" has a bare "%", "menu.app.hide_app"
        // a placeholder without an argument, "search.summary" swapped kinds without positions, and
        // "comment.window.header.label.comments" a text placeholder for an integer. The others are
        // well formed.
        auto created = std::make_shared<CountingTable>(QHash<QString, QString> {
            { "project.label.honorific", "" },
            { "menu.app.quit", "Beenden, 100%% sicher" },
            { "menu.app.about", "Über 100% TESSRA" },
            { "menu.app.hide_app", "Versteckt %@" },
            { "event.tooltip.from_to", QString::fromUtf8("%2$@ \xE2\x86\x90 %1$@") },
            { "search.summary", "%d hits for %@" },
            { "comment.window.header.label.comments", "%@ comments" },
            { "item_mail.notif.to_others_count", "and %d more" },
            { "search.searching", QString::fromUtf8("Suche \xE2\x80\x9E%@\xE2\x80\x9C") },
            { "dock.menu.search", "Search (cached)" },
        });
        // Fails if a text was read before this point, since the bundle would then already be
        // resolved. LocalizedBundle shares ownership with `table`, so both see the same counters.
        EXPECT_TRUE(LocalizedBundle::install(created));
        return created;
    }();
    return *table;
}

class LocalizedStringsTest : public testing::Test {
protected:
    void SetUp() override { sharedTable(); }
    // The default locale belongs to the whole process; without this reset the German one set by
    // the number test would carry over into later tests.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

TEST_F(LocalizedStringsTest, DefaultsKeepTheirExactBytes)
{
    using namespace LocalizedStrings;
    // Compared as UTF-8 bytes, so trailing spaces, line breaks and the difference between "..."
    // and a single ellipsis character all count.
    const std::vector<std::pair<QString, QByteArray>> cases {
        { cancel(), "Cancel" },
        { no(), "NO" },
        { yes(), "YES" },
        { volumeUserRoleEditor(), "Editor" },
        { invalidOnetimeToken(), "An invalid 2-Step Verification code" },
        { loginWindowTitle(), "Log in to TESSRA" },
        { dockMenuOpenRecnet(), "Open Recent" },
        { markComma(), "\xE3\x80\x81" },
        { menuAppSignin(), "Log-In to TESSRA\xE2\x80\xA6" },
        { menuAccountSignout(), "Log-Out..." },
        { deviceRestrictionAuthStateCheckerLabelLoading(), "\xE7\xA2\xBA\xE8\xAA\x8D\xE4\xB8\xAD\xE2\x80\xA6" },
        { deviceRestrictionDeviceRegisterButtonSubmit(), "\xE7\x94\xB3\xE8\xAB\x8B" },
        { deviceRestrictionLabelThisDeviceDoesNotPermitted(),
            "Your team administrator does not approve your authorization request for this device to access "
            "TESSRA. " },
        { preferencesGeneralLabelLogoutAtShutdown(),
            "Log-out from TESSRA upon these conditions:\n- Upon logging out of the desktop, suspending, shutting down "
            "or restarting the computer.\n- Upon switching to another user on this computer.\n- Upon quitting TESSRA "
            "application." },
        { searchRecentsMenuRecents(), "Rencents" },
        { transferCancel(), "Cancel" },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(utf8(text), expected);
    const QString sameUuid = deviceRestrictionErrorSameUuidExistsInEnterprise();
    EXPECT_EQ(sameUuid.count(u'\n'), 2);
    EXPECT_TRUE(sameUuid.contains(QString::fromUtf8("\xE3\x80\x82\n\n\xE7\xAE\xA1")));
}

TEST_F(LocalizedStringsTest, TableEntriesWinEvenWhenEmptyAndEmptyBuiltInTextsStayEmpty)
{
    using namespace LocalizedStrings;
    // An empty entry in the shared table counts as a translation. The next accessor covers the
    // other case: the table has no "common.mr" and the default is empty, and the result is an
    // empty text and not the key.
    EXPECT_EQ(projectLabelHonorific(), QString());
    EXPECT_EQ(commonMr(), QString());
    // The entry is written with "%%": plain texts pass through the format parser as well, which
    // reduces it to one "%".
    EXPECT_EQ(menuAppQuit(), QStringLiteral("Beenden, 100% sicher"));
}

TEST_F(LocalizedStringsTest, FaultyPlainEntriesFallBackToTheDefault)
{
    // In the entry "100% TESSRA" the "%" is followed by a space, which is no conversion, so the
    // entry fails to parse. The second entry parses but wants one text argument, and a plain
    // accessor passes none.
    EXPECT_EQ(LocalizedStrings::menuAppAbout(), QStringLiteral("About TESSRA"));
    EXPECT_EQ(LocalizedStrings::menuAppHideApp(), QStringLiteral("Hide TESSRA"));
}

TEST_F(LocalizedStringsTest, PlainTextsAreLookedUpOnceFormatTextsOnEveryCall)
{
    // May already be above zero if the text was read earlier in this process. The accessor then
    // answers from its cache and the count must stay as it was; otherwise the three reads below
    // add exactly one.
    const int before = sharedTable().lookups("dock.menu.search");
    EXPECT_EQ(LocalizedStrings::dockMenuSearch(), QStringLiteral("Search (cached)"));
    EXPECT_EQ(LocalizedStrings::dockMenuSearch(), LocalizedStrings::dockMenuSearch());
    EXPECT_EQ(sharedTable().lookups("dock.menu.search"), before == 0 ? 1 : before);

    const int formatBefore = sharedTable().lookups("search.searching");
    EXPECT_EQ(LocalizedStrings::searchSearching("a"),
        QString::fromUtf8("Suche \xE2\x80\x9E"
                          "a\xE2\x80\x9C"));
    EXPECT_EQ(LocalizedStrings::searchSearching("b"),
        QString::fromUtf8("Suche \xE2\x80\x9E"
                          "b\xE2\x80\x9C"));
    // Formatted texts depend on their arguments, so both calls go to the table again.
    EXPECT_EQ(sharedTable().lookups("search.searching"), formatBefore + 2);
}

TEST_F(LocalizedStringsTest, ConcurrentFirstReadsLookUpOnce)
{
    std::vector<std::thread> readers;
    std::atomic<int> wrong = 0;
    // The threads compete for the first read of this text. Mismatches are counted in an atomic and
    // checked after the join, which keeps the assertions on the main thread.
    for (int i = 0; i < 8; ++i) {
        readers.emplace_back([&wrong] {
            if (LocalizedStrings::menuWindowZoom() != QStringLiteral("Zoom"))
                ++wrong;
        });
    }
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(wrong, 0);
    // The key is not in the shared table, so "Zoom" is the default text, yet the search still
    // counts. Exactly one lookup means that one thread fetched the text and the others used its
    // result.
    EXPECT_EQ(sharedTable().lookups("menu.window.zoom"), 1);
}

TEST_F(LocalizedStringsTest, FormatFunctions)
{
    using namespace LocalizedStrings;
    struct Case {
        QString actual;
        QString expected;
    };
    // The eventCopy arguments look like placeholders themselves and must come out unchanged, since
    // inserted values are not parsed again. The "from_to" entry puts argument 2 first through its
    // positions. For searchSummary the entry expects an integer and then a text but gets a text
    // and then an integer, so the default is used.
    const std::vector<Case> cases {
        { searchButtonSortTitle("Name"), "Sort by Name" },
        { projectLabelUserCount(0), "0 Members" },
        { commentAlertMessageTooLong(1000), "Too long comment. Max number of characters : 1000" },
        { itemMailNotifCompletedDetail("Plans", "10:00"), "Subject: Plans\nSent at: 10:00" },
        { eventMove("Ann", "a.txt", "Docs"), "<em>Ann</em> move <em>a.txt</em> to <em>Docs</em>." },
        { eventCopy("%d", "%1$@", "%@%%"), "<em>%d</em> copied <em>%1$@</em> to <em>%@%%</em>." },
        // The table's order through positional placeholders.
        { eventTooltipFromTo("A", "B"), QString::fromUtf8("B \xE2\x86\x90 A") },
        // Faulty translations (other kinds or order without positions) give the default.
        { searchSummary("abc", 0), "Search result of \"abc\" : 0" },
        { commentWindowHeaderLabelComments(3), "3 comments" },
        { commentWindowHeaderLabelComment(1), "1 comment" },
        // Keys that share a default are translated separately.
        { itemMailNotifToOthersCount(2), "and 2 more" },
        { itemMailNotifOthersCount(2), "others 2" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST_F(LocalizedStringsTest, NumbersFollowTheCurrentLocale)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // 12.5 is exact in binary, so the float shows no rounding error. Between the two locales just
    // the decimal point changes; the wording stays the same.
    EXPECT_EQ(LocalizedStrings::projectLabelAmountOfUsed(12.5f, "1 GB"), QStringLiteral("12.5% of 1 GB used"));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(LocalizedStrings::projectLabelAmountOfUsed(12.5f, "1 GB"), QStringLiteral("12,5% of 1 GB used"));
}

TEST_F(LocalizedStringsTest, CatalogHoldsEveryTextOnce)
{
    const auto catalog = textCatalog();
    ASSERT_EQ(catalog.size(), 398U);
    QSet<QString> keys;
    int formats = 0;
    QStringList japanese;
    QStringList empty;
    for (const CatalogEntry& entry : catalog) {
        keys.insert(QString::fromUtf8(entry.key));
        formats += entry.isFormat ? 1 : 0;
        const QString text = QString::fromUtf8(entry.defaultText);
        if (text.isEmpty())
            empty.append(QString::fromUtf8(entry.key));
        if (std::any_of(text.begin(), text.end(),
                [](QChar c) { return (c >= u'\u3040' && c <= u'\u30FF') || (c >= u'\u4E00' && c <= u'\u9FFF'); }))
            japanese.append(QString::fromUtf8(entry.key));
    }
    EXPECT_EQ(keys.size(), 398);
    EXPECT_EQ(formats, 50);
    EXPECT_EQ(empty, (QStringList { "common.mr", "project.label.honorific" }));
    EXPECT_EQ(japanese.size(), 7);
    for (const QString& key : japanese)
        EXPECT_TRUE(key.startsWith("device_restriction.")) << key.toStdString();
}

TEST(LocalizedBundle, InstallIsRefusedOnceTheTableIsResolved)
{
    // Installing the table and then reading any text forces the bundle to resolve, so this test
    // also holds when it runs alone or first.
    sharedTable();
    (void)LocalizedStrings::close();
    EXPECT_FALSE(LocalizedBundle::install(std::make_shared<StringsTable>()));
    EXPECT_EQ(LocalizedStrings::cancel(), QStringLiteral("Cancel"));
}

TEST(LocalizedBundle, PicksTheFirstPreferredLocalizationThatLoads)
{
    struct Case {
        QStringList languages;
        const char* expected; // nullptr: no table
    };
    // Each expected title shows which table was chosen. "fr-FR" and "fr" give none, so the search
    // goes on to "en". With "de-DE" and "ja" the malformed table does not end the search, and the
    // next preferred language is used before "en" is considered.
    const std::vector<Case> cases {
        { { "ja-JP", "ja" }, "TESSRA \xE3\x81\xAB\xE3\x83\xAD\xE3\x82\xB0\xE3\x82\xA4\xE3\x83\xB3" },
        { { "pt-BR" }, "Entrar no TESSRA" },
        { { "fr-FR", "fr" }, "Log in to TESSRA (en table)" },
        // A malformed table is skipped with a warning.
        { { "de-DE", "ja" }, "TESSRA \xE3\x81\xAB\xE3\x83\xAD\xE3\x82\xB0\xE3\x82\xA4\xE3\x83\xB3" },
    };
    for (const Case& c : cases) {
        const auto table = LocalizedBundle::loadLocalization(TEXTS_TEST_DATA_DIR, c.languages);
        // Stops the test here, because the next line dereferences the optional.
        ASSERT_TRUE(table.has_value()) << c.languages.join(',').toStdString();
        EXPECT_EQ(table->entry("login.window.title"), QString::fromUtf8(c.expected));
    }
    // With no such directory even the added "en" and "Base" folders are missing, and the result is
    // an empty optional.
    EXPECT_FALSE(LocalizedBundle::loadLocalization(QStringLiteral(TEXTS_TEST_DATA_DIR "/none"), { "en" }).has_value());
}

TEST(LocalizedBundle, LookupRule)
{
    // One entry with a text and one that is blank, to tell "present but empty" from "absent". The
    // blank entry wins over the default, whereas an absent key takes the default, or the key
    // itself when the default is empty. A null table behaves like one without the key.
    const StringsTable table(QHash<QString, QString> { { "present", "Table" }, { "blank", "" } });
    EXPECT_EQ(localizedString(&table, "present", "Default"), QStringLiteral("Table"));
    EXPECT_EQ(localizedString(&table, "blank", "Default"), QString());
    EXPECT_EQ(localizedString(&table, "absent", "Default"), QStringLiteral("Default"));
    EXPECT_EQ(localizedString(&table, "absent", ""), QStringLiteral("absent"));
    EXPECT_EQ(localizedString(nullptr, "absent", "Default"), QStringLiteral("Default"));
}

} // namespace
