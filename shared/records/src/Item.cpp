/*
 * Builds item and item-collection records from parsed dictionaries, then derives names, local
 * paths, permissions and comparisons from their fields. Parsing fills an item in one pass and may
 * build a nested collection, whose entries are items again. The methods after it are const and
 * work on what was parsed; those that depend on who is signed in take a QRVUsersManager as an
 * argument. Paths and permissions combine two sources: pathCollection, the chain of elements
 * leading to the item, and the first entry of volumes.
 */
#include "tessra/classic_records/QRVItem.h"

#include <tessra/classic_records/ByteCountFormatter.h>
#include "Describe.h"
#include "RecordLists.h"
#include "tessra/classic_records/QRVObject.h"
#include "tessra/classic_records/VolumesRoot.h"

#include <tessra/classic_util/QRVLocalizedString.h>
#include <tessra/values/QRVValueTransformer.h>

#include <QMimeDatabase>

#include <algorithm>

namespace tessra::classic_records {

using detail::describe;
using foundation::Dictionary;
using foundation::Number;
using foundation::Value;
using T = values::QRVValueTransformer;

namespace {

// The text after the last dot; empty when there is none.
QString pathExtension(const QString& name)
{
    // "a.tar.gz" gives "gz" and "a." gives an empty text. A dot at position 0 counts like any
    // other, so ".profile" gives "profile".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

// Picks out the path elements that the path builders leave out: those with no name, the root "/",
// and names starting with a dot. Once this returns false, the name is set and can be dereferenced.
bool isHiddenOrRoot(const std::optional<QString>& name)
{
    return !name || *name == QStringLiteral("/") || name->startsWith(QLatin1Char('.'));
}

QString homeFolderLabel()
{
    return classic_util::QRVLocalizedString::localizedStringWithKey(QStringLiteral("project.label.home_folder"));
}

// Having no user and having a user without an identifier both come back as nullopt, so the
// ownership tests see a single form of "unknown".
std::optional<Number> signedInUserID(const QRVUsersManager& accounts)
{
    const QRVUsersManager::UserPointer me = accounts.me();
    return me ? me->identifier : std::nullopt;
}

} // namespace

// MARK: QRVItemCollection

QRVItemCollection::QRVItemCollection() = default;
QRVItemCollection::~QRVItemCollection() = default;
QRVItemCollection::QRVItemCollection(const QRVItemCollection& other) = default;
QRVItemCollection::QRVItemCollection(QRVItemCollection&& other) noexcept = default;
QRVItemCollection& QRVItemCollection::operator=(const QRVItemCollection& other) = default;
QRVItemCollection& QRVItemCollection::operator=(QRVItemCollection&& other) noexcept = default;

// A missing dictionary gives nullopt here, while QRVItem::fromDictionary() gives a default item. A
// dictionary without an "entries" array still gives a collection. totalCount comes from its own
// key and is not checked against the number of entries.
std::optional<QRVItemCollection> QRVItemCollection::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    if (!dictionary) {
        return std::nullopt;
    }
    QRVItemCollection collection;
    if (const std::optional<foundation::Array> entries
        = T::arrayFromObject(dictionary->find(QStringLiteral("entries")))) {
        collection.entries = detail::recordsFromArray<QRVItem>(*entries);
    }
    collection.totalCount = T::numberFromObject(dictionary->find(QStringLiteral("total_count")));
    return collection;
}

QString QRVItemCollection::description() const
{
    return detail::opening("QRVItemCollection", this) + QStringLiteral("totalCount=%1; ").arg(describe(totalCount))
        + QStringLiteral("entries= {\n") + QStringLiteral("entries= { %1\n").arg(detail::describeList(entries))
        + QStringLiteral("}>");
}

// MARK: QRVItem

QRVItem QRVItem::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    // With no dictionary the item is returned as constructed. There is no failure signal, so a
    // caller that cares has to look at a field such as identifier.
    QRVItem item;
    if (!dictionary) {
        return item;
    }
    // The pointer goes straight into the T coercions, so a missing key or a value of another type
    // is dealt with there and needs no check here.
    const auto find = [&](const char* key) { return dictionary->find(QString::fromLatin1(key)); };
    item.identifier = T::stringFromObject(find("id"));
    item.type = T::stringFromObject(find("type"));
    item.home = T::boolFromObject(find("home"));
    item.name = T::stringFromObject(find("name"));
    item.size = T::numberFromObject(find("size"));
    item.inShares = T::boolFromObject(find("in_shares"));
    item.shared = T::boolFromObject(find("shared"));
    item.streamable = T::boolFromObject(find("streamable"));
    item.streamableAudio = T::boolFromObject(find("streamable_audio"));
    item.pdfViewable = T::boolFromObject(find("pdf_viewable"));
    item.modifiedAt = T::dateFromObject(find("modified_at"));
    if (const std::optional<Dictionary> parent = T::dictionaryFromObject(find("parent"))) {
        item.parent = QRVParentItem::fromDictionary(*parent);
    }
    // The path lies one level deeper than volumes or tags: its records are under "entries" inside
    // "path_collection".
    if (const std::optional<Dictionary> paths = T::dictionaryFromObject(find("path_collection"))) {
        item.pathCollection = detail::nonEmptyRecords<QRVPath>(paths->find(QStringLiteral("entries")));
    }
    item.volumes = detail::nonEmptyRecords<QRVVolume>(find("volumes"));
    if (const std::optional<Dictionary> comments = T::dictionaryFromObject(find("comments"));
        comments && !comments->isEmpty()) {
        // Comments without entries are common; no warning for them.
        const Value* entries = comments->find(QStringLiteral("entries"));
        if (entries != nullptr && entries->isArray() && !entries->asArray()->isEmpty()) {
            item.comments = detail::nonEmptyRecords<QRVComment>(entries);
        }
    }
    item.tags = detail::nonEmptyRecords<QRVItemTag>(find("tags"));
    item.propertyTypes = detail::nonEmptyRecords<QRVItemPropertyType>(find("properties"));
    item.propertyValues = detail::nonEmptyRecords<QRVItemPropertyValue>(find("property_values"));
    if (const std::optional<Dictionary> uploader = T::dictionaryFromObject(find("uploader"))) {
        item.uploader = QRVItemUploader::fromDictionary(*uploader);
    }
    if (const std::optional<Dictionary> extra = T::dictionaryFromObject(find("extra"))) {
        item.extra = QRVItemExtra::fromDictionary(*extra);
    }
    // The collection builds QRVItem records in turn, so the depth of the recursion follows the
    // nesting of the input.
    if (const std::optional<Dictionary> collection = T::dictionaryFromObject(find("item_collection"))) {
        item.itemCollection = QRVItemCollection::fromDictionary(*collection);
    }
    return item;
}

