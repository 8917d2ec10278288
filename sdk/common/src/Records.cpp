/*
 * Turns service answers and stored device data into records and back, and builds the errors that
 * go with them. The enterprise decoder is strict: one bad member fails the whole answer. The
 * device identifier is lenient: an entry that is missing or not text simply stays unset.
 */
#include "tessra/common/Records.h"

namespace tessra::common {

using foundation::Dictionary;
using foundation::Error;
using foundation::Value;

Error commonError(CommonErrorCode code, const QString& description)
{
    return Error::withDescription(commonErrorDomain, static_cast<qint64>(code), description);
}

Error systemInfoError()
{
    return Error::withDescription(systemInfoErrorDomain, 1, QStringLiteral("The serial number could not be read."));
}

foundation::Result<ZVWEnterprise> ZVWEnterprise::decode(const Dictionary& json)
{
    const Value* id = json.find(QStringLiteral("id"));
    const Value* account = json.find(QStringLiteral("account"));
    const Value* name = json.find(QStringLiteral("name"));
    const Value* storage = json.find(QStringLiteral("storage_type"));
    // The null tests come first so that the later dereferences hold. A boolean can also be reached
    // through asNumber(), hence its own test: an id of true is refused, not read as a number.
    if (id == nullptr || id->asNumber() == nullptr || !id->asNumber()->isInteger() || id->asNumber()->isBoolean()
        || account == nullptr
        || !account->isString() || name == nullptr || !name->isString() || storage == nullptr || !storage->isString()) {
        return commonError(CommonErrorCode::malformedAnswer, QStringLiteral("The enterprise answer is malformed."));
    }
    ZVWEnterprise enterprise { id->asNumber()->toInt64(), *account->asString(), *name->asString(),
        *storage->asString(), std::nullopt };
    // Walks settings, share_link, expiration_days one level at a time. A level that is missing or
    // not a dictionary yields nullptr for the rest, so the expiration stays unset and decoding
    // still succeeds.
    const Value* settings = json.find(QStringLiteral("settings"));
    const Dictionary* groups = settings != nullptr ? settings->asDictionary() : nullptr;
    const Value* shareLink = groups != nullptr ? groups->find(QStringLiteral("share_link")) : nullptr;
    const Dictionary* shareLinkGroup = shareLink != nullptr ? shareLink->asDictionary() : nullptr;
    const Value* days = shareLinkGroup != nullptr ? shareLinkGroup->find(QStringLiteral("expiration_days")) : nullptr;
    // Null means no expiration. Any other value must be an integer: 7 is stored, while "7" as text
    // fails the answer.
    if (days != nullptr && !days->isNull()) {
        if (days->asNumber() == nullptr || !days->asNumber()->isInteger() || days->asNumber()->isBoolean()) {
            return commonError(CommonErrorCode::malformedAnswer, QStringLiteral("The enterprise answer is malformed."));
        }
        enterprise.shareLinkExpirationDays = days->asNumber()->toInt64();
    }
    return enterprise;
}

Dictionary DeviceIdentifier::toDictionary() const
{
    Dictionary::Storage entries;
    // An unset part writes no key, which fromDictionary() reads back as unset.
    if (digest) {
        entries.emplace(QStringLiteral("digest"), Value(*digest));
    }
    if (uuid) {
        entries.emplace(QStringLiteral("uuid"), Value(*uuid));
    }
    return Dictionary(std::move(entries));
}

DeviceIdentifier DeviceIdentifier::fromDictionary(const Dictionary& dictionary)
{
    // Text of the wrong type counts as missing, so reading cannot fail.
    const auto text = [&dictionary](const char* key) -> std::optional<QString> {
        const Value* value = dictionary.find(QString::fromLatin1(key));
        return value != nullptr && value->isString() ? std::optional<QString>(*value->asString()) : std::nullopt;
    };
    return DeviceIdentifier { text("digest"), text("uuid") };
}

} // namespace tessra::common
