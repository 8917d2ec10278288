/*
 * Checks how BundleInfo reads its keys from the embedded resource, from JSON text and from a
 * dictionary, and what it gives for missing or mistyped values.
 */
#include <tessra/foundation/BundleInfo.h>

#include <gtest/gtest.h>

using namespace tessra::foundation;

TEST(BundleInfo, MainComesFromTheResourceUnlessReplaced)
{
    // The test binary embeds its own ":/bundle/Info.json".
    const BundleInfo main = BundleInfo::main();
    EXPECT_EQ(main.identifier(), QString("com.harrowfield.FoundationTest"));
    EXPECT_EQ(main.shortVersion(), QString("1.2.3"));
    EXPECT_EQ(main.version(), QString("45"));
    EXPECT_EQ(main.urlSchemes(), QStringList({ "tessra", "tessra-dev" }));

    // The replacement is complete, not merged: version was "45" in the resource and is absent
    // afterwards. The resource has to be checked first, since setMain() changes what later main()
    // calls return.
    BundleInfo::setMain(BundleInfo(Dictionary { { "CFBundleIdentifier", Value("com.harrowfield.Injected") } }));
    EXPECT_EQ(BundleInfo::main().identifier(), QString("com.harrowfield.Injected"));
    EXPECT_EQ(BundleInfo::main().version(), std::nullopt);
}

TEST(BundleInfo, BadInputGivesErrorsOrAbsentKeys)
{
    // A missing file, a top level that is not an object and truncated JSON each give an error.
    EXPECT_FALSE(BundleInfo::fromFile("/nonexistent/Info.json").ok());
    EXPECT_FALSE(BundleInfo::fromJson("[1]").ok());
    EXPECT_FALSE(BundleInfo::fromJson("{").ok());
    // Wrong types inside a valid object are no error: the scheme 1 and the entry 5 are skipped,
    // leaving only "ok".
    const Result<BundleInfo> odd
        = BundleInfo::fromJson(R"({"CFBundleVersion": 3, "CFBundleURLTypes": [{"CFBundleURLSchemes": [1, "ok"]}, 5]})");
    ASSERT_TRUE(odd.ok());
    EXPECT_EQ(odd->version(), std::nullopt) << "a number is not a version string";
    EXPECT_EQ(odd->urlSchemes(), QStringList({ "ok" }));
}

TEST(BundleInfo, AppIdentifierPrefixIsAStringOrEmpty)
{
    EXPECT_EQ(BundleInfo(Dictionary { { "AppIdentifierPrefix", Value("K4T9WQ2ZRM.") } }).appIdentifierPrefix(),
        QString("K4T9WQ2ZRM."));
    // A number counts as absent, and here absent means an empty string.
    EXPECT_EQ(BundleInfo(Dictionary { { "AppIdentifierPrefix", Value(Number::integer(7)) } }).appIdentifierPrefix(), QString());
    EXPECT_EQ(BundleInfo().appIdentifierPrefix(), QString());
}