// Drops one leading dot at most: ".notes" becomes "notes" and "..x" becomes ".x". Without a name
// the result is nullopt, not an empty text.
std::optional<QString> QRVItem::displayName() const
{
    if (!name) {
        return std::nullopt;
    }
    return name->startsWith(QLatin1Char('.')) ? name->mid(1) : *name;
}

// One volume with relationship 1 is enough, wherever it stands in the list, whereas volumeType()
// looks at the first volume alone. A volume with no relationship does not count, and an item
// without volumes gives false.
bool QRVItem::isSharedFolder() const
{
    return volumes && std::any_of(volumes->begin(), volumes->end(), [](const QRVVolume& volume) {
        return volume.relationship && static_cast<quint64>(volume.relationship->toInt64()) == 1;
    });
}

// 0 stands for the home folder and is also the answer when there is no volume or the first one has
// no type. Callers rely on this: a nonzero result proves that volumes has a first element, so they
// use volumes->front() without a check of their own. Any other fallback value would make them
// dereference an unset or empty list.
unsigned QRVItem::volumeType() const
{
    if (!volumes || volumes->empty() || !volumes->front().volumeType) {
        return 0;
    }
    return static_cast<unsigned>(volumes->front().volumeType->toInt64());
}

std::optional<QString> QRVItem::mimeType() const
{
    if (!name) {
        return std::nullopt;
    }
    const QString extension = pathExtension(*name);
    if (extension.isEmpty()) {
        return std::nullopt;
    }
    // Only the extension decides, as for a type looked up by extension.
    const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(QStringLiteral("x.") + extension);
    // An extension that the database does not know gives an empty list, reported like a missing
    // name or extension.
    if (types.isEmpty()) {
        return std::nullopt;
    }
    return types.front().name();
}

