/*
 * Opens a window for one video item, asks the service whether its stream has been converted, and
 * either plays the playlist or explains in a sheet why it cannot. updateViews starts the request;
 * a cached status leads to beginStreaming, which makes the player on first use. Other outcomes
 * mostly end in showAlertSheetWithMessage, and closing that sheet dismisses the window and tells
 * the delegate. The answers may outlive the controller, so the callbacks go through a QPointer.
 */
#include "tessra/classic_browser/VideoStreamingWindowController.h"

#include "BrowserLog.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/classic_controls/BackendErrorTraits.h>
#include <tessra/classic_records/QRVVolume.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/zvwsdk/ZVWErrors.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QVBoxLayout>

namespace tessra::classic_browser {

namespace L = classic_texts::LocalizedStrings;

// Without a client the shared one is used, and without a factory the default player is made. The
// factory is only stored here; it runs when beginStreaming first needs a player.
QRVVideoStreamingWindowController::QRVVideoStreamingWindowController(
    zvwsdk::ZVWRestClient* client, VideoPlayerFactory players, QObject* parent)
    : QRVBaseWindowController(parent)
    , m_client(client != nullptr ? *client : zvwsdk::ZVWRestClient::sharedClient())
    , m_players(players ? std::move(players) : VideoPlayerFactory(&makeDefaultVideoPlayer))
{
}

QRVVideoStreamingWindowController::~QRVVideoStreamingWindowController()
{
    dispose();
}

std::unique_ptr<QRVVideoStreamingWindowController> QRVVideoStreamingWindowController::instantiate()
{
    return std::make_unique<QRVVideoStreamingWindowController>();
}

std::unique_ptr<QWidget> QRVVideoStreamingWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("QRVVideoStreamingWindowController"));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // Stays empty until beginStreaming adds the player's view to its layout.
    m_playerArea = new QWidget(window.get());
    m_playerArea->setLayout(new QVBoxLayout);
    m_playerArea->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_playerArea);
    window->resize(640, 400);
    return window;
}

void QRVVideoStreamingWindowController::windowDidLoad()
{
    // With no item, or an item without a display name, the title ends right after the separator.
    const QString name = m_item ? m_item->displayName().value_or(QString()) : QString();
    window()->setWindowTitle(QStringLiteral("Tessra | %1").arg(name));
    showWindow();
}

void QRVVideoStreamingWindowController::updateViews()
{
    const QString identifier = m_item ? m_item->identifier.value_or(QString()) : QString();
    // The answer can arrive after the controller is destroyed; self is then null and both
    // callbacks return without touching it.
    QPointer<QRVVideoStreamingWindowController> self(this);
    m_client.streamingContentConvertStatusWithItemID(
        identifier, m_format,
        [self](const foundation::Dictionary& answer) {
            if (!self) {
                return;
            }
            const auto status = classic_records::QRVStreamingContentConvertStatus::fromDictionary(answer);
            // An answer that cannot be read as a status is treated like one still converting.
            if (status && status->cached()) {
                self->beginStreaming();
                return;
            }
            self->showAlertSheetWithMessage(L::streamingAlertConverting());
        },
        [self](const foundation::Error& error) {
            if (!self) {
                return;
            }
            if (classic_controls::isToldByTheApplication(error)) {
                // Errors in this group get no sheet, so the window stays open; only the device
                // authorization kind leaves a log entry.
                if (classic_controls::isDeviceAuthorizationError(error)) {
                    TESSRA_LOG_ERROR(browserLogger(), "updateViews",
                        QStringLiteral("[QRVVideoStreamingWindowController] DeviceAuthorizationError."));
                }
                return;
            }
            self->showAlertSheetWithMessage(zvwsdk::tessra_localizedDescription(error).value_or(error.localizedDescription()));
        });
}

void QRVVideoStreamingWindowController::beginStreaming()
{
    const QString identifier = m_item ? m_item->identifier.value_or(QString()) : QString();
    const QUrl playlist = m_client.streamingContentURLWithItemID(identifier, QStringLiteral("m3u8"));
    if (playlist.isEmpty()) {
        // The status said "cached" but gave no address to play.
        showAlertSheetWithMessage(L::streamingAlertConverting());
        return;
    }
    if (!m_videoPlayer) {
        m_videoPlayer = m_players();
        // Called for its effect: m_playerArea is set in loadWindow, so the window has to be loaded
        // before the next line uses it.
        window();
        m_playerArea->layout()->addWidget(m_videoPlayer->view());
    }
    m_videoPlayer->play(playlist);
}

// The sheet's end always leads to dismiss, so a message shown here also ends the window.
void QRVVideoStreamingWindowController::showAlertSheetWithMessage(const QString& message)
{
    QPointer<QRVVideoStreamingWindowController> self(this);
    appkit::alertPresenter().beginSheet(appkit::Alert::standard(message, appkit::AlertStyle::Informational), window(),
        [self](const appkit::AlertResult&) {
            if (self) {
                self->dismiss();
            }
        });
}

void QRVVideoStreamingWindowController::dismiss()
{
    QPointer<QRVVideoStreamingWindowController> self(this);
    // Closing is put off until the sheet's completion has returned. The delegate is told first and
    // may drop the controller, in which case self is null and the close is skipped.
    foundation::mainQueue().post([self] {
        if (self) {
            self->close();
        }
    });
    tellDelegate();
}

void QRVVideoStreamingWindowController::windowWillClose()
{
    if (m_videoPlayer) {
        // Only paused: the player is kept until dispose, so a later beginStreaming can reuse it.
        m_videoPlayer->pause();
    }
    tellDelegate();
}

void QRVVideoStreamingWindowController::tellDelegate()
{
    // A missing delegate, or one of another type, gives null here and nothing is told.
    if (auto* delegate = dynamic_cast<QRVVideoStreamingWindowControllerDelegate*>(m_delegate.data())) {
        delegate->videoStreamingWindowControllerWillClose(*this);
    }
}

// May run more than once, as the destructor calls it too: after the first run the player is null
// and the item empty.
void QRVVideoStreamingWindowController::dispose()
{
    if (m_videoPlayer) {
        m_videoPlayer->pause();
        m_videoPlayer->stop();
        m_videoPlayer.reset();
    }
    m_item = std::nullopt;
}

} // namespace tessra::classic_browser
