#pragma once

#include <tessra/fileprovider/Identifiers.h>

#include <QHashFunctions>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>

namespace tessra::file_provider {

// The extension's name of an item: the service's node identifier, or one of
// the three fixed names. Equal and hashed by its text.
class TessraItemIdentifier {
public:
    static const TessraItemIdentifier root; // "0"
    static const TessraItemIdentifier trash; // "X"
    static const TessraItemIdentifier myFolder; // "01"

    // No text gives the root; any text, the empty one included, is kept.
    explicit TessraItemIdentifier(const std::optional<QString>& text);
    // Literals convert implicitly, as the fixed names are written in code.
    TessraItemIdentifier(const char* literal)
        : m_id(QString::fromUtf8(literal))
    {
    }
    // The system's root and trash containers become "0" and "X"; every other
    // identifier, the working set's included, keeps its text.
    explicit TessraItemIdentifier(const fileprovider::ItemIdentifier& identifier);

    const QString& id() const { return m_id; }
    // "0" and "X" become the system's containers; "01" and node ids stay.
    fileprovider::ItemIdentifier platformIdentifier() const;

    friend bool operator==(const TessraItemIdentifier&, const TessraItemIdentifier&) = default;

private:
    QString m_id;
};

inline size_t qHash(const TessraItemIdentifier& identifier, size_t seed = 0) { return qHash(identifier.id(), seed); }

} // namespace tessra::file_provider

template <> struct std::hash<tessra::file_provider::TessraItemIdentifier> {
    std::size_t operator()(const tessra::file_provider::TessraItemIdentifier& identifier) const noexcept
    {
        return qHash(identifier.id());
    }
};
