/*
 * Checks custom item properties and address-book records. For properties it covers reading a
 * value, comparing it with an edit request, and choosing which request an edit leads to. For
 * addresses it covers building one from a user or from JSON, and joining the fields that are
 * present into names and a tooltip. The comparison and the request builder belong together: a
 * value that was just saved must compare equal to the request that saved it.
 */
#include "RecordsTestSupport.h"

#include <tessra/classic_records/QRVAddress.h>
#include <tessra/classic_records/QRVItemProperty.h>

namespace tessra::classic_records {
namespace {

using testing::json;
using testing::withoutAddresses;
using P = QRVPropertyValueRequestParameter;

TEST(QRVItemPropertyValueTest, ComparesTheFirstPresentValue)
{
    struct Case {
        const char* value;
        const char* parameters;
        bool equal;
    };
    // The first value present in the item decides the result alone. In the fourth row the string
    // "a" has no counterpart, so the matching integer 3 does not help. An integer may come as a
    // number or as its digits, strings must match in case, and an item without a value equals
    // nothing, not even an empty request.
    for (const Case& c : std::vector<Case> {
             { R"({"string_value": "a"})", R"({"string_value": "a"})", true },
             { R"({"string_value": "a"})", R"({"string_value": "A"})", false },
             { R"({"string_value": "a"})", R"({})", false },
             { R"({"string_value": "a", "integer_value": 3})", R"({"integer_value": 3})", false },
             { R"({"integer_value": 3})", R"({"integer_value": 3})", true },
             { R"({"integer_value": 3})", R"({"integer_value": "3"})", true },
             // A cleared value is no 0.
             { R"({"integer_value": 0})", R"({})", false },
             { R"({"integer_value": 0})", R"({"integer_value": "0"})", true },
             { R"({"integer_value": 3})", R"({"integer_value": "4"})", false },
             { R"({"date_value": "2024-01-02"})", R"({"date_value": "2024-01-02"})", true },
             // Days, whichever way they are written.
             { R"({"date_value": "2024-01-02"})", R"({"date_value": "2024/01/02"})", true },
             { R"({"date_value": "2024-01-02"})", R"({"date_value": "2024/01/03"})", false },
             { R"({"date_value": "2024-01-02"})", R"({})", false },
             { R"({"date_value": "2024-01-02"})", R"({"date_value": "tomorrow"})", false },
             { R"({"text_value": "t"})", R"({"text_value": "t"})", true },
             { R"({})", R"({"text_value": "t"})", false },
             { R"({})", R"({})", false },
         }) {
        const QRVItemPropertyValue value = QRVItemPropertyValue::fromDictionary(json(c.value));
        // The request type plays no part in these rows, since each one is wrapped as a put and
        // just the parameters vary.
        EXPECT_EQ(value.isEqualToPropertyValueRequestParameter(P::typePutWithParameters(json(c.parameters))), c.equal)
            << c.value << " vs " << c.parameters;
    }
}

TEST(QRVPropertyValueRequestParameterTest, ChoosesTheRequestFromTheCurrentAndTheEditedValue)
{
    const QRVItemPropertyType date
        = QRVItemPropertyType::fromDictionary(json(R"({"id": 7, "type": "date", "name": "Due"})"));
    const QRVItemPropertyValue current = QRVItemPropertyValue::fromDictionary(json(R"({"id": 40, "date_value": "2024-03-05"})"));
    struct Case {
        bool hasCurrent;
        const char* edited;
        int type; // -1: none
        const char* parameters;
    };
    // Two questions choose the request: is there a current value, and is the edited text empty?
    // Text over a value updates it (1), empty text over a value deletes it (2), text without a
    // value creates one (0), and neither gives no request. Updates and deletes carry the value's
    // own id 40, while a creation carries the property's id 7 as property_id.
    for (const Case& c : std::vector<Case> {
             { true, "2024/03/06", 1, R"({"date_value": "2024/03/06", "id": 40, "name": "Due"})" },
             { true, "", 2, R"({"id": 40, "name": "Due"})" },
             { false, "2024/03/06", 0, R"({"date_value": "2024/03/06", "property_id": 7, "name": "Due"})" },
             { false, "", -1, "" },
         }) {
        const auto made = P::requestParameterWithType(
            date, c.hasCurrent ? std::optional(current) : std::nullopt, QString::fromUtf8(c.edited));
        SCOPED_TRACE(c.edited);
        // The marker -1 has to be handled before the cast to unsigned further down, which would
        // turn it into a huge number.
        if (c.type < 0) {
            EXPECT_FALSE(made);
            continue;
        }
        ASSERT_TRUE(made);
        EXPECT_EQ(made->type, static_cast<unsigned>(c.type));
        // Whole dictionaries are compared, so a surplus key fails the row as well as a missing
        // one.
        EXPECT_EQ(foundation::Value(made->parameters), foundation::Value(json(c.parameters)));
    }
    // Integers stay the editor's digits.
    const QRVItemPropertyType count
        = QRVItemPropertyType::fromDictionary(json(R"({"id": 8, "type": "integer", "name": "Count"})"));
    const auto created = P::requestParameterWithType(count, std::nullopt, "12");
    ASSERT_TRUE(created);
    // The parameter is the string "12" and not the number 12, which the comparison rules above
    // accept as equal to an integer value.
    EXPECT_EQ(*created->parameters.find("integer_value"), foundation::Value(QStringLiteral("12")));
    // Unchanged after a save: the item's day against the editor's text.
    EXPECT_TRUE(current.isEqualToPropertyValueRequestParameter(
        *P::requestParameterWithType(date, current, "2024/03/05")));
    // The date text is read as a calendar day, which is why "2024/03/05" could match "2024-03-05"
    // above.
    EXPECT_EQ(current.date(), QDate(2024, 3, 5));

    EXPECT_TRUE(QRVTagValidationResult::validResult().isValid);
    EXPECT_FALSE(QRVTagValidationResult::invalidResult().isValid);
}

TEST(QRVItemPropertyTest, ReadsAndDescribes)
{
    // The two timestamps differ just in the fraction of a second. The one with ".000" is read, and
    // the one without it is left unset.
    const QRVItemPropertyValue value = QRVItemPropertyValue::fromDictionary(json(R"({"id": 1, "property_id": 2,
        "fid": "f", "created_at": "2024-05-01T12:30:45.000Z", "updated_at": "2024-05-01T12:30:45Z",
        "integer_value": 9})"));
    EXPECT_TRUE(value.createdAt);
    EXPECT_FALSE(value.updatedAt);
    EXPECT_EQ(withoutAddresses(value.description()),
        "<QRVItemPropertyValue ADDR:{id=1; propertyID=2; fid=f; createdAt=2024-05-01 12:30:45 +0000; "
        "updatedAt=(null); dateValue=(null); stringValue=(null); integerValue=9; textValue=(null); }>");

    struct TypeCase {
        const char* type;
        unsigned id;
    };
    // An unknown name gives 255, and so does a different case such as "String".
    for (const TypeCase& c :
        std::vector<TypeCase> { { "string", 0 }, { "integer", 1 }, { "date", 2 }, { "text", 3 }, { "String", 255 } }) {
        QRVItemPropertyType property;
        property.type = c.type;
        EXPECT_EQ(property.typeID(), c.id) << c.type;
    }
    // A property with no type at all shares the code of an unknown one.
    EXPECT_EQ(QRVItemPropertyType {}.typeID(), 255u);
    const QRVItemPropertyType property
        = QRVItemPropertyType::fromDictionary(json(R"({"id": 5, "volume_id": 6, "type": "text", "name": "Notes"})"));
    EXPECT_EQ(withoutAddresses(property.description()),
        "<QRVItemPropertyType ADDR:{id=5; volumeID=6; type=text; name=Notes; }>");
    // The delete constructor sets code 2 and the post constructor below sets 0, the same codes the
    // builder test expects.
    EXPECT_EQ(P::typeDeleteWithParameters(json(R"({"id": 1})")).type, 2u);
    // Parameters are printed as an indented block inside the one-line description.
    EXPECT_EQ(withoutAddresses(P::typePostWithParameters(json(R"({"name": "n"})")).description()),
        "<QRVPropertyValueRequestParameter ADDR:{type=0; parameters={\n    name = n;\n}; }>");
}

TEST(QRVAddressTest, FromUserTakesOnlyNamesAndEmail)
{
    const QRVUser user = QRVUser::fromDictionary(json(R"({"id": 3, "login": "hana", "email": "h@example.com",
        "family_name": "Sato", "first_name": "Hana"})"));
    const QRVAddress address = QRVAddress::fromUser(user);
    EXPECT_EQ(address.email, "h@example.com");
    EXPECT_EQ(address.familyName, "Sato");
    EXPECT_EQ(address.firstName, "Hana");
    // The user's id 3 is deliberately absent from the address, because it identifies the user and
    // not an address entry.
    EXPECT_FALSE(address.identifier || address.company || address.createdAt);
    EXPECT_EQ(withoutAddresses(address.description()),
        "<QRVAddress ADDR:{identifier=(null); company=(null); department=(null); post=(null); familyName=Sato; "
        "firstName=Hana; email=h@example.com; createdAt=(null); updatedAt=(null); }>");

    const QRVAddress read = QRVAddress::fromDictionary(json(R"({"id": 1, "company": "C", "department": "D",
        "post": "P", "email": "e", "updated_at": "2024-05-01T12:30:45.000Z"})"));
    // Keys in the JSON map straight to the fields here, in contrast to fromUser, which leaves
    // company and post unset.
    EXPECT_EQ(read.company, "C");
    EXPECT_EQ(read.post, "P");
    EXPECT_TRUE(read.updatedAt);
    // An empty array gives no list at all, unlike the event and item collections, which keep an
    // empty one.
    EXPECT_FALSE(QRVAddress::addressesWithEntries(foundation::Array()));
}

} // namespace
} // namespace tessra::classic_records

