/*
 * Tests the keyed archive format from both ends: what the archiver writes, and what the unarchiver
 * accepts or refuses. Small record types describe their own fields through encode and decode, and
 * round trips compare the decoded record with the original. The written layout is checked by an
 * outside Python reader, so a mistake shared by encoder and decoder would still show. Broken input
 * is assembled from plist nodes or raw bytes, and the unarchiver has to answer it with an error
 * Result. An object in an archive is named by its index in $objects, where index 0 is $null, and
 * most helpers here build or follow such references.
 */
#include <tessra/foundation/KeyedArchive.h>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace tessra::foundation;

namespace {

// The smallest record: two flags, stored in the record itself. It also serves as the nested class
// that a too narrow allow-list must refuse.
struct Permissions {
    bool canCopy = false;
    bool canDelete = false;

    static QString archiveClassName() { return QStringLiteral("QRVVolumePermissions"); }
    // Goes from the class itself to its root. The layout test expects a chain of this kind as
    // $classes, in this order.
    static QStringList archiveClassChain() { return { archiveClassName(), "QRVObject", "NSObject" }; }
    void encode(KeyedEncoder& encoder) const
    {
        encoder.encodeBool("canCopy", canCopy);
        encoder.encodeBool("canDelete", canDelete);
    }
    static Permissions decode(const KeyedDecoder& decoder)
    {
        // The values are matched to the fields by position. Both are bool, so reordering the
        // fields without these calls would still compile and would swap the two rights.
        return { decoder.decodeBool("canCopy"), decoder.decodeBool("canDelete") };
    }
    bool operator==(const Permissions&) const = default;
};

// Gives a class name but no chain, unlike Permissions and Volume, so the archiver has to cope with
// records that leave the chain out. Both fields are optional and test absence within a list.
struct Member {
    std::optional<QString> name;
    std::optional<Number> role;

    static QString archiveClassName() { return QStringLiteral("QRVVolumeUser"); }
    void encode(KeyedEncoder& encoder) const
    {
        encoder.encodeString("name", name);
        encoder.encodeNumber("role", role);
    }
    static Member decode(const KeyedDecoder& decoder)
    {
        return { decoder.decodeString("name"), decoder.decodeNumber("role") };
    }
    bool operator==(const Member&) const = default;
};

// Brings together the kinds of field the encoder offers: optional objects, dates, bytes, a
// free-form value, a nested record, a list of records and plain scalars. A field added here
// belongs in encode, decode and sampleVolume() too, or the round trip no longer covers it.
struct Volume {
    std::optional<Number> identifier;
    std::optional<QString> name;
    std::optional<QDateTime> modifiedAt;
    std::optional<QByteArray> digest;
    std::optional<Value> extra;
    bool homeVolume = false;
    qint64 offset = 0;
    double ratio = 0;
    std::optional<Permissions> myPermissions;
    std::optional<std::vector<Member>> volumeUsers;

    static QString archiveClassName() { return QStringLiteral("QRVVolume"); }
    static QStringList archiveClassChain() { return { archiveClassName(), "QRVObject", "NSObject" }; }
    void encode(KeyedEncoder& encoder) const
    {
        encoder.encodeNumber("identifier", identifier);
        encoder.encodeString("name", name);
        // encodeObject takes an optional Value, so the date is wrapped by hand. Absence is passed
        // on as nullopt and is kept apart from an explicit null value.
        encoder.encodeObject("modifiedAt", modifiedAt ? std::optional<Value>(*modifiedAt) : std::nullopt);
        encoder.encodeObject("digest", digest ? std::optional<Value>(*digest) : std::nullopt);
        encoder.encodeObject("extra", extra);
        encoder.encodeRecord("myPermissions", myPermissions);
        encoder.encodeRecords("volumeUsers", volumeUsers);
        // These three have no absent state and are stored in the record, not behind a reference.
        // The layout test reads them without a lookup.
        encoder.encodeBool("homeVolume", homeVolume);
        encoder.encodeInteger("offset", offset);
        encoder.encodeDouble("ratio", ratio);
    }
    // Returns a plain Volume although a field may be malformed. A wrong type or a bad reference
    // still comes out as the error of decodeRootRecord, as the table of broken archives shows, so
    // no check is needed here.
    static Volume decode(const KeyedDecoder& decoder)
    {
        Volume volume;
        volume.identifier = decoder.decodeNumber("identifier");
        volume.name = decoder.decodeString("name");
        volume.modifiedAt = decoder.decodeDate("modifiedAt");
        volume.digest = decoder.decodeData("digest");
        volume.extra = decoder.decodeObject("extra");
        // The class of a nested record is held against the allow-list as well. Allowing QRVVolume
        // alone makes the whole decode fail.
        volume.myPermissions = decoder.decodeRecord<Permissions>("myPermissions");
        volume.volumeUsers = decoder.decodeRecords<Member>("volumeUsers");
        volume.homeVolume = decoder.decodeBool("homeVolume");
        volume.offset = decoder.decodeInteger("offset");
        volume.ratio = decoder.decodeDouble("ratio");
        return volume;
    }
    bool operator==(const Volume&) const = default;
};

// A record that holds records of its own kind, for cycles and deep nesting.
struct Node {
    // A vector may be declared while Node is still incomplete, which lets the type hold itself. A
    // plain optional<Node> would not compile.
    std::optional<std::vector<Node>> children;

