/*
 * Shows the thumbnail of one item in a label. updateView() requests it from the REST client, the
 * bytes are decoded on the global queue, and the main queue puts the image in the label and emits
 * imageShown. The item ID is compared again at the end, as it may have changed on the way.
 */
#include "tessra/classic_browser/ThumbnailImageView.h"

#include "BrowserLog.h"

#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/ElasticPool.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QImage>
#include <QPixmap>
#include <QPointer>

#include <memory>

namespace tessra::classic_browser {

ThumbnailImageView::ThumbnailImageView(QWidget* parent, zvwsdk::ZVWRestClient* client)
    : QLabel(parent)
    , m_client(client != nullptr ? *client : zvwsdk::ZVWRestClient::sharedClient())
{
    setAlignment(Qt::AlignCenter);
    setTextFormat(Qt::PlainText);
}

ThumbnailImageView::~ThumbnailImageView()
{
    cancelDownload();
}

void ThumbnailImageView::updateView()
{
    // No item means an empty label. When a download or its decoding fails further down, the
    // picture shown before stays.
    if (m_itemID.isEmpty()) {
        clear();
        return;
    }
    const QString side = QString::number(m_size);
    const QMap<QString, QString> parameters { { QStringLiteral("extension"), QStringLiteral("png") },
        { QStringLiteral("max_width"), side }, { QStringLiteral("max_height"), side },
        { QStringLiteral("pixel_ratio"), QStringLiteral("2") }, { QStringLiteral("style"), QStringLiteral("normal") } };
    const QString requested = m_itemID;
    // Made and read on the main thread; only carried through the decoding.
    auto target = std::make_shared<QPointer<ThumbnailImageView>>(this);
    m_client.fileThumbnailWithItemID(
        requested, parameters,
        [target, requested](const QByteArray& bytes) {
            if (bytes.isEmpty() || target->isNull()) {
                return;
            }
            foundation::globalQueue().post([target, requested, bytes]() mutable {
                QImage image;
                if (!image.loadFromData(bytes)) {
                    return;
                }
                foundation::mainQueue().post([target = std::move(target), requested, image] {
                    ThumbnailImageView* view = target->data();
                    // If item A was requested and the view has moved on to B meanwhile, A's image
                    // is dropped here.
                    if (view == nullptr || view->m_itemID != requested) {
                        return;
                    }
                    // QPixmap belongs to the GUI thread, hence a QImage until here. At a ratio of
                    // 2, an image of 100 by 100 pixels takes up 50 by 50 in the layout.
                    QPixmap pixmap = QPixmap::fromImage(image);
                    pixmap.setDevicePixelRatio(2.0);
                    view->setPixmap(pixmap);
                    Q_EMIT view->imageShown();
                });
            });
        },
        [](const foundation::Error& error) {
            TESSRA_LOG_ERROR(browserLogger(), "updateView",
                QStringLiteral("[fileThumbnailWithID] Error: ") + error.description());
        });
}

void ThumbnailImageView::cancelDownload()
{
    // The path below is built from the current m_itemID, so after a change of ID it no longer
    // refers to the earlier item.
    if (m_itemID.isEmpty()) {
        return;
    }
    m_client.cancelTaskWithHTTPMethod(
        QStringLiteral("GET"), QStringLiteral("/files/") + m_itemID + QStringLiteral("/thumbnail.jpg"));
}

} // namespace tessra::classic_browser
