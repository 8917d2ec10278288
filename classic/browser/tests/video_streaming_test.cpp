/*
 * Tests a video window that asks the service for a file's streaming status and then either plays
 * the signed playlist or, as a rule, shows an alert and closes. open() builds the controller,
 * gives it a delegate and an item and starts the request; the tests turn the event loop until a
 * player record, an alert or a log line shows the outcome. The first fixture uses a tiny playlist
 * and a player that only takes notes. The second derives from it, has ffmpeg make a real stream
 * and runs Qt Multimedia on it.
 */
#include "BrowserFixture.h"

#include "tessra/classic_browser/VideoStreamingWindowController.h"

#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/classic_controls/BackendErrorTraits.h>
#include <tessra/zvwsdk/ZVWErrors.h>

#include <QDir>
#include <QFile>
#include <QMediaPlayer>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

// Set once the real player (Qt Multimedia over GStreamer) ran in this process:
// GStreamer's own threads are still winding down at exit, and LeakSanitizer's
// tracer has crashed stopping them on a loaded machine, failing a test that
// passed. Every other test of this program keeps the leak check.
static bool realPlayerRan = false;

// LeakSanitizer calls this hook, if the program defines it, before its check at exit, and a
// non-zero answer skips the check. C linkage gives it the name the sanitizer looks for.
extern "C" int __lsan_is_turned_off()
{
    return realPlayerRan ? 1 : 0;
}

