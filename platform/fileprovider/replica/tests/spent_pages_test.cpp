/*
 * Checks that SpentPages holds the pages given to keep until release is called, within a bound
 * counted in items. pageOf makes the pages and leaves a weak pointer to each item, and alive
 * counts those not yet expired, which shows when the items are really freed.
 */
#include "../src/SpentPages.h"

#include <tessra/fileprovider/Item.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace tessra::fileprovider;

namespace {

// A stored page of `count` items, and a watch on each.
std::vector<ArrivedPage> pageOf(std::size_t count, std::vector<std::weak_ptr<const Item>>& watched)
{
    ArrivedPage page;
    for (std::size_t n = 0; n < count; ++n) {
        // The pointer is moved into the page below, so the page is the one owner and the watch
        // expires as soon as the page is freed.
        ItemPtr item = std::make_shared<PlainItem>(ItemProperties {});
        watched.push_back(item);
        page.items.push_back(std::move(item));
        page.rows.emplace_back();
    }
    std::vector<ArrivedPage> pages;
    pages.push_back(std::move(page));
    return pages;
}

std::size_t alive(const std::vector<std::weak_ptr<const Item>>& watched)
{
    return std::size_t(std::count_if(watched.begin(), watched.end(), [](const auto& item) { return !item.expired(); }));
}

// The bound is inclusive and a page is kept whole or not at all: with itemsKept held, one item
// more is freed at once, and a page of itemsKept + 1 leaves 0.
TEST(SpentPages, KeepsStoredPagesUntilTheNextPageArrivesAndNeverMoreThanItsBound)
{
    const struct {
        const char* name;
        std::vector<std::size_t> pages; // items of each page kept in turn
        std::size_t keptAfter;          // items still held before the release
    } cases[] = {
        { "a few pages wait", { 200, 200, 200 }, 600 },
        { "up to the bound", { SpentPages::itemsKept / 2, SpentPages::itemsKept / 2 }, SpentPages::itemsKept },
        { "past the bound the storer frees them", { SpentPages::itemsKept, 1 }, SpentPages::itemsKept },
        { "one page past the bound alone", { SpentPages::itemsKept + 1 }, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpentPages spent;
        std::vector<std::weak_ptr<const Item>> watched;
        for (const std::size_t count : c.pages) {
            auto pages = pageOf(count, watched);
            spent.keep(std::move(pages));
            EXPECT_TRUE(pages.empty());
        }
        EXPECT_EQ(alive(watched), c.keptAfter);
        spent.release();
        EXPECT_EQ(alive(watched), 0u);
        // Released, it takes pages again from nothing.
        auto pages = pageOf(SpentPages::itemsKept, watched);
        spent.keep(std::move(pages));
        // The earlier watches have expired, so this counts the new page alone. A full page fits
        // only if release also set the tally back.
        EXPECT_EQ(alive(watched), SpentPages::itemsKept);
    }
}

} // namespace