// The result is in lower case, and three double extensions are kept whole: "Plan.Pages.ZIP" gives
// "pages.zip". The dot before them is part of the match, so "mypages.zip" gives just "zip". A name
// without a dot gives an empty text, where mimeType() would give nullopt.
std::optional<QString> QRVItem::actualPathExtension() const
{
    if (!name) {
        return std::nullopt;
    }
    const QString lower = name->toLower();
    for (const char* bundle : { "pages.zip", "numbers.zip", "key.zip" }) {
        if (lower.endsWith(QLatin1Char('.') + QLatin1String(bundle))) {
            return QString::fromLatin1(bundle);
        }
    }
    return pathExtension(lower);
}

std::optional<QString> QRVItem::byteCountString() const
{
    // A folder gets no size text even when a size was parsed for it.
    if (isFolder() || !size) {
        return std::nullopt;
    }
    return fileByteCountString(size->toInt64());
}

// Finds the local folder that the item's path starts from: the user's own folder for the home
// type, otherwise the folder named after the first volume, with or without its prefix depending on
// ownership. fullPath makes a difference for an own volume only. A missing folder name gives
// nullopt rather than a path with a gap.
std::optional<QString> QRVItem::localVolumePathForFullPath(bool fullPath, const QRVUsersManager& accounts) const
{
    if (!pathCollection || pathCollection->empty()) {
        return std::nullopt;
    }
    const QString root = volumesRoot();
    if (volumeType() == 0) {
        const std::optional<QString> folder = accounts.currentUserMyFolderName();
        return folder ? std::optional(root + QLatin1Char('/') + *folder) : std::nullopt;
    }
    const QRVVolume& volume = volumes->front();
    std::optional<QString> folder;
    if (volume.isOwnVolumeWithUserID(signedInUserID(accounts))) {
        // localFullPath() appends the path elements itself, so it needs the bare root here.
        // Returning early also means that a missing volume name does not matter on this route.
        if (fullPath) {
            return root;
        }
        folder = volume.nameWithoutPrefixByNFD();
    } else {
        folder = volume.nameByNFD();
    }
    return folder ? std::optional(root + QLatin1Char('/') + *folder) : std::nullopt;
}

std::optional<QString> QRVItem::localVolumePath(const QRVUsersManager& accounts) const
{
    return localVolumePathForFullPath(false, accounts);
}

// A base exists only if pathCollection is set and not empty, and the loop depends on that. With
// base "/V" and the elements "/", "docs" and "a.txt", the root is skipped and the result is
// "/V/docs/a.txt".
std::optional<QString> QRVItem::localFullPath(const QRVUsersManager& accounts) const
{
    const std::optional<QString> base = localVolumePathForFullPath(true, accounts);
    if (!base) {
        return std::nullopt;
    }
    QString path = *base + QLatin1Char('/');
    for (std::size_t index = 0; index < pathCollection->size(); ++index) {
        const std::optional<QString>& element = (*pathCollection)[index].name;
        if (isHiddenOrRoot(element)) {
            continue;
        }
        path += *element;
        if (index + 1 < pathCollection->size()) {
            path += QLatin1Char('/');
        }
    }
    return path;
}