namespace tessra::classic_browser {
namespace {

using namespace testing;
using appkit::testing::ScriptedAlertPresenter;

// What a player without credentials gets: status and body.
std::pair<int, QByteArray> fetch(const QUrl& url)
{
    // A manager of its own carries no cookies or headers from the client under test, so the URL
    // alone has to open the resource.
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    // The function returns a value, which rules out the ASSERT macros; on a timeout the test goes
    // on with whatever status there is, 0 if none.
    EXPECT_TRUE(processEventsUntil([&] { return reply->isFinished(); }));
    return { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll() };
}

// Belongs to the fixture and outlives the player, so that a test can still read alive after the
// player is destroyed.
struct PlayerRecord {
    QList<QUrl> played;
    int pauses = 0;
    int stops = 0;
    bool alive = false;
};

class RecordingPlayer final : public VideoPlayer {
public:
    explicit RecordingPlayer(PlayerRecord& record)
        : m_record(record)
        , m_view(new QWidget)
    {
        m_record.alive = true;
    }
    ~RecordingPlayer() override
    {
        m_record.alive = false;
        // The window may have deleted the view already if it took it as a child. The QPointer is
        // then null, and deleting null does nothing, so the widget is not freed twice.
        delete m_view.data();
    }
    QWidget* view() override { return m_view; }
    void play(const QUrl& playlist) override { m_record.played.append(playlist); }
    void pause() override { ++m_record.pauses; }
    void stop() override { ++m_record.stops; }

private:
    PlayerRecord& m_record;
    QPointer<QWidget> m_view;
};

class Closings final : public QObject, public QRVVideoStreamingWindowControllerDelegate {
public:
    void videoStreamingWindowControllerWillClose(QRVVideoStreamingWindowController&) override { ++count; }
    int count = 0;
};

class VideoStreamingTest : public BrowserFixture {
protected:
    void SetUp() override
    {
        BrowserFixture::SetUp();
        scope = std::make_unique<appkit::ScopedAlertPresenter>(alerts);
        // Installed through a free function, these hooks are not tied to the fixture object, so
        // TearDown resets them for the tests that follow.
        classic_controls::installBackendErrorTraits({ &zvwsdk::isDeviceAuthorizationError,
            &zvwsdk::tessra_alertMessageWithDefaultMessage, &zvwsdk::isAccountForbiddenError });
        video = service.directory().addFile(acme, s("/Plans/.clip.mp4"));
        ASSERT_TRUE(hls.isValid());
        write(s("index.m3u8"), "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nseg0.ts\n#EXT-X-ENDLIST\n");
        write(s("seg0.ts"), "segment bytes");
    }
    void TearDown() override
    {
        // The controller goes first, while the error hooks and the base fixture's client are still
        // there for it to use.
        controller.reset();
        classic_controls::resetBackendErrorTraits();
        BrowserFixture::TearDown();
    }
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile file(QDir(hls.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // The recording player unless told otherwise (none: the real one).
    QRVVideoStreamingWindowController& open(std::optional<VideoPlayerFactory> players = std::nullopt)
    {
        controller = std::make_unique<QRVVideoStreamingWindowController>(client.get(),
            players ? *players : VideoPlayerFactory([this] { return std::make_unique<RecordingPlayer>(record); }));
        controller->setDelegate(&closings);
        auto item = classic_records::QRVItem::fromDictionary(
            foundation::Dictionary { { s("id"), video }, { s("name"), s(".clip.mp4") }, { s("type"), s("file") } });
        // The item is in place before the window is made and updateViews runs, so that the title
        // and the status request are for this file.
        controller->setItem(item);
        controller->window();
        controller->updateViews();
        return *controller;
    }

    ScriptedAlertPresenter alerts;
    std::unique_ptr<appkit::ScopedAlertPresenter> scope;
    QTemporaryDir hls;
    QString video;
    PlayerRecord record;
    Closings closings;
    // Declared last and so destroyed first, before the record and the delegate it refers to.
    std::unique_ptr<QRVVideoStreamingWindowController> controller;
};

TEST_F(VideoStreamingTest, ACachedStreamPlaysFromItsSignedPlaylist)
{
    service.setStream(video, { .status = s("cached"), .channel = s("main"), .folder = hls.path() });
    open();
    // The item is named .clip.mp4; the title shows it without the leading dot.
    EXPECT_EQ(controller->window()->windowTitle(), s("Tessra | clip.mp4"));
    ASSERT_TRUE(processEventsUntil([&] { return record.played.size() == 1; }));
    EXPECT_TRUE(alerts.shownAlerts().empty());
    const QUrl playlist = record.played.first();
    EXPECT_EQ(playlist.path(), s("/storage/streams/") + video + s("/index.m3u8"));
    EXPECT_TRUE(playlist.query().startsWith(s("signature=")));
    const auto status = service.requestLog().matching("GET", s("/api/v1/files/") + video + s("/streaming"));
    ASSERT_EQ(status.size(), 1);
    EXPECT_EQ(status.first().query.queryItemValue(s("format")), s("m3u8"));

    // The player's requests carry no header: every segment is signed too.
    const auto [status200, text] = fetch(playlist);
    ASSERT_EQ(status200, 200);
    // value(0) gives an empty string when no line matches, so a missing segment fails the next
    // check and does not crash.
    const QString segmentLine = QString::fromUtf8(text).split(u'\n').filter(s("seg0.ts")).value(0);
    EXPECT_TRUE(segmentLine.contains(playlist.query())) << segmentLine.toStdString();
    const auto segment = fetch(playlist.resolved(QUrl(segmentLine)));
    EXPECT_EQ(segment.first, 200);
    EXPECT_EQ(segment.second, QByteArray("segment bytes"));
    // The same address without its query is refused, which shows that the signature, not the path,
    // opens it.
    QUrl unsigned_ = playlist;
    unsigned_.setQuery(QString());
    EXPECT_EQ(fetch(unsigned_).first, 403);

    // Closing while it plays stops it and releases the player.
    controller->close();
    EXPECT_GE(closings.count, 1);
    EXPECT_GE(record.pauses, 1);
    controller.reset();
    EXPECT_FALSE(record.alive);
}

TEST_F(VideoStreamingTest, AnythingButCachedIsReportedAndClosesTheWindow)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString message;
    };
    const Case cases[] = {
        { "converting",
            [this] {
                service.setStream(video, { .status = s("converting"), .channel = s("main"), .folder = {} });
            },
            s("This video is still being converted for streaming. Please try again later.") },
        { "no status",
            [this] {
                // An answer that succeeds but lacks a status is treated like a conversion still
                // under way, and does not count as an error.
                service.faults().add("GET", s("/api/v1/files/{x}/streaming"),
                    Fault::scriptedAnswer(200, R"({"channel": "main"})").times(1));
            },
            s("This video is still being converted for streaming. Please try again later.") },
        { "failure",
            [this] {
                service.faults().add("GET", s("/api/v1/files/{x}/streaming"),
                    Fault::errorAnswer(404, s("not_found"), s("No such stream.")).times(1));
            },
            s("No such stream.") },
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.name);
        one.arrange();
        // Alerts pile up over the cases while closings are counted afresh, so the first are
        // compared with a starting number and the second with 2.
        closings.count = 0;
        const std::size_t shown = alerts.shownAlerts().size();
        open();
        // The window must be on screen: the alert is a sheet on it, and the closing check below
        // means something only if it was visible.
        controller->showWindow();
        ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == shown + 1; }));
        EXPECT_EQ(alerts.shownAlerts().back().alert.messageText, one.message);
        EXPECT_EQ(alerts.shownAlerts().back().presentation, ScriptedAlertPresenter::Presentation::Sheet);
        // "OK" closes: the delegate hears of it twice.
        ASSERT_TRUE(processEventsUntil([&] { return !controller->isWindowVisible() && closings.count == 2; }));
        EXPECT_TRUE(record.played.isEmpty());
    }
}

