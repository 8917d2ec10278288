#pragma once

#include "tessra/common/EntryError.h"

#include <tessra/fileprovider/ItemFields.h>
#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace tessra::common {

// Reads the fields of one service record. The first fault is kept and every
// later read answers a default, so a decoder reads on and checks once.
class RecordReader {
public:
    RecordReader(const foundation::Dictionary& json, QString record)
        : m_json(json)
        , m_record(std::move(record))
    {
    }

    // A non-empty text identifier.
    QString identifier(const QString& key);
    QString string(const QString& key);
    std::optional<QString> optionalString(const QString& key);
    std::int64_t integer(const QString& key);
    std::optional<std::int64_t> optionalInteger(const QString& key);
    bool boolean(const QString& key);
    std::optional<QDateTime> optionalDate(const QString& key);
    QDateTime date(const QString& key);
    foundation::Dictionary dictionary(const QString& key);
    std::optional<foundation::Dictionary> optionalDictionary(const QString& key);
    // A "my_permissions" object as capabilities: each flag optional, false when missing.
    fileprovider::ItemCapabilities capabilities(const QString& key);
    void fail(EntryErrorCode code, const QString& key);

    const std::optional<foundation::Error>& failure() const { return m_failure; }

private:
    // The value under `key`; none when missing or null (a fault unless optional).
    const foundation::Value* present(const QString& key, bool optional);
    void wrongType(const QString& key) { fail(EntryErrorCode::wrongType, key); }

    const foundation::Dictionary& m_json;
    QString m_record;
    std::optional<foundation::Error> m_failure;
};

} // namespace tessra::common