// Always returns a volume. For the home type one is made up on the spot, with the user's cloudHome
// as name and login as nameWithoutPrefix; with nobody signed in, both stay as constructed.
// Otherwise the result is a copy of the item's first volume.
std::optional<QRVVolume> QRVItem::volumeForSearchResult(const QRVUsersManager& accounts) const
{
    if (volumeType() != 0) {
        return volumes->front();
    }
    QRVVolume home;
    home.homeVolume = true;
    if (const QRVUsersManager::UserPointer me = accounts.me()) {
        home.name = me->cloudHome;
        home.nameWithoutPrefix = me->login;
    }
    return home;
}

// Starts with a localized label or the volume's name, so the result is not a path on disk as in
// localFullPath(). In an own volume named "team", the folders "/", "team" and "docs" followed by
// the file "a.txt" give "/team/docs".
std::optional<QString> QRVItem::parentFolderPath(const QRVUsersManager& accounts) const
{
    if (!pathCollection || pathCollection->empty()) {
        return std::nullopt;
    }
    const bool ownVolume
        = volumes && !volumes->empty() && volumes->front().isOwnVolumeWithUserID(signedInUserID(accounts));
    const std::optional<QString> label = volumeType() == 0 ? homeFolderLabel() : volumes->front().nameWithoutPrefix;
    QString path = QStringLiteral("/") + label.value_or(QString());
    QStringList names;
    // The index counts positions in pathCollection, skipped elements included, because the volume
    // is recognized by its position further down.
    for (std::size_t index = 0; index < pathCollection->size(); ++index) {
        const QRVPath& element = (*pathCollection)[index];
        // This has to come before the type test: a root element not typed "folder" would otherwise
        // end the walk at once.
        if (isHiddenOrRoot(element.name)) {
            continue;
        }
        // The first element that is not a folder ends the path. One with no type counts as not a
        // folder.
        if (element.type != QStringLiteral("folder")) {
            break;
        }
        // Position 1 is the slot that volumeID() reads as the volume. The label already stands for
        // it, so adding it would repeat the name.
        if (ownVolume && index == 1) {
            continue;
        }
        names.append(*element.name);
    }
    if (!names.isEmpty()) {
        path += QLatin1Char('/') + names.join(QLatin1Char('/'));
    }
    return path;
}

// The volume is expected at position 1, so fewer than two elements cannot name one. A plain folder
// at that position, not flagged isVolume, gives nullopt too.
std::optional<QString> QRVItem::volumeID() const
{
    if (!pathCollection || pathCollection->size() < 2) {
        return std::nullopt;
    }
    const QRVPath& element = (*pathCollection)[1];
    return element.isVolume ? element.identifier : std::nullopt;
}

// Without a volume ID the item counts as lying in the user's own folder. An item that is in a
// volume but lacks volume data or permissions gets default QRVVolumePermissions, never the
// own-folder set, so the two cases must stay apart.
QRVVolumePermissions QRVItem::permissions() const
{
    if (!volumeID()) {
        return QRVVolumePermissions::myFolderPermissions();
    }
    if (!volumes || volumes->empty()) {
        return QRVVolumePermissions {};
    }
    return volumes->front().myPermissions.value_or(QRVVolumePermissions {});
}

// Compares selected fields, and volumes by number rather than content. A field that is unset on
// this side makes the result false, so an item without an identifier is not equal even to itself.
bool QRVItem::isEqual(const QRVItem& other) const
{
    const auto count = [](const QRVItem& item) { return item.volumes ? item.volumes->size() : 0; };
    if (!identifier || identifier != other.identifier || count(*this) != count(other)) {
        return false;
    }
    if (!modifiedAt || modifiedAt != other.modifiedAt || !name || name != other.name || !type || type != other.type) {
        return false;
    }
    // Size matters for files alone; items of another type are already equal at this point.
    if (*type == QStringLiteral("file")) {
        return size && other.size && *size == *other.size;
    }
    return true;
}

