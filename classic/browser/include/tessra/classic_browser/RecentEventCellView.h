#pragma once

#include <tessra/appkit/AttributedString.h>
#include <tessra/appkit/TableView.h>
#include <tessra/classic_records/QRVEvent.h>
#include <tessra/foundation/NotificationCenter.h>

#include <QLabel>
#include <QPointer>

#include <optional>

namespace tessra::classic_browser {

class QRVDownloadThumbnailOperationManager;
class ThumbnailImageCache;

// The row of one activity event in the recent-events list: the sentence with
// its tool tip, the project, the time and the item's icon or thumbnail. The
// cursor tells whether the row offers actions on its item.
class RecentEventCellView : public appkit::TableCellView {
    Q_OBJECT
public:
    // Shared manager, cache and default centre when left out.
    explicit RecentEventCellView(QWidget* parent = nullptr, QRVDownloadThumbnailOperationManager* thumbnails = nullptr,
        ThumbnailImageCache* cache = nullptr, foundation::NotificationCenter* center = nullptr);

    const std::optional<classic_records::QRVEvent>& event() const { return m_event; }
    // The row is drawn on the selection background of a focused list; read
    // when the event is set.
    void setBackgroundEmphasized(bool emphasized) { m_emphasized = emphasized; }
    // Configures the whole row for the event; none keeps what is shown.
    void setEvent(std::optional<classic_records::QRVEvent> event);

    // "thumb_" and the MD5 of the target item's identifier.
    std::optional<QString> thumbnailCacheKey() const;
    // The image name shown: "thumbnail_placeholder", "folder", "file", or
    // "thumbnail" once the item's thumbnail came.
    const QString& shownImageName() const { return m_shownImageName; }

    QLabel* dateTimeLabel() const { return m_dateTimeLabel; }
    QLabel* eventLabel() const { return m_eventLabel; }
    QLabel* projectNameLabel() const { return m_projectNameLabel; }
    QLabel* thumbnailImageView() const { return m_thumbnailImageView; }

Q_SIGNALS:
    void imageChanged(const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The sentence elided to the label's width.
    void showMessage();
    void iconStep(const std::optional<classic_records::QRVEventItem>& item);
    void thumbnailStep();
    void showImage(const QString& name);
    void thumbnailArrived(const foundation::Notification& notification);
    std::optional<QString> targetItemIdentifier() const;

    QRVDownloadThumbnailOperationManager& m_thumbnails;
    ThumbnailImageCache& m_cache;
    QPointer<QLabel> m_dateTimeLabel;
    QPointer<QLabel> m_eventLabel;
    QPointer<QLabel> m_projectNameLabel;
    QPointer<QLabel> m_thumbnailImageView;
    std::optional<classic_records::QRVEvent> m_event;
    appkit::AttributedString m_message;
    QString m_shownImageName;
    bool m_emphasized = false;
    quint64 m_configuration = 0; // counts settings of the event, for the queued icon step
    foundation::ObserverToken m_observer;
};

} // namespace tessra::classic_browser
