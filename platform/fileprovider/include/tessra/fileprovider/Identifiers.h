#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QString>

#include <cstddef>
#include <functional>

namespace tessra::fileprovider {

// The name of an item within its domain, as the system and the extension
// exchange it. The three containers have fixed texts of the system's own.
class ItemIdentifier {
public:
    ItemIdentifier() = default;
    explicit ItemIdentifier(QString text)
        : text_(std::move(text))
    {
    }

    static ItemIdentifier rootContainer() { return ItemIdentifier(QStringLiteral("NSFileProviderRootContainerItemIdentifier")); }
    static ItemIdentifier trashContainer() { return ItemIdentifier(QStringLiteral("NSFileProviderTrashContainerItemIdentifier")); }
    static ItemIdentifier workingSet() { return ItemIdentifier(QStringLiteral("NSFileProviderWorkingSetContainerItemIdentifier")); }

    const QString& text() const { return text_; }
    bool isEmpty() const { return text_.isEmpty(); }
    // Usable as a name in a path: not empty, no "/", no NUL.
    bool isWellFormed() const { return !text_.isEmpty() && !text_.contains(u'/') && !text_.contains(QChar(u'\0')); }

    friend bool operator==(const ItemIdentifier&, const ItemIdentifier&) = default;
    friend bool operator<(const ItemIdentifier& a, const ItemIdentifier& b) { return a.text_ < b.text_; }

private:
    QString text_;
};

inline size_t qHash(const ItemIdentifier& identifier, size_t seed = 0) { return qHash(identifier.text(), seed); }

// The two opaque halves the system compares to tell whether an item changed.
struct ItemVersion {
    QByteArray contentVersion;
    QByteArray metadataVersion;
    friend bool operator==(const ItemVersion&, const ItemVersion&) = default;
};

// Where a listing goes on: bytes of the extension's choosing, except for the
// two initial pages the system starts a listing with.
struct Page {
    QByteArray data;

    static Page initialSortedByDate() { return Page { QByteArrayLiteral("NSFileProviderInitialPageSortedByDate") }; }
    static Page initialSortedByName() { return Page { QByteArrayLiteral("NSFileProviderInitialPageSortedByName") }; }
    bool isInitial() const { return *this == initialSortedByDate() || *this == initialSortedByName(); }
    friend bool operator==(const Page&, const Page&) = default;
};

// How far the system's replica has caught up: bytes of the extension's
// choosing, kept by the system and handed back unchanged.
struct SyncAnchor {
    QByteArray data;
    friend bool operator==(const SyncAnchor&, const SyncAnchor&) = default;
};

} // namespace tessra::fileprovider

template <> struct std::hash<tessra::fileprovider::ItemIdentifier> {
    std::size_t operator()(const tessra::fileprovider::ItemIdentifier& identifier) const noexcept
    {
        return qHash(identifier.text());
    }
};