TEST_F(VideoStreamingTest, TheDeviceRestrictionIsOnlyLogged)
{
    LogCapture log;
    service.faults().add("GET", s("/api/v1/files/{x}/streaming"),
        Fault::errorAnswer(403, s("forbidden"), s("Device not approved"), QJsonObject { { "device_authorization", true } }).times(1));
    open();
    controller->showWindow();
    ASSERT_TRUE(processEventsUntil([&] {
        return log.texts(logging::Level::Error).contains(s("[QRVVideoStreamingWindowController] DeviceAuthorizationError."));
    }));
    ASSERT_TRUE(tessra::testing::processRequestsOf(*client));
    EXPECT_TRUE(alerts.shownAlerts().empty());
    EXPECT_TRUE(controller->isWindowVisible());
    EXPECT_EQ(closings.count, 0);
}

// The real player against a stream ffmpeg makes: three one-second
// segments of a 64x48 test picture, no sound, so no audio device is needed.
class VideoPlaybackTest : public VideoStreamingTest {
protected:
    void SetUp() override
    {
        VideoStreamingTest::SetUp();
        ASSERT_TRUE(made.isValid());
        const QString ffmpeg = QStandardPaths::findExecutable(s("ffmpeg"));
        ASSERT_FALSE(ffmpeg.isEmpty()) << "ffmpeg is needed to make the test stream (scripts/install-deps)";
        QProcess encoder;
        encoder.setWorkingDirectory(made.path());
        // Ten frames a second with a key frame every ten give one key frame a second, so the
        // stream can be cut at each second: 3 seconds make seg0.ts to seg2.ts. A list size of 0
        // keeps all three in the playlist.
        encoder.start(ffmpeg,
            { s("-hide_banner"), s("-loglevel"), s("error"), s("-f"), s("lavfi"), s("-i"),
                s("testsrc=size=64x48:rate=10:duration=3"), s("-c:v"), s("libx264"), s("-preset"), s("ultrafast"),
                s("-pix_fmt"), s("yuv420p"), s("-g"), s("10"), s("-f"), s("hls"), s("-hls_time"), s("1"),
                s("-hls_list_size"), s("0"), s("-hls_segment_filename"), s("seg%d.ts"), s("index.m3u8") });
        ASSERT_TRUE(encoder.waitForFinished(60000)) << encoder.errorString().toStdString();
        ASSERT_EQ(encoder.exitCode(), 0) << encoder.readAllStandardError().toStdString();
        ASSERT_TRUE(QFile::exists(QDir(made.path()).filePath(s("seg2.ts"))));
    }

    // The window with the real player, until the player is made. The window
    // is hidden first: without a GPU (offscreen) Qt 6.4's video widget paints
    // through a backing store that it never frees once shown. The frames are
    // followed through the widget's sink instead.
    QMediaPlayer* openWithTheRealPlayer()
    {
        open(VideoPlayerFactory(&makeDefaultVideoPlayer));
        controller->window()->hide();
        // The player is made only once the status answer has come, so a wait is needed; on a
        // timeout the callers get null and stop the test.
        if (!processEventsUntil([&] { return controller->videoPlayer() != nullptr; })) {
            return nullptr;
        }
        auto* view = qobject_cast<QVideoWidget*>(controller->videoPlayer()->view());
        if (view == nullptr) {
            return nullptr;
        }
        QObject::connect(view->videoSink(), &QVideoSink::videoFrameChanged, view, [this](const QVideoFrame& frame) {
            // A sink can also report empty frames, when the video is cleared for instance;
            // counting those would make frameSizes non-empty without a picture.
            if (frame.isValid()) {
                frameSizes.append(frame.size());
            }
        });
        return view->findChild<QMediaPlayer*>();
    }

    QList<QSize> frameSizes;

    QTemporaryDir made;
};

