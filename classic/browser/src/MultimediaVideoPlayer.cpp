#include "tessra/classic_browser/VideoStreamingWindowController.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPointer>
#include <QVideoWidget>

namespace tessra::classic_browser {

namespace {

// Qt Multimedia (the GStreamer backend here) playing into a video widget.
class MultimediaVideoPlayer final : public VideoPlayer {
public:
    MultimediaVideoPlayer()
        : m_view(new QVideoWidget)
    {
        m_player.setVideoOutput(m_view.data());
        m_player.setAudioOutput(&m_audio);
    }
    ~MultimediaVideoPlayer() override
    {
        m_player.stop();
        m_player.setVideoOutput(static_cast<QObject*>(nullptr));
        delete m_view.data();
    }
    QWidget* view() override { return m_view.data(); }
    void play(const QUrl& playlist) override
    {
        m_player.setSource(playlist);
        m_player.play();
    }
    void pause() override { m_player.pause(); }
    void stop() override
    {
        m_player.stop();
        m_player.setSource(QUrl());
    }

private:
    QPointer<QVideoWidget> m_view;
    QAudioOutput m_audio;
    QMediaPlayer m_player;
};

} // namespace

std::unique_ptr<VideoPlayer> makeDefaultVideoPlayer()
{
    return std::make_unique<MultimediaVideoPlayer>();
}

} // namespace tessra::classic_browser
