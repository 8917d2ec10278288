/*
 * Drives one activity row widget with events parsed from JSON and checks the icon, labels, cursor
 * and thumbnail requests that follow. The row gets a recording thumbnail manager, its own image
 * cache and its own notification center, so the test plays the download side: it reads the
 * recorded operation, puts an image into the cache and posts the success notification. That order
 * matters, because the notification names the item and the cache key but carries no image. Some
 * icons change on a later turn of the event loop, so those checks wait.
 */
#include "BrowserFixture.h"

#include "tessra/classic_browser/RecentEventCellView.h"
#include "tessra/classic_browser/ThumbnailOperations.h"

#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/classic_util/Digests.h>
#include <tessra/foundation/Value.h>

#include <QTextDocument>

namespace tessra::classic_browser {
namespace {

using namespace testing;
using classic_records::QRVEvent;

// Records what the rows hand over; runs nothing.
class RecordingThumbnails final : public QRVDownloadThumbnailOperationManager {
public:
    void addOperation(const std::shared_ptr<QRVDownloadThumbnailOperation>& operation) override
    {
        added.push_back(operation);
    }
    void cancelOperationWithItemID(const QString& itemID) override { cancelled.append(itemID); }

    std::vector<std::shared_ptr<QRVDownloadThumbnailOperation>> added;
    QStringList cancelled;
};

// Takes the decoding path from JSON text to dictionary to event. The text must hold an object that
// decodes to an event, because both results are dereferenced.
QRVEvent event(const char* json)
{
    auto value = foundation::parseJson(QByteArray(json));
    EXPECT_TRUE(value.ok());
    auto made = QRVEvent::fromDictionary(*value.value().asDictionary());
    EXPECT_TRUE(made);
    return *made;
}

const char* fileEvent = R"({"action": "create", "action_id": "a1", "performed_at": "2024-05-01T09:30:00.000Z",
    "account": {"user": {"name": "Alice"}},
    "target": {"item": {"id": "f1", "path": "/Plans/a.txt", "project_name": "Plans", "type": "file"}}})";
const char* folderEvent = R"({"action": "create", "action_id": "a2", "performed_at": "2024-05-01T09:30:00.000Z",
    "target": {"item": {"id": "d1", "path": "/Plans/d", "project_name": "Plans", "type": "folder"}}})";
// Differs from fileEvent in two ways that matter: no action_id, so no thumbnail is asked for, and
// an empty project_name, which the row shows as "My Folder".
const char* withoutActionID = R"({"action": "create", "performed_at": "2024-05-01T09:30:00.000Z",
    "target": {"item": {"id": "f2", "path": "/x", "project_name": "", "type": "file"}}})";
const char* trashed = R"({"action": "trash", "action_id": "a3", "performed_at": "2024-05-01T09:30:00.000Z",
    "target": {"item": {"id": "f3", "path": "/x/y.txt", "type": "file"}}})";

class RecentEventCellTest : public ::testing::Test {
protected:
    RecentEventCellView& cell()
    {
        if (!m_cell) {
            m_cell = std::make_unique<RecentEventCellView>(nullptr, &thumbnails, &cache, &center);
        }
        return *m_cell;
    }
    // Posts what a finished download would post. Put the image into the cache first if the row is
    // expected to show it.
    void announce(const QString& itemID, const QString& key)
    {
        center.post(classic_app::NotificationName::downloadThumbnailOperationDidSuccess, nullptr,
            foundation::Dictionary { { s("item_id"), itemID }, { s("cache_key"), key } });
    }

    RecordingThumbnails thumbnails;
    ThumbnailImageCache cache;
    foundation::NotificationCenter center;
    // Declared last so that it is destroyed first, while the manager, cache and center it was
    // given still exist.
    std::unique_ptr<RecentEventCellView> m_cell;
};

