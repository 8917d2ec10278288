/*
 * Writes and reads keyed archives: binary property lists whose $objects array holds the objects
 * and whose links are UIDs, indexes into that array. When encoding, KeyedArchiver runs a callback
 * that adds objects through one ArchiveWriter and returns the root's reference, which finish()
 * stores under $top. When decoding, KeyedUnarchiver checks and parses the data in openRoot(), then
 * works through KeyedDecoder views onto one ArchiveReader. That reader keeps the first error, the
 * object budget, the memo and the set of objects in progress, so callers consult failed() when a
 * decode returns nothing.
 */
#include <tessra/foundation/KeyedArchive.h>

#include "BinaryPlistShape.h"

#include <plist/plist.h>

#include <QHash>
#include <QSet>

#include <cmath>
#include <cstdlib>

namespace tessra::foundation {

namespace {

// Seconds between the Unix epoch and the platform's reference date, 2001-01-01.
constexpr double referenceDateOffset = 978307200.0;

// Codes in keyedArchiveErrorDomain; checkBinaryPlistShape() reports its failures there as 1 too.
enum ArchiveErrorCode : qint64 {
    notAnArchive = 1,
    brokenReference = 2,
    wrongType = 3,
    classNotAllowed = 4,
    tooLarge = 5,
    cycle = 6,
};

Error archiveError(qint64 code, const QString& text)
{
    return Error::withDescription(keyedArchiveErrorDomain, code, text);
}

// Frees a whole property list tree, so it belongs on the root alone; nodes inside a tree are
// borrowed.
struct PlistDeleter {
    void operator()(void* node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

plist_t uid(quint64 value)
{
    return plist_new_uid(value);
}

// Copies the text out of the node, so the result may outlive the tree. A node without text gives a
// null string, which is why callers check the type first.
QString stringOf(plist_t node)
{
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return text ? QString::fromUtf8(text, static_cast<qsizetype>(length)) : QString();
}

// Accepts null, so the result of a dictionary lookup can be passed in without a separate test.
bool isType(plist_t node, plist_type type)
{
    return node && plist_get_node_type(node) == type;
}

std::optional<quint64> uidOf(plist_t node)
{
    if (!isType(node, PLIST_UID)) {
        return std::nullopt;
    }
    uint64_t value = 0;
    plist_get_uid_val(node, &value);
    return value;
}

// Class names read as an array. valueReference() writes just the immutable one, but archives may
// hold either.
const QSet<QString>& arrayClasses()
{
    static const QSet<QString> names { QStringLiteral("NSArray"), QStringLiteral("NSMutableArray") };
    return names;
}
const QSet<QString>& dictionaryClasses()
{
    static const QSet<QString> names { QStringLiteral("NSDictionary"), QStringLiteral("NSMutableDictionary") };
    return names;
}

} // namespace

namespace detail {

// Builds the flat $objects array. References are indexes into it and stay valid because entries
// are only appended, never moved or removed.
class ArchiveWriter {
public:
    ArchiveWriter()
        : objects_(plist_new_array())
    {
        // Index 0 is taken by the $null placeholder, so reference 0 can mean nil for both the
        // encoder and the reader.
        plist_array_append_item(objects_, plist_new_string("$null"));
    }
    ~ArchiveWriter()
    {
        // Frees the array only if finish() has not handed it to the archive's root.
        if (objects_) {
            plist_free(objects_);
        }
    }
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // The array takes ownership of the node, whose reference is its position: the first object
    // after $null gets 1.
    quint64 append(plist_t node)
    {
        plist_array_append_item(objects_, node);
        return plist_array_get_size(objects_) - 1;
    }

    quint64 classReference(const QStringList& chain)
    {
        // The whole chain is the key, so classes with the same name but different ancestors get
        // separate entries.
        const QString key = chain.join(u'\n');
        if (const auto found = classes_.constFind(key); found != classes_.constEnd()) {
            return *found;
        }
        plist_t entry = plist_new_dict();
        // The first name in the chain is the object's own class; $classes lists the complete
        // chain.
        plist_dict_set_item(entry, "$classname", plist_new_string(chain.value(0).toUtf8().constData()));
        plist_t names = plist_new_array();
        for (const QString& name : chain) {
            plist_array_append_item(names, plist_new_string(name.toUtf8().constData()));
        }
        plist_dict_set_item(entry, "$classes", names);
        const quint64 reference = append(entry);
        classes_.insert(key, reference);
        return reference;
    }

    // A keyed object ({"$class": ...}) whose further entries the caller adds.
    std::pair<quint64, plist_t> keyedObject(const QStringList& chain)
    {
        plist_t object = plist_new_dict();
        // The object takes its slot before its class entry does: in a fresh writer they get
        // references 1 and 2. The array owns the node, yet the caller can go on filling it through
        // the returned pointer.
        const quint64 reference = append(object);
        plist_dict_set_item(object, "$class", uid(classReference(chain)));
        return { reference, object };
    }