    static QString archiveClassName() { return QStringLiteral("Tessra.Node"); }
    void encode(KeyedEncoder& encoder) const { encoder.encodeRecords("children", children); }
    // Returns a Result where the other records return the bare type, so both forms of decode are
    // in use.
    static Result<Node> decode(const KeyedDecoder& decoder) { return Node { decoder.decodeRecords<Node>("children") }; }
};

// The classes a complete Volume needs: its own and those of the two record types nested in it.
// Values such as strings, dates and arrays need no entry.
const QStringList volumeClasses { "QRVVolume", "QRVVolumePermissions", "QRVVolumeUser" };

// Fills each field with a value that differs from its default, so a field lost on the way makes
// the comparison fail. The layout test relies on these exact values and on the order of the
// entries.
Volume sampleVolume()
{
    Volume volume;
    volume.identifier = Number::integer(-42);
    volume.name = QStringLiteral("Projekt ü");
    // The archive counts seconds from the start of 2001, which is 978307200 s after the Unix
    // epoch. The extra 500 ms therefore appear as 0.5 and prove that fractions survive.
    volume.modifiedAt = QDateTime::fromMSecsSinceEpoch(978307200500, Qt::UTC); // 2001-01-01 00:00:00.5
    // The length is given because the first byte is zero; read as a C string the data would be
    // empty.
    volume.digest = QByteArray("\x00\x01\xff", 3);
    // Holds a boolean, a real, a null and a string, nested two levels deep. The boolean must not
    // turn into the number 1, nor the null into an absent entry.
    volume.extra = Value(Dictionary {
        { "flag", Value::boolean(true) }, { "list", Value(Array { Value::real(1.5), Value::null(), Value("x") }) } });
    volume.homeVolume = true;
    volume.offset = -7;
    // A quarter is exact in binary, so the tests can compare it with plain equality.
    volume.ratio = 0.25;
    volume.myPermissions = Permissions { true, false };
    // The first role is 0, which must stay distinct from an absent one, and the second member has
    // no name, which must become a reference to $null.
    volume.volumeUsers = std::vector<Member> { { "Ann", Number::integer(0) }, { std::nullopt, Number::integer(3) } };
    return volume;
}

// Writes the archive to a temporary file, runs the script on it and parses the JSON it prints. A
// failed run adds test failures but still returns, and output that is not JSON gives an empty
// object, so callers see missing values and not an exception.
QJsonObject readWithPython(const QByteArray& archive)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("archive.plist");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(archive);
    // Closing flushes the buffered bytes; the other process could otherwise read a partial file.
    file.close();
    const QString script = QStringLiteral(TESSRA_FOUNDATION_TEST_DIR "/read_keyed_archive.py");
    QProcess python;
    // The system interpreter: the test session replaces HOME, which per-user shims need.
    const QString interpreter = QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    python.start(interpreter, { script, path });
    EXPECT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// The script prints a reference as an object with a UID entry. Anything else gives -1, and at() of
// a QJsonArray answers that with an undefined value, so a wrong layout ends in a failed
// expectation and not in a bad access.
int uidOf(const QJsonValue& value)
{
    return value.toObject().value("UID").toInt(-1);
}

// ---- hostile archives, built node by node ----

plist_t keyed(uint64_t classUid)
{
    plist_t object = plist_new_dict();
    plist_dict_set_item(object, "$class", plist_new_uid(classUid));
    return object;
}

// Builds the class description an object refers to: the name, and a chain from that name to
// NSObject.
plist_t classEntry(const char* name)
{
    plist_t entry = plist_new_dict();
    plist_dict_set_item(entry, "$classname", plist_new_string(name));
    plist_t chain = plist_new_array();
    plist_array_append_item(chain, plist_new_string(name));
    plist_array_append_item(chain, plist_new_string("NSObject"));
    plist_dict_set_item(entry, "$classes", chain);
    return entry;
}

plist_t uidArray(std::initializer_list<uint64_t> uids)
{
    plist_t array = plist_new_array();
    for (const uint64_t uid : uids) {
        plist_array_append_item(array, plist_new_uid(uid));
    }
    return array;
}

// Takes over the tree and frees it, so a node passed in must not be used afterwards. The bytes are
// copied into the QByteArray before the library's buffer is released.
QByteArray binary(plist_t root)
{
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    QByteArray out(bytes, length);
    plist_to_bin_free(bytes);
    plist_free(root);
    return out;
}

// Wraps the objects in the outer dictionary of a keyed archive. The nodes become part of that tree
// and are freed with it, so each can go into one archive only. The root index is not checked,
// which lets a test point it outside the list.
QByteArray archiveOf(std::vector<plist_t> objects, uint64_t root, const char* archiver = "NSKeyedArchiver")
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "$archiver", plist_new_string(archiver));
    plist_dict_set_item(dict, "$version", plist_new_uint(100000));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(root));
    plist_dict_set_item(dict, "$top", top);
    plist_t list = plist_new_array();
    plist_array_append_item(list, plist_new_string("$null"));
    for (plist_t object : objects) {
        plist_array_append_item(list, object);
    }
    plist_dict_set_item(dict, "$objects", list);
    return binary(dict);
}

