/*
 * Checks generated passwords for length, character classes, variety and the handling of a failing
 * random source. The table of four classes is the yardstick: classOf turns a character into its
 * class number, and the tests compare those numbers with what the requested length should give.
 * The first tests draw from the generator's default source, while the last one passes in its own,
 * so that the draws can be counted and made to fail.
 */
#include <tessra/classic_util/QRVPasswordGenerator.h>

#include <gtest/gtest.h>

#include <QSet>

using namespace tessra::classic_util;

namespace {

// The position in this table is the class number, so the order matters: the short-length test
// expects class 0 first, then 1, 2 and 3.
constexpr QStringView classes[] = { u"abcdefghjkmnpqrstuxyz", u"ABCDEFGHJKMNPQRSTUVWXYZ", u"23456789", u"!#%-=@+*?" };

int classOf(QChar c)
{
    for (int i = 0; i < 4; ++i) {
        if (classes[i].contains(c))
            return i;
    }
    return -1;
}

TEST(QRVPasswordGenerator, EveryClassAppearsAndNoLookAlikes)
{
    QSet<QString> seen;
    for (int round = 0; round < 50; ++round) {
        const QString password = QRVPasswordGenerator::generate().value();
        ASSERT_EQ(password.size(), 16);
        int counts[4] = {};
        for (const QChar c : password) {
            const int characterClass = classOf(c);
            // Must stop the test here: a character outside the table gives -1, which would index
            // before the start of counts.
            ASSERT_GE(characterClass, 0) << password.toStdString();
            ++counts[characterClass];
        }
        for (const int count : counts)
            EXPECT_GE(count, 1) << password.toStdString();
        seen.insert(password);
    }
    EXPECT_EQ(seen.size(), 50);
}

TEST(QRVPasswordGenerator, ShortLengthsTakeTheClassesInOrder)
{
    EXPECT_EQ(QRVPasswordGenerator::generateWithLength(0), QString());
    for (std::size_t length = 1; length <= 4; ++length) {
        const QString password = QRVPasswordGenerator::generateWithLength(length).value();
        ASSERT_EQ(static_cast<std::size_t>(password.size()), length);
        QSet<int> found;
        for (const QChar c : password)
            found.insert(classOf(c));
        QSet<int> expected;
        for (int i = 0; i < static_cast<int>(length); ++i)
            expected.insert(i);
        // Compared as sets because the order within the password is random: length 3 must give
        // exactly classes 0, 1 and 2, one character each.
        EXPECT_EQ(found, expected) << password.toStdString();
    }
    EXPECT_EQ(QRVPasswordGenerator::generateWithLength(64).value().size(), 64);
}

TEST(QRVPasswordGenerator, FirstCharacterIsNotAlwaysLowerCase)
{
    // The class-ordered draft is shuffled before it is returned.
    QSet<int> firstClasses;
    // Without the shuffle the first character would come from class 0 each time and the set would
    // stay at one entry. The loop ends as soon as a second class turns up.
    for (int round = 0; round < 100 && firstClasses.size() < 2; ++round)
        firstClasses.insert(classOf(QRVPasswordGenerator::generate().value()[0]));
    EXPECT_GE(firstClasses.size(), 2);
}

TEST(QRVPasswordGenerator, AFailingRandomSourceGivesNoPassword)
{
    // A 16-character password takes 16 + 12 + 15 draws: each class of the last
    // twelve, every character, then the shuffle. The source fails at each one in turn.
    int draws = 0;
    const RandomBelow counting = [&draws](std::uint64_t bound) -> std::optional<std::uint64_t> {
        ++draws;
        // The highest value a draw below bound may return, which makes the run repeatable.
        return bound - 1;
    };
    ASSERT_TRUE(QRVPasswordGenerator::generateWithLength(16, counting));
    ASSERT_EQ(draws, 43);
    for (int failing = 0; failing < draws; ++failing) {
        int drawn = 0;
        const RandomBelow failingAt = [&](std::uint64_t bound) -> std::optional<std::uint64_t> {
            // The count is compared before it is raised, so failing = 0 hits the very first draw
            // and failing = 42 the last of the 43.
            if (drawn++ == failing)
                return std::nullopt;
            return bound - 1;
        };
        EXPECT_EQ(QRVPasswordGenerator::generateWithLength(16, failingAt), std::nullopt) << "draw " << failing;
    }
}

} // namespace
