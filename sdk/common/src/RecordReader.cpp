/*
 * Reads typed fields from a JSON dictionary and remembers the first failure instead of stopping at
 * it. A getter that finds a field missing or of the wrong type notes the error and returns an
 * empty value. A decoder can thus read its fields in a row and check for a failure once, but must
 * do so before it uses them, as a 0 or an empty text may stand for an error.
 */
#include "RecordReader.h"

#include <tessra/values/QRVValueTransformer.h>

#include <array>

namespace tessra::common {

// A null value counts as absent. For an optional key that is no failure; for a required one it is
// noted as missingField.
const foundation::Value* RecordReader::present(const QString& key, bool optional)
{
    const foundation::Value* value = m_json.find(key);
    if (!value || value->isNull()) {
        if (!optional) {
            fail(EntryErrorCode::missingField, key);
        }
        return nullptr;
    }
    return value;
}

// Only the first failure is kept, so the error names the field where the trouble began.
void RecordReader::fail(EntryErrorCode code, const QString& key)
{
    if (!m_failure) {
        m_failure = entryError(code, m_record, key);
    }
}

// Stricter than string(): absent, null and empty text all fail as missingIdentifier, while a value
// of another type, such as the number 42, fails as wrongType.
QString RecordReader::identifier(const QString& key)
{
    const foundation::Value* value = m_json.find(key);
    const QString* text = value ? value->asString() : nullptr;
    if (!value || value->isNull() || (text && text->isEmpty())) {
        fail(EntryErrorCode::missingIdentifier, key);
        return {};
    }
    if (!text) {
        wrongType(key);
        return {};
    }
    return *text;
}

// Empty text is accepted here.
QString RecordReader::string(const QString& key)
{
    const foundation::Value* value = present(key, false);
    if (!value) {
        return {};
    }
    if (!value->asString()) {
        wrongType(key);
        return {};
    }
    return *value->asString();
}

std::optional<QString> RecordReader::optionalString(const QString& key)
{
    const foundation::Value* value = present(key, true);
    if (!value) {
        return std::nullopt;
    }
    if (!value->asString()) {
        wrongType(key);
        return std::nullopt;
    }
    return *value->asString();
}

std::optional<std::int64_t> RecordReader::optionalInteger(const QString& key)
{
    const foundation::Value* value = present(key, true);
    if (!value) {
        return std::nullopt;
    }
    const foundation::Number* number = value->asNumber();
    // Reals are refused rather than cut to an integer, and booleans because they are numbers to
    // foundation::Number too.
    if (!number || number->isReal() || number->isBoolean()) {
        wrongType(key);
        return std::nullopt;
    }
    return number->toInt64();
}

// The first call notes a missing field, which optionalInteger would let pass; the second checks
// the type. Either failure gives 0. The required date and dictionary getters work the same way.
std::int64_t RecordReader::integer(const QString& key)
{
    if (!present(key, false)) {
        return 0;
    }
    return optionalInteger(key).value_or(0);
}

// Only a JSON boolean will do; the numbers 0 and 1 fail as wrongType.
bool RecordReader::boolean(const QString& key)
{
    const foundation::Value* value = present(key, false);
    if (!value) {
        return false;
    }
    const foundation::Number* number = value->asNumber();
    if (!number || !number->isBoolean()) {
        wrongType(key);
        return false;
    }
    return number->toBool();
}

// Text that is no ISO 8601 date fails as wrongType, although it is a string.
std::optional<QDateTime> RecordReader::optionalDate(const QString& key)
{
    const std::optional<QString> text = optionalString(key);
    if (!text) {
        return std::nullopt;
    }
    std::optional<QDateTime> date = values::QRVValueTransformer::iso8601DateFormatter().dateFromString(*text);
    if (!date) {
        wrongType(key);
    }
    return date;
}

// Returns an invalid QDateTime on failure.
QDateTime RecordReader::date(const QString& key)
{
    if (!present(key, false)) {
        return {};
    }
    return optionalDate(key).value_or(QDateTime());
}

std::optional<foundation::Dictionary> RecordReader::optionalDictionary(const QString& key)
{
    const foundation::Value* value = present(key, true);
    if (!value) {
        return std::nullopt;
    }
    if (!value->asDictionary()) {
        wrongType(key);
        return std::nullopt;
    }
    return *value->asDictionary();
}

foundation::Dictionary RecordReader::dictionary(const QString& key)
{
    if (!present(key, false)) {
        return {};
    }
    return optionalDictionary(key).value_or(foundation::Dictionary());
}

fileprovider::ItemCapabilities RecordReader::capabilities(const QString& key)
{
    using fileprovider::ItemCapability;
    using Flag = std::pair<QString, fileprovider::ItemCapabilities>;
    // Several flags may grant the same capability, and one of them is enough: "can_download" false
    // with "can_preview" true still gives Reading. "can_delete" grants both trashing and deleting.
    static const std::array<Flag, 7> table = {
        Flag { QStringLiteral("can_download"), ItemCapability::Reading },
        Flag { QStringLiteral("can_preview"), ItemCapability::Reading },
        Flag { QStringLiteral("can_upload"), ItemCapability::Writing },
        Flag { QStringLiteral("can_edit_contents"), ItemCapability::Writing },
        Flag { QStringLiteral("can_move"), ItemCapability::Reparenting },
        Flag { QStringLiteral("can_rename"), ItemCapability::Renaming },
        Flag { QStringLiteral("can_delete"), fileprovider::ItemCapabilities(ItemCapability::Trashing) | ItemCapability::Deleting },
    };
    const foundation::Value* value = present(key, false);
    if (!value) {
        return {};
    }
    const foundation::Dictionary* flags = value->asDictionary();
    if (!flags) {
        wrongType(key);
        return {};
    }
    fileprovider::ItemCapabilities result;
    for (const auto& [flagKey, capabilities] : table) {
        const foundation::Value* flag = flags->find(flagKey);
        // An absent flag grants nothing and is no failure, unlike a flag that is null.
        if (!flag) {
            continue;
        }
        const foundation::Number* number = flag->isNull() ? nullptr : flag->asNumber();
        if (number && number->isBoolean()) {
            if (number->toBool()) {
                result |= capabilities;
            }
            continue;
        }
        // A flag that is no boolean is named in the record's permissions.
        RecordReader inner(*flags, m_record + QStringLiteral(" permissions"));
        // Called only for the error it notes: missingField for null, wrongType for anything else.
        // It is taken over only if this reader has no earlier failure, and the loop goes on with
        // the other flags.
        inner.boolean(flagKey);
        if (inner.failure() && !m_failure) {
            m_failure = inner.failure();
        }
    }
    return result;
}

} // namespace tessra::common