// A binary property list of `depth` arrays, each holding the next.
QByteArray nestedBinaryArrays(quint32 depth)
{
    // Object i is an array whose single element refers to object i + 1, and the last array is
    // empty. With depth 2, object 0 takes bytes 8 to 12, object 1 is byte 13 and the offset table
    // starts at 14.
    QByteArray out("bplist00");
    std::vector<quint64> offsets;
    for (quint32 i = 0; i < depth; ++i) {
        offsets.push_back(out.size());
        if (i + 1 < depth) {
            // The high half of this byte marks an array and the low half gives its element count,
            // so A1 holds one element and A0 none.
            out.append(char(0xA1));
            const quint32 next = i + 1;
            // Writes the reference in four bytes, highest first. The width has to match the one
            // given in the trailer.
            out.append(char(next >> 24)).append(char(next >> 16)).append(char(next >> 8)).append(char(next));
        } else {
            out.append(char(0xA0));
        }
    }
    const quint64 table = out.size();
    for (const quint64 offset : offsets) {
        // Four bytes are enough: at a depth of 200000 the objects take about a million bytes, more
        // than two bytes could address.
        out.append(char(offset >> 24)).append(char(offset >> 16)).append(char(offset >> 8)).append(char(offset));
    }
    QByteArray trailer(32, '\0');
    // The widths of a table offset and of an object reference, both four bytes here.
    trailer[6] = 4;
    trailer[7] = 4;
    for (int i = 0; i < 8; ++i) {
        // The trailer holds the object count in bytes 8 to 15 and the position of the offset table
        // in bytes 24 to 31, highest byte first. Bytes 16 to 23 stay zero, which makes object 0
        // the top one.
        trailer[8 + i] = char(quint64(depth) >> (56 - 8 * i));
        trailer[24 + i] = char(table >> (56 - 8 * i));
    }
    return out + trailer;
}

} // namespace

TEST(KeyedArchive, RecordRoundTripKeepsEveryField)
{
    const Volume volume = sampleVolume();
    const QByteArray archive = KeyedArchiver::archiveRecord(volume);
    const Result<Volume> decoded = KeyedUnarchiver(archive, volumeClasses).decodeRootRecord<Volume>();
    ASSERT_TRUE(decoded.ok()) << decoded.error().description().toStdString();
    EXPECT_EQ(decoded.value(), volume);
    // Equality of the whole record is not relied on for this: the flag is checked to be a boolean
    // and not just a number equal to 1.
    EXPECT_TRUE(decoded->extra->asDictionary()->find("flag")->asNumber()->isBoolean());

    // Absent fields stay absent, missing keys read as absent / false.
    const Result<Volume> empty
        = KeyedUnarchiver(KeyedArchiver::archiveRecord(Volume {}), volumeClasses).decodeRootRecord<Volume>();
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value(), Volume {});
}

TEST(KeyedArchive, ArraysOfRecordsAndPlainValuesRoundTrip)
{
    // Pairs a full record with an empty one, so absent fields are also read inside a list.
    const std::vector<Volume> volumes { sampleVolume(), Volume {} };
    const Result<std::vector<Volume>> decoded
        = KeyedUnarchiver(KeyedArchiver::archiveRecords(volumes), volumeClasses).decodeRootRecords<Volume>();
    ASSERT_TRUE(decoded.ok()) << decoded.error().description().toStdString();
    EXPECT_EQ(decoded.value(), volumes);

    const Value value(Dictionary { { "a", Value(Array { Value::integer(1), Value("two"), Value::null() }) },
        { "when", Value(QDateTime::fromSecsSinceEpoch(0, Qt::UTC)) } });
    // The empty allow-list is enough, because dictionaries, arrays, strings and dates are values
    // of the format and not records.
    const Result<Value> back = KeyedUnarchiver(KeyedArchiver::archiveValue(value), {}).decodeRootValue();
    ASSERT_TRUE(back.ok()) << back.error().description().toStdString();
    EXPECT_EQ(back.value(), value);
}

