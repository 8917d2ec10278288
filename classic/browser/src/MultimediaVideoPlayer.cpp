#include "tessra/classic_browser/VideoStreamingWindowController.h"

#include "BrowserLog.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPointer>
#include <QVideoWidget>

namespace tessra::classic_browser {

namespace {

// Qt Multimedia (GStreamer, or the backend QT_MEDIA_BACKEND names) playing
// into a video widget. The player is a child of the view, so that whoever
// holds the view can follow the playback.
class MultimediaVideoPlayer final : public VideoPlayer {
public:
    MultimediaVideoPlayer()
        : m_view(new QVideoWidget)
        , m_player(new QMediaPlayer(m_view))
        , m_audio(new QAudioOutput(m_player))
    {
        m_view->setObjectName(QStringLiteral("videoPlayerView"));
        m_player->setVideoOutput(m_view);
        m_player->setAudioOutput(m_audio);
        QObject::connect(m_player, &QMediaPlayer::errorOccurred, m_player,
            [this](QMediaPlayer::Error error, const QString& text) { logError(error, text); });
        if (!m_player->isAvailable()) {
            TESSRA_LOG_ERROR(browserLogger(), "MultimediaVideoPlayer",
                QStringLiteral("[MultimediaVideoPlayer] no media backend: Qt Multimedia's plug-ins or GStreamer's are missing"));
        }
    }
    ~MultimediaVideoPlayer() override
    {
        // The player lets go of its outputs before the view they draw into goes.
        if (m_player) {
            m_player->stop();
            m_player->setVideoOutput(static_cast<QObject*>(nullptr));
            m_player->setAudioOutput(nullptr);
            delete m_player.data();
        }
        delete m_view.data();
    }
    QWidget* view() override { return m_view.data(); }
    void play(const QUrl& playlist) override
    {
        m_secret = playlist.query(QUrl::FullyEncoded);
        m_player->setSource(playlist);
        m_player->play();
    }
    void pause() override { m_player->pause(); }
    void stop() override
    {
        m_player->stop();
        m_player->setSource(QUrl());
    }

private:
    // The backend's text may quote the playlist's or a segment's address,
    // whose query is the player's authority: it never reaches the log.
    void logError(QMediaPlayer::Error error, QString text) const
    {
        if (!m_secret.isEmpty()) {
            text.replace(m_secret, QStringLiteral("…"));
        }
        TESSRA_LOG_ERROR(browserLogger(), "errorOccurred",
            QStringLiteral("[MultimediaVideoPlayer] playback failed (%1): %2").arg(static_cast<int>(error)).arg(text));
    }

    QPointer<QVideoWidget> m_view;
    QPointer<QMediaPlayer> m_player;
    QPointer<QAudioOutput> m_audio;
    QString m_secret;
};

} // namespace

std::unique_ptr<VideoPlayer> makeDefaultVideoPlayer()
{
    return std::make_unique<MultimediaVideoPlayer>();
}

} // namespace tessra::classic_browser