bool QRVItem::isEqualToTagStrings(const QStringList& words) const
{
    const std::size_t tagCount = tags ? tags->size() : 0;
    if (tagCount != static_cast<std::size_t>(words.size())) {
        return false;
    }
    // tags may be unset here, but then words is empty as well, so the lambda that dereferences
    // tags never runs. The order of the words plays no part.
    return std::all_of(words.begin(), words.end(), [&](const QString& word) {
        return std::any_of(tags->begin(), tags->end(), [&](const QRVItemTag& tag) { return tag.word == word; });
    });
}

// Returns a copy of the first value with this property ID. Values without a propertyID are passed
// over.
std::optional<QRVItemPropertyValue> QRVItem::propertyValueWithPropertyID(const std::optional<Number>& id) const
{
    if (!propertyValues || !id) {
        return std::nullopt;
    }
    for (const QRVItemPropertyValue& value : *propertyValues) {
        if (value.propertyID && *value.propertyID == *id) {
            return value;
        }
    }
    return std::nullopt;
}

bool QRVItem::isEqualToPropertyValueRequestParameter(const QRVPropertyValueRequestParameter& parameter) const
{
    if (!propertyValues) {
        return false;
    }
    // A parameter for a new value has no "id" entry and is matched with a value that has no
    // identifier. If the entry exists it has to be a number; a text such as "7" matches nothing.
    const Value* id = parameter.parameters.find(QStringLiteral("id"));
    const auto matches = [&](const QRVItemPropertyValue& value) {
        if (id == nullptr) {
            return !value.identifier.has_value();
        }
        return value.identifier && id->isNumber() && *value.identifier == *id->asNumber();
    };
    const auto found = std::find_if(propertyValues->begin(), propertyValues->end(), matches);
    // The first match decides, even if a later value has the same identifier.
    return found != propertyValues->end() && found->isEqualToPropertyValueRequestParameter(parameter);
}

// An empty list holds for every item, even one without propertyValues, while a single parameter on
// such an item gives false.
bool QRVItem::isEqualToProperties(const std::vector<QRVPropertyValueRequestParameter>& parameters) const
{
    return std::all_of(parameters.begin(), parameters.end(), [&](const QRVPropertyValueRequestParameter& parameter) {
        return isEqualToPropertyValueRequestParameter(parameter);
    });
}

QString QRVItem::description() const
{
    using detail::yesNo;
    // Each template gets its values in one arg() call, which Qt fills in a single pass, so a name
    // containing "%1" is not taken for a placeholder.
    return detail::opening("QRVItem", this)
        + QStringLiteral("identifier=%1; home=%2; modifiedAt=%3; name=%4; shared=%5; size=%6; type=%7; inShares=%8; "
                         "streamable=%9; ")
              .arg(describe(identifier), yesNo(home), describe(modifiedAt), describe(name), yesNo(shared),
                  describe(size), describe(type), yesNo(inShares), yesNo(streamable))
        + QStringLiteral("streamable_audio=%1; pdfViewable=%2; ").arg(yesNo(streamableAudio), yesNo(pdfViewable))
        + QRVObject::descriptionWithExtraObject(parent, QStringLiteral("parent"))
        + QRVObject::descriptionWithExtraObject(extra, QStringLiteral("extra"))
        + QRVObject::descriptionWithExtraObject(uploader, QStringLiteral("uploader"))
        + QRVObject::descriptionWithArray(pathCollection, QStringLiteral("pathCollection"))
        + QRVObject::descriptionWithArray(volumes, QStringLiteral("volumes"))
        + QRVObject::descriptionWithArray(tags, QStringLiteral("tags"))
        + QRVObject::descriptionWithArray(propertyTypes, QStringLiteral("propertyTypes"))
        + QRVObject::descriptionWithArray(propertyValues, QStringLiteral("propertyValues"))
        + QRVObject::descriptionWithExtraObject(itemCollection, QStringLiteral("itemCollection"))
        + QStringLiteral("}>");
}

} // namespace tessra::classic_records