    // Adds a value with whatever it contains and returns its reference. Strings, numbers and data
    // are stored as plain nodes, while null, dates and collections become keyed objects with a
    // class.
    quint64 valueReference(const Value& value)
    {
        switch (value.type()) {
        case Value::Type::Null:
            return keyedObject({ QStringLiteral("NSNull"), QStringLiteral("NSObject") }).first;
        case Value::Type::String: {
            const QString& text = *value.asString();
            // Equal strings share one object, which keeps repeated dictionary keys small. Numbers
            // and data are stored again each time.
            if (const auto found = strings_.constFind(text); found != strings_.constEnd()) {
                return *found;
            }
            const quint64 reference = append(plist_new_string(text.toUtf8().constData()));
            strings_.insert(text, reference);
            return reference;
        }
        case Value::Type::Number:
            return append(numberNode(*value.asNumber()));
        case Value::Type::Date: {
            auto [reference, object] = keyedObject({ QStringLiteral("NSDate"), QStringLiteral("NSObject") });
            // Milliseconds become seconds relative to 2001, so the Unix epoch itself is written as
            // -978307200.0.
            const double seconds = static_cast<double>(value.asDate()->toMSecsSinceEpoch()) / 1000.0;
            plist_dict_set_item(object, "NS.time", plist_new_real(seconds - referenceDateOffset));
            return reference;
        }
        case Value::Type::Data: {
            const QByteArray& data = *value.asData();
            return append(plist_new_data(data.constData(), static_cast<uint64_t>(data.size())));
        }
        case Value::Type::Array: {
            auto [reference, object] = keyedObject({ QStringLiteral("NSArray"), QStringLiteral("NSObject") });
            plist_t elements = plist_new_array();
            plist_dict_set_item(object, "NS.objects", elements);
            for (const Value& element : *value.asArray()) {
                // The recursion appends the element to $objects, and the list receives just its
                // UID. For ["a"] in a fresh writer the array is 1, its class 2 and the string 3.
                plist_array_append_item(elements, uid(valueReference(element)));
            }
            return reference;
        }
        case Value::Type::Dictionary: {
            auto [reference, object] = keyedObject({ QStringLiteral("NSDictionary"), QStringLiteral("NSObject") });
            plist_t keys = plist_new_array();
            plist_t values = plist_new_array();
            plist_dict_set_item(object, "NS.keys", keys);
            plist_dict_set_item(object, "NS.objects", values);
            // Keys and values go into parallel lists, where equal positions belong together.
            for (const auto& [key, element] : *value.asDictionary()) {
                plist_array_append_item(keys, uid(valueReference(Value(key))));
                plist_array_append_item(values, uid(valueReference(element)));
            }
            return reference;
        }
        }
        return 0;
    }

    static plist_t numberNode(const Number& number)
    {
        // Booleans are handled first so that they keep their own node type and read back as
        // booleans, not as 0 or 1.
        if (number.isBoolean()) {
            return plist_new_bool(number.toBool() ? 1 : 0);
        }
        if (number.isInteger()) {
            // Negative values travel as their 64-bit two's complement, which
            // binary property lists read back as signed.
            return plist_new_uint(static_cast<uint64_t>(number.toInt64()));
        }
        return plist_new_real(number.toDouble());
    }

    // Wraps the objects in the archive's header and serializes the result. Call it once and last,
    // since it gives objects_ away.
    QByteArray finish(quint64 rootReference)
    {
        PlistPtr root(plist_new_dict());
        plist_dict_set_item(root.get(), "$version", plist_new_uint(100000));
        plist_dict_set_item(root.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
        plist_t top = plist_new_dict();
        plist_dict_set_item(top, "root", uid(rootReference));
        plist_dict_set_item(root.get(), "$top", top);
        plist_dict_set_item(root.get(), "$objects", objects_);
        // The root frees the array from now on; without this the destructor would free it a second
        // time.
        objects_ = nullptr;
        char* bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(root.get(), &bytes, &length);
        QByteArray out(bytes, static_cast<qsizetype>(length));
        plist_to_bin_free(bytes);
        return out;
    }

private:
    plist_t objects_;
    QHash<QString, quint64> classes_;
    QHash<QString, quint64> strings_;
};

// Decodes objects by reference under the limits and remembers the first failure. An empty result
// from value() means nil unless failed() is true.
class ArchiveReader {
public:
    // objects has to point into the tree that root owns. Moving root leaves the nodes where they
    // are.
    ArchiveReader(PlistPtr root, plist_t objects, QSet<QString> allowed, KeyedArchiveLimits limits)
        : root_(std::move(root))
        , objects_(objects)
        , count_(plist_array_get_size(objects))
        , allowed_(std::move(allowed))
        , limits_(limits)
    {
    }

    // The first error is kept, so a general message added by an outer caller does not replace the
    // precise one from inside.
    void fail(const Error& error)
    {
        if (!error_) {
            error_ = error;
        }
    }
    bool failed() const { return error_.has_value(); }
    const std::optional<Error>& error() const { return error_; }
    const KeyedArchiveLimits& limits() const { return limits_; }

    // The range is checked before the index is narrowed to 32 bits, so a large reference cannot
    // wrap round to a valid one.
    plist_t object(quint64 reference)
    {
        if (reference >= count_) {
            fail(archiveError(brokenReference, QStringLiteral("Reference %1 is outside the archive").arg(reference)));
            return nullptr;
        }
        return plist_array_get_item(objects_, static_cast<uint32_t>(reference));
    }

    // Every object decoded counts against the limit, so shared references
    // cannot multiply the work without bound.
    bool spend()
    {
        // The count rises before the test: with a limit of 3 the third object is accepted and the
        // fourth fails.
        if (++decoded_ > limits_.maxObjects) {
            fail(archiveError(tooLarge, QStringLiteral("The archive decodes to too many objects")));
            return false;
        }
        return true;
    }

