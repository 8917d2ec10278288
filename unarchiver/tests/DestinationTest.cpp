#include "tessra/unarchiver/Destination.h"

#include <gtest/gtest.h>

TEST(Destination, DropsTheLastDottedPiece)
{
    using tessra::unarchiver::destinationForArchive;
    const std::pair<const char*, const char*> cases[] = {
        { "/Users/u/Downloads/Docs.tessrazip", "/Users/u/Downloads/Docs" },
        { "/Users/u/a.b/x.y.tessrazip", "/Users/u/a.b/x.y" },
        { "/tmp/t/a..b...tessrazip", "/tmp/t/a.b" },
        { "/tmp/t/noextension", "" },
        { "", "" },
    };
    for (const auto& [path, destination] : cases) {
        EXPECT_EQ(destinationForArchive(path), destination) << path;
    }
}
