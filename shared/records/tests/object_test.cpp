/*
 * Checks the text helpers that QRVObject offers for descriptions, and the data carried by
 * JSONDecodeError. The helpers add nothing for an absent or empty part, so callers can append
 * their result without testing first.
 */
#include "RecordsTestSupport.h"

#include <tessra/classic_records/JSONDecodeError.h>
#include <tessra/classic_records/QRVObject.h>

namespace tessra::classic_records {
namespace {

using foundation::Value;

// The smallest element type these helpers accept here: all it offers is a description() method.
struct Named {
    QString text;
    QString description() const { return text; }
};

TEST(QRVObjectTest, DescriptionParts)
{
    using List = std::optional<std::vector<Named>>;
    EXPECT_EQ(QRVObject::descriptionWithArray(List(std::nullopt), "tags"), "");
    EXPECT_EQ(QRVObject::descriptionWithArray(List(std::vector<Named> {}), "tags"), "");
    // Each element stands on its own line after a tab, and the block ends with a space so that
    // more text can follow.
    EXPECT_EQ(QRVObject::descriptionWithArray(List(std::vector<Named> { { "a" }, { "b" } }), "tags"),
        "\ntags={\n\ta\n\tb\n\t} ");
    EXPECT_EQ(QRVObject::descriptionWithExtraObject(std::optional<Named>(), "extra"), "");
    EXPECT_EQ(QRVObject::descriptionWithExtraObject(std::optional<Named>(Named { "x" }), "extra"), "\nextra={\n  x\n}");
}

TEST(JSONDecodeErrorTest, CarriesItsPayload)
{
    const JSONDecodeError missing = JSONDecodeError::missingValue("id", Value("12"));
    EXPECT_EQ(missing.kind(), JSONDecodeError::Kind::missingValue);
    EXPECT_EQ(missing.key(), "id");
    EXPECT_EQ(missing.value(), Value("12"));
    const JSONDecodeError format = JSONDecodeError::invalidFormat(Value::integer(3));
    EXPECT_EQ(format.kind(), JSONDecodeError::Kind::invalidFormat);
    // Catching it as std::exception must work, so general handlers also receive it.
    EXPECT_THROW(throw format, std::exception);
}

} // namespace
} // namespace tessra::classic_records