    // Opens an object for decoding. A true result must be paired with leave() for the same
    // reference, or a later use of that object beside it would be taken for a cycle.
    bool enter(quint64 reference, int depth)
    {
        if (failed() || !spend()) {
            return false;
        }
        if (depth > limits_.maxDepth) {
            fail(archiveError(tooLarge, QStringLiteral("The archive nests objects too deeply")));
            return false;
        }
        // The set holds the objects now being decoded, not those seen before. An array may list
        // the same record twice, but a record may not lead back to itself.
        if (inProgress_.contains(reference)) {
            fail(archiveError(cycle, QStringLiteral("The archive refers to an object inside itself")));
            return false;
        }
        inProgress_.insert(reference);
        return true;
    }
    void leave(quint64 reference) { inProgress_.remove(reference); }

    // The class name of a keyed object, checked against the allow-list.
    std::optional<QString> className(plist_t object)
    {
        // Follows $class to an entry in $objects and reads its $classname; the $classes list is
        // not consulted.
        const std::optional<quint64> classRef = uidOf(plist_dict_get_item(object, "$class"));
        if (!classRef) {
            fail(archiveError(wrongType, QStringLiteral("An archived object has no class")));
            return std::nullopt;
        }
        plist_t entry = this->object(*classRef);
        if (!entry) {
            return std::nullopt;
        }
        plist_t name = isType(entry, PLIST_DICT) ? plist_dict_get_item(entry, "$classname") : nullptr;
        if (!isType(name, PLIST_STRING)) {
            fail(archiveError(wrongType, QStringLiteral("An archived class has no name")));
            return std::nullopt;
        }
        // The name is returned as found. enterRecord() and decodeKeyedValue() decide which classes
        // they accept.
        return stringOf(name);
    }

    bool isAllowedRecordClass(const QString& name) const { return allowed_.contains(name); }

    // Tries the cheap answers first, nil and then an earlier result, before a full decode between
    // enter() and leave().
    std::optional<Value> value(quint64 reference, int depth)
    {
        if (reference == 0) {
            return std::nullopt;
        }
        // A shared object is decoded once; later uses take the stored value and cost none of the
        // object budget.
        if (const auto found = memo_.constFind(reference); found != memo_.constEnd()) {
            return *found;
        }
        if (!enter(reference, depth)) {
            return std::nullopt;
        }
        std::optional<Value> result = decodeValue(reference, depth);
        leave(reference);
        // Nothing is stored for a failure, since the recorded error already makes enter() refuse
        // further objects.
        if (result) {
            memo_.insert(reference, *result);
        }
        return result;
    }

private:
    std::optional<Value> decodeValue(quint64 reference, int depth)
    {
        plist_t node = object(reference);
        if (!node) {
            return std::nullopt;
        }
        // Plain nodes map straight to values, while a dictionary node stands for a keyed object
        // with a class.
        switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            return Value(stringOf(node));
        }
        case PLIST_BOOLEAN:
        case PLIST_UINT:
        case PLIST_REAL:
            return Value(*numberOf(node));
        case PLIST_DATA:
            return Value(dataOf(node));
        case PLIST_DICT:
            return decodeKeyedValue(node, depth);
        default:
            fail(archiveError(wrongType, QStringLiteral("Object %1 has an unexpected type").arg(reference)));
            return std::nullopt;
        }
    }

    // Picks the decoding by class name. Collections recurse through valueList(), and a class
    // without a branch here is an error, because records are read through
    // KeyedDecoder::enterRecord() instead.
    std::optional<Value> decodeKeyedValue(plist_t node, int depth)
    {
        const std::optional<QString> name = className(node);
        if (!name) {
            return std::nullopt;
        }
        if (arrayClasses().contains(*name)) {
            const std::optional<std::vector<Value>> elements
                = valueList(plist_dict_get_item(node, "NS.objects"), depth);
            return elements ? std::optional<Value>(Value(Array(*elements))) : std::nullopt;
        }
        if (dictionaryClasses().contains(*name)) {
            const std::optional<std::vector<Value>> keys = valueList(plist_dict_get_item(node, "NS.keys"), depth);
            const std::optional<std::vector<Value>> values = valueList(plist_dict_get_item(node, "NS.objects"), depth);
            if (!keys || !values) {
                return std::nullopt;
            }
            // The lists are matched by position, so unequal lengths would leave a key or a value
            // without a partner.
            if (keys->size() != values->size()) {
                fail(archiveError(wrongType, QStringLiteral("A dictionary has unequal key and value counts")));
                return std::nullopt;
            }
            Dictionary::Storage entries;
            for (std::size_t i = 0; i < keys->size(); ++i) {
                const QString* key = (*keys)[i].asString();
                if (!key) {
                    fail(archiveError(wrongType, QStringLiteral("A dictionary key is not a string")));
                    return std::nullopt;
                }
                // If a key occurs twice, the later entry wins.
                entries.insert_or_assign(*key, (*values)[i]);
            }
            return Value(Dictionary(std::move(entries)));
        }
        if (*name == QLatin1String("NSString") || *name == QLatin1String("NSMutableString")) {
            plist_t text = plist_dict_get_item(node, "NS.string");
            if (!isType(text, PLIST_STRING)) {
                return typeFailure(*name);
            }
            return Value(stringOf(text));
        }
        if (*name == QLatin1String("NSData") || *name == QLatin1String("NSMutableData")) {
            plist_t bytes = plist_dict_get_item(node, "NS.bytes");
            if (!isType(bytes, PLIST_DATA)) {
                return typeFailure(*name);
            }
            return Value(dataOf(bytes));
        }
        if (*name == QLatin1String("NSDate")) {
            const std::optional<Number> time = numberOf(plist_dict_get_item(node, "NS.time"));
            // The bound of 1e13 seconds keeps the millisecond count near 1e16, well inside qint64.
            // NaN needs the separate finite test because a comparison with it is false.
            if (!time || !std::isfinite(time->toDouble()) || std::abs(time->toDouble()) > 1e13) {
                return typeFailure(*name);
            }
            // An NS.time of 0 gives 978307200000 milliseconds, the first moment of 2001 in UTC.
            const double msecs = std::round((time->toDouble() + referenceDateOffset) * 1000.0);
            return Value(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(msecs), Qt::UTC));
        }
        if (*name == QLatin1String("NSNull")) {
            return Value::null();
        }
        // URLs are decoded only when NSURL is in the allowed set; otherwise control falls through
        // to the classNotAllowed error.
        if (*name == QLatin1String("NSURL") && isAllowedRecordClass(*name)) {
            return decodeURL(node, depth);
        }
        fail(archiveError(classNotAllowed, QStringLiteral("Class %1 is not a value class").arg(*name)));
        return std::nullopt;
    }