TEST(KeyedArchive, OutsideReaderSeesTheKeyedArchiverLayout)
{
    const QJsonObject root = readWithPython(KeyedArchiver::archiveRecord(sampleVolume()));
    EXPECT_EQ(root.value("$archiver").toString(), "NSKeyedArchiver");
    EXPECT_EQ(root.value("$version").toInt(), 100000);
    const QJsonArray objects = root.value("$objects").toArray();
    ASSERT_FALSE(objects.isEmpty());
    EXPECT_EQ(objects.at(0).toString(), "$null");

    // Follows a reference into $objects. Nearly every value read below goes through this step, or
    // through classOf, which takes it for the $class entry.
    auto object = [&](const QJsonValue& reference) { return objects.at(uidOf(reference)); };
    auto classOf = [&](const QJsonObject& keyed) { return object(keyed.value("$class")).toObject(); };

    const QJsonObject volume = object(root.value("$top").toObject().value("root")).toObject();
    EXPECT_EQ(classOf(volume).value("$classname").toString(), "QRVVolume");
    EXPECT_EQ(classOf(volume).value("$classes").toArray(), (QJsonArray { "QRVVolume", "QRVObject", "NSObject" }));
    EXPECT_EQ(volume.value("homeVolume").toObject().value("bool"), true);
    EXPECT_EQ(volume.value("offset").toInt(), -7);
    EXPECT_EQ(volume.value("ratio").toDouble(), 0.25);
    EXPECT_EQ(object(volume.value("identifier")).toInt(), -42);
    EXPECT_EQ(object(volume.value("name")).toString(), "Projekt ü");
    // The script prints data as base64, and the bytes 00 01 FF come out as AAH/.
    EXPECT_EQ(object(volume.value("digest")).toObject().value("data").toString(), "AAH/");

    const QJsonObject date = object(volume.value("modifiedAt")).toObject();
    EXPECT_EQ(classOf(date).value("$classname").toString(), "NSDate");
    EXPECT_DOUBLE_EQ(date.value("NS.time").toDouble(), 0.5);

    const QJsonObject permissions = object(volume.value("myPermissions")).toObject();
    EXPECT_EQ(classOf(permissions).value("$classname").toString(), "QRVVolumePermissions");
    EXPECT_EQ(permissions.value("canCopy").toObject().value("bool"), true);

    const QJsonObject users = object(volume.value("volumeUsers")).toObject();
    EXPECT_EQ(classOf(users).value("$classname").toString(), "NSArray");
    const QJsonArray members = users.value("NS.objects").toArray();
    ASSERT_EQ(members.size(), 2);
    const QJsonObject second = object(members.at(1)).toObject();
    EXPECT_EQ(classOf(second).value("$classname").toString(), "QRVVolumeUser");
    EXPECT_EQ(uidOf(second.value("name")), 0) << "an absent object is the $null reference";

    const QJsonObject extra = object(volume.value("extra")).toObject();
    EXPECT_EQ(classOf(extra).value("$classname").toString(), "NSDictionary");
    const QJsonArray keys = extra.value("NS.keys").toArray();
    ASSERT_EQ(keys.size(), 2);
    EXPECT_EQ(object(keys.at(0)).toString(), "flag");
    // Keys and objects are parallel lists, so index 1 is the entry named list. Inside it, index 1
    // is the null.
    const QJsonObject list = object(extra.value("NS.objects").toArray().at(1)).toObject();
    const QJsonObject null = object(list.value("NS.objects").toArray().at(1)).toObject();
    // An explicit null is an object of its own class, while the absent name above was reference 0.
    // Writing both the same way would lose the difference on reading.
    EXPECT_EQ(classOf(null).value("$classname").toString(), "NSNull");
}

