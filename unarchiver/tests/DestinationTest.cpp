/*
 * Runs destinationForArchive over a table of paths and compares each result with the expected
 * destination, where an empty string, which tarStartExtraction refuses, stands for an archive path
 * that gives none.
 */
#include "tessra/unarchiver/Destination.h"

#include <gtest/gtest.h>

TEST(Destination, IsTheArchiveNameWithoutItsLastExtensionBesideIt)
{
    using tessra::unarchiver::destinationForArchive;
    // The cut is at the last dot of the last component. "/tmp/t/..tessrazip" would leave "." and
    // "/tmp/t/...tessrazip" would leave "..", names of existing folders, so both rows expect an
    // empty string.
    const std::pair<const char*, const char*> cases[] = {
        { "/Users/u/Downloads/Docs.tessrazip", "/Users/u/Downloads/Docs" },
        { "/Users/u/a.b/x.y.tessrazip", "/Users/u/a.b/x.y" },
        // Dots inside folder or file names are ordinary characters.
        { "/tmp/a..b/z.tessrazip", "/tmp/a..b/z" },
        { "/tmp/..x/z.tessrazip", "/tmp/..x/z" },
        { "/tmp/x../z.tessrazip", "/tmp/x../z" },
        { "/tmp/t/a..b...tessrazip", "/tmp/t/a..b.." },
        { "/tmp/t/x..tessrazip", "/tmp/t/x." },
        { "/tmp/t/..x.tessrazip", "/tmp/t/..x" },
        { "relative/z.tessrazip", "relative/z" },
        { "z.tessrazip", "z" },
        // Whole components ".." stay what they are: the folder above.
        { "/tmp/a/../z.tessrazip", "/tmp/a/../z" },
        // No extension, or nothing left beside it.
        { "/tmp/t/noextension", "" },
        { "/tmp/a.b/noextension", "" },
        { "/tmp/t/.tessrazip", "" },
        { "/tmp/t/..tessrazip", "" },
        { "/tmp/t/...tessrazip", "" },
        { "/tmp/t/..", "" },
        { "/tmp/t/z.tessrazip/", "" },
        { "", "" },
    };
    for (const auto& [path, destination] : cases) {
        // A mismatch does not end the loop, and the streamed path tells which row failed.
        EXPECT_EQ(destinationForArchive(path), destination) << path;
    }
}
