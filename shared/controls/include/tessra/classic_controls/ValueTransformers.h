#pragma once

#include <tessra/appkit/ValueTransformer.h>

#include <QString>

namespace tessra::classic_controls {

// One-way transformers for the classic client's controls. Each takes an
// invalid QVariant for "no value"; a value of the wrong type gives no value.

// A QDateTime as long date and medium time in the current locale and time zone.
class QRVLastUpdateCheckDateValueTransformer final : public appkit::ValueTransformer {
public:
    QMetaType transformedValueClass() const override { return QMetaType::fromType<QString>(); }
    QVariant transformedValue(const QVariant& value) const override;
};

// A file QUrl as the desktop's icon (QIcon) of that file.
class QRVFileIconValueTransformer final : public appkit::ValueTransformer {
public:
    QMetaType transformedValueClass() const override;
    QVariant transformedValue(const QVariant& value) const override;
};

// An image name as that image (QIcon) of the program's resources.
class QRVImageNamedValueTransformer final : public appkit::ValueTransformer {
public:
    QMetaType transformedValueClass() const override;
    QVariant transformedValue(const QVariant& value) const override;
};

// An image name as that image marked as a mask (template), so that styles
// tint it for the control's state.
class QRVTemplateImageNamedValueTransformer final : public appkit::ValueTransformer {
public:
    QMetaType transformedValueClass() const override;
    QVariant transformedValue(const QVariant& value) const override;
};

// true for any value at all (also 0 and the empty string), false for none.
class QRVBoolValueTransformer final : public appkit::ValueTransformer {
public:
    QMetaType transformedValueClass() const override { return QMetaType::fromType<bool>(); }
    QVariant transformedValue(const QVariant& value) const override;
};

// A number as its plain text ("42", "0.5"; booleans "1" and "0").
class QRVNumberValueTransformer final : public appkit::ValueTransformer {
public:
    QMetaType transformedValueClass() const override { return QMetaType::fromType<QString>(); }
    QVariant transformedValue(const QVariant& value) const override;
};

// The shared instance of the transformer with that class name, as layouts name
// them; null for an unknown name.
const appkit::ValueTransformer* valueTransformerForName(const QString& name);

} // namespace tessra::classic_controls
