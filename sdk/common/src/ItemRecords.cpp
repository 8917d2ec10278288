/*
 * Decodes the service's volumes, items, listing rows, search answers, events and upload answers,
 * and turns the first three into Entry values. Each decode reads through a RecordReader, which
 * notes a failure and lets reading go on, so a record may be handed out only after failure() has
 * been checked: finish does that for flat records, while search and event decoding do it
 * themselves. Volumes and items describe the same tree, so both entry methods give the top folder
 * of a my-folder volume the fixed Entry::myFolderIdentifier. Transfer goes to a dictionary and
 * back.
 */
#include "tessra/common/ItemRecords.h"

#include "RecordReader.h"

#include <tessra/values/QRVValueTransformer.h>

namespace tessra::common {

namespace {

// Last step of a decode. The record arrives even when reads failed and left it half filled; the
// failure then wins and the record is dropped.
template <class T> foundation::Result<T> finish(const RecordReader& reader, T record)
{
    if (reader.failure()) {
        return *reader.failure();
    }
    return record;
}

// Returns true for a folder. A false result means a file only if the reader has no failure, so
// callers must check that before they use it.
bool readKind(RecordReader& reader, const QString& key)
{
    const QString type = reader.string(key);
    if (type == QLatin1String("folder")) {
        return true;
    }
    // If a read has already failed, that failure stands, and no unknown value is reported on top
    // of it.
    if (type != QLatin1String("file") && !reader.failure()) {
        reader.fail(EntryErrorCode::unknownValue, key);
    }
    return false;
}

Entry::Fields fields(QString identifier, QString parent, QString name, std::optional<QDateTime> date,
    std::optional<std::int64_t> size, std::optional<VolumeRole> role, fileprovider::ItemCapabilities capabilities)
{
    return Entry::Fields { std::move(identifier), std::move(parent), std::move(name), std::move(date), size, role,
        capabilities };
}

} // namespace

// Only 0 is a my-folder volume; any other number is taken as a project.
static ZVWVolume::Kind volumeKind(std::int64_t volumeType)
{
    return volumeType == 0 ? ZVWVolume::Kind::myFolder : ZVWVolume::Kind::project;
}

foundation::Result<ZVWVolume> ZVWVolume::decode(const foundation::Dictionary& json)
{
    RecordReader reader(json, QStringLiteral("volume"));
    ZVWVolume volume;
    volume.id = reader.integer(QStringLiteral("id"));
    volume.name = reader.string(QStringLiteral("name"));
    volume.kind = volumeKind(reader.integer(QStringLiteral("volume_type")));
    volume.rootFolderID = reader.identifier(QStringLiteral("item_id"));
    volume.role = volumeRoleFromNumber(reader.integer(QStringLiteral("my_role")));
    volume.capabilities = reader.capabilities(QStringLiteral("my_permissions"));
    return finish(reader, std::move(volume));
}

Entry ZVWVolume::entry() const
{
    // The my-folder volume is shown under a fixed identifier in place of rootFolderID.
    // ZVWItem::entry translates parents the same way; if only one of them did, children would name
    // a parent that no entry has.
    if (kind == Kind::myFolder) {
        return Entry::folder(fields(Entry::myFolderIdentifier, Entry::rootIdentifier(), name, std::nullopt,
            std::nullopt, role, capabilities));
    }
    return Entry::projectFolder(
        fields(rootFolderID, Entry::rootIdentifier(), name, std::nullopt, std::nullopt, role, capabilities), role);
}

foundation::Result<ZVWItem> ZVWItem::decode(const foundation::Dictionary& json)
{
    RecordReader reader(json, QStringLiteral("item"));
    ZVWItem item;
    item.id = reader.identifier(QStringLiteral("id"));
    item.parentID = reader.optionalString(QStringLiteral("parent_id"));
    // A missing "parent_id" is allowed and later marks a volume root; an empty one is neither a
    // parent nor a root, so it fails.
    if (item.parentID && item.parentID->isEmpty()) {
        reader.fail(EntryErrorCode::missingIdentifier, QStringLiteral("parent_id"));
    }
    item.name = reader.string(QStringLiteral("name"));
    item.isFolder = readKind(reader, QStringLiteral("type"));
    item.size = reader.optionalInteger(QStringLiteral("size"));
    item.updatedAt = reader.optionalDate(QStringLiteral("updated_at"));
    item.isTrashed = reader.boolean(QStringLiteral("is_trashed"));
    // The item carries data of its volume under separate keys: "id" is the item, "volume_id" the
    // volume. The volume's name is not read here.
    item.volume.id = reader.integer(QStringLiteral("volume_id"));
    item.volume.kind = volumeKind(reader.integer(QStringLiteral("volume_type")));
    item.volume.rootFolderID = reader.identifier(QStringLiteral("volume_item_id"));
    item.volume.role = volumeRoleFromNumber(reader.integer(QStringLiteral("my_role")));
    item.capabilities = reader.capabilities(QStringLiteral("my_permissions"));
    item.volume.capabilities = item.capabilities;
    return finish(reader, std::move(item));
}

std::optional<QString> ZVWItem::fileExtension() const
{
    // The last dot counts, so "a.tar.gz" gives "gz". No dot gives -1 and ".profile" gives 0; both
    // have no extension, nor has "a.", where nothing follows the dot.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1) {
        return std::nullopt;
    }
    return name.mid(dot + 1);
}

