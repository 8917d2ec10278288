/*
 * Builds the extension's reduced view of a volume, from a project volume or from the user record
 * for the personal folder, and carries it through a keyed archive. Both constructors copy names
 * and permissions once, so later changes at the source do not reach the object. encode() and
 * decode() have to agree on keys and kinds of value, since one side writes what the other reads.
 */
#include "tessra/classic_volumes/QRVFinderSyncVolume.h"

#include <tessra/classic_records/QRVEnterprise.h>
#include <tessra/classic_records/QRVUser.h>
#include <tessra/classic_records/QRVVolume.h>

namespace tessra::classic_volumes {

using foundation::KeyedDecoder;
using foundation::Number;
using foundation::Value;

namespace {
// An absent text prints as "(null)" and an empty one as nothing, which keeps the two apart in
// description().
QString describe(const std::optional<QString>& text)
{
    return text ? *text : QStringLiteral("(null)");
}

QString describe(const std::optional<Number>& number)
{
    if (!number) {
        return QStringLiteral("(null)");
    }
    // Integers and booleans print without a fraction; other numbers get six significant digits, so
    // 1234567.5 shows as 1.23457e+06.
    return number->isInteger() || number->isBoolean() ? QString::number(number->toInt64())
                                                      : QString::number(number->toDouble());
}

QString yesNo(bool flag)
{
    return flag ? QStringLiteral("YES") : QStringLiteral("NO");
}

// Reads the key as a raw object so that a value of another type leaves the
// field absent instead of failing the whole message.
std::optional<QString> stringField(const KeyedDecoder& decoder, const QString& key)
{
    const std::optional<Value> value = decoder.decodeObject(key);
    return value && value->asString() ? std::optional<QString>(*value->asString()) : std::nullopt;
}

// Does for numbers what stringField() does for texts: a missing key and a value of another type
// both give none.
std::optional<Number> numberField(const KeyedDecoder& decoder, const QString& key)
{
    const std::optional<Value> value = decoder.decodeObject(key);
    return value && value->asNumber() ? std::optional<Number>(*value->asNumber()) : std::nullopt;
}
} // namespace

// A name the volume lacks becomes an empty string here, so all four names hold a value afterwards;
// they can be absent only in a default-constructed or decoded object. Direct delivery and the web
// view are granted to every project volume without asking its permissions.
QRVFinderSyncVolume::QRVFinderSyncVolume(const classic_records::QRVVolume& volume)
    : identifier(volume.identifier)
    , name(volume.name.value_or(QString()))
    , nameWithoutPrefix(volume.nameWithoutPrefix.value_or(QString()))
    , nameByNFD(volume.nameByNFD().value_or(QString()))
    , nameWithoutPrefixByNFD(volume.nameWithoutPrefixByNFD().value_or(QString()))
    , canSendDirectFileDelivery(true)
    , canViewOnWeb(true)
{
    // Without permissions these four flags keep their default of false, so an unknown right counts
    // as denied.
    if (const auto& permissions = volume.myPermissions) {
        canComment = permissions->canComment;
        canCreateSharableLink = permissions->canCreateSharableLink();
        canEditMetadata = permissions->canEditMetadata;
        canSendItemMail = permissions->canSendItemMail();
    }
}

// The two NFD names are copied from the members name and nameWithoutPrefix, not from the
// parameters. That works because members are initialised in the order the header declares them,
// and those two come first there; declaring them later would make the copies read unconstructed
// members. The sharing right depends on the team settings and is false when the pointer is null or
// they have no shareLink part; the other rights are granted outright.
QRVFinderSyncVolume::QRVFinderSyncVolume(
    const classic_records::QRVUser& homeOf, const classic_records::QRVEnterpriseSettings* teamSettings)
    : identifier(Number::integer(0))
    , name(homeOf.cloudHome.value_or(QString()))
    , nameWithoutPrefix(homeOf.login.value_or(QString()))
    , nameByNFD(name)
    , nameWithoutPrefixByNFD(nameWithoutPrefix)
    , canComment(true)
    , canCreateSharableLink(teamSettings && teamSettings->shareLink && teamSettings->shareLink->createShareLink)
    , canEditMetadata(true)
    , canSendDirectFileDelivery(true)
    , canSendItemMail(true)
    , canViewOnWeb(true)
{
}

// Only `name` is printed of the four names, so two volumes that differ in the others look alike
// here apart from the address.
QString QRVFinderSyncVolume::description() const
{
    QString text = QString::asprintf("<%s %p:{", "QRVFinderSyncVolume", static_cast<const void*>(this));
    // Each value fills its own template before being appended, so a name that contains "%1" comes
    // out as it stands.
    text += QStringLiteral("identifier=%1; ").arg(describe(identifier));
    text += QStringLiteral("name=%1; ").arg(describe(name));
    text += QStringLiteral("canComment=%1; ").arg(yesNo(canComment));
    text += QStringLiteral("canCreateSharableLink=%1; ").arg(yesNo(canCreateSharableLink));
    text += QStringLiteral("canEditMetadata=%1; ").arg(yesNo(canEditMetadata));
    text += QStringLiteral("canSendDirectFileDelivery=%1; ").arg(yesNo(canSendDirectFileDelivery));
    text += QStringLiteral("canSendItemMail=%1; ").arg(yesNo(canSendItemMail));
    text += QStringLiteral("canViewOnWeb=%1; ").arg(yesNo(canViewOnWeb));
    return text + QStringLiteral("}>");
}

void QRVFinderSyncVolume::encode(foundation::KeyedEncoder& encoder) const
{
    // These keys are the archived form: renaming one here without decode() leaves that field
    // absent or false at the other end.
    encoder.encodeNumber(QStringLiteral("identifier"), identifier);
    encoder.encodeString(QStringLiteral("name"), name);
    encoder.encodeString(QStringLiteral("nameByNFD"), nameByNFD);
    encoder.encodeString(QStringLiteral("nameWithoutPrefix"), nameWithoutPrefix);
    encoder.encodeString(QStringLiteral("nameWithoutPrefixByNFD"), nameWithoutPrefixByNFD);
    encoder.encodeBool(QStringLiteral("canComment"), canComment);
    encoder.encodeBool(QStringLiteral("canCreateSharableLink"), canCreateSharableLink);
    encoder.encodeBool(QStringLiteral("canEditMetadata"), canEditMetadata);
    encoder.encodeBool(QStringLiteral("canSendDirectFileDelivery"), canSendDirectFileDelivery);
    encoder.encodeBool(QStringLiteral("canSendItemMail"), canSendItemMail);
    encoder.encodeBool(QStringLiteral("canViewOnWeb"), canViewOnWeb);
}

QRVFinderSyncVolume QRVFinderSyncVolume::decode(const KeyedDecoder& decoder)
{
    // Nothing checks that the archive is complete: one without a name still yields a volume, so
    // callers must expect absent fields.
    QRVFinderSyncVolume volume;
    volume.identifier = numberField(decoder, QStringLiteral("identifier"));
    volume.name = stringField(decoder, QStringLiteral("name"));
    volume.nameByNFD = stringField(decoder, QStringLiteral("nameByNFD"));
    volume.nameWithoutPrefix = stringField(decoder, QStringLiteral("nameWithoutPrefix"));
    volume.nameWithoutPrefixByNFD = stringField(decoder, QStringLiteral("nameWithoutPrefixByNFD"));
    volume.canComment = decoder.decodeBool(QStringLiteral("canComment"));
    volume.canCreateSharableLink = decoder.decodeBool(QStringLiteral("canCreateSharableLink"));
    volume.canEditMetadata = decoder.decodeBool(QStringLiteral("canEditMetadata"));
    volume.canSendDirectFileDelivery = decoder.decodeBool(QStringLiteral("canSendDirectFileDelivery"));
    volume.canSendItemMail = decoder.decodeBool(QStringLiteral("canSendItemMail"));
    volume.canViewOnWeb = decoder.decodeBool(QStringLiteral("canViewOnWeb"));
    return volume;
}

} // namespace tessra::classic_volumes
