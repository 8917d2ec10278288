/*
 * Tests the date formats, the timestamp parser and the lookup of localized strings. The format
 * tests run in a fixture that sets the process's time zone and default locale and puts both back
 * afterwards, so expected texts do not depend on the machine. The parser tests need no fixture,
 * because each accepted text carries its own offset. Expected moments are built in UTC by one
 * helper.
 */
#include <tessra/classic_util/DateUtilities.h>
#include <tessra/classic_util/QRVLocalizedString.h>

#include <tessra/classic_texts/LocalizedBundle.h>
#include <tessra/foundation/Clock.h>

#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

using namespace tessra::classic_util;

namespace {

// Runs the test in a fixed local time zone (and a non-English default locale, to
// show that the formats ignore it).
class InTimeZone : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied into a string at once, because the setenv call that follows may
        // invalidate the pointer from getenv.
        const char* previous = std::getenv("TZ");
        m_previousZone = previous ? std::optional<std::string>(previous) : std::nullopt;
        setZone("Asia/Tokyo");
        // A default-constructed QLocale is the current default, so it must be saved before
        // setDefault replaces it.
        m_previousLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    }
    void TearDown() override
    {
        // A variable that was not set is removed again rather than left empty, since an empty TZ
        // has a meaning of its own.
        if (m_previousZone)
            setenv("TZ", m_previousZone->c_str(), 1);
        else
            unsetenv("TZ");
        // The C library keeps the zone it has read; tzset makes it take up the restored one.
        tzset();
        QLocale::setDefault(m_previousLocale);
    }
    static void setZone(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    std::optional<std::string> m_previousZone;
    QLocale m_previousLocale;
};

// Months and days count from 1, as in QDate. The result is in UTC, so the local zone plays no part
// until a function under test formats it.
QDateTime utc(int year, int month, int day, int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC);
}

} // namespace

TEST_F(InTimeZone, FixedFormatsInTheLocalZone)
{
    // 2024-03-04 20:05:09 UTC is 2024-03-05 05:05:09 in Tokyo.
    const QDateTime moment = utc(2024, 3, 4, 20, 5, 9);
    EXPECT_EQ(qrv_string_yyyyMMdd_slash(moment), QStringLiteral("2024/03/05"));
    EXPECT_EQ(qrv_string_yyyyMMdd_hyphen(moment), QStringLiteral("2024-03-05"));
    // Month and day are unpadded in this format, while the hour keeps its leading zero.
    EXPECT_EQ(qrv_string_YYYYMD_HHmm(moment), QStringLiteral("2024/3/5 05:05"));
    // Nine hours after 14:30 is 23:30 on the same day, and two-digit months and days come out
    // whole.
    EXPECT_EQ(qrv_string_YYYYMD_HHmm(utc(2024, 12, 20, 14, 30, 0)), QStringLiteral("2024/12/20 23:30"));
    // An invalid date gives an empty string, not a placeholder.
    EXPECT_EQ(qrv_string_yyyyMMdd_slash(QDateTime()), QString());

    QRVDateFormatter formatter = qrv_foramtter();
    // The formatter comes without a pattern; the caller must set one before use.
    EXPECT_TRUE(formatter.dateFormat().isEmpty());
    formatter.setDateFormat(QStringLiteral("yyyy.MM.dd HH:mm:ss"));
    EXPECT_EQ(formatter.stringFromDate(moment), QStringLiteral("2024.03.05 05:05:09"));

    // The zone changes after earlier calls have formatted dates, so a zone remembered from the
    // first call would fail here.
    setZone("UTC");
    EXPECT_EQ(qrv_string_YYYYMD_HHmm(moment), QStringLiteral("2024/3/4 20:05"));
}

TEST_F(InTimeZone, TimestampString)
{
    // 18:04:05 UTC plus nine hours is 03:04:05 on the next day, hence 0103 in the result.
    EXPECT_EQ(timestampString(utc(2024, 1, 2, 18, 4, 5)), QStringLiteral("20240103030405"));
    EXPECT_EQ(timestampString(QDateTime()), QString());

    // A clock set by hand makes the current time predictable. Its 999 ms must be cut, not rounded:
    // 15:59:58.999 UTC becomes 00:59:58 on 1 December in Tokyo, where rounding would give 59
    // seconds.
    tessra::foundation::ManualClock clock(tessra::foundation::Clock::WallTime(
        std::chrono::milliseconds(utc(2023, 11, 30, 15, 59, 58, 999).toMSecsSinceEpoch())));
    EXPECT_EQ(currentTimestampString(clock), QStringLiteral("20231201005958"));

    // The year is not padded (in UTC: Tokyo's zone had a local mean time offset then).
    setZone("UTC");
    // The year 987 takes three digits, so the string has 13 characters instead of 14.
    EXPECT_EQ(timestampString(utc(987, 6, 7, 0, 0, 0)), QStringLiteral("9870607000000"));
}