TEST(KeyedArchive, RootDictionaryMixesValuesRecordsAndRecordArrays)
{
    // Builds a dictionary whose entries are plain values, one record or a list of records, and
    // then sets one key a second time.
    const QByteArray archive = KeyedArchiver::archiveDictionary([](KeyedDictionaryEncoder& root) {
        root.setValue("domain", Value("example.test"));
        root.setValue("account", Value::null());
        root.setRecord("permissions", Permissions { true, false });
        root.setRecords("members", std::vector<Member> { { "Ann", Number::integer(1) }, { "Bo", std::nullopt } });
        root.setRecords("none", std::vector<Member> {});
        root.setValue("domain", Value("replaced.test"));
    });
    const QJsonObject plist = readWithPython(archive);
    const QJsonArray objects = plist.value("$objects").toArray();
    auto object = [&](const QJsonValue& reference) { return objects.at(uidOf(reference)); };
    auto className = [&](const QJsonValue& keyed) {
        return object(keyed.toObject().value("$class")).toObject().value("$classname").toString();
    };

    const QJsonObject root = object(plist.value("$top").toObject().value("root")).toObject();
    EXPECT_EQ(className(root), "NSDictionary");
    QStringList keys;
    QMap<QString, QJsonValue> values;
    // Pairs the two lists by index, keeping the key order in one container and the resolved
    // objects in the other.
    for (qsizetype i = 0; i < root.value("NS.keys").toArray().size(); ++i) {
        const QString key = object(root.value("NS.keys").toArray().at(i)).toString();
        keys.append(key);
        values.insert(key, object(root.value("NS.objects").toArray().at(i)));
    }
    EXPECT_EQ(keys, QStringList({ "domain", "account", "permissions", "members", "none" }))
        << "a key set twice stays once, in its first place";
    EXPECT_EQ(values.value("domain").toString(), "replaced.test");
    EXPECT_EQ(className(values.value("account")), "NSNull");
    EXPECT_EQ(className(values.value("permissions")), "QRVVolumePermissions");
    EXPECT_EQ(className(values.value("members")), "NSArray");
    const QJsonArray members = values.value("members").toObject().value("NS.objects").toArray();
    ASSERT_EQ(members.size(), 2);
    EXPECT_EQ(className(object(members.at(0))), "QRVVolumeUser");
    EXPECT_EQ(object(object(members.at(1)).toObject().value("name")).toString(), "Bo");
    // An empty list is written as an array without elements, so a reader can tell it from a
    // missing key.
    EXPECT_TRUE(values.value("none").toObject().value("NS.objects").toArray().isEmpty());
}

TEST(KeyedArchive, RootDictionaryEntriesAreReadOneByOne)
{
    const QByteArray archive = KeyedArchiver::archiveDictionary([](KeyedDictionaryEncoder& root) {
        root.setValue("domain", Value("example.test"));
        root.setValue("account", Value::null());
        root.setRecords("members", std::vector<Member> { { "Ann", Number::integer(1) }, { "Bo", std::nullopt } });
        root.setRecord("permissions", Permissions { true, false });
    });
    // Permissions is left off the list on purpose. The entry is in the archive, but this reader
    // has to refuse it.
    const KeyedUnarchiver reader(archive, { Member::archiveClassName() });

    // The answer has layers: the Result tells whether reading worked, the optional whether the key
    // exists, and the Value what it holds. A stored null is a present value that is null; a
    // missing key is a success without a value.
    const Result<std::optional<Value>> domain = reader.decodeRootDictionaryValue("domain");
    ASSERT_TRUE(domain);
    EXPECT_EQ(domain.value(), std::optional<Value>(Value("example.test")));
    const Result<std::optional<Value>> account = reader.decodeRootDictionaryValue("account");
    ASSERT_TRUE(account);
    EXPECT_TRUE(account.value() && account.value()->isNull());
    const Result<std::optional<Value>> missing = reader.decodeRootDictionaryValue("nothing");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing.value().has_value());

    const Result<std::optional<std::vector<Member>>> members = reader.decodeRootDictionaryRecords<Member>("members");
    ASSERT_TRUE(members);
    ASSERT_TRUE(members.value());
    ASSERT_EQ(members.value()->size(), 2U);
    EXPECT_EQ(members.value()->at(1).name, "Bo");

    // A record outside the allow-list fails its own entry only; records are
    // not platform values.
    EXPECT_FALSE(reader.decodeRootDictionaryValue("permissions"));
    EXPECT_FALSE(reader.decodeRootDictionaryValue("members"));
    // The entry holds a string, which cannot be read as a list of records.
    EXPECT_FALSE(reader.decodeRootDictionaryRecords<Member>("domain"));
    // Reading still works after three failures, so an error does not stay with the reader.
    EXPECT_TRUE(reader.decodeRootDictionaryValue("domain"));

    // Single records: absent for a missing key, an error for another class.
    const KeyedUnarchiver records(archive, { Member::archiveClassName(), Permissions::archiveClassName() });
    const Result<std::optional<Permissions>> permissions = records.decodeRootDictionaryRecord<Permissions>("permissions");
    ASSERT_TRUE(permissions);
    ASSERT_TRUE(permissions.value());
    EXPECT_EQ(*permissions.value(), (Permissions { true, false }));
    const Result<std::optional<Permissions>> none = records.decodeRootDictionaryRecord<Permissions>("nothing");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none.value().has_value());
    EXPECT_FALSE(records.decodeRootDictionaryRecord<Permissions>("account")) << "NSNull is no record";
    EXPECT_FALSE(records.decodeRootDictionaryRecord<Permissions>("members"));
    EXPECT_FALSE(reader.decodeRootDictionaryRecord<Permissions>("permissions")) << "outside the allow-list";

    // Listing the keys succeeds and includes permissions, although this reader refuses the record
    // behind it.
    const Result<QStringList> keys = reader.rootDictionaryKeys();
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys.value(), QStringList({ "domain", "account", "members", "permissions" }));

    // A sound archive whose root is a string: asking for an entry or for the keys is an error
    // here, not an empty answer.
    const KeyedUnarchiver notADictionary(KeyedArchiver::archiveValue(Value("text")), {});
    EXPECT_FALSE(notADictionary.decodeRootDictionaryValue("domain"));
    EXPECT_FALSE(notADictionary.rootDictionaryKeys());
    EXPECT_FALSE(notADictionary.decodeRootDictionaryRecord<Permissions>("domain"));
}

