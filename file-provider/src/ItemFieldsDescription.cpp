/*
 * Turns a set of item fields into one bracketed text, which the modification code puts in its log
 * lines. Contents and Filename together give "[.contents, .filename]"; an empty set gives "[]".
 */
#include "tessra/file_provider/ItemFieldsDescription.h"

#include <QStringList>

#include <array>
#include <utility>

namespace tessra::file_provider {

QString describe(fileprovider::ItemFields fields)
{
    using fileprovider::ItemField;
    // The order of the rows is the order in the text, whatever the order in which flags were set.
    // A flag without a row is left out silently, and a new row needs the array size raised with
    // it.
    static const std::array<std::pair<ItemField, const char*>, 11> names { {
        { ItemField::Contents, ".contents" },
        { ItemField::Filename, ".filename" },
        { ItemField::ParentItemIdentifier, ".parentItemIdentifier" },
        { ItemField::LastUsedDate, ".lastUsedDate" },
        { ItemField::TagData, ".tagData" },
        { ItemField::FavoriteRank, ".favoriteRank" },
        { ItemField::CreationDate, ".creationDate" },
        { ItemField::ContentModificationDate, ".contentModificationDate" },
        { ItemField::FileSystemFlags, ".fileSystemFlags" },
        { ItemField::ExtendedAttributes, ".extendedAttributes" },
        { ItemField::TypeAndCreator, ".typeAndCreator" },
    } };
    QStringList present;
    for (const auto& [field, name] : names) {
        if (fields.testFlag(field)) {
            present.append(QString::fromLatin1(name));
        }
    }
    return QLatin1Char('[') + present.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace tessra::file_provider
