#include "RecordReader.h"

#include <tessra/values/QRVValueTransformer.h>

namespace tessra::common {

const foundation::Value* RecordReader::present(const QString& key, bool optional)
{
    m_current = m_json.value(key);
    if (!m_current || m_current->isNull()) {
        if (!optional) {
            fail(EntryErrorCode::missingField, key);
        }
        return nullptr;
    }
    return &*m_current;
}

void RecordReader::fail(EntryErrorCode code, const QString& key)
{
    if (!m_failure) {
        m_failure = entryError(code, m_record, key);
    }
}

QString RecordReader::identifier(const QString& key)
{
    m_current = m_json.value(key);
    const QString* text = m_current ? m_current->asString() : nullptr;
    if (!m_current || m_current->isNull() || (text && text->isEmpty())) {
        fail(EntryErrorCode::missingIdentifier, key);
        return {};
    }
    if (!text) {
        wrongType(key);
        return {};
    }
    return *text;
}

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
    if (!number || number->isReal() || number->isBoolean()) {
        wrongType(key);
        return std::nullopt;
    }
    return number->toInt64();
}

std::int64_t RecordReader::integer(const QString& key)
{
    if (!present(key, false)) {
        return 0;
    }
    return optionalInteger(key).value_or(0);
}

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
    const foundation::Dictionary flags = dictionary(key);
    RecordReader inner(flags, m_record + QStringLiteral(" permissions"));
    fileprovider::ItemCapabilities result;
    const std::pair<const char*, fileprovider::ItemCapabilities> table[] = {
        { "can_download", ItemCapability::Reading },
        { "can_preview", ItemCapability::Reading },
        { "can_upload", ItemCapability::Writing },
        { "can_edit_contents", ItemCapability::Writing },
        { "can_move", ItemCapability::Reparenting },
        { "can_rename", ItemCapability::Renaming },
        { "can_delete", fileprovider::ItemCapabilities(ItemCapability::Trashing) | ItemCapability::Deleting },
    };
    for (const auto& [name, capabilities] : table) {
        const QString flagKey = QString::fromLatin1(name);
        if (flags.value(flagKey) && inner.boolean(flagKey)) {
            result |= capabilities;
        }
    }
    if (inner.failure() && !m_failure) {
        m_failure = inner.failure();
    }
    return result;
}

} // namespace tessra::common