TEST_F(RecentEventCellTest, AFileEventAsksForItsThumbnailAtOnce)
{
    QStringList images;
    // Connected before setEvent, because both images are signalled inside that call: no events are
    // processed before the list is compared.
    QObject::connect(&cell(), &RecentEventCellView::imageChanged, [&](const QString& name) { images.append(name); });
    cell().setEvent(event(fileEvent));
    EXPECT_EQ(images, (QStringList { "thumbnail_placeholder", "file" }));
    ASSERT_EQ(thumbnails.added.size(), 1U);
    // Refers to the operation itself, not to the vector slot, so it stays valid when a later
    // request makes the vector grow.
    const auto& operation = *thumbnails.added.front();
    EXPECT_EQ(operation.itemID(), s("f1"));
    EXPECT_EQ(operation.cacheKey(), s("thumb_") + classic_util::MD5(u"f1"));
    EXPECT_EQ(operation.parameters(), rowThumbnailParameters());
    EXPECT_EQ(cell().projectNameLabel()->text(), s("Plans"));
    EXPECT_EQ(cell().projectNameLabel()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(cell().dateTimeLabel()->text().isEmpty());
    EXPECT_TRUE(cell().eventLabel()->text().contains(s("Alice")));
    EXPECT_EQ(cell().cursor().shape(), Qt::ArrowCursor);

    // Another item's thumbnail changes nothing; the own one is shown from the cache.
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    // The foreign image is really in the cache, so the unchanged icon is due to the other item and
    // key and not to a missing image.
    cache.insert(*thumbnailCacheKey(s("zz")), image);
    announce(s("zz"), *thumbnailCacheKey(s("zz")));
    EXPECT_EQ(cell().shownImageName(), s("file"));
    cache.insert(operation.cacheKey(), image);
    announce(s("f1"), operation.cacheKey());
    EXPECT_EQ(cell().shownImageName(), s("thumbnail"));
    EXPECT_EQ(cell().thumbnailImageView()->pixmap().toImage().pixelColor(2, 2), QColor(Qt::red));

    // Reused for a second file: a second request; nothing cancelled.
    cell().setEvent(event(withoutActionID));
    // The event without action_id added no request and this one has an action_id, so the count
    // goes from 1 to 1 to 2.
    cell().setEvent(event(R"({"action": "modify", "action_id": "b", "target": {"item": {"id": "f9", "type": "file"}}})"));
    EXPECT_EQ(thumbnails.added.size(), 2U);
    EXPECT_TRUE(thumbnails.cancelled.isEmpty());
    // The first item's late thumbnail is not taken by the reused row.
    announce(s("f1"), operation.cacheKey());
    EXPECT_EQ(cell().shownImageName(), s("file"));
}

TEST_F(RecentEventCellTest, ALongSentenceIsElidedToTheRowAndWholeWhenItFits)
{
    cell().setEvent(event(R"({"action": "update_property_value", "action_id": "m1", "account": {"user": {"name": "Demo User"}},
        "target": {"item": {"id": "f4", "name": "Demo manual", "path": "/Demo manual", "type": "file"}}})"));
    QLabel* label = cell().eventLabel();
    const auto plain = [label] {
        QTextDocument document;
        document.setHtml(label->text());
        return document.toPlainText();
    };
    const QString whole = plain();
    ASSERT_TRUE(whole.contains(s("Demo manual"))) << whole.toStdString();

    cell().resize(220, 70);
    cell().show();
    // Eliding happens while events are processed, so wait for the text to differ from the whole
    // sentence.
    ASSERT_TRUE(processEventsUntil([&] { return label->isVisible() && plain() != whole; }));
    EXPECT_TRUE(plain().endsWith(QChar(0x2026))) << plain().toStdString();
    QTextDocument shown;
    // A text document has a margin by default, which would count towards idealWidth and make the
    // comparison with the label too strict.
    shown.setDocumentMargin(0);
    shown.setHtml(label->text());
    EXPECT_LE(shown.idealWidth(), label->contentsRect().width()) << "fits the row";
    EXPECT_EQ(label->toolTip().isEmpty(), false) << "the whole sentence stays in the tool tip";

    // Growing the row must bring back the full sentence, so the row cannot derive its text from
    // the already shortened one.
    cell().resize(900, 70);
    EXPECT_TRUE(processEventsUntil([&] { return plain() == whole; })) << plain().toStdString();
}

TEST_F(RecentEventCellTest, FoldersAndEventsWithoutActionIdentifierAskNothing)
{
    cell().setEvent(event(folderEvent));
    EXPECT_EQ(cell().shownImageName(), s("folder"));
    EXPECT_TRUE(thumbnails.added.empty());

    // The icon comes on the next turn of the main queue.
    cell().setEvent(event(withoutActionID));
    EXPECT_EQ(cell().shownImageName(), s("folder"));
    EXPECT_TRUE(processEventsUntil([&] { return cell().shownImageName() == s("file"); }));
    EXPECT_TRUE(thumbnails.added.empty());
    EXPECT_EQ(cell().projectNameLabel()->text(), s("My Folder"));

    // No event keeps what is shown.
    cell().setEvent(std::nullopt);
    EXPECT_EQ(cell().projectNameLabel()->text(), s("My Folder"));
}

TEST_F(RecentEventCellTest, RowsWithoutActionsShowTheForbiddenCursor)
{
    cell().setEvent(event(trashed));
    EXPECT_EQ(cell().cursor().shape(), Qt::ForbiddenCursor);
    EXPECT_EQ(cell().projectNameLabel()->text(), s("My Folder"));
    // With an empty target the file icon is used, and without performed_at the date label is
    // empty, although the row was given a dated event before.
    cell().setEvent(event(R"({"action": "create", "action_id": "n", "target": {}})"));
    EXPECT_TRUE(processEventsUntil([&] { return cell().shownImageName() == s("file"); }));
    EXPECT_TRUE(cell().dateTimeLabel()->text().isEmpty());
}

} // namespace
} // namespace tessra::classic_browser
