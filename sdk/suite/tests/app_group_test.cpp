/*
 * Checks how the two group identifiers take their prefix from a bundle's property list, and that
 * the overloads without a bundle keep their first result. The table test passes its own bundles
 * and so leaves the cached strings alone. The second test has to set the main bundle before
 * anything in the process calls those overloads, since the first call fixes their value.
 */
#include <tessra/suite/AppGroupIdentifier.h>

#include <gtest/gtest.h>

#include <future>

using namespace tessra;
using tessra::suite::AppGroupIdentifier;

TEST(AppGroupIdentifier, PrefixedByTheBundlesStringPrefixOnly)
{
    struct Case {
        const char* name;
        foundation::Dictionary info;
        QString oldIdentifier;
        QString newIdentifier;
    };
    // The prefix goes in front as it stands, its dot included; a number, like a missing key,
    // leaves the bare group name.
    const std::vector<Case> cases {
        { "string", { { "AppIdentifierPrefix", foundation::Value("K4T9WQ2ZRM.") } },
            "K4T9WQ2ZRM.group.com.harrowfield.TessraOSX", "K4T9WQ2ZRM.group.com.harrowfield.tessra.macos.mygroup" },
        { "number", { { "AppIdentifierPrefix", foundation::Value(foundation::Number::integer(4)) } },
            "group.com.harrowfield.TessraOSX", "group.com.harrowfield.tessra.macos.mygroup" },
        { "none", {}, "group.com.harrowfield.TessraOSX", "group.com.harrowfield.tessra.macos.mygroup" },
    };
    for (const Case& c : cases) {
        const foundation::BundleInfo bundle(c.info);
        EXPECT_EQ(AppGroupIdentifier::oldAppGroupIdentifier(bundle), c.oldIdentifier) << c.name;
        EXPECT_EQ(AppGroupIdentifier::newAppGroupIdentifier(bundle), c.newIdentifier) << c.name;
    }
}

TEST(AppGroupIdentifier, MainBundlesAreComputedOnceFromAnyThread)
{
    foundation::BundleInfo::setMain(
        foundation::BundleInfo(foundation::Dictionary { { "AppIdentifierPrefix", foundation::Value("T1.") } }));
    // Both threads wait on one shared future, so that their first calls overlap and contend for
    // the initialization of the function-local statics.
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    auto read = [started] {
        started.wait();
        // Addresses are returned because two equal copies would also pass a comparison of text.
        return std::pair(&AppGroupIdentifier::oldAppGroupIdentifier(), &AppGroupIdentifier::newAppGroupIdentifier());
    };
    auto first = std::async(std::launch::async, read);
    auto second = std::async(std::launch::async, read);
    go.set_value();
    const auto a = first.get();
    const auto b = second.get();
    EXPECT_EQ(a, b) << "both threads see the one stored string";
    EXPECT_EQ(*a.first, QString("T1.group.com.harrowfield.TessraOSX"));
    EXPECT_EQ(*a.second, QString("T1.group.com.harrowfield.tessra.macos.mygroup"));

    foundation::BundleInfo::setMain(foundation::BundleInfo());
    EXPECT_EQ(AppGroupIdentifier::newAppGroupIdentifier(), QString("T1.group.com.harrowfield.tessra.macos.mygroup"))
        << "the property list is not read again";
}
