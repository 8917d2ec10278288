/*
 * Checks the row that shows one search hit: where the words are highlighted, how name, badge, size
 * and date appear in its labels, and when a thumbnail is requested, shown or cancelled. A row
 * first gets its item and search terms and is then updated label by label, which fill() does in
 * one go. As no download runs, the test finishes one itself by filling the cache and posting the
 * success notification.
 */
#include "BrowserFixture.h"

#include "tessra/classic_browser/SearchResultItemTableCellView.h"
#include "tessra/classic_browser/ThumbnailOperations.h"

#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/classic_controls/SmallViews.h>
#include <tessra/classic_util/Digests.h>

namespace tessra::classic_browser {
namespace {

using namespace testing;
using classic_records::QRVItem;
using Ranges = std::vector<std::pair<qsizetype, qsizetype>>;

class RecordingThumbnails final : public QRVDownloadThumbnailOperationManager {
public:
    void addOperation(const std::shared_ptr<QRVDownloadThumbnailOperation>& operation) override
    {
        added.push_back(operation);
    }
    // Cancellations matter here: reusing or destroying a row must cancel the downloads of the item
    // it showed.
    void cancelOperationWithItemID(const QString& itemID) override { cancelled.append(itemID); }
    std::vector<std::shared_ptr<QRVDownloadThumbnailOperation>> added;
    QStringList cancelled;
};

QRVItem item(const char* json)
{
    auto value = foundation::parseJson(QByteArray(json));
    EXPECT_TRUE(value.ok());
    return QRVItem::fromDictionary(*value.value().asDictionary());
}

TEST(SearchResultHighlightTest, EveryOccurrenceOfEveryWordInUtf16Units)
{
    struct Case {
        const char* text;
        QStringList words;
        Ranges ranges;
    };
    // Ranges are start and length, grouped by word in the order given: "report" gives 0 and 12
    // before "2024" gives 7. A match continues after the previous one, so "aa" in "aaaa" starts at
    // 0 and 2, not 1. An emoji takes two UTF-16 units, so "plan" after emoji and space starts at
    // 3. Empty words match nothing.
    const Case cases[] = {
        { "Report 2024 report", { "report", "2024" }, { { 0, 6 }, { 12, 6 }, { 7, 4 } } },
        { "Report 2024 report", { "report", "", "2024" }, { { 0, 6 }, { 12, 6 }, { 7, 4 } } },
        { "aaaa", { "aa" }, { { 0, 2 }, { 2, 2 } } },
        { "😀 plan 😀 Plan", { "plan" }, { { 3, 4 }, { 11, 4 } } },
        { "nothing", { "x", "" }, {} },
        { "", { "a" }, {} },
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.text);
        EXPECT_EQ(SearchResultItemTableCellView::highlightRanges(s(one.text), one.words), one.ranges);
    }
}

class SearchResultRowTest : public ::testing::Test {
protected:
    SearchResultItemTableCellView& row()
    {
        if (!m_row) {
            m_row = std::make_unique<SearchResultItemTableCellView>(nullptr, &thumbnails, &cache, &center);
        }
        return *m_row;
    }
    // Item and terms go in first because the label and thumbnail updates work from them.
    void fill(const QRVItem& shown, QStringList terms)
    {
        row().setItem(shown);
        row().setSearchTerms(std::move(terms));
        row().updateNameLabel(Qt::black);
        row().updateProjectNameLabel(Qt::gray);
        row().updateDateTimeLabel(Qt::gray);
        row().updateThumbnailImage();
    }