    // Accepts just the form with a nil base, as urlReference() writes it, and returns the text as
    // a string value once it parses as a URL.
    std::optional<Value> decodeURL(plist_t node, int depth)
    {
        const std::optional<quint64> base = uidOf(plist_dict_get_item(node, "NS.base"));
        const std::optional<quint64> relative = uidOf(plist_dict_get_item(node, "NS.relative"));
        if (!base || *base != 0 || !relative || *relative >= count_) {
            return typeFailure(QStringLiteral("NSURL"));
        }
        const std::optional<Value> text = value(*relative, depth + 1);
        // An error inside the text is passed on. A nil or non-string text has recorded nothing yet
        // and is reported below.
        if (failed()) {
            return std::nullopt;
        }
        if (!text || !text->asString() || !QUrl(*text->asString(), QUrl::StrictMode).isValid()) {
            return typeFailure(QStringLiteral("NSURL"));
        }
        return text;
    }

    std::optional<Value> typeFailure(const QString& name)
    {
        fail(archiveError(wrongType, QStringLiteral("A %1 object is malformed").arg(name)));
        return std::nullopt;
    }

public:
    // Reads a list of UIDs and checks each against the archive's size without decoding the
    // objects, so that records can be entered one by one later.
    std::optional<std::vector<quint64>> references(plist_t list)
    {
        if (!isType(list, PLIST_ARRAY)) {
            fail(archiveError(wrongType, QStringLiteral("A collection has no list of references")));
            return std::nullopt;
        }
        const uint32_t size = plist_array_get_size(list);
        std::vector<quint64> out;
        out.reserve(size);
        for (uint32_t i = 0; i < size; ++i) {
            const std::optional<quint64> element = uidOf(plist_array_get_item(list, i));
            if (!element) {
                fail(archiveError(wrongType, QStringLiteral("A collection holds something other than a reference")));
                return std::nullopt;
            }
            if (*element >= count_) {
                fail(
                    archiveError(brokenReference, QStringLiteral("Reference %1 is outside the archive").arg(*element)));
                return std::nullopt;
            }
            out.push_back(*element);
        }
        return out;
    }

    // Decodes the elements one level below the collection. After each one failed() is checked,
    // because an empty result alone could also mean nil.
    std::optional<std::vector<Value>> valueList(plist_t list, int depth)
    {
        const std::optional<std::vector<quint64>> refs = references(list);
        if (!refs) {
            return std::nullopt;
        }
        std::vector<Value> out;
        out.reserve(refs->size());
        for (const quint64 element : *refs) {
            std::optional<Value> decoded = value(element, depth + 1);
            if (failed()) {
                return std::nullopt;
            }
            // A nil element cannot be in a collection; treat it as null.
            out.push_back(decoded ? *decoded : Value::null());
        }
        return out;
    }

    // Static, since KeyedDecoder also uses it for numbers stored directly in a record's fields.
    // Boolean, integer and real stay distinct, and a null node gives an empty result.
    static std::optional<Number> numberOf(plist_t node)
    {
        if (isType(node, PLIST_BOOLEAN)) {
            uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            return Number::boolean(flag != 0);
        }
        if (isType(node, PLIST_UINT)) {
            uint64_t integer = 0;
            plist_get_uint_val(node, &integer);
            // Undoes the cast in numberNode(): -1 travels as 0xFFFFFFFFFFFFFFFF and comes back as
            // -1.
            return Number::integer(static_cast<qint64>(integer));
        }
        if (isType(node, PLIST_REAL)) {
            double real = 0;
            plist_get_real_val(node, &real);
            return Number::real(real);
        }
        return std::nullopt;
    }