foundation::Result<ZVWSearchResponse> ZVWSearchResponse::decode(const foundation::Dictionary& json)
{
    RecordReader reader(json, QStringLiteral("search"));
    ZVWSearchResponse response;
    response.totalCount = reader.integer(QStringLiteral("total_count"));
    if (reader.failure()) {
        return *reader.failure();
    }
    const foundation::Value* items = json.find(QStringLiteral("items"));
    const foundation::Array* list = items != nullptr ? items->asArray() : nullptr;
    if (list == nullptr) {
        // A missing "items" and one that is not a list get different codes; an empty list is a
        // valid answer.
        reader.fail(items == nullptr ? EntryErrorCode::missingField : EntryErrorCode::wrongType, QStringLiteral("items"));
        return *reader.failure();
    }
    for (const foundation::Value& element : *list) {
        const foundation::Dictionary* object = element.asDictionary();
        if (object == nullptr) {
            reader.fail(EntryErrorCode::wrongType, QStringLiteral("items"));
            return *reader.failure();
        }
        foundation::Result<ZVWItem> item = ZVWItem::decode(*object);
        if (!item.ok()) {
            return item.error();
        }
        response.items.push_back(std::move(item.value()));
    }
    return response;
}

Entry ZVWItem::entry() const
{
    // Either sign is enough: no parent, or the id that the volume names as its root. With a
    // rootFolderID of "r", item "r" counts even when it has a parent_id.
    const bool isVolumeRoot = !parentID || id == volume.rootFolderID;
    if (isVolumeRoot && isFolder) {
        if (volume.kind == ZVWVolume::Kind::myFolder) {
            return Entry::folder(fields(Entry::myFolderIdentifier, Entry::rootIdentifier(), name, updatedAt,
                std::nullopt, volume.role, capabilities));
        }
        return Entry::projectFolder(
            fields(id, Entry::rootIdentifier(), name, updatedAt, std::nullopt, volume.role, capabilities),
            volume.role);
    }
    // A file can reach this point without a parent and is then placed under the root.
    QString parent = parentID.value_or(Entry::rootIdentifier());
    // Children of the my-folder top get its fixed identifier: with a rootFolderID of "r", parent
    // "r" becomes myFolderIdentifier, while deeper parents stay as they are. In a project "r"
    // stays too, since the project folder keeps its own id.
    if (volume.kind == ZVWVolume::Kind::myFolder && parent == volume.rootFolderID) {
        parent = Entry::myFolderIdentifier;
    }
    Entry::Fields entryFields = fields(id, std::move(parent), name, updatedAt, size, volume.role, capabilities);
    return isFolder ? Entry::folder(std::move(entryFields)) : Entry::file(std::move(entryFields));
}

foundation::Result<LSItem> LSItem::decode(const foundation::Dictionary& json)
{
    RecordReader reader(json, QStringLiteral("listing item"));
    LSItem item;
    item.id = reader.identifier(QStringLiteral("id"));
    item.name = reader.string(QStringLiteral("name"));
    item.isFolder = readKind(reader, QStringLiteral("type"));
    item.size = reader.optionalInteger(QStringLiteral("size"));
    item.updatedAt = reader.optionalDate(QStringLiteral("updated_at"));
    item.capabilities = reader.capabilities(QStringLiteral("my_permissions"));
    return finish(reader, std::move(item));
}

// A listing row holds neither parent nor role, so the caller supplies both. The parent is used as
// given, without the translation ZVWItem::entry does, so it must already be an entry identifier.
Entry LSItem::entry(const QString& parentIdentifier, std::optional<VolumeRole> inheritedVolumeRole) const
{
    Entry::Fields entryFields = fields(id, parentIdentifier, name, updatedAt, size, inheritedVolumeRole, capabilities);
    return isFolder ? Entry::folder(std::move(entryFields)) : Entry::file(std::move(entryFields));
}

namespace {
// Searched in both directions, by action and by text; with a duplicate the first match would win.
constexpr std::pair<ZVWEventActionType, const char*> actionTexts[] = {
    { ZVWEventActionType::copy, "copy" },
    { ZVWEventActionType::create, "create" },
    { ZVWEventActionType::modify, "modify" },
    { ZVWEventActionType::move, "move" },
    { ZVWEventActionType::rename, "rename" },
    { ZVWEventActionType::restore, "restore" },
    { ZVWEventActionType::trash, "trash" },
    { ZVWEventActionType::unknown, "unknown" },
};

ZVWEvent::Target readTarget(RecordReader& reader)
{
    ZVWEvent::Target target;
    target.id = reader.optionalString(QStringLiteral("id"));
    target.path = reader.optionalString(QStringLiteral("path"));
    target.type = reader.optionalString(QStringLiteral("type"));
    return target;
}
} // namespace

