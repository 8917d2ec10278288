/*
 * Draws one row of a search result list: thumbnail, name with extension badge, parent folder, size
 * and date. configure stores the item and the search terms before the label updates read them, and
 * ends by showing a placeholder picture and queueing a thumbnail download. The finished download
 * comes back as a notification, which is matched against the current item before the picture is
 * fetched from the cache. Matches of the search terms are marked by building the label text as
 * HTML from escaped pieces.
 */
#include "tessra/classic_browser/SearchResultItemTableCellView.h"

#include "BrowserImages.h"
#include "BrowserLog.h"

#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/classic_browser/ThumbnailOperations.h>
#include <tessra/classic_controls/SmallViews.h>
#include <tessra/classic_util/DateUtilities.h>
#include <tessra/classic_util/Digests.h>

#include <QGridLayout>
#include <QPixmap>

namespace tessra::classic_browser {

namespace NotificationKey = classic_app::NotificationKey;
using classic_records::QRVItem;

namespace {

QString spanned(const QString& text, const QColor& color, const std::optional<QColor>& background = std::nullopt)
{
    QString style = QStringLiteral("color:%1;").arg(color.name(QColor::HexArgb));
    if (background) {
        style += QStringLiteral("background-color:%1;").arg(background->name(QColor::HexArgb));
    }
    // Both values go in through one arg call, which replaces in a single pass, so a %1 in the text
    // is not taken for a placeholder.
    return QStringLiteral("<span style=\"%1\">%2</span>").arg(style, text.toHtmlEscaped());
}

// The name split at its last dot: the part before and the extension.
std::pair<QString, QString> splitExtension(const QString& name)
{
    // report.tar.gz gives report.tar and gz. A name without a dot, with only a leading one as in
    // .profile, or ending in a dot stays whole with an empty extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1) {
        return { name, QString() };
    }
    return { name.left(dot), name.mid(dot + 1) };
}

} // namespace

// Serves as the background of matched runs, not as their text colour.
QColor findHighlightTextColor()
{
    return QColor(0xff, 0xe5, 0x6b);
}

SearchResultItemTableCellView::SearchResultItemTableCellView(QWidget* parent,
    QRVDownloadThumbnailOperationManager* thumbnails, ThumbnailImageCache* cache, foundation::NotificationCenter* center)
    : SearchResultItemCellView(parent)
    , m_thumbnails(thumbnails != nullptr ? *thumbnails : QRVDownloadThumbnailOperationManager::shared())
    , m_cache(cache != nullptr ? *cache : ThumbnailImageCache::shared())
{
    auto* layout = new QGridLayout(this);
    m_thumbnailImageView = new QLabel(this);
    m_thumbnailImageView->setFixedSize(50, 50);
    m_thumbnailImageView->setAlignment(Qt::AlignCenter);
    m_nameLabel = new QLabel(this);
    m_nameLabel->setTextFormat(Qt::RichText); // built from escaped runs only
    m_extensionLabel = new classic_controls::FileExtensionLabel(this);
    m_projectNameLabel = new QLabel(this);
    m_projectNameLabel->setTextFormat(Qt::RichText); // built from escaped runs only
    m_dateTimeLabel = new QLabel(this);
    m_dateTimeLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(m_thumbnailImageView, 0, 0, 3, 1);
    layout->addWidget(m_nameLabel, 0, 1);
    layout->addWidget(m_extensionLabel, 0, 2);
    layout->addWidget(m_projectNameLabel, 1, 1, 1, 2);
    layout->addWidget(m_dateTimeLabel, 2, 1, 1, 2);
    layout->setColumnStretch(1, 1);
    foundation::NotificationCenter& notifications
        = center != nullptr ? *center : foundation::NotificationCenter::defaultCenter();
    // The observer holds a QPointer, which turns null when the cell is destroyed, so a late
    // notification finds nothing to call.
    QPointer<SearchResultItemTableCellView> self(this);
    m_observer = notifications.addObserver(classic_app::NotificationName::downloadThumbnailOperationDidSuccess,
        [self](const foundation::Notification& notification) {
            if (self) {
                self->thumbnailArrived(notification);
            }
        });
}

