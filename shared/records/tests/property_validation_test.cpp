/*
 * Checks how a property type judges text typed for it, and how the leading number of such text is
 * read. Each type has its own rule, and a refusal brings a localized reason that names the
 * property.
 */
#include <tessra/classic_records/QRVItemProperty.h>
#include <tessra/classic_texts/LocalizedStrings.h>

#include <gtest/gtest.h>

namespace tessra::classic_records {
namespace {

namespace L = classic_texts::LocalizedStrings;

// The name "Note" is fixed because it appears in every expected reason.
QRVItemPropertyType property(const QString& type)
{
    QRVItemPropertyType made;
    made.type = type;
    made.name = QStringLiteral("Note");
    return made;
}

TEST(QRVItemPropertyTypeValidationTest, ChecksEachTypeByItsRule)
{
    // One character of four UTF-8 bytes, which QString holds as two code units. The reasons must
    // report the pair whole, not half of it.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    struct Case {
        const char* type;
        QString value;
        bool valid;
        QString reason;
    };
    // Limits are tested on both sides: 50 and 51 characters, 500 and 501, nine and ten digits.
    // Integers are judged by their leading number, so "12abc" counts as 12. The huge values catch
    // wrapping: -18446744073709551616 is -2^64, which would become 0 in 64 bits and pass. Dates
    // are not checked here, and an unknown type is refused without a reason.
    const Case cases[] = {
        { "string", QString(50, u'a'), true, {} },
        { "string", QString(51, u'a'), false, L::metadataAlertPropertyInvalidLength("Note", 50) },
        { "string", QString(), true, {} },
        // The character rule comes first, whatever the length.
        { "string", "a" + emoji, false, L::metadataAlertPropertyInvalidChar("Note", emoji) },
        { "string", QString(60, u'a') + emoji + "b" + emoji, false,
            L::metadataAlertPropertyInvalidChar("Note", emoji + "," + emoji) },
        { "text", QString(500, u'x'), true, {} },
        { "text", QString(501, u'x'), false, L::metadataAlertPropertyInvalidLength("Note", 500) },
        { "text", "x" + emoji, false, L::metadataAlertPropertyInvalidChar("Note", emoji) },
        { "integer", "999999999", true, {} },
        { "integer", "-999999999", true, {} },
        { "integer", "1000000000", false, L::metadataAlertPropertyInvalidLengthDigit("Note", 9) },
        { "integer", "-1000000000", false, L::metadataAlertPropertyInvalidLengthDigit("Note", 9) },
        { "integer", "12abc", true, {} },
        { "integer", "  +42", true, {} },
        { "integer", "", true, {} },
        // Beyond 32 and 64 bits: clamped, never wrapped to a small value.
        { "integer", "-2147483648", false, L::metadataAlertPropertyInvalidLengthDigit("Note", 9) },
        { "integer", "4294967296000000000000", false, L::metadataAlertPropertyInvalidLengthDigit("Note", 9) },
        { "integer", "-18446744073709551616", false, L::metadataAlertPropertyInvalidLengthDigit("Note", 9) },
        { "date", QString(600, u'x') + emoji, true, {} },
        { "colour", "red", false, {} },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string(row.type) + " " + row.value.left(30).toStdString());
        const QRVPropertyValidationResult result = property(row.type).validateWithValue(row.value);
        EXPECT_EQ(result.isValid, row.valid);
        EXPECT_EQ(result.localizedFailureReason, row.reason);
    }
    // The result also carries the name and the text it judged, so a caller can report it without
    // keeping them.
    const auto judged = property("string").validateWithValue("abc");
    EXPECT_EQ(judged.propertyName, "Note");
    EXPECT_EQ(judged.propertyValue, "abc");
}

TEST(QRVItemPropertyTypeValidationTest, LeadingIntegerReadsAsAC32BitNumber)
{
    // Leading blanks and a sign are accepted, text without digits gives 0, and values out of range
    // stop at the nearest limit. The lowest one is written as a subtraction because the literal
    // 2147483648 does not fit a 32-bit int.
    const std::pair<const char*, qint32> cases[] = {
        { "12abc", 12 }, { " \t-7", -7 }, { "abc", 0 }, { "+", 0 }, { "2147483648", 2147483647 },
        { "-2147483649", -2147483647 - 1 }, { "99999999999999999999999", 2147483647 },
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(leadingInt32(QString::fromLatin1(text)), value) << text;
    }
}

} // namespace
} // namespace tessra::classic_records