TEST_F(VideoPlaybackTest, TheRealPlayerPlaysTheSignedStream)
{
    service.setStream(video, { .status = s("cached"), .channel = s("main"), .folder = made.path() });
    LogCapture log;
    // Set ahead of the asserts, so that the leak check is off even if one of them ends the test
    // early.
    realPlayerRan = true;
    QMediaPlayer* const found = openWithTheRealPlayer();
    ASSERT_NE(found, nullptr);
    QMediaPlayer& player = *found;
    ASSERT_TRUE(player.isAvailable()) << "no Qt Multimedia backend could start (its plug-ins, GStreamer's)";
    QList<QMediaPlayer::MediaStatus> statuses;
    QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &player,
        [&](QMediaPlayer::MediaStatus status) { statuses.append(status); });

    // A second of the stream goes by: the playlist and its segments were
    // fetched with the signature and decoded.
    const bool played = processEventsUntil(
        [&] { return player.position() >= 1000 || player.error() != QMediaPlayer::NoError; }, 60s);
    // The error is checked before the timeout, so that a player that failed reports its own
    // reason. The wait above ends on an error too and does not use up its 60 seconds.
    ASSERT_EQ(player.error(), QMediaPlayer::NoError) << player.errorString().toStdString();
    ASSERT_TRUE(played) << "position " << player.position() << " ms, status " << player.mediaStatus();
    EXPECT_TRUE(player.hasVideo());
    ASSERT_FALSE(frameSizes.isEmpty());
    EXPECT_EQ(frameSizes.last(), QSize(64, 48));
    EXPECT_TRUE(statuses.contains(QMediaPlayer::LoadedMedia) || statuses.contains(QMediaPlayer::BufferedMedia));
    EXPECT_EQ(player.playbackState(), QMediaPlayer::PlayingState);
    const QString segments = s("/storage/streams/") + video + s("/seg");
    bool segmentFetched = false;
    for (const auto& request : service.requestLog().all()) {
        segmentFetched = segmentFetched || request.path.startsWith(segments);
    }
    EXPECT_TRUE(segmentFetched);

    // Closing pauses; the player goes with the controller.
    controller->close();
    // The controller still holds the player here; after the reset below the reference must not be
    // used.
    EXPECT_TRUE(processEventsUntil([&] { return player.playbackState() == QMediaPlayer::PausedState; }));
    controller.reset();
    EXPECT_TRUE(log.texts(logging::Level::Error).filter(s("MultimediaVideoPlayer")).isEmpty());
}

TEST_F(VideoPlaybackTest, ABrokenStreamIsReportedWithoutItsSignature)
{
    for (const char* name : { "seg0.ts", "seg1.ts", "seg2.ts" }) {
        QFile segment(QDir(made.path()).filePath(s(name)));
        // Only the segments are overwritten. The playlist stays valid, so the failure comes from
        // the video data and not from loading the list.
        ASSERT_TRUE(segment.open(QIODevice::WriteOnly | QIODevice::Truncate));
        segment.write(QByteArray(4096, '\x5a'));
    }
    service.setStream(video, { .status = s("cached"), .channel = s("main"), .folder = made.path() });
    LogCapture log;
    QMediaPlayer* const found = openWithTheRealPlayer();
    ASSERT_NE(found, nullptr);
    QMediaPlayer& player = *found;
    ASSERT_TRUE(player.isAvailable()) << "no Qt Multimedia backend could start (its plug-ins, GStreamer's)";
    ASSERT_TRUE(processEventsUntil([&] { return player.error() != QMediaPlayer::NoError; }, 60s))
        << "status " << player.mediaStatus() << ", position " << player.position();
    EXPECT_EQ(player.position(), 0);
    EXPECT_TRUE(frameSizes.isEmpty());

    // "signature=" is ten characters long, so mid(10) below is the bare value, which must not turn
    // up in any of the logged failure lines.
    const QString signature = player.source().query();
    ASSERT_TRUE(signature.startsWith(s("signature=")));
    QStringList lines;
    // The error state can show before the log line is written, so the line is waited for
    // separately.
    ASSERT_TRUE(processEventsUntil([&] {
        lines = log.texts(logging::Level::Error).filter(s("[MultimediaVideoPlayer] playback failed"));
        return !lines.isEmpty();
    }));
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(signature.mid(10))) << line.toStdString();
    }
}

} // namespace
} // namespace tessra::classic_browser
