/*
 * Feeds JSON literals to the record decoders and checks the entries, errors and numbers that come
 * out. The helpers build the input: item() fills a template for one of two volumes, and parse()
 * turns text into the Dictionary that a decode() call takes. A decoded item or volume is then
 * turned into an Entry, whose identifier, parent, role and capabilities are compared. The last
 * test leaves JSON behind and checks versions, HTTP statuses and the round trip of errors through
 * the general error type. The tests share only constant strings, so their order does not matter.
 */
#include <tessra/common/EntryError.h>
#include <tessra/common/HTTPStatusCode.h>
#include <tessra/common/ItemRecords.h>
#include <tessra/common/Version.h>
#include <tessra/common/WebService.h>
#include <tessra/common/ZazizoruError.h>

#include <tessra/fileprovider/Identifiers.h>

#include <gtest/gtest.h>

#include <QString>
#include <QTimeZone>

using namespace tessra;
using namespace tessra::common;
using foundation::Dictionary;
using foundation::Value;

namespace {

const QString root = fileprovider::ItemIdentifier::rootContainer().text();

// Malformed JSON records a failure but does not stop the test: the caller goes on with an empty
// dictionary. Valid JSON that is not an object, such as an array, also comes back empty, without a
// failure of its own.
Dictionary parse(const char* json)
{
    auto value = foundation::parseJson(QByteArray(json));
    EXPECT_TRUE(value.ok()) << json;
    // The dictionary is copied out, because the parse result that owns it ends with this function.
    return value.ok() && value.value().asDictionary() ? *value.value().asDictionary() : Dictionary();
}

// Serves twice: as a volume record to decode, and as the value that tells item() which volume to
// describe. The ids here must match the ones item() writes, 7 and "p7".
const char* projectVolume = R"({"id": 7, "name": "Plans", "name_without_prefix": "Plans", "volume_type": 1,
    "item_id": "p7", "relationship": 0, "space_amount": 0, "space_used": 0, "my_role": 2,
    "my_permissions": {"can_download": true, "can_upload": false}})";
// The node id "m3" must not show up in an entry: the tests expect the fixed identifier "01" in its
// place.
const char* myFolderVolume = R"({"id": 3, "name": "My Folder", "volume_type": 0, "item_id": "m3", "my_role": 0,
    "my_permissions": {"can_download": true, "can_upload": true}})";

// An item of the project (volume 7, root "p7") or of My Folder (volume 3, root "m3").
QByteArray item(const char* id, const char* parent, const char* type, const char* volume)
{
    // Compares the text, not the pointers. The volume's JSON is not read here, and anything other
    // than My Folder's text counts as the project.
    const bool mine = QByteArray(volume) == myFolderVolume;
    // %1 and %2 stand without quotes so that a caller can pass null; a real id must therefore
    // bring its own quotes, as in R"("f1")". With that id, parent "m3" and My Folder, the result
    // has volume_id 3, volume_type 0, volume_item_id "m3" and my_role 0. All values go into one
    // arg() call, so a percent sign inside one of them is not filled in again.
    return QStringLiteral(R"({"id": %1, "parent_id": %2, "name": "N", "type": "%3", "size": 12,
        "updated_at": "2024-05-01T09:30:00.000Z", "is_trashed": false, "volume_id": %4, "volume_type": %5,
        "volume_item_id": "%6", "my_role": %7, "my_permissions": {"can_download": true, "can_rename": true}})")
        .arg(QString::fromLatin1(id), QString::fromLatin1(parent), QString::fromLatin1(type),
            mine ? "3" : "7", mine ? "0" : "1", mine ? "m3" : "p7", mine ? "0" : "2")
        .toUtf8();
}

} // namespace