    static QByteArray dataOf(plist_t node)
    {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return bytes ? QByteArray(bytes, static_cast<qsizetype>(length)) : QByteArray();
    }

private:
    PlistPtr root_;
    plist_t objects_;
    quint64 count_;
    QSet<QString> allowed_;
    KeyedArchiveLimits limits_;
    std::optional<Error> error_;
    qsizetype decoded_ = 0;
    QSet<quint64> inProgress_;
    // Finished values by reference; nil and failed objects are not in it.
    QHash<quint64, Value> memo_;
};

} // namespace detail

// ---- encoding ----

void KeyedEncoder::encodeBool(const QString& key, bool value)
{
    // Booleans, integers and doubles are stored directly in the record's own node and take no slot
    // in $objects.
    plist_dict_set_item(fields_, key.toUtf8().constData(), plist_new_bool(value ? 1 : 0));
}

void KeyedEncoder::encodeInteger(const QString& key, qint64 value)
{
    plist_dict_set_item(fields_, key.toUtf8().constData(), plist_new_uint(static_cast<uint64_t>(value)));
}

void KeyedEncoder::encodeDouble(const QString& key, double value)
{
    plist_dict_set_item(fields_, key.toUtf8().constData(), plist_new_real(value));
}

void KeyedEncoder::encodeObject(const QString& key, const std::optional<Value>& value)
{
    // Reference 0 records an absent value explicitly: containsKey() is then true, while
    // decodeObject() returns nothing.
    encodeReference(key, value ? writer_.valueReference(*value) : 0);
}

void KeyedEncoder::encodeString(const QString& key, const std::optional<QString>& value)
{
    encodeObject(key, value ? std::optional<Value>(Value(*value)) : std::nullopt);
}

void KeyedEncoder::encodeNumber(const QString& key, const std::optional<Number>& value)
{
    encodeObject(key, value ? std::optional<Value>(Value(*value)) : std::nullopt);
}

// Returns the record's reference together with the node its fields go into, so the record can be
// linked before its fields are written.
KeyedEncoder::BeginRecord KeyedEncoder::beginRecord(const QStringList& classChain)
{
    const auto [reference, object] = writer_.keyedObject(classChain);
    return { reference, object };
}

// The elements must already be in the archive, as this only links them. An array of records is
// therefore built after its records.
quint64 KeyedEncoder::arrayOfReferences(const std::vector<quint64>& uids)
{
    const auto [reference, object] = writer_.keyedObject({ QStringLiteral("NSArray"), QStringLiteral("NSObject") });
    plist_t elements = plist_new_array();
    for (const quint64 element : uids) {
        plist_array_append_item(elements, uid(element));
    }
    plist_dict_set_item(object, "NS.objects", elements);
    return reference;
}

quint64 KeyedEncoder::urlReference(const QUrl& url)
{
    const auto [reference, object] = writer_.keyedObject({ QStringLiteral("NSURL"), QStringLiteral("NSObject") });
    // decodeURL() insists on this nil base, so the whole URL goes into NS.relative.
    plist_dict_set_item(object, "NS.base", uid(0));
    plist_dict_set_item(object, "NS.relative", uid(writer_.valueReference(Value(url.toString(QUrl::FullyEncoded)))));
    return reference;
}

void KeyedEncoder::encodeReference(const QString& key, quint64 reference)
{
    // The link must be a UID node; for a plain integer referenceFor() would report a wrong type.
    plist_dict_set_item(fields_, key.toUtf8().constData(), uid(reference));
}

QByteArray KeyedArchiver::archive(const std::function<quint64(KeyedEncoder&)>& writeRoot)
{
    detail::ArchiveWriter writer;
    // The top encoder gets a null node because no record is open yet. writeRoot creates the root
    // object through it and returns that object's reference.
    KeyedEncoder top(writer, nullptr);
    const quint64 root = writeRoot(top);
    return writer.finish(root);
}

QByteArray KeyedArchiver::archiveValue(const Value& value)
{
    return archive([&](KeyedEncoder& top) { return top.writer_.valueReference(value); });
}

// The value is written to the archive at once; the pair of key and reference waits in entries_ for
// finish().
void KeyedDictionaryEncoder::setValue(const QString& key, const Value& value)
{
    set(key, encoder_.writer_.valueReference(value));
}

void KeyedDictionaryEncoder::setURLs(const QString& key, const QList<QUrl>& urls)
{
    std::vector<quint64> references;
    references.reserve(urls.size());
    for (const QUrl& url : urls) {
        references.push_back(encoder_.urlReference(url));
    }
    set(key, encoder_.arrayOfReferences(references));
}

void KeyedDictionaryEncoder::set(const QString& key, quint64 valueReference)
{
    // Setting a key again replaces its reference in place, so keys stay unique and keep the order
    // of their first use.
    for (auto& [existing, reference] : entries_) {
        if (existing == key) {
            reference = valueReference;
            return;
        }
    }
    entries_.emplace_back(key, valueReference);
}

// Writes the dictionary object after its values, which works because links are just indexes.
// Entries set after this call do not reach the object already written.
quint64 KeyedDictionaryEncoder::finish()
{
    const auto [reference, object]
        = encoder_.writer_.keyedObject({ QStringLiteral("NSDictionary"), QStringLiteral("NSObject") });
    plist_t keys = plist_new_array();
    plist_t values = plist_new_array();
    for (const auto& [key, valueReference] : entries_) {
        // Key strings go through the writer's string table, so a key equal to an earlier text
        // reuses its object.
        plist_array_append_item(keys, uid(encoder_.writer_.valueReference(Value(key))));
        plist_array_append_item(values, uid(valueReference));
    }
    plist_dict_set_item(object, "NS.keys", keys);
    plist_dict_set_item(object, "NS.objects", values);
    return reference;
}

QByteArray KeyedArchiver::archiveDictionary(const std::function<void(KeyedDictionaryEncoder&)>& fill)
{
    return archive([&](KeyedEncoder& top) {
        KeyedDictionaryEncoder dictionary(top);
        // fill has to run before finish(), which writes the entries collected up to that point.
        fill(dictionary);
        return dictionary.finish();
    });
}

// ---- decoding ----

namespace {
// The node is looked up again for each field, so a decoder can identify its record by reference
// alone.
plist_t fieldsOf(detail::ArchiveReader& reader, quint64 reference)
{
    return reader.object(reference);
}
} // namespace

bool KeyedDecoder::containsKey(const QString& key) const
{
    // True also for a key that holds nil, which decodeObject() does not tell from a missing key.
    return plist_dict_get_item(fieldsOf(*reader_, uid_), key.toUtf8().constData()) != nullptr;
}

bool KeyedDecoder::decodeBool(const QString& key) const
{
    plist_t node = plist_dict_get_item(fieldsOf(*reader_, uid_), key.toUtf8().constData());
    // A missing key gives false without an error; containsKey() tells it from a stored false.
    if (!node) {
        return false;
    }
    const std::optional<Number> number = detail::ArchiveReader::numberOf(node);
    // Integers are accepted as booleans, reals are not.
    if (!number || number->isReal()) {
        fail(archiveError(wrongType, QStringLiteral("Key %1 does not hold a boolean").arg(key)));
        return false;
    }
    return number->toBool();
}

qint64 KeyedDecoder::decodeInteger(const QString& key) const
{
    plist_t node = plist_dict_get_item(fieldsOf(*reader_, uid_), key.toUtf8().constData());
    if (!node) {
        return 0;
    }
    const std::optional<Number> number = detail::ArchiveReader::numberOf(node);
    // Booleans and reals pass as well and are converted by toInt64(). The 0 returned on failure
    // looks like a stored 0, so failed() has to be checked.
    if (!number) {
        fail(archiveError(wrongType, QStringLiteral("Key %1 does not hold an integer").arg(key)));
        return 0;
    }
    return number->toInt64();
}

double KeyedDecoder::decodeDouble(const QString& key) const
{
    plist_t node = plist_dict_get_item(fieldsOf(*reader_, uid_), key.toUtf8().constData());
    if (!node) {
        return 0.0;
    }
    const std::optional<Number> number = detail::ArchiveReader::numberOf(node);
    if (!number) {
        fail(archiveError(wrongType, QStringLiteral("Key %1 does not hold a number").arg(key)));
        return 0.0;
    }
    return number->toDouble();
}

std::optional<quint64> KeyedDecoder::referenceFor(const QString& key) const
{
    // After a failure no more references are followed, which lets callers decode several fields
    // and check failed() once at the end.
    if (reader_->failed()) {
        return std::nullopt;
    }
    plist_t node = plist_dict_get_item(fieldsOf(*reader_, uid_), key.toUtf8().constData());
    if (!node) {
        return std::nullopt;
    }
    const std::optional<quint64> reference = uidOf(node);
    // Just a node of the wrong kind is an error here; a missing key has returned quietly above.
    if (!reference) {
        fail(archiveError(wrongType, QStringLiteral("Key %1 does not hold an object reference").arg(key)));
    }
    return reference;
}

std::optional<Value> KeyedDecoder::decodeObject(const QString& key) const
{
    const std::optional<quint64> reference = referenceFor(key);
    if (!reference) {
        return std::nullopt;
    }
    // One level below the record, so nesting through records and through plain collections counts
    // against the same limit.
    return reader_->value(*reference, depth_ + 1);
}

namespace {
// Shared body of the typed getters. Missing, nil and archived null read as absent, while another
// type is an error: a number read with decodeString() fails with wrongType.
template <class T, class Get>
std::optional<T> typed(const KeyedDecoder& decoder, const QString& key, Value::Type expected, Get get)
{
    const std::optional<Value> value = decoder.decodeObject(key);
    if (!value || value->isNull()) {
        return std::nullopt;
    }
    if (value->type() != expected) {
        decoder.fail(archiveError(wrongType,
            QStringLiteral("Key %1 holds %2, expected %3").arg(key, value->className(), Value::className(expected))));
        return std::nullopt;
    }
    // The type matches by now, so the getters can dereference the pointer they ask for.
    return get(*value);
}
} // namespace

std::optional<QString> KeyedDecoder::decodeString(const QString& key) const
{
    return typed<QString>(*this, key, Value::Type::String, [](const Value& v) { return *v.asString(); });
}
std::optional<Number> KeyedDecoder::decodeNumber(const QString& key) const
{
    return typed<Number>(*this, key, Value::Type::Number, [](const Value& v) { return *v.asNumber(); });
}
std::optional<QDateTime> KeyedDecoder::decodeDate(const QString& key) const
{
    return typed<QDateTime>(*this, key, Value::Type::Date, [](const Value& v) { return *v.asDate(); });
}
std::optional<QByteArray> KeyedDecoder::decodeData(const QString& key) const
{
    return typed<QByteArray>(*this, key, Value::Type::Data, [](const Value& v) { return *v.asData(); });
}
std::optional<Dictionary> KeyedDecoder::decodeDictionary(const QString& key) const
{
    return typed<Dictionary>(*this, key, Value::Type::Dictionary, [](const Value& v) { return *v.asDictionary(); });
}
std::optional<Array> KeyedDecoder::decodeArray(const QString& key) const
{
    return typed<Array>(*this, key, Value::Type::Array, [](const Value& v) { return *v.asArray(); });
}

void KeyedDecoder::fail(const Error& error) const
{
    reader_->fail(error);
}
bool KeyedDecoder::failed() const
{
    return reader_->failed();
}

// Opens a record and returns a decoder for its fields. After a success the caller must call
// leaveRecord() with the same reference when the fields are read.
std::optional<KeyedDecoder> KeyedDecoder::enterRecord(quint64 reference, const QString& className) const
{
    plist_t object = reader_->object(reference);
    if (!object) {
        return std::nullopt;
    }
    // Nil does not pass as a record either: the writer fills slot 0 with a string, not a
    // dictionary.
    if (!isType(object, PLIST_DICT)) {
        fail(archiveError(wrongType, QStringLiteral("Expected a %1 record").arg(className)));
        return std::nullopt;
    }
    const std::optional<QString> name = reader_->className(object);
    if (!name) {
        return std::nullopt;
    }
    // The allowed set is tested before the expected name, so a class outside it is reported as
    // classNotAllowed whatever the caller asked for.
    if (!reader_->isAllowedRecordClass(*name)) {
        fail(archiveError(classNotAllowed, QStringLiteral("Class %1 is not allowed here").arg(*name)));
        return std::nullopt;
    }
    if (*name != className) {
        fail(archiveError(wrongType, QStringLiteral("Found %1, expected %2").arg(*name, className)));
        return std::nullopt;
    }
    // Entering comes last, so the failed checks above leave no mark to undo. Records are not
    // memoized, and each visit spends from the object budget.
    if (!reader_->enter(reference, depth_ + 1)) {
        return std::nullopt;
    }
    return KeyedDecoder(reader_, reference, depth_ + 1);
}

void KeyedDecoder::leaveRecord(quint64 reference) const
{
    reader_->leave(reference);
}

// Returns an array's references without decoding them, for arrays of records. It also marks the
// array as in progress, so leaveRecord() is needed for it too.
std::optional<std::vector<quint64>> KeyedDecoder::arrayElements(quint64 reference) const
{
    plist_t object = reader_->object(reference);
    if (!object) {
        return std::nullopt;
    }
    const std::optional<QString> name = isType(object, PLIST_DICT) ? reader_->className(object) : std::nullopt;
    // If className() has failed, its error came first and stays in place of this general one.
    if (!name || !arrayClasses().contains(*name)) {
        fail(archiveError(wrongType, QStringLiteral("Expected an array of records")));
        return std::nullopt;
    }
    if (!reader_->enter(reference, depth_ + 1)) {
        return std::nullopt;
    }
    return reader_->references(plist_dict_get_item(object, "NS.objects"));
}

KeyedUnarchiver::KeyedUnarchiver(QByteArray data, QStringList allowedClasses, KeyedArchiveLimits limits)
    : data_(std::move(data))
    , allowedClasses_(std::move(allowedClasses))
    , limits_(limits)
{
}

// Opens the archive from scratch on each call. Size, shape, parsed header and object count are
// checked in that order before a reader exists.
Result<std::pair<KeyedDecoder, quint64>> KeyedUnarchiver::openRoot() const
{
    if (data_.size() > limits_.maxBytes) {
        return archiveError(tooLarge, QStringLiteral("The archive is too large"));
    }
    // libplist parses nesting by recursion: check the shape first so that a
    // hostile file cannot exhaust the stack or multiply shared objects.
    if (Result<void> shape = detail::checkBinaryPlistShape(data_, limits_.maxDepth); !shape) {
        return shape.error();
    }
    // A failed parse leaves this null, which the type check below turns into notAnArchive.
    plist_t parsed = nullptr;
    plist_from_bin(data_.constData(), static_cast<uint32_t>(data_.size()), &parsed);
    // Owns the tree from here on, so the early returns free it.
    PlistPtr root(parsed);
    if (!isType(root.get(), PLIST_DICT)) {
        return archiveError(notAnArchive, QStringLiteral("The data is not a keyed archive"));
    }
    plist_t archiver = plist_dict_get_item(root.get(), "$archiver");
    plist_t version = plist_dict_get_item(root.get(), "$version");
    plist_t objects = plist_dict_get_item(root.get(), "$objects");
    plist_t top = plist_dict_get_item(root.get(), "$top");
    const std::optional<Number> versionNumber = detail::ArchiveReader::numberOf(version);
    if (!isType(archiver, PLIST_STRING) || stringOf(archiver) != QLatin1String("NSKeyedArchiver") || !versionNumber
        || versionNumber->toInt64() != 100000 || !isType(objects, PLIST_ARRAY) || !isType(top, PLIST_DICT)) {
        return archiveError(notAnArchive, QStringLiteral("The data is not a keyed archive"));
    }
    // This counts stored objects. spend() later counts decoding steps, which can be more when
    // records are shared.
    if (plist_array_get_size(objects) > static_cast<uint64_t>(limits_.maxObjects)) {
        return archiveError(tooLarge, QStringLiteral("The archive holds too many objects"));
    }
    const std::optional<quint64> rootReference = uidOf(plist_dict_get_item(top, "root"));
    if (!rootReference) {
        return archiveError(notAnArchive, QStringLiteral("The archive has no root object"));
    }
    QSet<QString> allowed(allowedClasses_.begin(), allowedClasses_.end());
    auto reader = std::make_shared<detail::ArchiveReader>(std::move(root), objects, std::move(allowed), limits_);
    // Checks the root's range early; a reference outside the archive has just set the error
    // returned here.
    if (!reader->object(*rootReference)) {
        return *reader->error();
    }
    // The top-level decoder has no fields of its own; it only reads the root.
    return std::pair<KeyedDecoder, quint64>(KeyedDecoder(reader, 0, 0), *rootReference);
}

// For use when decoding gave nothing. If no error is recorded, the root was nil, which the reader
// itself does not treat as a failure.
Error KeyedUnarchiver::failure(const KeyedDecoder& decoder)
{
    if (decoder.reader_->error()) {
        return *decoder.reader_->error();
    }
    return archiveError(brokenReference, QStringLiteral("The archive's root object is nil"));
}

Result<Value> KeyedUnarchiver::decodeRootValue() const
{
    // The root is at depth 1, so the elements of a root collection are at depth 2.
    return decodeRoot<Value>(
        [](const KeyedDecoder& top, quint64 reference) { return top.reader_->value(reference, 1); });
}

// Pairs the root dictionary's keys with references to its values. The values stay undecoded, so
// one entry can be read without the cost or the errors of the others.
std::optional<std::vector<std::pair<QString, quint64>>> KeyedUnarchiver::rootDictionaryEntries(
    const KeyedDecoder& top, quint64 root)
{
    detail::ArchiveReader& reader = *top.reader_;
    plist_t object = reader.object(root);
    if (!object) {
        return std::nullopt;
    }
    const std::optional<QString> name = isType(object, PLIST_DICT) ? reader.className(object) : std::nullopt;
    if (!name || !dictionaryClasses().contains(*name)) {
        reader.fail(archiveError(wrongType, QStringLiteral("The archive's root object is not a dictionary")));
        return std::nullopt;
    }
    const std::optional<std::vector<quint64>> keys = reader.references(plist_dict_get_item(object, "NS.keys"));
    const std::optional<std::vector<quint64>> values = reader.references(plist_dict_get_item(object, "NS.objects"));
    if (!keys || !values) {
        return std::nullopt;
    }
    if (keys->size() != values->size()) {
        reader.fail(archiveError(wrongType, QStringLiteral("A dictionary has unequal key and value counts")));
        return std::nullopt;
    }
    std::vector<std::pair<QString, quint64>> entries;
    entries.reserve(keys->size());
    for (std::size_t i = 0; i < keys->size(); ++i) {
        // Keys are ordinary objects, so decoding them spends from the object budget too.
        const std::optional<Value> entryKey = reader.value((*keys)[i], 1);
        if (reader.failed()) {
            return std::nullopt;
        }
        if (!entryKey || !entryKey->asString()) {
            reader.fail(archiveError(wrongType, QStringLiteral("A dictionary key is not a string")));
            return std::nullopt;
        }
        entries.emplace_back(*entryKey->asString(), (*values)[i]);
    }
    return entries;
}

// Has three outcomes: empty when the archive failed, 0 when the key is not there, and otherwise
// the reference of the first entry with that key.
std::optional<quint64> KeyedUnarchiver::rootDictionaryEntry(const KeyedDecoder& top, quint64 root, const QString& key)
{
    const auto entries = rootDictionaryEntries(top, root);
    if (!entries) {
        return std::nullopt;
    }
    for (const auto& [entryKey, reference] : *entries) {
        if (entryKey == key) {
            return reference;
        }
    }
    return quint64 { 0 };
}

Result<QStringList> KeyedUnarchiver::rootDictionaryKeys() const
{
    Result<std::pair<KeyedDecoder, quint64>> top = openRoot();
    if (!top) {
        return top.error();
    }
    const auto& [decoder, root] = top.value();
    const auto entries = rootDictionaryEntries(decoder, root);
    if (!entries) {
        return failure(decoder);
    }
    // Keys keep the archive's order. No value has been decoded, so a value of a class that is not
    // allowed does not stand in the way.
    QStringList keys;
    for (const auto& entry : *entries) {
        keys.append(entry.first);
    }
    return keys;
}

Result<std::optional<Value>> KeyedUnarchiver::decodeRootDictionaryValue(const QString& key) const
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
    // An absent key is a successful but empty result, not an error.
    if (*entry == 0) {
        return std::optional<Value>();
    }
    // Depth 2 is what the entry would have if the whole root were decoded from depth 1, so both
    // ways meet the same limit.
    std::optional<Value> value = decoder.reader_->value(*entry, 2);
    if (decoder.failed()) {
        return failure(decoder);
    }
    // A nil entry reads as null, as in a decoded dictionary.
    return std::optional<Value>(value ? *value : Value::null());
}

} // namespace tessra::foundation
