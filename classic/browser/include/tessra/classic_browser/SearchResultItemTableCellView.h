#pragma once

#include <tessra/classic_browser/SearchResultsViewController.h>
#include <tessra/classic_records/QRVItem.h>
#include <tessra/foundation/NotificationCenter.h>

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace tessra::classic_controls {
class FileExtensionLabel;
}

namespace tessra::classic_browser {

class QRVDownloadThumbnailOperationManager;
class ThumbnailImageCache;

// The colour "findHighlightText" behind the highlighted words.
QColor findHighlightTextColor();

// One row of the search results: thumbnail or folder image, the name with the
// term's words highlighted, the extension badge, the parent folder's path
// (highlighted too) and the size with the modification time.
class SearchResultItemTableCellView : public SearchResultItemCellView {
    Q_OBJECT
public:
    // Shared manager, cache and default centre when left out.
    explicit SearchResultItemTableCellView(QWidget* parent = nullptr,
        QRVDownloadThumbnailOperationManager* thumbnails = nullptr, ThumbnailImageCache* cache = nullptr,
        foundation::NotificationCenter* center = nullptr);
    // Cancels the downloads of the item shown.
    ~SearchResultItemTableCellView() override;

    const std::optional<classic_records::QRVItem>& item() const override { return m_item; }
    // What the results view does for a row: the item and the words, the
    // three labels in the colours, then the thumbnail.
    void configure(const classic_records::QRVItem& item, const QStringList& searchTerms, const QColor& primary,
        const QColor& secondary) override;
    // A new item cancels the downloads of the one shown before.
    void setItem(std::optional<classic_records::QRVItem> item);
    const std::optional<QStringList>& searchTerms() const { return m_searchTerms; }
    void setSearchTerms(std::optional<QStringList> terms) { m_searchTerms = std::move(terms); }

    void updateNameLabel(const QColor& color);
    void updateProjectNameLabel(const QColor& color);
    void updateDateTimeLabel(const QColor& color);
    void updateThumbnailImage();

    // Every case-insensitive occurrence of every word, as (start, length) in
    // UTF-16 units, in the order found; empty words find nothing.
    static std::vector<std::pair<qsizetype, qsizetype>> highlightRanges(const QString& text, const QStringList& words);
    // The text as escaped rich text in `color`, the ranges on the highlight colour.
    QString highlightedText(const QString& text, const QColor& color) const;
    // "thumb_" and the MD5 of the item's identifier; empty without an item.
    QString cacheKey() const;
    // The image name shown: "thumbnail_placeholder", "folder", or "thumbnail".
    const QString& shownImageName() const { return m_shownImageName; }

    QLabel* thumbnailImageView() const { return m_thumbnailImageView; }
    QLabel* nameLabel() const { return m_nameLabel; }
    QLabel* projectNameLabel() const { return m_projectNameLabel; }
    QLabel* dateTimeLabel() const { return m_dateTimeLabel; }
    classic_controls::FileExtensionLabel* extensionLabel() const { return m_extensionLabel; }

private:
    void thumbnailArrived(const foundation::Notification& notification);
    void showImage(const QString& name);
    void cancelDownloads();

    QRVDownloadThumbnailOperationManager& m_thumbnails;
    ThumbnailImageCache& m_cache;
    QPointer<QLabel> m_thumbnailImageView;
    QPointer<QLabel> m_nameLabel;
    QPointer<QLabel> m_dateTimeLabel;
    QPointer<QLabel> m_projectNameLabel;
    QPointer<classic_controls::FileExtensionLabel> m_extensionLabel;
    std::optional<classic_records::QRVItem> m_item;
    std::optional<QStringList> m_searchTerms;
    QString m_shownImageName;
    foundation::ObserverToken m_observer;
};

} // namespace tessra::classic_browser