// An item whose id equals its volume_item_id is the top of its volume and hangs under the root,
// whatever parent_id says. In My Folder that id is also rewritten, both on the folder itself and
// where a child names it as parent.
TEST(EntryIdentifiers, TopLevelItemsHangUnderTheRootAndMyFolderIsAlways01)
{
    struct Case {
        const char* name;
        QByteArray json;
        QString identifier;
        QString parent;
        Entry::Kind kind;
    };
    // The second row gives the project root the parent "x", which must be ignored. "f1" has parent
    // "m3" and must report "01", while "f3" has parent "f9", an ordinary folder, and keeps it.
    // "p7" is never rewritten, so "f2" reports it unchanged.
    const Case cases[] = {
        { "project root looked up alone", item(R"("p7")", "null", "folder", projectVolume), "p7", root,
            Entry::Kind::projectFolder },
        { "project root with a parent id", item(R"("p7")", R"("x")", "folder", projectVolume), "p7", root,
            Entry::Kind::projectFolder },
        { "My Folder by its node id", item(R"("m3")", "null", "folder", myFolderVolume), "01", root,
            Entry::Kind::folder },
        { "child of My Folder", item(R"("f1")", R"("m3")", "file", myFolderVolume), "f1", "01", Entry::Kind::file },
        { "child of a project", item(R"("f2")", R"("p7")", "folder", projectVolume), "f2", "p7",
            Entry::Kind::folder },
        { "deeper in My Folder", item(R"("f3")", R"("f9")", "file", myFolderVolume), "f3", "f9", Entry::Kind::file },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = ZVWItem::decode(parse(c.json.constData()));
        // A failed decode ends the whole test, not just this row, since the next line needs the
        // value.
        ASSERT_TRUE(decoded.ok()) << decoded.error().description().toStdString();
        const Entry entry = decoded.value().entry();
        EXPECT_EQ(entry.identifier(), c.identifier);
        EXPECT_EQ(entry.parentIdentifier(), c.parent);
        EXPECT_EQ(entry.kind(), c.kind);
    }

    // The volume record must lead to the same identifiers as the item record of the same folder;
    // otherwise one folder would appear as two entries, depending on the call that found it.
    const Entry project = ZVWVolume::decode(parse(projectVolume)).value().entry();
    EXPECT_TRUE(project.isProjectFolder());
    EXPECT_EQ(project.identifier(), "p7");
    EXPECT_EQ(project.parentIdentifier(), root);
    // The role comes from my_role: 2 is editor.
    EXPECT_EQ(project.volumeRole(), VolumeRole::editor);
    const Entry myFolder = ZVWVolume::decode(parse(myFolderVolume)).value().entry();
    EXPECT_FALSE(myFolder.isProjectFolder());
    EXPECT_EQ(myFolder.identifier(), "01");
    EXPECT_EQ(myFolder.parentIdentifier(), root);
    EXPECT_EQ(Entry::root().identifier(), root);

    // A listed item carries neither its parent nor its volume's role, so the caller hands both to
    // entry(). Null for size and updated_at is accepted, and an unknown size stays nullopt instead
    // of turning into 0.
    const auto listed = LSItem::decode(parse(R"({"id": "c1", "name": "a.pdf", "type": "file", "size": null,
        "updated_at": null, "my_permissions": {"can_download": true, "can_delete": true}})"));
    ASSERT_TRUE(listed.ok());
    const Entry child = listed.value().entry("01", VolumeRole::owner);
    EXPECT_EQ(child.parentIdentifier(), "01");
    EXPECT_EQ(child.volumeRole(), VolumeRole::owner);
    EXPECT_EQ(child.size(), std::nullopt);
    // can_download gives Reading, and can_delete gives both Trashing and Deleting. Permissions
    // absent from the record add nothing, so the comparison is exact.
    EXPECT_EQ(child.capabilities(),
        fileprovider::ItemCapabilities(fileprovider::ItemCapability::Reading) | fileprovider::ItemCapability::Trashing
            | fileprovider::ItemCapability::Deleting);
}

// Clearing the role means different things: a project folder falls back to the role of its own
// volume record, while an ordinary child is left with none.
TEST(EntryIdentifiers, WritableParentAndRoleAndAProjectKeepsItsRole)
{
    Entry project = ZVWVolume::decode(parse(projectVolume)).value().entry();
    project.setVolumeRole(std::nullopt);
    EXPECT_EQ(project.volumeRole(), VolumeRole::editor);
    // An empty my_permissions object is enough to decode; the error table below shows that leaving
    // the key out is not.
    Entry child = LSItem::decode(parse(R"({"id": "c1", "name": "a", "type": "folder", "size": null,
        "updated_at": null, "my_permissions": {}})")).value().entry("p7", std::nullopt);
    child.setParentIdentifier("p8");
    child.setVolumeRole(VolumeRole::viewer);
    EXPECT_EQ(child.parentIdentifier(), "p8");
    EXPECT_EQ(child.volumeRole(), VolumeRole::viewer);
    child.setVolumeRole(std::nullopt);
    EXPECT_EQ(child.volumeRole(), std::nullopt);
}

