/*
 * Shows one recent event as a table row: an image, a sentence, the project name and the time.
 * Setting an event fills the texts at once, then picks a folder or file icon and, for a file with
 * an identifier, queues a thumbnail download. The finished download comes back as a notification,
 * which the row accepts only if it still shows the same item. Rows can be given a new event at any
 * time, so delayed steps check that they still apply.
 */
#include "tessra/classic_browser/RecentEventCellView.h"

#include "BrowserImages.h"
#include "BrowserLog.h"

#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/classic_browser/ThumbnailOperations.h>
#include <tessra/classic_event_texts/EventSelection.h>
#include <tessra/classic_event_texts/RecentEventMessageBuilder.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_util/DateUtilities.h>
#include <tessra/foundation/DispatchQueue.h>

#include <QEvent>
#include <QGridLayout>
#include <QPixmap>

namespace tessra::classic_browser {

namespace L = classic_texts::LocalizedStrings;
namespace NotificationKey = classic_app::NotificationKey;
using classic_records::QRVEvent;
using classic_records::QRVEventItem;

// The thumbnail manager, the cache and the notification center fall back to the shared ones when
// null. The first two are kept as references, so objects passed in must outlive the cell.
RecentEventCellView::RecentEventCellView(QWidget* parent, QRVDownloadThumbnailOperationManager* thumbnails,
    ThumbnailImageCache* cache, foundation::NotificationCenter* center)
    : TableCellView(parent)
    , m_thumbnails(thumbnails != nullptr ? *thumbnails : QRVDownloadThumbnailOperationManager::shared())
    , m_cache(cache != nullptr ? *cache : ThumbnailImageCache::shared())
{
    auto* layout = new QGridLayout(this);
    m_thumbnailImageView = new QLabel(this);
    m_thumbnailImageView->setFixedSize(50, 50);
    m_thumbnailImageView->setAlignment(Qt::AlignCenter);
    m_eventLabel = new QLabel(this);
    // The sentence is shown through the escaping run list only.
    m_eventLabel->setTextFormat(Qt::RichText);
    // The sentence takes the width the row has and is elided to it, never cut.
    m_eventLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_eventLabel->setMinimumWidth(1);
    // The label's own resize and show events are what tell the cell to shorten the sentence again.
    m_eventLabel->installEventFilter(this);
    m_projectNameLabel = new QLabel(this);
    m_projectNameLabel->setTextFormat(Qt::PlainText);
    m_dateTimeLabel = new QLabel(this);
    m_dateTimeLabel->setTextFormat(Qt::PlainText);
    // The image spans both rows. The sentence runs across columns 1 and 2, above the project name
    // and the time.
    layout->addWidget(m_thumbnailImageView, 0, 0, 2, 1);
    layout->addWidget(m_eventLabel, 0, 1, 1, 2);
    layout->addWidget(m_projectNameLabel, 1, 1);
    layout->addWidget(m_dateTimeLabel, 1, 2, Qt::AlignRight);
    layout->setColumnStretch(1, 1);
    setCursor(Qt::ArrowCursor);
    foundation::NotificationCenter& notifications
        = center != nullptr ? *center : foundation::NotificationCenter::defaultCenter();
    QPointer<RecentEventCellView> self(this);
    // Posted on the main thread; the pointer guards a delivery racing the destructor.
    m_observer = notifications.addObserver(classic_app::NotificationName::downloadThumbnailOperationDidSuccess,
        [self](const foundation::Notification& notification) {
            if (self) {
                self->thumbnailArrived(notification);
            }
        });
}

// Empty when any link from the event through its target to the item is missing, so callers need
// just one test.
std::optional<QString> RecentEventCellView::targetItemIdentifier() const
{
    if (!m_event || !m_event->target || !m_event->target->item) {
        return std::nullopt;
    }
    return m_event->target->item->identifier;
}

std::optional<QString> RecentEventCellView::thumbnailCacheKey() const
{
    const auto identifier = targetItemIdentifier();
    return identifier ? classic_browser::thumbnailCacheKey(*identifier) : std::nullopt;
}

// Passing no event changes nothing: the row keeps its former texts and image.
void RecentEventCellView::setEvent(std::optional<QRVEvent> event)
{
    if (!event) {
        return;
    }
    m_event = std::move(event);
    // Numbers each event given to the row. If event 1 queues its icon step and event 2 arrives
    // before it runs, the step compares 1 with 2 and does nothing.
    ++m_configuration;
    const classic_event_texts::RecentEventMessageBuilder builder(*m_event, m_emphasized);
    m_message = builder.buildMessage();
    showMessage();
    m_eventLabel->setToolTip(builder.buildToolTip());

    const std::optional<QRVEventItem> item = m_event->target ? m_event->target->item : std::nullopt;
    const QString project = item ? item->projectName.value_or(QString()) : QString();
    // An item without a project name, or an event without an item, is labelled as home.
    m_projectNameLabel->setText(project.isEmpty() ? L::projectLabelHome() : project);
    m_dateTimeLabel->setText(m_event->performedAt ? classic_util::qrv_string_YYYYMD_HHmm(*m_event->performedAt) : QString());
    setCursor(classic_event_texts::allowsActions(*m_event) ? Qt::ArrowCursor : Qt::ForbiddenCursor);

    // A thumbnail needs an action, an item and an identifier to ask for. Other events get a plain
    // icon on a later turn of the main queue.
    if (m_event->actionID && item && item->identifier) {
        thumbnailStep();
        return;
    }
    QPointer<RecentEventCellView> self(this);
    const quint64 configuration = m_configuration;
    foundation::mainQueue().post([self, item, configuration] {
        // A later event replaced this one meanwhile: its own steps decide.
        if (self && self->m_configuration == configuration) {
            self->iconStep(item);
        }
    });
}

// The base class result is returned, so the label still handles the event itself.
bool RecentEventCellView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_eventLabel && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        showMessage();
    }
    return TableCellView::eventFilter(watched, event);
}

