#pragma once

#include <QLabel>
#include <QString>

namespace tessra::zvwsdk {
class ZVWRestClient;
}

namespace tessra::classic_browser {

// Shows the service's thumbnail of one item, asked anew on every update (no
// cache). Main thread; decoding runs on the global queue, and an answer for an
// identifier that is no longer the view's is dropped.
class ThumbnailImageView : public QLabel {
    Q_OBJECT
public:
    // The client defaults to the shared one.
    explicit ThumbnailImageView(QWidget* parent = nullptr, zvwsdk::ZVWRestClient* client = nullptr);
    // Cancels the request of the identifier current now.
    ~ThumbnailImageView() override;

    const QString& itemID() const { return m_itemID; }
    void setItemID(QString itemID) { m_itemID = std::move(itemID); }
    // The edge of the thumbnail asked for, in device-independent pixels.
    qint64 size() const { return m_size; }

    // Asks for the thumbnail of itemID; with none, clears the image.
    void updateView();
    void cancelDownload();

Q_SIGNALS:
    // A decoded thumbnail was shown (for observers such as tests).
    void imageShown();

private:
    zvwsdk::ZVWRestClient& m_client;
    QString m_itemID;
    qint64 m_size = 50;
};

} // namespace tessra::classic_browser