// Besides the code, the message must name the offending key, so that a bad answer can be traced to
// its field.
TEST(RecordDecoding, BadAnswersAreEntryErrorsNamingTheKey)
{
    struct Case {
        const char* json;
        EntryErrorCode code;
        const char* key;
    };
    // Absent and null count as missing, with a separate code for the id. A value of the wrong JSON
    // type is wrongType, and so are a fractional size and a date that cannot be read. "link" is a
    // proper string but not a known type, hence unknownValue. Permissions are strict as well: 1 is
    // not taken for true, and null is not taken for false.
    const Case cases[] = {
        { R"({"name": "a", "type": "file", "my_permissions": {}})", EntryErrorCode::missingIdentifier, "\"id\"" },
        { R"({"id": "", "name": "a", "type": "file", "my_permissions": {}})", EntryErrorCode::missingIdentifier, "" },
        { R"({"id": 5, "name": "a", "type": "file", "my_permissions": {}})", EntryErrorCode::wrongType, "\"id\"" },
        { R"({"id": "a", "name": "a", "type": "file", "size": "12", "my_permissions": {}})",
            EntryErrorCode::wrongType, "\"size\"" },
        { R"({"id": "a", "name": "a", "type": "file", "size": 1.5, "my_permissions": {}})",
            EntryErrorCode::wrongType, "\"size\"" },
        { R"({"id": "a", "name": "a", "type": "link", "my_permissions": {}})", EntryErrorCode::unknownValue,
            "\"type\"" },
        { R"({"id": "a", "name": 3, "type": "file", "my_permissions": {}})", EntryErrorCode::wrongType, "\"name\"" },
        { R"({"id": "a", "name": "a", "type": "file", "updated_at": "yesterday", "my_permissions": {}})",
            EntryErrorCode::wrongType, "\"updated_at\"" },
        { R"({"id": "a", "name": "a", "type": "file", "my_permissions": {"can_download": 1}})",
            EntryErrorCode::wrongType, "\"can_download\"" },
        { R"({"id": "a", "name": "a", "type": "file", "my_permissions": {"can_move": true, "can_rename": null}})",
            EntryErrorCode::missingField, "\"can_rename\"" },
        { R"({"id": "a", "name": "a", "type": "file", "my_permissions": true})", EntryErrorCode::wrongType,
            "\"my_permissions\"" },
        { R"({"id": "a", "name": "a", "type": "file", "my_permissions": null})", EntryErrorCode::missingField,
            "\"my_permissions\"" },
        { R"({"id": "a", "name": "a", "type": "file"})", EntryErrorCode::missingField, "\"my_permissions\"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto decoded = LSItem::decode(parse(c.json));
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error().domain(), entryErrorDomain);
        EXPECT_EQ(decoded.error().code(), static_cast<qint64>(c.code));
        // The quotes belong to the searched text, so "id" is not satisfied by a longer word such
        // as identifier.
        EXPECT_TRUE(decoded.error().localizedDescription().contains(QString::fromLatin1(c.key)))
            << decoded.error().localizedDescription().toStdString();
    }

    // An item without its volume's root fails; a volume without its root too.
    EXPECT_FALSE(ZVWItem::decode(parse(QByteArray(item(R"("a")", "null", "file", projectVolume))
                                           .replace(R"("volume_item_id": "p7")", R"("volume_item_id": null)")
                                           .constData()))
                     .ok());
    // The volume has a numeric id, but its entry is identified by item_id; without that the code
    // is missingIdentifier, not missingField.
    const auto volume = ZVWVolume::decode(parse(R"({"id": 1, "name": "P", "volume_type": 1, "my_role": 1,
        "my_permissions": {}})"));
    ASSERT_FALSE(volume.ok());
    EXPECT_EQ(volume.error().code(), static_cast<qint64>(EntryErrorCode::missingIdentifier));
    // Roles: 0 owner to 5 uploader; another number names no role of its own.
    EXPECT_EQ(volumeRoleFromNumber(0), VolumeRole::owner);
    EXPECT_EQ(volumeRoleFromNumber(5), VolumeRole::uploader);
    // An unmapped number such as 9 becomes member and is not an error.
    EXPECT_EQ(volumeRoleFromNumber(9), VolumeRole::member);
}

