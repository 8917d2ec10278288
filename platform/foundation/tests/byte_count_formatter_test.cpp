/*
 * Checks the text that byteCountString() gives in the binary style, from zero to terabytes, and
 * that the default style is still the decimal one.
 */
#include "tessra/foundation/ByteCountFormatter.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace tessra::foundation {
namespace {

TEST(ByteCountFormatter, BinaryStyleCountsInMultiplesOf1024WithPaddedFractions)
{
    // The expected commas and decimal points depend on the default locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const ByteCountFormatOptions binary { .countStyle = ByteCountFormatOptions::CountStyle::binary,
        .zeroPadsFractionDigits = true };
    struct Case {
        qint64 bytes;
        const char* text;
    };
    // 1536 bytes are 1.5 KB but show as "2 KB", as kilobytes get no fraction digits, while 1.5 MB
    // keeps one. 1048575 rounds up to 1024 KB and so moves on to "1.0 MB".
    for (const Case& c : std::vector<Case> { { 0, "Zero KB" }, { 1, "1 byte" }, { 1000, "1,000 bytes" },
             { 1023, "1,023 bytes" }, { 1024, "1 KB" }, { 1536, "2 KB" }, { 1048575, "1.0 MB" },
             { 1048576, "1.0 MB" }, { 1572864, "1.5 MB" }, { 3221225472, "3.00 GB" },
             { 1099511627776, "1.00 TB" } }) {
        EXPECT_EQ(byteCountString(c.bytes, binary), QString::fromLatin1(c.text)) << c.bytes;
    }
    EXPECT_EQ(byteCountString(1000000), "1 MB") << "the file style stays the default";
    QLocale::setDefault(QLocale::c());
}

} // namespace
} // namespace tessra::foundation
