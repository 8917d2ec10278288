/*
 * Checks a validator that limits text length and rejects emoji and characters outside the Basic
 * Multilingual Plane. The constants supply sequences that differ in how they are encoded, and the
 * tests feed them to the full validation and to the helpers that count, collect and classify
 * composed characters.
 */
#include <tessra/classic_util/StringValidator.h>

#include <gtest/gtest.h>

using namespace tessra::classic_util;
namespace Errors = StringValidationError;

namespace {

const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600
const QString rareKanji = QString::fromUtf8("\xF0\xA0\x80\x8B"); // U+2000B, no emoji
// Three emoji held together by zero-width joiners: eight UTF-16 units that count as one character.
const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
// A plain digit followed by U+FE0F and U+20E3, so an emoji without any surrogate pair.
const QString keycapOne = QString::fromUtf8("1\xEF\xB8\x8F\xE2\x83\xA3");
const QString heart = QString::fromUtf8("\xE2\x9D\xA4\xEF\xB8\x8F"); // U+2764 U+FE0F

TEST(StringValidator, Validate)
{
    struct Case {
        QString text;
        qsizetype maximum;
        std::optional<Errors::Error> expected;
    };
    // Length is counted in composed characters: 1001 letters and one emoji give 1002, though they
    // take 1003 UTF-16 units. The string error carries just the offending characters, joined in
    // order, so smile and heart are reported without the "a" between them. Digits, "#" and "*" are
    // emoji bases in Unicode but must pass on their own.
    const std::vector<Case> cases {
        { QString(1000, u'a'), 1000, std::nullopt },
        { QString(1001, u'a'), 1000, Errors::invalidLength { 1001, 1000 } },
        { QString(1001, u'a') + smile, 1000, Errors::invalidLength { 1002, 1000 } }, // length is checked first
        { "Nice " + smile + " work", 1000, Errors::invalidString { smile } },
        { smile + "a" + heart, 1000, Errors::invalidString { smile + heart } },
        { "a" + family, 1000, Errors::invalidString { family } },
        { "Kanji " + rareKanji + " inside", 1000, Errors::invalidString { rareKanji } },
        { "ends with " + rareKanji, 1000, Errors::invalidString { rareKanji } },
        { "#1", 1000, std::nullopt },
        { "*0 9 #", 1000, std::nullopt },
        { QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 caf\xC3\xA9"),
            1000, std::nullopt },
        { "", 0, std::nullopt },
        { "a", 0, Errors::invalidLength { 1, 0 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringValidator::validate(c.text, c.maximum), c.expected) << c.text.toStdString();
}

TEST(StringValidator, ComposedCharactersAndEmoji)
{
    // Twelve UTF-16 units, three characters: the accented e, the family and the smile.
    EXPECT_EQ(StringValidator::composedCharacterCount(QString::fromUtf16(u"e\u0301") + family + smile), 3);
    EXPECT_FALSE(StringValidator::emojiCharacters(u"plain text #1").has_value());
    // Collects by encoding, not by meaning, so the kanji is listed although isEmoji rejects it
    // below.
    EXPECT_EQ(StringValidator::surrogatePairCharacters(QStringLiteral("a") + smile + rareKanji),
        (QStringList { smile, rareKanji }));

    struct Case {
        QString sequence;
        bool emoji;
    };
    for (const Case& c : std::initializer_list<Case> {
             { smile, true },
             { family, true },
             { keycapOne, true },
             { heart, true },
             { "#", false },
             { "9", false },
             { " ", false },
             { "a", false },
             { rareKanji, false },
             { QString::fromUtf8("\xE3\x81\x82"), false },
         }) {
        EXPECT_EQ(StringValidator::isEmoji(c.sequence), c.emoji) << c.sequence.toStdString();
    }
}

} // namespace