SearchResultItemTableCellView::~SearchResultItemTableCellView()
{
    m_observer.remove();
    cancelDownloads();
}

void SearchResultItemTableCellView::cancelDownloads()
{
    if (m_item && m_item->identifier) {
        m_thumbnails.cancelOperationWithItemID(*m_item->identifier);
    }
}

void SearchResultItemTableCellView::setItem(std::optional<QRVItem> item)
{
    // Two items count as the same when their identifiers are equal, so refreshing a row keeps its
    // running download.
    const bool same = m_item && item && m_item->identifier == item->identifier;
    if (!same) {
        // This must come before m_item is replaced, because cancelDownloads takes the identifier
        // from the old item.
        cancelDownloads();
    }
    m_item = std::move(item);
}

void SearchResultItemTableCellView::configure(
    const QRVItem& item, const QStringList& searchTerms, const QColor& primary, const QColor& secondary)
{
    setItem(item);
    setSearchTerms(searchTerms);
    updateNameLabel(primary);
    updateProjectNameLabel(secondary);
    updateDateTimeLabel(secondary);
    updateThumbnailImage();
}

// Searches for each word on its own, ignoring case, and returns pairs of start and length. Matches
// of one word don't overlap, since the search resumes behind the last hit: "an" in "banana" gives
// (1,2) and (3,2), while "ana" gives only (1,3). Ranges of different words may overlap and come
// out in word order, not text order.
std::vector<std::pair<qsizetype, qsizetype>> SearchResultItemTableCellView::highlightRanges(
    const QString& text, const QStringList& words)
{
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    for (const QString& word : words) {
        // An empty word would match without moving from forward, so the loop would not end.
        if (word.isEmpty()) {
            continue;
        }
        for (qsizetype from = 0;;) {
            const qsizetype found = text.indexOf(word, from, Qt::CaseInsensitive);
            if (found < 0) {
                break;
            }
            ranges.emplace_back(found, word.size());
            from = found + word.size();
        }
    }
    return ranges;
}

QString SearchResultItemTableCellView::highlightedText(const QString& text, const QColor& color) const
{
    if (!m_searchTerms) {
        return text.toHtmlEscaped();
    }
    // One flag per character merges overlapping ranges. With the terms "ab" and "bc", the text
    // "abcd" has flags 0 to 2 on, which gives the marked run "abc" and the plain run "d".
    std::vector<bool> marked(static_cast<std::size_t>(text.size()), false);
    for (const auto& [start, length] : highlightRanges(text, *m_searchTerms)) {
        for (qsizetype i = start; i < start + length && i < text.size(); ++i) {
            marked[static_cast<std::size_t>(i)] = true;
        }
    }
    QString html;
    for (qsizetype i = 0; i < text.size();) {
        const bool on = marked[static_cast<std::size_t>(i)];
        qsizetype end = i;
        while (end < text.size() && marked[static_cast<std::size_t>(end)] == on) {
            ++end;
        }
        // Escaping happens per run, after the cuts are made, so a highlight can't split an HTML
        // entity.
        html += spanned(text.mid(i, end - i), color, on ? std::optional(findHighlightTextColor()) : std::nullopt);
        i = end;
    }
    return html;
}

void SearchResultItemTableCellView::updateNameLabel(const QColor& color)
{
    if (!m_item || !m_item->name) {
        // No name: nothing to show, no badge.
        m_nameLabel->clear();
        m_extensionLabel->setFileExtension(QString());
        m_extensionLabel->setFixedWidth(8);
        return;
    }
    const auto [stem, extension] = splitExtension(*m_item->name);
    m_nameLabel->setText(highlightedText(stem, color));
    m_extensionLabel->setFileExtension(extension.toUpper());
    m_extensionLabel->setFixedWidth(m_extensionLabel->sizeHint().width() + 8);
}