void RecentEventCellView::showMessage()
{
    // Until the row is laid out on screen its label has no width of its own.
    if (!m_eventLabel->isVisible()) {
        m_eventLabel->setText(m_message.toHtml(palette()));
        return;
    }
    // contentsRect() does not subtract the label's margin, so it is taken off for both sides: a
    // width of 300 with a margin of 4 leaves 292 for the text.
    const int room = m_eventLabel->contentsRect().width() - 2 * m_eventLabel->margin();
    m_eventLabel->setText(m_message.elided(room).toHtml(palette()));
}

// A missing item counts as a file.
void RecentEventCellView::iconStep(const std::optional<QRVEventItem>& item)
{
    showImage(item && item->type == QStringLiteral("folder") ? QStringLiteral("folder") : QStringLiteral("file"));
}

// Each showImage() call emits imageChanged, so listeners see the placeholder name first and then
// folder or file. The file icon stays until a thumbnail arrives, and for good if none does.
void RecentEventCellView::thumbnailStep()
{
    showImage(QStringLiteral("thumbnail_placeholder"));
    if (!m_event || !m_event->target || !m_event->target->item) {
        return;
    }
    const QRVEventItem& item = *m_event->target->item;
    if (item.type == QStringLiteral("folder")) {
        showImage(QStringLiteral("folder"));
        return;
    }
    showImage(QStringLiteral("file"));
    const auto key = thumbnailCacheKey();
    if (!item.identifier || !key) {
        return;
    }
    // Nothing is returned here; the result comes through the notification handled in
    // thumbnailArrived().
    m_thumbnails.addOperation(
        std::make_shared<QRVDownloadThumbnailOperation>(*item.identifier, rowThumbnailParameters(), *key));
}

// The name is remembered because thumbnailArrived() uses it to recognise a folder row.
void RecentEventCellView::showImage(const QString& name)
{
    m_shownImageName = name;
    m_thumbnailImageView->setPixmap(browserImage(name).pixmap(32, 32));
    Q_EMIT imageChanged(name);
}

// Every row hears of every finished download, so the item and the cache key must both match its
// own. The image is then read from the cache, and if it is not there the icon stays.
void RecentEventCellView::thumbnailArrived(const foundation::Notification& notification)
{
    const foundation::Value* itemID = notification.userInfo.find(NotificationKey::itemId);
    const foundation::Value* cacheKey = notification.userInfo.find(NotificationKey::cacheKey);
    if (itemID == nullptr || cacheKey == nullptr || itemID->asString() == nullptr || cacheKey->asString() == nullptr) {
        return;
    }
    const auto own = targetItemIdentifier();
    const auto key = thumbnailCacheKey();
    // Only while the row still shows that item, and not for a folder.
    if (!own || *own != *itemID->asString() || !key || *key != *cacheKey->asString()
        || m_shownImageName == QStringLiteral("folder")) {
        return;
    }
    const auto image = m_cache.image(*key);
    if (!image) {
        return;
    }
    QPixmap pixmap = QPixmap::fromImage(*image);
    // Two image pixels make one logical pixel, so an image of 100 by 100 exactly fills the 50 by
    // 50 label.
    pixmap.setDevicePixelRatio(2.0);
    m_thumbnailImageView->setPixmap(pixmap);
    m_shownImageName = QStringLiteral("thumbnail");
    Q_EMIT imageChanged(m_shownImageName);
}

} // namespace tessra::classic_browser