// The quota: missing figures are 0 (no limit), mistyped or negative ones errors.
TEST(RecordDecoding, TheUsersSpace)
{
    struct Case {
        const char* json;
        std::optional<std::pair<std::int64_t, std::int64_t>> space; // none: an error
    };
    // A string of digits is refused, not converted, and a fraction is refused, not rounded.
    const Case cases[] = {
        { R"({"id": 1, "login": "a", "space_amount": 1000, "space_used": 400})", std::pair<std::int64_t, std::int64_t> { 1000, 400 } },
        { R"({"id": 1, "login": "a"})", std::pair<std::int64_t, std::int64_t> { 0, 0 } },
        { R"({"space_amount": "1000", "space_used": 4})", std::nullopt },
        { R"({"space_amount": 1000, "space_used": 1.5})", std::nullopt },
        { R"({"space_amount": -1, "space_used": 0})", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto decoded = WebService::UserSpaceParameter::decode(parse(c.json));
        // Stops here on a mismatch, so that neither the value nor the error is read from a result
        // that lacks it.
        ASSERT_EQ(decoded.ok(), c.space.has_value());
        if (c.space) {
            EXPECT_EQ(decoded.value().amount, c.space->first);
            EXPECT_EQ(decoded.value().used, c.space->second);
        } else {
            EXPECT_EQ(decoded.error().domain(), entryErrorDomain);
        }
    }
}

TEST(RecordDecoding, EventsUploadsAndTransfers)
{
    // An action outside the known set must not sink the event: "update_tags" decodes as unknown.
    // The null to_item is likewise accepted and means that there is no second item.
    const auto event = ZVWEvent::decode(parse(R"({"action_id": "e1", "action": "update_tags",
        "performed_at": "2024-05-01T09:30:00.250Z", "access": {"app": "Tessra"},
        "account": {"enterprise_id": 1, "user": {"id": 42, "name": "A"}},
        "target": {"item": {"id": "n1", "path": "/P/a", "project_name": "P", "scheme": "x", "type": "file"},
                   "to_item": null}})"));
    ASSERT_TRUE(event.ok()) << event.error().description().toStdString();
    EXPECT_EQ(event.value().action, ZVWEventActionType::unknown);
    EXPECT_EQ(event.value().accessApp, "Tessra");
    EXPECT_EQ(event.value().userID, 42);
    EXPECT_EQ(event.value().item.id, "n1");
    EXPECT_FALSE(event.value().toItem.has_value());
    // The fraction of the timestamp must survive: .250Z leaves 250 after the whole seconds are
    // taken off.
    EXPECT_EQ(event.value().performedAt.toMSecsSinceEpoch() % 1000, 250);
    EXPECT_EQ(eventActionFromText("trash"), ZVWEventActionType::trash);
    EXPECT_EQ(eventActionText(ZVWEventActionType::restore), "restore");

    // Here the user's id is text and the item is empty, and the event as a whole is refused.
    EXPECT_FALSE(ZVWEvent::decode(parse(R"({"action_id": "e1", "action": "copy",
        "performed_at": "2024-05-01T09:30:00.250Z", "access": {}, "account": {"user": {"id": "x"}},
        "target": {"item": {}}})")).ok());

    EXPECT_EQ(MultiPartUpload::decode(parse(R"({"s3_key": "k1"})")).value().key, "k1");
    EXPECT_FALSE(MultiPartUpload::decode(parse(R"({"s3_key": ""})")).ok());
    EXPECT_FALSE(PresignedURL::decode(parse(R"({"url": 1})")).ok());

    const Transfer transfer { "t1", "01", "a.txt", "create" };
    // What toDictionary() writes must be readable by fromDictionary(), with all four strings equal
    // afterwards.
    EXPECT_EQ(Transfer::fromDictionary(transfer.toDictionary()).value(), transfer);
}

TEST(VersionAndStatus, VersionIsMillisecondsAndStatusesAreTheKnownSixtySix)
{
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1714555800123, Qt::UTC);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(Version(date, date), (Version { date, date }));
    EXPECT_EQ(Version(date, std::nullopt).content, 1714555800123);
    // A missing date becomes 0, so it compares equal to another missing date.
    EXPECT_EQ(Version(date, std::nullopt).metadata, 0);
    EXPECT_EQ(Version(std::nullopt, std::nullopt).content, 0);

    int known = 0;
    int previous = 0;
    // Tries each number from 0 to 999. A recognised one must convert back to itself, and since
    // previous starts at 0, the number 0 itself must not be recognised.
    for (int code = 0; code < 1000; ++code) {
        if (const auto status = httpStatusCode(code)) {
            EXPECT_EQ(statusNumber(*status), code);
            EXPECT_GT(code, previous);
            previous = code;
            ++known;
        }
    }
    // A status added to the conversion without raising the constant, or the other way round, fails
    // here.
    EXPECT_EQ(known, knownHTTPStatusCount);
    EXPECT_FALSE(httpStatusCode(419));
    EXPECT_FALSE(httpStatusCode(509));
    EXPECT_EQ(responseType(*httpStatusCode(226)), ResponseType::success);
    EXPECT_EQ(responseType(*httpStatusCode(429)), ResponseType::clientError);
    EXPECT_EQ(responseType(*httpStatusCode(511)), ResponseType::serverError);
    EXPECT_EQ(responseType(*httpStatusCode(308)), ResponseType::redirection);
    EXPECT_EQ(responseType(*httpStatusCode(102)), ResponseType::informational);

    // The status must survive the trip through the general error type, kind and number alike. An
    // error that did not start as a ZazizoruError, like the entry error at the end, gives nothing
    // back.
    const auto back = ZazizoruError::from(ZazizoruError::withStatus(HTTPStatusCode::forbidden).toError());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, ZazizoruError::Kind::status);
    EXPECT_EQ(back->status, HTTPStatusCode::forbidden);
    EXPECT_EQ(ZazizoruError::from(ZazizoruError::missingETag().toError())->kind, ZazizoruError::Kind::missingETag);
    EXPECT_FALSE(ZazizoruError::from(entryError(EntryErrorCode::missingField, "x", "y")));
}
