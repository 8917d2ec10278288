/*
 * Checks how an item mail event is decoded from JSON and turned into a desktop notification. The
 * tests pass JSON text through a helper into the event's constructor, then read back its fields,
 * the decode error it throws, or the title and text of its notification. Notification texts show
 * the sending time in the process's zone, so the tests that compare them set TZ first through a
 * scoped object. TZ belongs to the whole process, so such objects must be destroyed in reverse
 * order of creation.
 */
#include <tessra/classic_events/PusherItemMailEvent.h>
#include <tessra/classic_records/JSONDecodeError.h>

#include <tessra/foundation/Error.h>

#include <QTimeZone>

#include <gtest/gtest.h>

namespace tessra::classic_events {
namespace {

using classic_records::JSONDecodeError;
using foundation::Value;

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// Text that parseJson refuses comes back as a string value holding that same text, so the event's
// constructor is what has to reject it.
Value json(const char* text)
{
    auto parsed = foundation::parseJson(QByteArray(text));
    return parsed.ok() ? parsed.value() : Value(QString::fromUtf8(text));
}

// Sets the process's zone for one test, so the sending time reads as GMT.
class ScopedZone {
public:
    // The old value is read in the initializer list, before qputenv overwrites it. tzset makes the
    // C library read TZ again; without it, conversions could go on using the zone loaded earlier.
    explicit ScopedZone(const char* zone)
        : m_saved(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedZone()
    {
        qputenv("TZ", m_saved);
        tzset();
    }

private:
    QByteArray m_saved;
};

const char* const kDelivery
    = R"({"id": 7, "destinations_count": 3, "sent_at": "2024-03-05T01:02:03.000+0000", "share_link": false, "title": "Q1 report"})";

TEST(PusherItemMailEventTest, DecodesEveryField)
{
    // The number 1 counts as true for share_link, and an empty error_code is a present value,
    // distinct from an absent one.
    const PusherItemMailEvent event(json(
        R"({"id": 7, "destinations_count": 3, "sent_at": "2024-03-05T01:02:03.000+0000", "share_link": 1, "error_code": "", "first_link_name": "Spring", "title": "T"})"));
    EXPECT_EQ(event.identifier(), 7);
    EXPECT_EQ(event.destinationsCount(), 3);
    EXPECT_EQ(event.sentAt(), QDateTime(QDate(2024, 3, 5), QTime(1, 2, 3), QTimeZone::utc()));
    EXPECT_TRUE(event.shareLink());
    EXPECT_EQ(event.errorCode(), s(""));
    EXPECT_EQ(event.firstLinkName(), s("Spring"));
    EXPECT_EQ(event.title(), s("T"));

    // An optional field of the wrong type, here the number 12 for error_code, or null for title,
    // reads as absent and does not fail the decoding. The time also decodes with "Z" in place of
    // "+0000".
    const PusherItemMailEvent bare(json(
        R"({"id": 1, "destinations_count": 1, "sent_at": "2024-03-05T01:02:03.000Z", "share_link": false, "error_code": 12, "title": null})"));
    EXPECT_FALSE(bare.errorCode());
    EXPECT_FALSE(bare.title());
    // Only the two ends are compared, which leaves out how the time is printed. Absent optional
    // fields print as nothing after their equals sign.
    EXPECT_TRUE(bare.description().startsWith(s("<PusherItemMailEvent :{ identifier=1, destinationsCount=1, sentAt=")));
    EXPECT_TRUE(bare.description().endsWith(s(", errorCode=, firstLinkName=, title=}>"))) << bare.description().toStdString();
}

TEST(PusherItemMailEventTest, RefusesBadDataWithTheFirstFault)
{
    struct Case {
        const char* data;
        JSONDecodeError::Kind kind;
        const char* key;
    };
    // A required key with a value of the wrong type is reported like an absent one: "7" is no
    // number for id, true is none for destinations_count, and 2 is no boolean for share_link
    // although 1 is accepted. Further down, the data is good for one more key, which shows the
    // order of reading: destinations_count, id, sent_at, share_link. A malformed time is a format
    // error and carries no key.
    const Case cases[] = {
        { R"("just text")", JSONDecodeError::Kind::invalidFormat, "" },
        { R"([1, 2])", JSONDecodeError::Kind::invalidFormat, "" },
        // "destinations_count" is read before "id".
        { R"({"sent_at": "x"})", JSONDecodeError::Kind::missingValue, "destinations_count" },
        { R"({"destinations_count": 1, "id": "7"})", JSONDecodeError::Kind::missingValue, "id" },
        { R"({"destinations_count": true, "id": 7})", JSONDecodeError::Kind::missingValue, "destinations_count" },
        { R"({"destinations_count": 1, "id": 7})", JSONDecodeError::Kind::missingValue, "sent_at" },
        { R"({"destinations_count": 1, "id": 7, "sent_at": 5})", JSONDecodeError::Kind::missingValue, "sent_at" },
        { R"({"destinations_count": 1, "id": 7, "sent_at": "2024-03-05 01:02"})", JSONDecodeError::Kind::invalidFormat, "" },
        { R"({"destinations_count": 1, "id": 7, "sent_at": "2024-03-05T01:02:03.000Z"})",
            JSONDecodeError::Kind::missingValue, "share_link" },
        { R"({"destinations_count": 1, "id": 7, "sent_at": "2024-03-05T01:02:03.000Z", "share_link": 2})",
            JSONDecodeError::Kind::missingValue, "share_link" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.data);
        try {
            PusherItemMailEvent event(json(test.data));
            // Reached when the constructor does not throw. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << "decoded";
        } catch (const JSONDecodeError& error) {
            EXPECT_EQ(error.kind(), test.kind);
            EXPECT_EQ(error.key(), s(test.key));
        }
    }
    try {
        PusherItemMailEvent event(json(R"({"destinations_count": 1, "id": 7, "sent_at": "yesterday"})"));
    } catch (const JSONDecodeError& error) {
        // Since a format error has an empty key, the field's name travels in the value, joined to
        // the refused text.
        EXPECT_EQ(error.value(), Value(s("sent_at : yesterday")));
    }
}

TEST(PusherItemMailEventTest, TitlesAndTexts)
{
    ScopedZone zone("GMT");
    struct Case {
        const char* extra; // keys added to a share-link or delivery event
        bool shareLink;
        int destinations;
        const char* title;
        const char* text;
    };
    // With 3 destinations the text names the first link and counts the rest, 3 - 1 = 2; with 1 the
    // count is left out but the blank after the name stays, and without a first link name the
    // count goes too. The presence of error_code decides between completed and failed, so an empty
    // code still fails, with an empty text, while the number 500 reads as absent and the event
    // counts as completed.
    const Case cases[] = {
        { R"("title": "Q1 report")", false, 1, "Sending the File Delivery was completed",
            "Subject: Q1 report\nSent at: 2024/3/5 01:02" },
        { R"("other": 1)", false, 1, "Sending the File Delivery was completed", "Subject: \nSent at: 2024/3/5 01:02" },
        { R"("first_link_name": "Spring")", true, 1, "Prepering Sharable Links was completed",
            "Link Name: Spring \nSent at: 2024/3/5 01:02" },
        { R"("first_link_name": "Spring")", true, 3, "Prepering Sharable Links was completed",
            "Link Name: Spring others 2\nSent at: 2024/3/5 01:02" },
        { R"("other": 1)", true, 3, "Prepering Sharable Links was completed", "Link Name: \nSent at: 2024/3/5 01:02" },
        { R"("error_code": "unknown_error", "title": "Q1")", false, 1, "Sending the File Delivery was failed",
            "Unknown error has occurred. Please retry to send the File Delivery." },
        { R"("error_code": "", "first_link_name": "Spring")", true, 1, "Prepering Sharable Links was failed", "" },
        // A code without a text of ours shows as itself.
        { R"("error_code": "quota_exceeded")", true, 1, "Prepering Sharable Links was failed", "quota_exceeded" },
        { R"("error_code": 500)", false, 1, "Sending the File Delivery was completed", "Subject: \nSent at: 2024/3/5 01:02" },
        // Markup of the notification server stays text.
        { R"("title": "<b>R&D</b>")", false, 1, "Sending the File Delivery was completed",
            "Subject: <b>R&D</b>\nSent at: 2024/3/5 01:02" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.extra);
        // The last arg call fills %2 and %3 in one pass, so a percent sign inside the extra keys
        // would not be taken for a placeholder.
        const QByteArray data = QStringLiteral(R"({"id": 7, "destinations_count": %1, "sent_at": "2024-03-05T01:02:03.000+0000", "share_link": %2, %3})")
                                    .arg(test.destinations)
                                    .arg(test.shareLink ? s("true") : s("false"), s(test.extra))
                                    .toUtf8();
        const UserNotification notification = PusherItemMailEvent(json(data.constData())).userNotification();
        EXPECT_EQ(notification.title, s(test.title));
        EXPECT_EQ(notification.informativeText, s(test.text));
    }
}

TEST(PusherItemMailEventTest, TheSendingTimeIsLocal)
{
    // Tokyo is nine hours ahead of UTC with no summer time, so 01:02 in the data becomes 10:02 on
    // the same day.
    ScopedZone zone("Asia/Tokyo");
    const UserNotification notification = PusherItemMailEvent(json(kDelivery)).userNotification();
    EXPECT_EQ(notification.informativeText, s("Subject: Q1 report\nSent at: 2024/3/5 10:02"));
}

} // namespace
} // namespace tessra::classic_events
