/*
 * Builds SearchResult objects from parsed server answers and a search term, and checks what they
 * keep, how they describe themselves and how they refuse malformed answers. A refusal is a thrown
 * JSONDecodeError whose kind, key and value tell which part was wrong, so the constructor gives
 * either a complete result or none.
 */
#include <tessra/classic_browser/SearchResult.h>
#include <tessra/classic_records/JSONDecodeError.h>

#include <gtest/gtest.h>

using tessra::classic_browser::SearchResult;
using tessra::classic_records::JSONDecodeError;
using tessra::foundation::Value;

namespace {

Value json(const char* text)
{
    return tessra::foundation::parseJson(QByteArray(text)).value();
}

TEST(SearchResultTest, CountTermAndItemsInOrder)
{
    const SearchResult empty(json(R"({"total_count": 0, "entries": []})"), "plan");
    EXPECT_EQ(empty.totalCount(), 0);
    EXPECT_TRUE(empty.items().empty());
    EXPECT_EQ(empty.description(), "<SearchResult :{ totalCount=0, term=plan, items= {empty}}>");

    QByteArray many = R"({"total_count": 250, "entries": [)";
    // A page of 100 entries with a total of 250 tells the server's count from the number of items;
    // identifier 99 at index 99 shows that the order is kept.
    for (int i = 0; i < 100; ++i) {
        many += (i == 0 ? "" : ",") + QByteArray(R"({"id": ")") + QByteArray::number(i) + R"(", "type": "file"})";
    }
    many += "]}";
    const SearchResult page(json(many.constData()), " Plan ");
    EXPECT_EQ(page.totalCount(), 250);
    ASSERT_EQ(page.items().size(), 100u);
    EXPECT_EQ(page.items()[99].identifier, "99");
    EXPECT_EQ(page.term(), " Plan ");

    // An entry without fields is accepted as an item.
    const SearchResult one(json(R"({"total_count": 1, "entries": [{}]})"), "x");
    ASSERT_EQ(one.items().size(), 1u);
    // The middle is the item's own description, so just both ends are compared.
    EXPECT_TRUE(one.description().startsWith("<SearchResult :{ totalCount=1, term=x, \nitems= {\n\t<QRVItem "));
    EXPECT_TRUE(one.description().endsWith("} }>"));
    EXPECT_EQ(SearchResult().description(), "<SearchResult :{ totalCount=0, term=, items= {empty}}>");
}

TEST(SearchResultTest, RefusesAnswersOfTheWrongShape)
{
    struct Case {
        const char* answer;
        JSONDecodeError::Kind kind;
        const char* key;
    };
    // A total given as text or as 1.5 counts as missing, not as zero or rounded. One entry that is
    // not an object refuses the whole list, and the error names entries.
    for (const Case& c : std::vector<Case> {
             { R"([1])", JSONDecodeError::Kind::invalidFormat, "" },
             { R"({})", JSONDecodeError::Kind::missingValue, "total_count" },
             { R"({"total_count": "12", "entries": []})", JSONDecodeError::Kind::missingValue, "total_count" },
             { R"({"total_count": 1.5, "entries": []})", JSONDecodeError::Kind::missingValue, "total_count" },
             { R"({"total_count": 1})", JSONDecodeError::Kind::missingValue, "entries" },
             { R"({"total_count": 1, "entries": null})", JSONDecodeError::Kind::missingValue, "entries" },
             { R"({"total_count": 1, "entries": [{}, "x"]})", JSONDecodeError::Kind::missingValue, "entries" },
         }) {
        SCOPED_TRACE(c.answer);
        try {
            const SearchResult result(json(c.answer), "t");
            ADD_FAILURE() << "built " << result.description().toStdString();
        } catch (const JSONDecodeError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.key(), QString::fromLatin1(c.key));
        }
    }
    try {
        const SearchResult result(json(R"({"total_count": "12"})"), "t");
    } catch (const JSONDecodeError& error) {
        // The refused value travels with the error, here the text "12" and not a number.
        EXPECT_EQ(error.value(), Value(QStringLiteral("12")));
    }
}

} // namespace
