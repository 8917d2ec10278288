#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Keyed archives in the platform's keyed-archiver layout: a binary property
// list with "$archiver" = "NSKeyedArchiver", "$version" = 100000, "$top" =
// {"root": UID}, and "$objects" (index 0 is "$null") holding every object once;
// objects refer to each other by UID, records and collections name their class
// through a "$class" UID to {"$classname", "$classes"}.
//
// A record takes part by offering
//     static QString archiveClassName();            // e.g. "QRVVolume"
//     static QStringList archiveClassChain();       // optional, e.g. {"QRVVolume", "QRVObject", "NSObject"}
//     void encode(KeyedEncoder&) const;
//     static T decode(const KeyedDecoder&);         // or Result<T>
// and may nest records and arrays of records.
namespace tessra::foundation {

inline const QString keyedArchiveErrorDomain = QStringLiteral("tessra.foundation.keyed-archive");

// Limits that a decoded archive must keep; beyond them decoding fails.
struct KeyedArchiveLimits {
    qsizetype maxBytes = 64 * 1024 * 1024;
    qsizetype maxObjects = 200000; // entries of "$objects", and decoded objects in all
    int maxDepth = 64; // nesting of objects inside each other
};

namespace detail {
class ArchiveWriter;
class ArchiveReader;
} // namespace detail

template <class T>
concept KeyedEncodable = requires(const T& record, class KeyedEncoder& encoder)
{
    {
        T::archiveClassName()
        } -> std::convertible_to<QString>;
    record.encode(encoder);
};

template <class T> QStringList archiveClassChainOf()
{
    if constexpr (requires {
                      {
                          T::archiveClassChain()
                          } -> std::convertible_to<QStringList>;
                  }) {
        return T::archiveClassChain();
    } else {
        return { T::archiveClassName(), QStringLiteral("NSObject") };
    }
}

// Writes the keyed fields of one record. Absent objects are written as the
// "$null" reference, as the platform writes a nil object.
class KeyedEncoder {
public:
    void encodeBool(const QString& key, bool value);
    void encodeInteger(const QString& key, qint64 value);
    void encodeDouble(const QString& key, double value);
    void encodeObject(const QString& key, const std::optional<Value>& value);
    void encodeString(const QString& key, const std::optional<QString>& value);
    void encodeNumber(const QString& key, const std::optional<Number>& value);

    template <KeyedEncodable T> void encodeRecord(const QString& key, const std::optional<T>& record)
    {
        if (!record) {
            encodeNullReference(key);
            return;
        }
        encodeReference(key, recordReference(*record));
    }

    // An NSArray of records; an absent list is written as "$null".
    template <KeyedEncodable T> void encodeRecords(const QString& key, const std::optional<std::vector<T>>& records)
    {
        if (!records) {
            encodeNullReference(key);
            return;
        }
        encodeReference(key, recordArrayReference(*records));
    }

private:
    friend class detail::ArchiveWriter;
    friend class KeyedArchiver;
    friend class KeyedDictionaryEncoder;
    KeyedEncoder(detail::ArchiveWriter& writer, void* fields)
        : writer_(writer)
        , fields_(fields)
    {
    }

    template <KeyedEncodable T> quint64 recordReference(const T& record)
    {
        const BeginRecord begun = beginRecord(archiveClassChainOf<T>());
        KeyedEncoder nested(writer_, begun.fields);
        record.encode(nested);
        return begun.uid;
    }

    template <KeyedEncodable T> quint64 recordArrayReference(const std::vector<T>& records)
    {
        std::vector<quint64> uids;
        uids.reserve(records.size());
        for (const T& record : records) {
            uids.push_back(recordReference(record));
        }
        return arrayOfReferences(uids);
    }

    struct BeginRecord {
        quint64 uid;
        void* fields;
    };
    BeginRecord beginRecord(const QStringList& classChain);
    quint64 arrayOfReferences(const std::vector<quint64>& uids);
    quint64 urlReference(const QUrl& url);
    void encodeReference(const QString& key, quint64 uid);
    void encodeNullReference(const QString& key) { encodeReference(key, 0); }

    detail::ArchiveWriter& writer_;
    void* fields_; // the record's plist dictionary, owned by the writer
};

// The entries of an NSDictionary whose values mix plain values, records and
// arrays of records (the root of a hand-over file, say). Entries keep the
// order they were set in; setting a key again replaces its value.
class KeyedDictionaryEncoder {
public:
    void setValue(const QString& key, const Value& value);
    template <KeyedEncodable T> void setRecord(const QString& key, const T& record)
    {
        set(key, encoder_.recordReference(record));
    }
    template <KeyedEncodable T> void setRecords(const QString& key, const std::vector<T>& records)
    {
        set(key, encoder_.recordArrayReference(records));
    }
    // An NSArray of NSURLs, each with a null base and its full text as the
    // relative part (as the platform writes absolute URLs).
    void setURLs(const QString& key, const QList<QUrl>& urls);

private:
    friend class KeyedArchiver;
    explicit KeyedDictionaryEncoder(KeyedEncoder& encoder)
        : encoder_(encoder)
    {
    }
    void set(const QString& key, quint64 valueReference);
    quint64 finish();