namespace tessra::classic_records {
namespace {

TEST(QRVAddressTest, NamesAndToolTipJoinWhatIsThere)
{
    struct Case {
        std::optional<QString> company, department, post, family, first, email;
        const char* commonPostName;
        const char* fullName;
        const char* toolTip;
    };
    // Wraps the text as a present value, so t("") is an empty string and differs from nullopt.
    const auto t = [](const char* text) { return std::optional<QString>(QString::fromUtf8(text)); };
    // Absent and empty parts are skipped together with their separator. In the first row the empty
    // company leaves no leading space before "Sales Lead". The tooltip puts email, post and full
    // name on separate lines in that order, and a lone first name gives "Ken" without blank lines.
    for (const Case& c : std::vector<Case> {
             { t(""), t("Sales"), t("Lead"), t("Sato"), t("Ken"), t("k@x.jp"), "Sales Lead", "Sato Ken",
                 "k@x.jp\nSales Lead\nSato Ken" },
             { std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, t("only@x.jp"), "", "", "only@x.jp" },
             { std::nullopt, std::nullopt, std::nullopt, std::nullopt, t("Ken"), std::nullopt, "", "Ken", "Ken" },
         }) {
        // A new address for each row keeps fields of the previous row from leaking into the joined
        // text.
        QRVAddress address;
        address.company = c.company;
        address.department = c.department;
        address.post = c.post;
        address.familyName = c.family;
        address.firstName = c.first;
        address.email = c.email;
        EXPECT_EQ(address.commonPostName(), QString::fromUtf8(c.commonPostName));
        EXPECT_EQ(address.fullName(), QString::fromUtf8(c.fullName));
        EXPECT_EQ(address.toolTipString(), QString::fromUtf8(c.toolTip));
    }
}

} // namespace
} // namespace tessra::classic_records
