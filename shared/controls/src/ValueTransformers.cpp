/*
 * Converts model values into what a view can show: date text, icons, flags and number text. The
 * transformers that expect a date, URL or string test for that exact type and answer an empty
 * variant for others, without converting. They are found by name through valueTransformerForName,
 * which hands out shared instances.
 */
#include "tessra/classic_controls/ValueTransformers.h"

#include "tessra/classic_controls/QRVImageProcessing.h"
#include "tessra/classic_controls/TextDisplay.h"

#include <QDateTime>
#include <QIcon>
#include <QUrl>

#include <map>

namespace tessra::classic_controls {

namespace {

// None means an invalid variant or one that holds nullptr. A null QString or QDateTime inside a
// variant still counts as a value.
bool isNone(const QVariant& value)
{
    return !value.isValid() || value.metaType() == QMetaType::fromType<std::nullptr_t>();
}

QVariant namedImage(const QVariant& value, bool asTemplate)
{
    if (value.metaType() != QMetaType::fromType<QString>()) {
        return {};
    }
    QIcon image = imageNamed(value.toString());
    // An unknown name gives an empty variant instead of a null icon wrapped in a valid one.
    if (image.isNull()) {
        return {};
    }
    // As a mask, the icon's shape can be tinted by the platform; otherwise its own colours are
    // shown.
    image.setIsMask(asTemplate);
    return QVariant::fromValue(image);
}

} // namespace

QVariant QRVLastUpdateCheckDateValueTransformer::transformedValue(const QVariant& value) const
{
    if (value.metaType() != QMetaType::fromType<QDateTime>()) {
        return {};
    }
    // Built anew for each value, so that changes to the default locale or the system zone show up
    // in the next one. An invalid date-time passes the type check above and comes out as empty
    // text.
    DateFormatter formatter;
    formatter.setDateStyle(DateFormatter::Style::Long);
    formatter.setTimeStyle(DateFormatter::Style::Medium);
    formatter.setLocale(QLocale());
    formatter.setTimeZone(QTimeZone::systemTimeZone());
    return formatter.stringFromDate(value.toDateTime());
}

QMetaType QRVFileIconValueTransformer::transformedValueClass() const
{
    return QMetaType::fromType<QIcon>();
}

QVariant QRVFileIconValueTransformer::transformedValue(const QVariant& value) const
{
    if (value.metaType() != QMetaType::fromType<QUrl>()) {
        return {};
    }
    // Gives the system's icon for the file and not a thumbnail of its content.
    return QVariant::fromValue(workspaceFileIconForURL(value.toUrl()));
}

QMetaType QRVImageNamedValueTransformer::transformedValueClass() const
{
    return QMetaType::fromType<QIcon>();
}

QVariant QRVImageNamedValueTransformer::transformedValue(const QVariant& value) const
{
    return namedImage(value, false);
}

QMetaType QRVTemplateImageNamedValueTransformer::transformedValueClass() const
{
    return QMetaType::fromType<QIcon>();
}

QVariant QRVTemplateImageNamedValueTransformer::transformedValue(const QVariant& value) const
{
    return namedImage(value, true);
}

QVariant QRVBoolValueTransformer::transformedValue(const QVariant& value) const
{
    // Tells whether there is a value, not whether it is true: false, 0 and an empty string all
    // give true, and only none gives false.
    return !isNone(value);
}

QVariant QRVNumberValueTransformer::transformedValue(const QVariant& value) const
{
    // Signed and unsigned types take separate paths, because a large unsigned 64-bit value would
    // turn negative as a signed one. Strings and other types give an empty variant, even if they
    // hold digits.
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
        return QString::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return QString::number(value.toULongLong());
    case QMetaType::Float:
    case QMetaType::Double:
        // Writes the fewest digits that read back as the same double, so 0.1 becomes "0.1" without
        // a tail of rounding digits.
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        return {};
    }
}

const appkit::ValueTransformer* valueTransformerForName(const QString& name)
{
    // The map below stores the addresses of these statics, so the pointers handed out stay valid
    // while the program runs. Callers share the instances and must not delete them.
    static const QRVLastUpdateCheckDateValueTransformer lastUpdateCheckDate;
    static const QRVFileIconValueTransformer fileIcon;
    static const QRVImageNamedValueTransformer imageNamedTransformer;
    static const QRVTemplateImageNamedValueTransformer templateImageNamed;
    static const QRVBoolValueTransformer boolTransformer;
    static const QRVNumberValueTransformer number;
    static const std::map<QString, const appkit::ValueTransformer*> byName {
        { QStringLiteral("QRVLastUpdateCheckDateValueTransformer"), &lastUpdateCheckDate },
        { QStringLiteral("QRVFileIconValueTransformer"), &fileIcon },
        { QStringLiteral("QRVImageNamedValueTransformer"), &imageNamedTransformer },
        { QStringLiteral("QRVTemplateImageNamedValueTransformer"), &templateImageNamed },
        { QStringLiteral("QRVBoolValueTransformer"), &boolTransformer },
        { QStringLiteral("QRVNumberValueTransformer"), &number },
    };
    const auto found = byName.find(name);
    // The name must match exactly, including case; an unknown one gives nullptr, which the caller
    // has to check.
    return found == byName.end() ? nullptr : found->second;
}

} // namespace tessra::classic_controls