    KeyedEncoder& encoder_;
    std::vector<std::pair<QString, quint64>> entries_;
};

// Builds one archive. Each call gives a complete binary property list.
class KeyedArchiver {
public:
    template <KeyedEncodable T> static QByteArray archiveRecord(const T& record)
    {
        return archive([&](KeyedEncoder& top) { return top.recordReference(record); });
    }
    template <KeyedEncodable T> static QByteArray archiveRecords(const std::vector<T>& records)
    {
        return archive([&](KeyedEncoder& top) { return top.recordArrayReference(records); });
    }
    // Strings, numbers, dates, data, null, arrays and dictionaries.
    static QByteArray archiveValue(const Value& value);
    // A root NSDictionary whose entries `fill` sets.
    static QByteArray archiveDictionary(const std::function<void(KeyedDictionaryEncoder&)>& fill);

private:
    static QByteArray archive(const std::function<quint64(KeyedEncoder&)>& writeRoot);
};

// Reads the keyed fields of one record. A missing key gives absent (objects)
// or false/0; a value of the wrong type, a class outside the allow-list or a
// broken reference fails the whole decoding: the getter answers absent and the
// unarchiver reports the first failure.
class KeyedDecoder {
public:
    bool containsKey(const QString& key) const;
    bool decodeBool(const QString& key) const;
    qint64 decodeInteger(const QString& key) const;
    double decodeDouble(const QString& key) const;
    // Any object built of the allowed platform classes; NSNull gives the null
    // marker, a nil reference gives std::nullopt.
    std::optional<Value> decodeObject(const QString& key) const;
    std::optional<QString> decodeString(const QString& key) const;
    std::optional<Number> decodeNumber(const QString& key) const;
    std::optional<QDateTime> decodeDate(const QString& key) const;
    std::optional<QByteArray> decodeData(const QString& key) const;
    std::optional<Dictionary> decodeDictionary(const QString& key) const;
    std::optional<Array> decodeArray(const QString& key) const;

    template <class T> std::optional<T> decodeRecord(const QString& key) const
    {
        const std::optional<quint64> uid = referenceFor(key);
        if (!uid || *uid == 0) {
            return std::nullopt;
        }
        return recordAt<T>(*uid);
    }

    template <class T> std::optional<std::vector<T>> decodeRecords(const QString& key) const
    {
        const std::optional<quint64> uid = referenceFor(key);
        if (!uid || *uid == 0) {
            return std::nullopt;
        }
        return recordsAt<T>(*uid);
    }

    // Fails the decoding with `error` (the first failure is kept). Records
    // call it for values they cannot accept.
    void fail(const Error& error) const;
    bool failed() const;

private:
    friend class KeyedUnarchiver;
    KeyedDecoder(std::shared_ptr<detail::ArchiveReader> reader, quint64 uid, int depth)
        : reader_(std::move(reader))
        , uid_(uid)
        , depth_(depth)
    {
    }

    template <class T> std::optional<T> recordAt(quint64 uid) const
    {
        const std::optional<KeyedDecoder> nested = enterRecord(uid, T::archiveClassName());
        if (!nested) {
            return std::nullopt;
        }
        if constexpr (requires {
                          {
                              T::decode(*nested)
                              } -> std::same_as<Result<T>>;
                      }) {
            Result<T> result = T::decode(*nested);
            leaveRecord(uid);
            if (!result) {
                fail(result.error());
                return std::nullopt;
            }
            return std::move(result).value();
        } else {
            T record = T::decode(*nested);
            leaveRecord(uid);
            if (failed()) {
                return std::nullopt;
            }
            return record;
        }
    }

    template <class T> std::optional<std::vector<T>> recordsAt(quint64 uid) const
    {
        const std::optional<std::vector<quint64>> elements = arrayElements(uid);
        if (!elements) {
            return std::nullopt;
        }
        std::vector<T> records;
        records.reserve(elements->size());
        for (const quint64 element : *elements) {
            std::optional<T> record = recordAt<T>(element);
            if (!record) {
                if (!failed()) {
                    fail(Error::withDescription(
                        keyedArchiveErrorDomain, 3, QStringLiteral("An array of records holds a nil element")));
                }
                return std::nullopt;
            }
            records.push_back(std::move(*record));
        }
        leaveRecord(uid);
        return records;
    }