QString eventActionText(ZVWEventActionType action)
{
    for (const auto& [known, text] : actionTexts) {
        if (known == action) {
            return QString::fromLatin1(text);
        }
    }
    return QStringLiteral("unknown");
}

// An action word that is not in the table decodes as unknown instead of failing the event.
ZVWEventActionType eventActionFromText(const QString& text)
{
    for (const auto& [action, known] : actionTexts) {
        if (text == QLatin1String(known)) {
            return action;
        }
    }
    return ZVWEventActionType::unknown;
}

foundation::Result<ZVWEvent> ZVWEvent::decode(const foundation::Dictionary& json)
{
    RecordReader reader(json, QStringLiteral("event"));
    ZVWEvent event;
    event.actionID = reader.identifier(QStringLiteral("action_id"));
    event.action = eventActionFromText(reader.string(QStringLiteral("action")));
    event.performedAt = reader.date(QStringLiteral("performed_at"));
    const foundation::Dictionary access = reader.dictionary(QStringLiteral("access"));
    const foundation::Dictionary account = reader.dictionary(QStringLiteral("account"));
    const foundation::Dictionary target = reader.dictionary(QStringLiteral("target"));
    // Stops before the nested readers start, so a failure to read "access" is reported against the
    // event and not against the contents of an object that could not be read.
    if (reader.failure()) {
        return *reader.failure();
    }
    RecordReader accessReader(access, QStringLiteral("event access"));
    event.accessApp = accessReader.optionalString(QStringLiteral("app")).value_or(QString());
    RecordReader accountReader(account, QStringLiteral("event account"));
    const foundation::Dictionary user = accountReader.dictionary(QStringLiteral("user"));
    RecordReader userReader(user, QStringLiteral("event user"));
    event.userID = userReader.integer(QStringLiteral("id"));
    RecordReader targetReader(target, QStringLiteral("event target"));
    const foundation::Dictionary item = targetReader.dictionary(QStringLiteral("item"));
    const std::optional<foundation::Dictionary> toItem = targetReader.optionalDictionary(QStringLiteral("to_item"));
    RecordReader itemReader(item, QStringLiteral("event item"));
    event.item = readTarget(itemReader);
    // toItemReader ends with its block, so its failure is copied out and tested after the others.
    std::optional<foundation::Error> failure;
    if (toItem) {
        RecordReader toItemReader(*toItem, QStringLiteral("event item"));
        event.toItem = readTarget(toItemReader);
        failure = toItemReader.failure();
    }
    // Outer readers come before the ones built from their values, so a failure to read "user" is
    // reported ahead of any failure on the "id" inside it.
    for (const RecordReader* part : { &accessReader, &accountReader, &userReader, &targetReader, &itemReader }) {
        if (part->failure()) {
            return *part->failure();
        }
    }
    if (failure) {
        return *failure;
    }
    return event;
}

QString ZVWEvent::description() const
{
    // The path is preferred, then the id, then "?". One arg call fills the three places in one
    // pass, so a "%3" inside a path is left as it is.
    return QStringLiteral("%1 %2 at %3")
        .arg(eventActionText(action), item.path.value_or(item.id.value_or(QStringLiteral("?"))),
            values::QRVValueTransformer::iso8601DateFormatter().stringFromDate(performedAt));
}

// fromDictionary reads the same four keys, so a renamed key has to change in both.
foundation::Dictionary Transfer::toDictionary() const
{
    return foundation::Dictionary { { QStringLiteral("transferID"), transferID },
        { QStringLiteral("parentID"), parentID }, { QStringLiteral("name"), name },
        { QStringLiteral("action"), action } };
}

foundation::Result<Transfer> Transfer::fromDictionary(const foundation::Dictionary& dictionary)
{
    RecordReader reader(dictionary, QStringLiteral("transfer"));
    Transfer transfer;
    transfer.transferID = reader.identifier(QStringLiteral("transferID"));
    transfer.parentID = reader.identifier(QStringLiteral("parentID"));
    transfer.name = reader.string(QStringLiteral("name"));
    transfer.action = reader.string(QStringLiteral("action"));
    return finish(reader, std::move(transfer));
}

foundation::Result<MultiPartUpload> MultiPartUpload::decode(const foundation::Dictionary& json)
{
    RecordReader reader(json, QStringLiteral("multipart upload"));
    MultiPartUpload upload { reader.identifier(QStringLiteral("s3_key")) };
    return finish(reader, std::move(upload));
}

foundation::Result<PresignedURL> PresignedURL::decode(const foundation::Dictionary& json)
{
    RecordReader reader(json, QStringLiteral("presigned URL"));
    PresignedURL url { reader.string(QStringLiteral("url")) };
    return finish(reader, std::move(url));
}

} // namespace tessra::common
