/*
 * Translates between service ids and platform identifiers. Root and trash have platform constants,
 * so "0" and "X" are swapped for them in both directions, while other ids pass through unchanged.
 */
#include "tessra/file_provider/TessraItemIdentifier.h"

namespace tessra::file_provider {

const TessraItemIdentifier TessraItemIdentifier::root("0");
const TessraItemIdentifier TessraItemIdentifier::trash("X");
// The platform conversions have no case for this id, so it travels as plain text.
const TessraItemIdentifier TessraItemIdentifier::myFolder("01");

// A missing text means the root, while an empty one is kept as it is.
TessraItemIdentifier::TessraItemIdentifier(const std::optional<QString>& text)
    : m_id(text.value_or(QStringLiteral("0")))
{
}

TessraItemIdentifier::TessraItemIdentifier(const fileprovider::ItemIdentifier& identifier)
{
    if (identifier == fileprovider::ItemIdentifier::rootContainer()) {
        m_id = QStringLiteral("0");
    } else if (identifier == fileprovider::ItemIdentifier::trashContainer()) {
        m_id = QStringLiteral("X");
    } else {
        m_id = identifier.text();
    }
}

fileprovider::ItemIdentifier TessraItemIdentifier::platformIdentifier() const
{
    if (m_id == QLatin1String("0")) {
        return fileprovider::ItemIdentifier::rootContainer();
    }
    if (m_id == QLatin1String("X")) {
        return fileprovider::ItemIdentifier::trashContainer();
    }
    return fileprovider::ItemIdentifier(m_id);
}

} // namespace tessra::file_provider
