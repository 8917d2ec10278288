/*
 * Pins down how item property records and addresses are read, compared with a change request and
 * described as text. Records are built with fromDictionary() from JSON literals or filled field by
 * field, then checked by field or by their exact description(), in which withoutAddresses() has
 * put ADDR for the object's address. Tables of cases drive the comparison, the type numbers and
 * the joined address texts, so a new case there is one more row.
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
    // The record's own value decides what is looked up: a record with string "a" and integer 3
    // fails against a parameter holding just integer 3, since the string comes first and has no
    // counterpart. A missing integer reads as 0, so 0 equals an empty parameter set, while a
    // record with no value equals nothing, not even an empty set.
    for (const Case& c : std::vector<Case> {
             { R"({"string_value": "a"})", R"({"string_value": "a"})", true },
             { R"({"string_value": "a"})", R"({"string_value": "A"})", false },
             { R"({"string_value": "a"})", R"({})", false },
             { R"({"string_value": "a", "integer_value": 3})", R"({"integer_value": 3})", false },
             { R"({"integer_value": 3})", R"({"integer_value": 3})", true },
             { R"({"integer_value": 3})", R"({"integer_value": "3"})", true },
             { R"({"integer_value": 0})", R"({})", true },
             { R"({"integer_value": 3})", R"({"integer_value": "4"})", false },
             { R"({"date_value": "2024-01-02"})", R"({"date_value": "2024-01-02"})", true },
             { R"({"date_value": "2024-01-02"})", R"({"date_value": "2024/01/02"})", false },
             { R"({"text_value": "t"})", R"({"text_value": "t"})", true },
             { R"({})", R"({"text_value": "t"})", false },
             { R"({})", R"({})", false },
         }) {
        const QRVItemPropertyValue value = QRVItemPropertyValue::fromDictionary(json(c.value));
        EXPECT_EQ(value.isEqualToPropertyValueRequestParameter(P::typePutWithParameters(json(c.parameters))), c.equal)
            << c.value << " vs " << c.parameters;
    }
}

TEST(QRVItemPropertyTest, ReadsAndDescribes)
{
    // The two timestamps differ only in the milliseconds, which the reader requires: ".000Z" gives
    // a date, a plain "Z" leaves updatedAt absent.
    const QRVItemPropertyValue value = QRVItemPropertyValue::fromDictionary(json(R"({"id": 1, "property_id": 2,
        "fid": "f", "created_at": "2024-05-01T12:30:45.000Z", "updated_at": "2024-05-01T12:30:45Z",
        "integer_value": 9})"));
    EXPECT_TRUE(value.createdAt);
    EXPECT_FALSE(value.updatedAt);
    // Absent fields print as (null), and the time prints in UTC without its fraction.
    EXPECT_EQ(withoutAddresses(value.description()),
        "<QRVItemPropertyValue ADDR:{id=1; propertyID=2; fid=f; createdAt=2024-05-01 12:30:45 +0000; "
        "updatedAt=(null); dateValue=(null); stringValue=(null); integerValue=9; textValue=(null); }>");

    struct TypeCase {
        const char* type;
        unsigned id;
    };
    // Matching is case-sensitive: "string" is 0, but "String" falls to 255 like an unknown type.
    for (const TypeCase& c :
        std::vector<TypeCase> { { "string", 0 }, { "integer", 1 }, { "date", 2 }, { "text", 3 }, { "String", 255 } }) {
        QRVItemPropertyType property;
        property.type = c.type;
        EXPECT_EQ(property.typeID(), c.id) << c.type;
    }
    // No type at all also gives 255, so it cannot be confused with 0 for "string".
    EXPECT_EQ(QRVItemPropertyType {}.typeID(), 255u);
    const QRVItemPropertyType property
        = QRVItemPropertyType::fromDictionary(json(R"({"id": 5, "volume_id": 6, "type": "text", "name": "Notes"})"));
    EXPECT_EQ(withoutAddresses(property.description()),
        "<QRVItemPropertyType ADDR:{id=5; volumeID=6; type=text; name=Notes; }>");
    EXPECT_EQ(P::typeDeleteWithParameters(json(R"({"id": 1})")).type, 2u);
    EXPECT_EQ(withoutAddresses(P::typePostWithParameters(json(R"({"name": "n"})")).description()),
        "<QRVPropertyValueRequestParameter ADDR:{type=0; parameters={\n    name = n;\n}; }>");
}

TEST(QRVAddressTest, FromUserTakesOnlyNamesAndEmail)
{
    const QRVUser user = QRVUser::fromDictionary(json(R"({"id": 3, "login": "hana", "email": "h@example.com",
        "family_name": "Sato", "first_name": "Hana"})"));
    const QRVAddress address = QRVAddress::fromUser(user);
    // These fields are optional, and an absent one equals no string, so each check also proves
    // presence.
    EXPECT_EQ(address.email, "h@example.com");
    EXPECT_EQ(address.familyName, "Sato");
    EXPECT_EQ(address.firstName, "Hana");
    // The user's id 3 is not carried over: identifier stays absent even though the source record
    // has one.
    EXPECT_FALSE(address.identifier || address.company || address.createdAt);
    EXPECT_EQ(withoutAddresses(address.description()),
        "<QRVAddress ADDR:{identifier=(null); company=(null); department=(null); post=(null); familyName=Sato; "
        "firstName=Hana; email=h@example.com; createdAt=(null); updatedAt=(null); }>");

    const QRVAddress read = QRVAddress::fromDictionary(json(R"({"id": 1, "company": "C", "department": "D",
        "post": "P", "email": "e", "updated_at": "2024-05-01T12:30:45.000Z"})"));
    EXPECT_EQ(read.company, "C");
    EXPECT_EQ(read.post, "P");
    EXPECT_TRUE(read.updatedAt);
    // An empty array gives a result that tests false.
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
    // t("") is a present but empty text, unlike std::nullopt; both must leave no trace in the
    // joined texts.
    const auto t = [](const char* text) { return std::optional<QString>(QString::fromUtf8(text)); };
    // In the first row the empty company adds no leading space. The tool tip puts email, post and
    // name on separate lines and drops those without text, so the second row is the email with no
    // newline.
    for (const Case& c : std::vector<Case> {
             { t(""), t("Sales"), t("Lead"), t("Sato"), t("Ken"), t("k@x.jp"), "Sales Lead", "Sato Ken",
                 "k@x.jp\nSales Lead\nSato Ken" },
             { std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, t("only@x.jp"), "", "", "only@x.jp" },
             { std::nullopt, std::nullopt, std::nullopt, std::nullopt, t("Ken"), std::nullopt, "", "Ken", "Ken" },
         }) {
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