TEST(KeyedArchive, URLsTravelAsAbsoluteNSURLsOnlyWhenAllowed)
{
    // The space in the first path shows whether the archive carries the percent-encoded form.
    const QList<QUrl> urls { QUrl::fromLocalFile("/media/Sales volume"), QUrl("file:///mnt/b") };
    const QByteArray archive
        = KeyedArchiver::archiveDictionary([&](KeyedDictionaryEncoder& root) { root.setURLs("urls", urls); });

    const QJsonObject plist = readWithPython(archive);
    const QJsonArray objects = plist.value("$objects").toArray();
    // The path goes from the root dictionary to its one entry, then to the array behind it and on
    // to the first URL.
    const QJsonObject root = objects.at(uidOf(plist.value("$top").toObject().value("root"))).toObject();
    const QJsonObject list = objects.at(uidOf(root.value("NS.objects").toArray().at(0))).toObject();
    const QJsonObject first = objects.at(uidOf(list.value("NS.objects").toArray().at(0))).toObject();
    EXPECT_EQ(objects.at(uidOf(first.value("$class"))).toObject().value("$classname").toString(), "NSURL");
    // Reference 0 means there is no base, so the relative part must hold the complete URL.
    EXPECT_EQ(uidOf(first.value("NS.base")), 0);
    EXPECT_EQ(objects.at(uidOf(first.value("NS.relative"))).toString(), "file:///media/Sales%20volume");

    const Result<Value> allowed = KeyedUnarchiver(archive, { "NSURL" }).decodeRootValue();
    ASSERT_TRUE(allowed) << allowed.error().localizedDescription().toStdString();
    const Value* list2 = allowed.value().asDictionary()->find("urls");
    ASSERT_NE(list2, nullptr);
    const Array* decoded = list2->asArray();
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(decoded->size(), 2);
    // A decoded URL arrives as its absolute string, so it is parsed again before it is compared.
    EXPECT_EQ(QUrl(*decoded->at(0).asString()), urls.at(0));
    EXPECT_EQ(QUrl(*decoded->at(1).asString()), urls.at(1));

    EXPECT_FALSE(KeyedUnarchiver(archive, {}).decodeRootValue()) << "NSURL is outside an empty allow-list";
}

TEST(KeyedArchive, ReadsMutableFormsOfThePlatform)
{
    // NSMutableString / NSMutableArray / NSMutableDictionary as the platform writes them.
    plist_t mutableString = keyed(6);
    plist_dict_set_item(mutableString, "NS.string", plist_new_string("hi"));
    plist_t array = keyed(7);
    plist_dict_set_item(array, "NS.objects", uidArray({ 1, 5 }));
    plist_t dictionary = keyed(8);
    plist_dict_set_item(dictionary, "NS.keys", uidArray({ 4 }));
    plist_dict_set_item(dictionary, "NS.objects", uidArray({ 2 }));
    const QByteArray archive = archiveOf(
        { mutableString, array, dictionary, plist_new_string("k"), plist_new_bool(1), classEntry("NSMutableString"),
            classEntry("NSMutableArray"), classEntry("NSMutableDictionary") },
        3);
    const Result<Value> decoded = KeyedUnarchiver(archive, {}).decodeRootValue();
    ASSERT_TRUE(decoded.ok()) << decoded.error().description().toStdString();
    EXPECT_EQ(decoded.value(), Value(Dictionary { { "k", Value(Array { Value("hi"), Value::boolean(true) }) } }));
}