    RecordingThumbnails thumbnails;
    ThumbnailImageCache cache;
    foundation::NotificationCenter center;
    // Declared last, so the row is destroyed while the manager that receives its cancellation
    // still exists.
    std::unique_ptr<SearchResultItemTableCellView> m_row;
};

TEST_F(SearchResultRowTest, NameBadgeSizeAndThumbnail)
{
    fill(item(R"({"id": "f1", "name": "archive.tar.gz", "type": "file", "size": 1500,
        "modified_at": "2024-05-01T09:30:00.000Z"})"),
        { "tar" });
    EXPECT_TRUE(row().nameLabel()->text().contains(s("archive")));
    // Only the last suffix leaves the name for the badge: "gz" moves, "tar" stays and is
    // highlighted.
    EXPECT_FALSE(row().nameLabel()->text().contains(s("gz")));
    EXPECT_TRUE(row().nameLabel()->text().contains(findHighlightTextColor().name(QColor::HexArgb)));
    EXPECT_EQ(row().extensionLabel()->fileExtension(), s("GZ"));
    EXPECT_EQ(row().extensionLabel()->width(), row().extensionLabel()->sizeHint().width() + 8);
    EXPECT_TRUE(row().dateTimeLabel()->text().startsWith(s("2 KB - 2024/5/1 "))) << row().dateTimeLabel()->text().toStdString();
    EXPECT_EQ(row().cacheKey(), s("thumb_") + classic_util::MD5(u"f1"));
    EXPECT_EQ(row().shownImageName(), s("thumbnail_placeholder"));
    ASSERT_EQ(thumbnails.added.size(), 1U);
    EXPECT_EQ(thumbnails.added.front()->cacheKey(), row().cacheKey());
    EXPECT_EQ(thumbnails.added.front()->parameters(), rowThumbnailParameters());

    // The thumbnail of its own item and key, from the cache.
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::green);
    // The image must be cached before the post, as the notification carries just the key.
    cache.insert(row().cacheKey(), image);
    center.post(classic_app::NotificationName::downloadThumbnailOperationDidSuccess, nullptr,
        foundation::Dictionary { { s("item_id"), s("f1") }, { s("cache_key"), row().cacheKey() } });
    EXPECT_EQ(row().shownImageName(), s("thumbnail"));

    // Markup in a name is text; no date: no trailing separator.
    fill(item(R"({"id": "f2", "name": "<b>plan</b>", "type": "file", "size": 10})"), { "plan" });
    EXPECT_FALSE(row().nameLabel()->text().contains(s("<b>")));
    EXPECT_TRUE(row().nameLabel()->text().contains(s("&lt;b&gt;")));
    EXPECT_EQ(row().extensionLabel()->fileExtension(), QString());
    EXPECT_EQ(row().dateTimeLabel()->text(), s("10 bytes"));
    // The reused row cancelled the first item's downloads.
    EXPECT_EQ(thumbnails.cancelled, QStringList { "f1" });
}

TEST_F(SearchResultRowTest, FoldersItemsWithoutNameAndTeardown)
{
    fill(item(R"({"id": "d1", "name": "Docs", "type": "folder"})"), { "docs" });
    EXPECT_EQ(row().shownImageName(), s("folder"));
    EXPECT_TRUE(row().dateTimeLabel()->text().isEmpty());
    // Typed "file", but the volumes entry with relationship 1 makes the row treat it as a folder:
    // folder icon and no request.
    fill(item(R"({"id": "d2", "name": "Shared", "type": "file", "volumes": [{"id": 1, "relationship": 1}]})"), {});
    EXPECT_EQ(row().shownImageName(), s("folder"));
    EXPECT_TRUE(thumbnails.added.empty());

    // Without a name the size is left out as well, although 5 bytes are known.
    fill(item(R"({"id": "n1", "type": "file", "size": 5})"), { "a" });
    EXPECT_TRUE(row().nameLabel()->text().isEmpty());
    EXPECT_TRUE(row().dateTimeLabel()->text().isEmpty());
    EXPECT_EQ(row().extensionLabel()->fileExtension(), QString());

    {
        LogCapture log;
        // A row that never got an item: cacheKey is empty and logs a warning, and the placeholder
        // stands in.
        SearchResultItemTableCellView empty(nullptr, &thumbnails, &cache, &center);
        empty.updateThumbnailImage();
        EXPECT_EQ(empty.shownImageName(), s("thumbnail_placeholder"));
        EXPECT_EQ(empty.cacheKey(), QString());
        EXPECT_TRUE(log.texts(logging::Level::Warning).contains(s("[SearchResultItemTableCellView] cacheKey: item is nil.")));
    }
    // Removes what the earlier reuses recorded, so the one entry left comes from destroying the
    // row.
    thumbnails.cancelled.clear();
    m_row.reset();
    EXPECT_EQ(thumbnails.cancelled, QStringList { "n1" });
}

} // namespace
} // namespace tessra::classic_browser
