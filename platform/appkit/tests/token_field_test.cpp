/*
 * Drives a token field by keystrokes and by set text, and checks which pieces become tokens. The
 * delegate decides which proposed tokens stay and records what it was asked and the value when
 * editing ended.
 */
#include "tessra/appkit/TokenField.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tessra::appkit {
namespace {

// Keeps tokens that hold an at sign, and records the end of editing.
class AtSignDelegate final : public TokenFieldDelegate {
public:
    QStringList shouldAddObjects(TokenField&, const QStringList& proposed, int) override
    {
        QStringList kept;
        for (const QString& token : proposed) {
            if (token.contains(QLatin1Char('@'))) {
                kept.append(token);
            }
        }
        return kept;
    }
    std::optional<QString> representedObjectForEditingString(TokenField&, const QString& text) override
    {
        asked.append(text);
        // No object of its own for the text; the tests show that the typed text then serves as the
        // token.
        return std::nullopt;
    }
    void didEndEditing(TokenField& field) override { endedWith = field.value(); }

    QStringList asked;
    // Stays empty until editing ends, so an end with no tokens differs from no end at all.
    std::optional<QStringList> endedWith;
};

TEST(TokenField, SplitsAtTheTokenizingCharactersAndAsksTheDelegate)
{
    TokenField field;
    AtSignDelegate delegate;
    field.setDelegate(&delegate);
    field.setTokenizingCharacters(QStringLiteral(", "));
    // The comma completes the first token and the trailing space the second, which leaves the
    // editor empty.
    QTest::keyClicks(field.editor(), QStringLiteral("a@x.jp,b@y.jp "));
    EXPECT_EQ(field.value(), (QStringList { QStringLiteral("a@x.jp"), QStringLiteral("b@y.jp") }));
    EXPECT_TRUE(field.editor()->text().isEmpty());

    // A pasted list: kept in order, what the delegate refuses dropped, duplicates kept.
    field.editor()->setText(QStringLiteral("c@z.jp nobody,a@x.jp"));
    field.tokenizeEditingText();
    EXPECT_EQ(field.value(),
        (QStringList { QStringLiteral("a@x.jp"), QStringLiteral("b@y.jp"), QStringLiteral("c@z.jp"),
            QStringLiteral("a@x.jp") }));
    // The delegate is asked about a piece even though the filter then drops it.
    EXPECT_TRUE(delegate.asked.contains(QStringLiteral("nobody")));

    QTest::keyClicks(field.editor(), QStringLiteral("d@w.jp"));
    QTest::keyClick(field.editor(), Qt::Key_Return);
    ASSERT_TRUE(delegate.endedWith.has_value());
    EXPECT_EQ(delegate.endedWith->last(), QStringLiteral("d@w.jp"));

    QTest::keyClick(field.editor(), Qt::Key_Backspace);
    EXPECT_EQ(field.value().size(), 4);
}

} // namespace
} // namespace tessra::appkit