TEST(KeyedArchive, HostileArchivesGiveErrors)
{
    struct Case {
        const char* name;
        QByteArray archive;
    };
    // Makes an archive with one faulty field. The record is 1, its class entry 2 and the number
    // five is 3, so a reference to 3 is valid but of the wrong type, while 77 lies outside the
    // list. The value node is taken over by the archive.
    auto recordWith = [](const char* key, plist_t value) {
        plist_t record = keyed(2);
        plist_dict_set_item(record, key, value);
        return archiveOf({ record, classEntry("QRVVolume"), plist_new_uint(5) }, 1);
    };
    // Object 1 is an array whose single element is object 1 again. Following it without a check
    // would not end.
    plist_t selfValue = keyed(2);
    plist_dict_set_item(selfValue, "NS.objects", uidArray({ 1 }));
    // One key and no object: pairing them by index would read past the end of the second list.
    plist_t shortDictionary = keyed(2);
    plist_dict_set_item(shortDictionary, "NS.keys", uidArray({ 1 }));
    plist_dict_set_item(shortDictionary, "NS.objects", uidArray({}));

    const std::vector<Case> cases {
        { "root out of range", archiveOf({ plist_new_string("x") }, 9) },
        { "not a keyed archiver", archiveOf({ plist_new_string("x") }, 1, "NSArchiver") },
        { "field holds a number, string expected", recordWith("name", plist_new_uid(3)) },
        { "field reference out of range", recordWith("name", plist_new_uid(77)) },
        { "field holds an inline string, not a reference", recordWith("name", plist_new_string("x")) },
        { "boolean field holds a string", recordWith("homeVolume", plist_new_string("YES")) },
        { "record field holds another class", recordWith("myPermissions", plist_new_uid(1)) },
        { "record field refers to a class entry", recordWith("myPermissions", plist_new_uid(2)) },
        { "unknown class", archiveOf({ keyed(2), classEntry("Evil") }, 1) },
        { "class without a name", archiveOf({ keyed(2), plist_new_dict() }, 1) },
        { "record without a class", archiveOf({ plist_new_dict() }, 1) },
        { "value cycle", archiveOf({ selfValue, classEntry("NSArray") }, 1) },
        { "dictionary with unequal counts", archiveOf({ shortDictionary, classEntry("NSDictionary") }, 1) },
        { "not a property list", QByteArray("definitely not a plist") },
        { "empty", QByteArray() },
    };
    for (const Case& c : cases) {
        const Result<Volume> volume = KeyedUnarchiver(c.archive, volumeClasses).decodeRootRecord<Volume>();
        ASSERT_FALSE(volume.ok()) << c.name;
        // The domain must be the archive's own for each case, also where the input is not a
        // property list at all, so callers can rely on one kind of error.
        EXPECT_EQ(volume.error().domain(), keyedArchiveErrorDomain) << c.name;
        // Read as a plain value the same input must fail too. For the cases with a faulty field
        // this holds because a Volume record is not a plain value.
        EXPECT_FALSE(KeyedUnarchiver(c.archive, volumeClasses).decodeRootValue().ok()) << c.name;
    }
}

TEST(KeyedArchive, RecordCycleIsRejected)
{
    // 1: node whose "children" is 2; 2: array holding 1.
    plist_t node = keyed(3);
    plist_dict_set_item(node, "children", plist_new_uid(2));
    plist_t array = keyed(4);
    plist_dict_set_item(array, "NS.objects", uidArray({ 1 }));
    // The two class entries are 3 and 4. Tessra.Node is on the allow-list below, so the refusal
    // comes from the cycle and not from the class, which the check on the message confirms.
    const QByteArray archive = archiveOf({ node, array, classEntry("Tessra.Node"), classEntry("NSArray") }, 1);
    const Result<Node> decoded = KeyedUnarchiver(archive, { "Tessra.Node" }).decodeRootRecord<Node>();
    ASSERT_FALSE(decoded.ok());
    EXPECT_TRUE(decoded.error().localizedDescription().contains("inside itself"))
        << decoded.error().localizedDescription().toStdString();
}

TEST(KeyedArchive, AllowListAndLimitsAreEnforced)
{
    const QByteArray archive = KeyedArchiver::archiveRecord(sampleVolume());
    // The root class is allowed, but the permissions and users inside it are not.
    EXPECT_FALSE(KeyedUnarchiver(archive, { "QRVVolume" }).decodeRootRecord<Volume>().ok())
        << "nested classes must be allowed too";
    EXPECT_FALSE(KeyedUnarchiver(archive, {}).decodeRootRecord<Volume>().ok());

    auto nest = [](int depth) {
        Node node;
        for (int i = 0; i < depth; ++i) {
            // Wraps the tree built so far as the one child of a new node, so two rounds give three
            // nodes in a row. In the archive an array lies between each node and its child, which
            // adds to the nesting.
            node = Node { std::vector<Node> { node } };
        }
        return KeyedArchiver::archiveRecord(node);
    };
    // Twenty levels must pass and a hundred must fail, which leaves room for the limit to lie
    // anywhere between.
    EXPECT_TRUE(KeyedUnarchiver(nest(20), { "Tessra.Node" }).decodeRootRecord<Node>().ok());
    const Result<Node> deep = KeyedUnarchiver(nest(100), { "Tessra.Node" }).decodeRootRecord<Node>();
    ASSERT_FALSE(deep.ok());
    EXPECT_TRUE(deep.error().localizedDescription().contains("deeply"));

    std::vector<Value> many;
    for (int i = 0; i < 50; ++i) {
        // The strings differ from one another, so they need fifty entries even if equal values
        // were stored once.
        many.push_back(Value(QString::number(i)));
    }
    const QByteArray wide = KeyedArchiver::archiveValue(Value(Array(many)));
    EXPECT_TRUE(KeyedUnarchiver(wide, {}).decodeRootValue().ok());
    // The same archive passes with the default limits, so the failures come from the limits set
    // here. Fifty strings exceed ten objects, and 16 bytes are less than the header and trailer of
    // a binary property list alone.
    EXPECT_FALSE(KeyedUnarchiver(wide, {}, KeyedArchiveLimits { .maxObjects = 10 }).decodeRootValue().ok());
    EXPECT_FALSE(KeyedUnarchiver(wide, {}, KeyedArchiveLimits { .maxBytes = 16 }).decodeRootValue().ok());
}

