#pragma once

#include <tessra/common/Entry.h>
#include <tessra/fileprovider/Item.h>

#include <memory>

namespace tessra::file_provider {

// The one item the extension hands the system: an entry of the service and
// fixed answers. Immutable; a changed node is a new item.
class TessraItem final : public fileprovider::Item {
public:
    explicit TessraItem(common::Entry entry);

    const common::Entry& entry() const { return m_entry; }

    fileprovider::ItemIdentifier itemIdentifier() const override { return m_itemIdentifier; }
    fileprovider::ItemIdentifier parentItemIdentifier() const override { return m_parentItemIdentifier; }
    fileprovider::ItemVersion itemVersion() const override { return m_itemVersion; }
    QString filename() const override { return m_entry.filename(); }
    std::optional<fileprovider::UTType> contentType() const override;
    fileprovider::ItemCapabilities capabilities() const override { return m_entry.capabilities(); }
    // Unset when the entry has no size; ContentDownload.cpp then refuses the downloaded file,
    // having no length to compare.
    std::optional<std::int64_t> documentSize() const override { return m_entry.size(); }
    // The entry has a single date, which answers for both creation and modification.
    std::optional<QDateTime> creationDate() const override { return m_entry.date(); }
    std::optional<QDateTime> contentModificationDate() const override { return m_entry.date(); }
    QStringList decorations() const override;
    foundation::Dictionary userInfo() const override;
    fileprovider::FileSystemFlags fileSystemFlags() const override;

private:
    common::Entry m_entry;
    fileprovider::ItemIdentifier m_itemIdentifier;
    fileprovider::ItemIdentifier m_parentItemIdentifier;
    fileprovider::ItemVersion m_itemVersion;
};

using TessraItemPtr = std::shared_ptr<const TessraItem>;

// The project role an item was reported with ("projectRole" of its user
// info): the system keeps it with the item and hands it back with the item's
// changes and its folder's listing, so that no one asks the system for it.
std::optional<common::VolumeRole> carriedVolumeRole(const foundation::Dictionary& userInfo);

} // namespace tessra::file_provider