    std::optional<quint64> referenceFor(const QString& key) const;
    std::optional<KeyedDecoder> enterRecord(quint64 uid, const QString& className) const;
    std::optional<std::vector<quint64>> arrayElements(quint64 uid) const;
    void leaveRecord(quint64 uid) const;

    std::shared_ptr<detail::ArchiveReader> reader_;
    quint64 uid_;
    int depth_;
};

// Reads an archive produced here or by the platform. Record classes are
// decoded only when they are in the allow-list; the platform's value classes
// (NSString, NSNumber, NSArray, NSDictionary, NSDate, NSData, NSNull and their
// mutable forms) carry no behaviour and are always admitted. An NSURL is read
// only when "NSURL" is in the allow-list, and only in its absolute form (a
// null "NS.base"); it decodes to the string of the URL.
class KeyedUnarchiver {
public:
    KeyedUnarchiver(QByteArray data, QStringList allowedClasses, KeyedArchiveLimits limits = {});

    Result<Value> decodeRootValue() const;

    template <class T> Result<T> decodeRootRecord() const
    {
        return decodeRoot<T>([](const KeyedDecoder& top, quint64 uid) { return top.recordAt<T>(uid); });
    }

    template <class T> Result<std::vector<T>> decodeRootRecords() const
    {
        return decodeRoot<std::vector<T>>([](const KeyedDecoder& top, quint64 uid) { return top.recordsAt<T>(uid); });
    }

    // One entry of a root NSDictionary, read alone, so that dictionaries can
    // mix platform values with records: an entry of the wrong form fails only
    // its own read. Absent, without an error, when the root has no such key.
    Result<std::optional<Value>> decodeRootDictionaryValue(const QString& key) const;

    template <class T> Result<std::optional<std::vector<T>>> decodeRootDictionaryRecords(const QString& key) const
    {
        Result<std::pair<KeyedDecoder, quint64>> top = openRoot();
        if (!top) {
            return top.error();
        }
        const auto& [decoder, root] = top.value();
        const std::optional<quint64> entry = rootDictionaryEntry(decoder, root, key);
        if (!entry) {
            return failure(decoder);
        }
        if (*entry == 0) {
            return std::optional<std::vector<T>>();
        }
        std::optional<std::vector<T>> records = decoder.recordsAt<T>(*entry);
        if (decoder.failed() || !records) {
            return failure(decoder);
        }
        return std::optional<std::vector<T>>(std::move(*records));
    }

    // One record entry of a root NSDictionary, read alone: absent when the
    // root has no such key or a nil there; an error for an entry of another
    // class or a malformed one.
    template <class T> Result<std::optional<T>> decodeRootDictionaryRecord(const QString& key) const
    {
        Result<std::pair<KeyedDecoder, quint64>> top = openRoot();
        if (!top) {
            return top.error();
        }
        const auto& [decoder, root] = top.value();
        const std::optional<quint64> entry = rootDictionaryEntry(decoder, root, key);
        if (!entry) {
            return failure(decoder);
        }
        if (*entry == 0) {
            return std::optional<T>();
        }
        std::optional<T> record = decoder.recordAt<T>(*entry);
        if (decoder.failed() || !record) {
            return failure(decoder);
        }
        return std::optional<T>(std::move(*record));
    }

    // The keys of the root NSDictionary, in archive order; an error when the
    // root is no dictionary or one of its keys is not a string.
    Result<QStringList> rootDictionaryKeys() const;

private:
    // The root dictionary's entries (key, value reference); none when the
    // root is not a dictionary or is malformed.
    static std::optional<std::vector<std::pair<QString, quint64>>> rootDictionaryEntries(
        const KeyedDecoder& top, quint64 root);
    // The reference the root dictionary holds under `key`: 0 when it has no
    // such key, none when the root is not a dictionary or is malformed.
    static std::optional<quint64> rootDictionaryEntry(const KeyedDecoder& top, quint64 root, const QString& key);

    template <class R, class F> Result<R> decodeRoot(F readRoot) const
    {
        Result<std::pair<KeyedDecoder, quint64>> top = openRoot();
        if (!top) {
            return top.error();
        }
        const auto& [decoder, uid] = top.value();
        std::optional<R> root = readRoot(decoder, uid);
        if (decoder.failed() || !root) {
            return failure(decoder);
        }
        return std::move(*root);
    }

    Result<std::pair<KeyedDecoder, quint64>> openRoot() const;
    static Error failure(const KeyedDecoder& decoder);

    QByteArray data_;
    QStringList allowedClasses_;
    KeyedArchiveLimits limits_;
};

} // namespace tessra::foundation