TEST(KeyedArchive, HostilePropertyListShapesAreRejectedBeforeParsing)
{
    // Nesting this deep overflows a recursive parser's stack.
    const Result<Value> deep = KeyedUnarchiver(nestedBinaryArrays(200000), {}).decodeRootValue();
    ASSERT_FALSE(deep.ok());
    EXPECT_TRUE(deep.error().localizedDescription().contains("deeply"));
    // Three levels are shallow enough to parse, but the top object is an array and not the
    // dictionary a keyed archive starts with.
    EXPECT_FALSE(KeyedUnarchiver(nestedBinaryArrays(3), {}).decodeRootValue().ok()) << "not an archive";

    // An array that holds itself: patch the single reference to point at object 0.
    QByteArray cycle = nestedBinaryArrays(2);
    // Object 0 starts at byte 8 with its marker, and its four-byte reference fills 9 to 12. Byte
    // 12 is the lowest one and held 1, so zero makes the array refer to itself.
    cycle[8 + 4] = 0;
    EXPECT_FALSE(KeyedUnarchiver(cycle, {}).decodeRootValue().ok());

    // 40 arrays each holding the next one twice: 2^40 nodes once expanded.
    QByteArray shared("bplist00");
    std::vector<int> offsets;
    for (int i = 0; i < 40; ++i) {
        offsets.push_back(shared.size());
        // Each object takes three bytes: the marker for two elements and the same one-byte
        // reference twice. The highest index is 40, so a byte is wide enough.
        shared.append(char(0xA2)).append(char(i + 1)).append(char(i + 1));
    }
    offsets.push_back(shared.size());
    shared.append(char(0xA0));
    // The table starts at 8 + 40 * 3 + 1 = 129, so each offset also fits in one byte.
    const int table = shared.size();
    for (const int offset : offsets) {
        shared.append(char(offset));
    }
    QByteArray trailer(32, '\0');
    trailer[6] = 1;
    trailer[7] = 1;
    // Setting the lowest byte of each eight-byte field is enough, as there are 41 objects and the
    // table position is 129. The top object stays 0.
    trailer[15] = char(offsets.size());
    trailer[31] = char(table);
    shared += trailer;
    const Result<Value> expanded = KeyedUnarchiver(shared, {}).decodeRootValue();
    ASSERT_FALSE(expanded.ok());
    // The data is about 200 bytes long and holds 41 objects, so limits on size or count would not
    // stop it. The message shows that the expanded size was what counted.
    EXPECT_TRUE(expanded.error().localizedDescription().contains("expands"));
}

TEST(KeyedArchive, DamagedArchivesNeverCrash)
{
    const QByteArray archive = KeyedArchiver::archiveRecords(std::vector<Volume> { sampleVolume(), sampleVolume() });
    // The trailer sits at the very end of a binary property list, so a shortened copy has lost at
    // least part of it and must be refused. The loop starts with no bytes and ends below the full
    // length.
    for (qsizetype length = 0; length < archive.size(); length += 3) {
        EXPECT_FALSE(KeyedUnarchiver(archive.left(length), volumeClasses).decodeRootRecords<Volume>().ok());
    }
    // The fixed seed repeats the same damage in each run, so a failure can be reproduced.
    QRandomGenerator random(12345);
    for (int round = 0; round < 2000; ++round) {
        QByteArray damaged = archive;
        for (int flips = 0; flips < 3; ++flips) {
            // The positions may coincide and a byte may be replaced by its own value, so some
            // copies can still be readable. That is why the results are discarded.
            damaged[random.bounded(int(damaged.size()))] = char(random.bounded(256));
        }
        // Either outcome is fine; what matters is an answer.
        (void)KeyedUnarchiver(damaged, volumeClasses).decodeRootRecords<Volume>();
        (void)KeyedUnarchiver(damaged, volumeClasses).decodeRootValue();
    }
}