TEST(ParseTimestamp, Cases)
{
    // An absent expected value means the text must be refused. Offsets are subtracted: 10:02:03 at
    // +0900 is 01:02:03 UTC, and 23:32:03 at -0130 is 01:02:03 UTC on the next day. The refused
    // rows cover missing parts, stray spaces and fields out of range; 29 February is accepted for
    // 2024, a leap year, and refused for 2023.
    const struct {
        const char16_t* text;
        std::optional<QDateTime> expected;
    } cases[] = {
        { u"2024-03-05T10:02:03.456+0900", utc(2024, 3, 5, 1, 2, 3, 456) },
        { u"2024-03-05T01:02:03.000+0000", utc(2024, 3, 5, 1, 2, 3) },
        { u"2024-03-04T23:32:03.000-0130", utc(2024, 3, 5, 1, 2, 3) },
        { u"2024-03-05T10:02:03.456+09:00", utc(2024, 3, 5, 1, 2, 3, 456) },
        { u"2024-03-05T01:02:03.000Z", utc(2024, 3, 5, 1, 2, 3) },
        { u"2024-02-29T00:00:00.000+0000", utc(2024, 2, 29, 0, 0, 0) }, { u"", std::nullopt },
        { u"2024-03-05T01:02:03+0900", std::nullopt }, // no milliseconds
        { u"2024-03-05T01:02:03.000", std::nullopt }, // no offset
        { u"2024-03-05 01:02:03.000+0900", std::nullopt }, { u"2024-03-05T01:02:03.000+0900 ", std::nullopt },
        { u" 2024-03-05T01:02:03.000+0900", std::nullopt }, { u"2023-02-29T00:00:00.000+0000", std::nullopt },
        { u"2024-13-01T00:00:00.000+0000", std::nullopt }, { u"2024-01-01T24:00:00.000+0000", std::nullopt },
        { u"2024-01-01T00:60:00.000+0000", std::nullopt }, { u"2024-01-01T00:00:00.000+2400", std::nullopt },
        { u"2024-01-01T00:00:00.000+0960", std::nullopt },
        { u"２０２４-01-01T00:00:00.000+0000", std::nullopt }, // full-width digits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        const auto parsed = parseTimestamp(QStringView(c.text));
        // Asserted first, so that the comparison below never reads an absent expected value.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            // Compared as moments, so the offset or zone the parsed value carries does not matter.
            EXPECT_EQ(parsed->toMSecsSinceEpoch(), c.expected->toMSecsSinceEpoch());
        }
    }
}

TEST(ParseTimestamp, SameResultFromManyThreads)
{
    const qint64 expected = utc(2024, 3, 5, 1, 2, 3, 456).toMSecsSinceEpoch();
    std::vector<std::thread> threads;
    // The threads only count failures, and the total is checked once after they are joined. The
    // counter is atomic because all eight threads may add to it.
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // Eight threads with 2000 rounds each make 16000 parses of the same text, overlapping
            // enough to disturb any state the parser might share.
            for (int i = 0; i < 2000; ++i) {
                const auto parsed = parseTimestamp(u"2024-03-05T10:02:03.456+0900");
                if (!parsed || parsed->toMSecsSinceEpoch() != expected)
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

// The only test of this program that reads the shared table, so it installs it first.
TEST(QRVLocalizedString, TableEntryElseTheBuiltInTextElseTheKey)
{
    // One entry has an empty text on purpose, to tell an empty entry from a missing one.
    auto table = std::make_shared<tessra::classic_texts::StringsTable>(QHash<QString, QString> {
        { QStringLiteral("present"), QStringLiteral("Present text") },
        { QStringLiteral("empty"), QString() },
    });
    ASSERT_TRUE(tessra::classic_texts::LocalizedBundle::install(table));
    EXPECT_EQ(QRVLocalizedString::localizedStringWithKey(QStringLiteral("present")), QStringLiteral("Present text"));
    // An entry that exists wins even when empty; it falls back neither to a built-in text nor to
    // the key.
    EXPECT_EQ(QRVLocalizedString::localizedStringWithKey(QStringLiteral("empty")), QString());
    // A key the table lacks gives its built-in text; only an unknown key gives itself.
    EXPECT_EQ(QRVLocalizedString::localizedStringWithKey(QStringLiteral("two_factor_auth.button.cancel")),
        QStringLiteral("Cancel"));
    EXPECT_EQ(QRVLocalizedString::localizedStringWithKey(QStringLiteral("project.label.home_folder")),
        QStringLiteral("My Folder"));
    EXPECT_EQ(QRVLocalizedString::localizedStringWithKey(QStringLiteral("missing.key")), QStringLiteral("missing.key"));
}
