#pragma once

#include <QMetaType>
#include <QVariant>

namespace tessra::appkit {

// Turns a model value into what a control shows. An invalid QVariant stands
// for "no value" on both sides. Transformers keep no state, so one instance
// may serve any number of controls.
class ValueTransformer {
public:
    ValueTransformer() = default;
    virtual ~ValueTransformer() = default;
    ValueTransformer(const ValueTransformer&) = delete;
    ValueTransformer& operator=(const ValueTransformer&) = delete;

    // The type of the values transformedValue produces.
    virtual QMetaType transformedValueClass() const = 0;
    // Whether values may also flow back from the control to the model.
    virtual bool allowsReverseTransformation() const { return false; }
    virtual QVariant transformedValue(const QVariant& value) const = 0;
    // Only for transformers that allow it; the default gives no value.
    virtual QVariant reverseTransformedValue(const QVariant&) const { return {}; }
};

} // namespace tessra::appkit
