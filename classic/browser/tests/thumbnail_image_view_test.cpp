/*
 * Tests a thumbnail view against the fixture's fake service. The shared setup stores a solid red
 * and a solid blue PNG and builds the view on the fixture's client, so that one pixel tells which
 * item is on show. The tests set an item, call updateView to send the request, and turn the event
 * loop until imageShown, a log line or the request log shows the result. Between them they cover
 * the request's parameters, failed answers, late answers and cancelling.
 */
#include "BrowserFixture.h"

#include "tessra/classic_browser/ThumbnailImageView.h"

#include <QBuffer>
#include <QImage>
#include <QPixmap>
#include <QSignalSpy>

namespace tessra::classic_browser {
namespace {

using namespace testing;

// PNG loses nothing, so the tests can compare the shown colour exactly.
QByteArray png(const QColor& color)
{
    QImage image(100, 100, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ThumbnailImageViewTest : public BrowserFixture {
protected:
    void SetUp() override
    {
        BrowserFixture::SetUp();
        red = service.directory().addFile(acme, s("/Plans/red.png"));
        blue = service.directory().addFile(acme, s("/Plans/blue.png"));
        service.directory().setThumbnail(red, s("png"), png(Qt::red));
        service.directory().setThumbnail(blue, s("png"), png(Qt::blue));
        view = std::make_unique<ThumbnailImageView>(nullptr, client.get());
    }

    // Any pixel inside the picture would do, as each stored thumbnail is of a single colour.
    QColor shownColor() const { return view->pixmap().toImage().pixelColor(10, 10); }

    QString red;
    QString blue;
    std::unique_ptr<ThumbnailImageView> view;
};

TEST_F(ThumbnailImageViewTest, ShowsTheThumbnailAskedWithTheFixedParameters)
{
    QSignalSpy shown(view.get(), &ThumbnailImageView::imageShown);
    EXPECT_EQ(view->size(), 50);
    view->setItemID(red);
    view->updateView();
    ASSERT_TRUE(processEventsUntil([&] { return shown.size() == 1; }));
    EXPECT_EQ(shownColor(), QColor(Qt::red));
    const auto request = service.requestLog().last();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, s("/api/v1/files/") + red + s("/thumbnail.jpg"));
    QStringList query;
    // The items are joined and sorted, so the check does not depend on the order of the parameters
    // in the URL.
    for (const auto& [key, value] : request->query.queryItems()) {
        query.append(key + u'=' + value);
    }
    query.sort();
    EXPECT_EQ(query, (QStringList { "extension=png", "max_height=50", "max_width=50", "pixel_ratio=2", "style=normal" }));

    // No identifier: cleared, nothing asked.
    const qsizetype asked = service.requestLog().size();
    view->setItemID(QString());
    view->updateView();
    EXPECT_TRUE(view->pixmap().isNull());
    ASSERT_TRUE(tessra::testing::processRequestsOf(*client));
    EXPECT_EQ(service.requestLog().size(), asked);
}

TEST_F(ThumbnailImageViewTest, FailuresAndUndecodableBytesKeepTheOldImage)
{
    QSignalSpy shown(view.get(), &ThumbnailImageView::imageShown);
    view->setItemID(red);
    view->updateView();
    ASSERT_TRUE(processEventsUntil([&] { return shown.size() == 1; }));

    LogCapture log;
    // times(1) limits the fault to the next request, so the later updateView gets the stored
    // bytes.
    service.faults().add("GET", s("/api/v1/files/{x}/thumbnail.jpg"), Fault::errorAnswer(404, s("not_found")).times(1));
    view->updateView();
    ASSERT_TRUE(processEventsUntil([&] { return !log.texts(logging::Level::Error).isEmpty(); }));
    EXPECT_TRUE(log.texts(logging::Level::Error).at(0).startsWith(s("[fileThumbnailWithID] Error: ")));

    service.directory().setThumbnail(red, s("png"), QByteArray("not an image"));
    view->updateView();
    service.directory().setThumbnail(blue, s("png"), QByteArray());
    // The bad bytes must have been dealt with before the count is read, or it would still be 1 for
    // lack of an answer.
    ASSERT_TRUE(tessra::testing::processRequestsOf(*client));
    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(shownColor(), QColor(Qt::red));
}

TEST_F(ThumbnailImageViewTest, LateAnswerForAnotherItemIsDroppedAndTeardownCancels)
{
    QSignalSpy shown(view.get(), &ThumbnailImageView::imageShown);
    // The path names red's identifier, so only red's answer is held back and blue's, asked second,
    // comes in first.
    service.faults().add("GET", s("/api/v1/files/") + red + s("/thumbnail.jpg"), Fault::delayedAnswer(400ms));
    view->setItemID(red);
    view->updateView();
    view->setItemID(blue);
    view->updateView();
    ASSERT_TRUE(processEventsUntil([&] { return shown.size() == 1; }));
    ASSERT_TRUE(tessra::testing::processRequestsOf(*client));
    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(shownColor(), QColor(Qt::blue));

    // The request of the current identifier is cancelled with the view.
    service.faults().clear();
    service.faults().add("GET", s("/api/v1/files/{x}/thumbnail.jpg"), Fault::noAnswer());
    view->setItemID(red);
    view->updateView();
    // Red and blue above made two entries, so the view's new request is the third and the watched
    // one below the fourth. Both must be out before the view goes.
    ASSERT_TRUE(processEventsUntil([&] { return service.requestLog().size() == 3; }));
    std::optional<foundation::Error> failed;
    // The view's own request cannot be watched, so a second one on the same path shows the cancel reaching it.
    client->fileThumbnailWithItemID(red, {}, [](const QByteArray&) { }, [&](const foundation::Error& e) { failed = e; });
    ASSERT_TRUE(processEventsUntil([&] { return service.requestLog().size() == 4; }));
    view.reset();
    ASSERT_TRUE(processEventsUntil([&] { return failed.has_value(); }));
    EXPECT_EQ(failed->code(), zvwsdk::URLErrorCancelled);

    // An empty identifier cancels nothing.
    ThumbnailImageView idle(nullptr, client.get());
    idle.cancelDownload();
}

} // namespace
} // namespace tessra::classic_browser