void SearchResultItemTableCellView::updateProjectNameLabel(const QColor& color)
{
    const auto path = m_item && m_item->name ? m_item->parentFolderPath() : std::nullopt;
    m_projectNameLabel->setText(path ? highlightedText(*path, color) : QString());
}

void SearchResultItemTableCellView::updateDateTimeLabel(const QColor& color)
{
    const auto size = m_item && m_item->name ? m_item->byteCountString() : std::nullopt;
    if (!size) {
        m_dateTimeLabel->clear();
        return;
    }
    QString text = *size;
    if (m_item->modifiedAt) {
        text += QStringLiteral(" - ") + classic_util::qrv_string_YYYYMD_HHmm(*m_item->modifiedAt);
    }
    QPalette palette = m_dateTimeLabel->palette();
    palette.setColor(QPalette::WindowText, color);
    m_dateTimeLabel->setPalette(palette);
    m_dateTimeLabel->setText(text);
}

QString SearchResultItemTableCellView::cacheKey() const
{
    if (!m_item) {
        TESSRA_LOG_WARNING(browserLogger(), "cacheKey", QStringLiteral("[SearchResultItemTableCellView] cacheKey: item is nil."));
        return QString();
    }
    // The same key is made when the download is queued and again when it arrives, so it must
    // depend on nothing but the identifier.
    return QStringLiteral("thumb_") + classic_util::MD5(m_item->identifier.value_or(QString()));
}

void SearchResultItemTableCellView::updateThumbnailImage()
{
    // The placeholder is set first, so that a reused cell doesn't keep the previous item's picture
    // while waiting. It stays if there is no identifier to download with.
    showImage(QStringLiteral("thumbnail_placeholder"));
    if (!m_item) {
        return;
    }
    if (m_item->isFolder() || m_item->isSharedFolder()) {
        showImage(QStringLiteral("folder"));
        return;
    }
    if (!m_item->identifier || m_item->identifier->isEmpty()) {
        return;
    }
    m_thumbnails.addOperation(
        std::make_shared<QRVDownloadThumbnailOperation>(*m_item->identifier, rowThumbnailParameters(), cacheKey()));
}

void SearchResultItemTableCellView::showImage(const QString& name)
{
    // The name is remembered because thumbnailArrived consults it to leave a folder icon alone.
    m_shownImageName = name;
    m_thumbnailImageView->setPixmap(browserImage(name).pixmap(32, 32));
}

void SearchResultItemTableCellView::thumbnailArrived(const foundation::Notification& notification)
{
    const foundation::Value* itemID = notification.userInfo.find(NotificationKey::itemId);
    const foundation::Value* key = notification.userInfo.find(NotificationKey::cacheKey);
    // Cells on the same notification center all hear of a finished download, so identifier and key
    // must both match the current item. The null tests stand before the dereferences and rely on
    // short-circuit evaluation.
    if (!m_item || !m_item->identifier || itemID == nullptr || key == nullptr || itemID->asString() == nullptr
        || key->asString() == nullptr || *itemID->asString() != *m_item->identifier || *key->asString() != cacheKey()
        || m_shownImageName == QStringLiteral("folder")) {
        return;
    }
    const auto image = m_cache.image(*key->asString());
    if (!image) {
        return;
    }
    QPixmap pixmap = QPixmap::fromImage(*image);
    // At a ratio of 2, an image of 100 by 100 pixels takes up 50 by 50 units, the fixed size of
    // the label.
    pixmap.setDevicePixelRatio(2.0);
    m_thumbnailImageView->setPixmap(pixmap);
    m_shownImageName = QStringLiteral("thumbnail");
}

} // namespace tessra::classic_browser
