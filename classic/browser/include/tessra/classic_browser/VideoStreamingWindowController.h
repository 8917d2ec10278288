#pragma once

#include <tessra/appkit/WindowController.h>
#include <tessra/classic_controls/QRVBaseWindowController.h>
#include <tessra/classic_records/QRVItem.h>

#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

namespace tessra::zvwsdk {
class ZVWRestClient;
}

namespace tessra::classic_browser {

// The media player behind the video window: a view and the playback of one
// HLS playlist. Tests put in a recording one.
class VideoPlayer {
public:
    virtual ~VideoPlayer() = default;
    virtual QWidget* view() = 0;
    // Plays the playlist; its address carries the player's authority.
    virtual void play(const QUrl& playlist) = 0;
    virtual void pause() = 0;
    // Takes the source away from the view.
    virtual void stop() = 0;
};
using VideoPlayerFactory = std::function<std::unique_ptr<VideoPlayer>()>;
// Qt Multimedia's QMediaPlayer (a child of its QVideoWidget view); the
// player's failures are logged without the playlist's authority.
std::unique_ptr<VideoPlayer> makeDefaultVideoPlayer();

class QRVVideoStreamingWindowController;

class QRVVideoStreamingWindowControllerDelegate {
public:
    virtual ~QRVVideoStreamingWindowControllerDelegate() = default;
    // Told when the window closes; after `dismiss` twice.
    virtual void videoStreamingWindowControllerWillClose(QRVVideoStreamingWindowController& controller) = 0;
};

// Plays the converted stream of a video file of the service, or tells that
// it is still being converted and closes. A classic item window, so that the
// shell keeps and releases it as the others (`updateViews`, `dispose`); its
// sheet, `dismiss` and close button are its own. Main thread.
class QRVVideoStreamingWindowController : public classic_controls::QRVBaseWindowController, public appkit::Dismissible {
    Q_OBJECT
public:
    explicit QRVVideoStreamingWindowController(
        zvwsdk::ZVWRestClient* client = nullptr, VideoPlayerFactory players = {}, QObject* parent = nullptr);
    ~QRVVideoStreamingWindowController() override;

    // The window of this name; `format` "m3u8".
    static std::unique_ptr<QRVVideoStreamingWindowController> instantiate();

    // Any QObject implementing QRVVideoStreamingWindowControllerDelegate; held weakly.
    void setDelegate(QObject* delegate) { m_delegate = delegate; }
    const std::optional<classic_records::QRVItem>& item() const { return m_item; }
    void setItem(std::optional<classic_records::QRVItem> item) { m_item = std::move(item); }
    const QString& format() const { return m_format; }
    VideoPlayer* videoPlayer() const { return m_videoPlayer.get(); }

    // Asks whether the stream is ready, then plays it or reports.
    void updateViews() override;
    void beginStreaming();
    // An informational sheet with "OK"; closes the window when it ends.
    void showAlertSheetWithMessage(const QString& message);
    // Closes on the next turn of the main queue and tells the delegate now.
    void dismiss() override;
    void closeWindowAction() { dismiss(); }
    void dispose() override;

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    // The close button closes at once; the will-close tells the delegate.
    bool windowShouldClose() override { return true; }
    void windowDidLoad() override;
    void windowWillClose() override;

private:
    void tellDelegate();

    zvwsdk::ZVWRestClient& m_client;
    VideoPlayerFactory m_players;
    QPointer<QObject> m_delegate;
    std::optional<classic_records::QRVItem> m_item;
    QString m_format = QStringLiteral("m3u8");
    std::unique_ptr<VideoPlayer> m_videoPlayer;
    QPointer<QWidget> m_playerArea;
};

} // namespace tessra::classic_browser
