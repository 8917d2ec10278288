/*
 * Reads an enterprise and its nested settings from service dictionaries, answers a few questions
 * about item mail defaults, and prints both records for debugging. Control runs top down: the
 * enterprise reads its own fields, passes the "settings" dictionary on, and the settings hand each
 * sub-dictionary to the factory of its group. A group whose key yields no dictionary stays unset,
 * and the later readers check for that before touching its fields. Values are converted by the
 * shared value transformer, so this code holds only the mapping from keys to fields.
 */
#include "tessra/classic_records/QRVEnterprise.h"

#include "Describe.h"
#include <tessra/values/QRVValueTransformer.h>

#include <tessra/classic_util/QRVLocalizedString.h>

namespace tessra::classic_records {

using detail::describe;
using foundation::Dictionary;
using T = values::QRVValueTransformer;

namespace {

// Returns a pointer rather than a copy. Callers here hand it straight to the transformer, while
// the dictionary it came from is still alive.
const foundation::Value* find(const Dictionary& dictionary, const char* key)
{
    return dictionary.find(QString::fromLatin1(key));
}

bool flag(const Dictionary& dictionary, const char* key)
{
    return T::boolFromObject(find(dictionary, key));
}

// Keeps "group not sent" distinct from "group sent": the first gives none, the second a group
// built by its own factory. Group needs a static fromDictionary that accepts a dictionary. Calling
// the factory with an absent dictionary instead would return a default group and lose the
// difference.
template <class Group> std::optional<Group> groupUnder(const Dictionary& settings, const char* key)
{
    if (const std::optional<Dictionary> dictionary = T::dictionaryFromObject(find(settings, key))) {
        return Group::fromDictionary(*dictionary);
    }
    return std::nullopt;
}

// One line per field: "  name=0|1\n" for flags, "  name=<value>\n" otherwise.
class SettingsLines {
public:
    // A group name stands unindented on its own line and the fields added after it belong to it,
    // so the order of calls makes the structure: group("mail") then flag("withGroup", true) gives
    // "mail", a line break and "  withGroup=1".
    void group(const char* name) { text_ += QString::fromLatin1(name) + QLatin1Char('\n'); }
    void flag(const char* name, bool value) { field(name, QString::number(value ? 1 : 0)); }
    void value(const char* name, const QString& value) { field(name, value); }
    const QString& text() const { return text_; }

private:
    void field(const char* name, const QString& value)
    {
        // Both markers are replaced in one pass, so a value that itself contains "%1" or "%2",
        // which a mail text may, is printed unchanged.
        text_ += QStringLiteral("  %1=%2\n").arg(QString::fromLatin1(name), value);
    }
    QString text_;
};

} // namespace

// The group factories from here to the visitor group follow one pattern: without a dictionary they
// return the group as constructed, otherwise they overwrite the fields from their keys. A new
// setting needs its field, its key here and, if it should show up in the log text, a line in
// QRVEnterpriseSettings::description.
QRVEnterpriseEntireSettings QRVEnterpriseEntireSettings::fromDictionary(const std::optional<Dictionary>& d)
{
    QRVEnterpriseEntireSettings group;
    if (d) {
        group.showGroupIcon = flag(*d, "show_group_icon");
        group.withSama = flag(*d, "with_sama");
        group.useArchive = flag(*d, "use_archive");
    }
    return group;
}

QRVEnterpriseAddressesSettings QRVEnterpriseAddressesSettings::fromDictionary(const std::optional<Dictionary>& d)
{
    QRVEnterpriseAddressesSettings group;
    if (d) {
        group.paramsRequired = flag(*d, "params_required");
    }
    return group;
}

QRVEnterpriseFilesSettings QRVEnterpriseFilesSettings::fromDictionary(const std::optional<Dictionary>& d)
{
    QRVEnterpriseFilesSettings group;
    if (d) {
        group.byGroup = flag(*d, "by_group");
        group.canVerify = flag(*d, "can_verify");
        group.highQualityStreaming = flag(*d, "high_quality_streaming");
        group.nonCache = flag(*d, "non_cache");
        group.notificationDefaultOff = flag(*d, "notification_default_off");
        group.withoutPoster = flag(*d, "without_poster");
    }
    return group;
}

QRVEnterpriseItemMailSettings QRVEnterpriseItemMailSettings::fromDictionary(const std::optional<Dictionary>& d)
{
    QRVEnterpriseItemMailSettings group;
    if (d) {
        group.autoRemove = flag(*d, "auto_remove");
        group.autoSendPassword = flag(*d, "auto_send_password");
        // The key is shortened here, "dl_restricted", so searching for the field name won't find
        // it in the service's data.
        group.downloadRestricted = flag(*d, "dl_restricted");
        // Filled from "default_limit", not from a key named after the field. It is kept as an
        // optional number because isItemMailUnlimitExpirationDays treats an absent value
        // differently from 0.
        group.expirationDays = T::numberFromObject(find(*d, "default_limit"));
        group.expiresAtRequired = flag(*d, "expires_at_required");
        group.maxLimit = T::numberFromObject(find(*d, "max_limit"));
        group.notifyDefaultOff = flag(*d, "notify_default_off");
        group.passwordRequired = flag(*d, "password_required");
    }
    return group;
}

QRVEnterpriseMailSettings QRVEnterpriseMailSettings::fromDictionary(const std::optional<Dictionary>& d)
{
    QRVEnterpriseMailSettings group;
    if (d) {
        group.withGroup = flag(*d, "with_group");
    }
    return group;
}

QRVEnterpriseSecuritySettings QRVEnterpriseSecuritySettings::fromDictionary(const std::optional<Dictionary>& d)
{
    QRVEnterpriseSecuritySettings group;
    if (d) {
        group.onetimePasswordRequired = flag(*d, "onetime_password_required");
    }
    return group;
}

QRVEnterpriseShareLinkSettings QRVEnterpriseShareLinkSettings::fromDictionary(const std::optional<Dictionary>& d)
{
    QRVEnterpriseShareLinkSettings group;
    if (d) {
        group.createShareLink = flag(*d, "create_share_link");
        group.enabled = flag(*d, "enabled");
    }
    return group;
}

QRVEnterpriseSoftwaresSettings QRVEnterpriseSoftwaresSettings::fromDictionary(const std::optional<Dictionary>& d)
{
    QRVEnterpriseSoftwaresSettings group;
    if (d) {
        group.useOSXApp = flag(*d, "use_osx_app");
    }
    return group;
}

QRVEnterpriseTemplatesSettings QRVEnterpriseTemplatesSettings::fromDictionary(const std::optional<Dictionary>& d)
{
    QRVEnterpriseTemplatesSettings group;
    if (d) {
        // Both texts stay optional and are stored as received, even when empty; the fallbacks are
        // applied on reading, in defaultItemMailTitle and defaultItemMailMessage.
        group.itemMailTitle = T::stringFromObject(find(*d, "item_mail_title"));
        group.itemMailMessage = T::stringFromObject(find(*d, "item_mail_message"));
    }
    return group;
}

QRVEnterpriseCommentsSettings QRVEnterpriseCommentsSettings::fromDictionary(const std::optional<Dictionary>& d)
{
    QRVEnterpriseCommentsSettings group;
    if (d) {
        group.deletable = flag(*d, "deletable");
    }
    return group;
}

QRVEnterpriseVisitorSettings QRVEnterpriseVisitorSettings::fromDictionary(const std::optional<Dictionary>& d)
{
    QRVEnterpriseVisitorSettings group;
    if (d) {
        group.banItemMail = flag(*d, "ban_item_mail");
    }
    return group;
}

// Without a dictionary all groups stay unset, which the readers below handle in the same way as
// single missing groups.
QRVEnterpriseSettings QRVEnterpriseSettings::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    QRVEnterpriseSettings settings;
    if (!dictionary) {
        return settings;
    }
    settings.entire = groupUnder<QRVEnterpriseEntireSettings>(*dictionary, "entire");
    settings.addresses = groupUnder<QRVEnterpriseAddressesSettings>(*dictionary, "addresses");
    settings.files = groupUnder<QRVEnterpriseFilesSettings>(*dictionary, "files");
    // The key is plural, "item_mails", while the field is singular.
    settings.itemMail = groupUnder<QRVEnterpriseItemMailSettings>(*dictionary, "item_mails");
    settings.mail = groupUnder<QRVEnterpriseMailSettings>(*dictionary, "mail");
    settings.security = groupUnder<QRVEnterpriseSecuritySettings>(*dictionary, "security");
    settings.shareLink = groupUnder<QRVEnterpriseShareLinkSettings>(*dictionary, "share_link");
    settings.softwares = groupUnder<QRVEnterpriseSoftwaresSettings>(*dictionary, "softwares");
    settings.templates = groupUnder<QRVEnterpriseTemplatesSettings>(*dictionary, "templates");
    settings.comments = groupUnder<QRVEnterpriseCommentsSettings>(*dictionary, "comments");
    settings.visitor = groupUnder<QRVEnterpriseVisitorSettings>(*dictionary, "visitor");
    return settings;
}

// The template counts only if the group is there, the title is set and it isn't empty; otherwise
// the localized default subject is used. The checks run in that order because each one
// dereferences what the one before has confirmed.
QString QRVEnterpriseSettings::defaultItemMailTitle() const
{
    if (templates && templates->itemMailTitle && !templates->itemMailTitle->isEmpty()) {
        return *templates->itemMailTitle;
    }
    return classic_util::QRVLocalizedString::localizedStringWithKey(QStringLiteral("item_mail.label.subject_default"));
}

// Same conditions as for the title, but there is no localized default: the fallback is an empty
// text.
QString QRVEnterpriseSettings::defaultItemMailMessage() const
{
    if (templates && templates->itemMailMessage && !templates->itemMailMessage->isEmpty()) {
        return *templates->itemMailMessage;
    }
    return QString();
}

// Mail expiry is unlimited if no limit was sent at all or if it is -1. For example, 7 gives false,
// and so does 0, since only -1 is special.
bool QRVEnterpriseSettings::isItemMailUnlimitExpirationDays() const
{
    if (!itemMail || !itemMail->expirationDays) {
        return true;
    }
    return itemMail->expirationDays->toInt64() == -1;
}

QString QRVEnterpriseSettings::description() const
{
    // An absent group prints as a blank one: flags 0, values "(null)".
    const QRVEnterpriseAddressesSettings addressesGroup = addresses.value_or(QRVEnterpriseAddressesSettings {});
    // These copies let the lines below read fields without testing each group first; the record
    // itself is not changed.
    const QRVEnterpriseEntireSettings entireGroup = entire.value_or(QRVEnterpriseEntireSettings {});
    const QRVEnterpriseFilesSettings filesGroup = files.value_or(QRVEnterpriseFilesSettings {});
    const QRVEnterpriseItemMailSettings itemMailGroup = itemMail.value_or(QRVEnterpriseItemMailSettings {});
    const QRVEnterpriseTemplatesSettings templatesGroup = templates.value_or(QRVEnterpriseTemplatesSettings {});

    SettingsLines lines;
    lines.group("addresses");
    lines.flag("paramsRequired", addressesGroup.paramsRequired);
    lines.group("entire");
    lines.flag("showGroupIcon", entireGroup.showGroupIcon);
    lines.flag("withSama", entireGroup.withSama);
    lines.flag("useArchive", entireGroup.useArchive);
    lines.group("files");
    lines.flag("byGroup", filesGroup.byGroup);
    lines.flag("canVerify", filesGroup.canVerify);
    lines.flag("highQualityStreaming", filesGroup.highQualityStreaming);
    lines.flag("nonCache", filesGroup.nonCache);
    lines.flag("notificationDefaultOff", filesGroup.notificationDefaultOff);
    lines.flag("withoutPoster", filesGroup.withoutPoster);
    lines.group("itemMail");
    lines.flag("autoRemove", itemMailGroup.autoRemove);
    lines.flag("autoSendPassword", itemMailGroup.autoSendPassword);
    lines.flag("downloadRestricted", itemMailGroup.downloadRestricted);
    // Numbers go through value() and describe() rather than flag(), so an absent limit prints
    // "(null)" and can be told from 0.
    lines.value("expirationDays", describe(itemMailGroup.expirationDays));
    lines.flag("expiresAtRequired", itemMailGroup.expiresAtRequired);
    lines.value("maxLimit", describe(itemMailGroup.maxLimit));
    lines.flag("passwordRequired", itemMailGroup.passwordRequired);
    lines.group("mail");
    // No copy is made for this group: the test before && guards the access, and an absent group
    // prints 0 like the blank ones above. The security, shareLink, softwares, comments and visitor
    // groups are handled the same way.
    lines.flag("withGroup", mail && mail->withGroup);
    lines.group("security");
    lines.flag("onetimePasswordRequired", security && security->onetimePasswordRequired);
    lines.group("shareLink");
    lines.flag("createShareLink", shareLink && shareLink->createShareLink);
    lines.flag("enabled", shareLink && shareLink->enabled);
    lines.group("softwares");
    lines.flag("useOSXApp", softwares && softwares->useOSXApp);
    lines.group("templates");
    lines.value("itemMailTitle", describe(templatesGroup.itemMailTitle));
    lines.value("itemMailMessage", describe(templatesGroup.itemMailMessage));
    lines.group("comments");
    lines.flag("deletable", comments && comments->deletable);
    lines.group("visitor");
    lines.flag("banItemMail", visitor && visitor->banItemMail);

    // Only the header goes through arg(); the collected lines are appended afterwards. Building
    // one format string from everything would let a "%1" inside a mail title be taken for a
    // marker.
    return QStringLiteral("<%1 %2:{\n")
               .arg(QStringLiteral("QRVEnterpriseSettings"), QString::asprintf("%p", static_cast<const void*>(this)))
        + lines.text() + QStringLiteral("}>");
}

// Without a dictionary the enterprise is returned blank, before the storage type default further
// down is applied. That default therefore only appears on records read from an actual dictionary.
QRVEnterprise QRVEnterprise::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    QRVEnterprise enterprise;
    if (!dictionary) {
        return enterprise;
    }
    const Dictionary& d = *dictionary;
    enterprise.identifier = T::numberFromObject(find(d, "id"));
    enterprise.authType = T::stringFromObject(find(d, "auth_type"));
    enterprise.authAddress = T::stringFromObject(find(d, "auth_address"));
    enterprise.account = T::stringFromObject(find(d, "account"));
    enterprise.domain = T::stringFromObject(find(d, "domain"));
    enterprise.logo = T::numberFromObject(find(d, "logo"));
    enterprise.name = T::stringFromObject(find(d, "name"));
    enterprise.afpsURL = T::stringFromObject(find(d, "afps_url"));
    enterprise.orgType = T::stringFromObject(find(d, "org_type"));
    enterprise.tessraType = T::numberFromObject(find(d, "tessra_type"));
    enterprise.storageType = T::stringFromObject(find(d, "storage_type"));
    enterprise.storageAddress = T::stringFromObject(find(d, "storage_address"));
    enterprise.plan = T::stringFromObject(find(d, "plan"));
    // Left unset when there is no settings dictionary, so callers must check before using it;
    // description() then omits the settings part.
    if (const std::optional<Dictionary> settings = T::dictionaryFromObject(find(d, "settings"))) {
        enterprise.settings = QRVEnterpriseSettings::fromDictionary(*settings);
    }
    // Must run after the field has been read, or the default would be overwritten. It replaces
    // only an absent type; an empty text that was sent is kept.
    if (!enterprise.storageType) {
        enterprise.storageType = blockStorageType;
    }
    return enterprise;
}

// The format is split after nine values so that numbering restarts at %1, and each part is filled
// in before being joined, so the inserted texts are not scanned for markers again.
QString QRVEnterprise::description() const
{
    QString text = detail::opening("QRVEnterprise", this)
        + QStringLiteral("identifier=%1; account=%2; name=%3; domain=%4; authAddress=%5; authType=%6; "
                         "storageAddress=%7; storageType=%8; logo=%9; ")
              .arg(describe(identifier), describe(account), describe(name), describe(domain), describe(authAddress),
                  describe(authType), describe(storageAddress), describe(storageType), describe(logo))
        + QStringLiteral("afpsURL=%1; plan=%2; ").arg(describe(afpsURL), describe(plan));
    if (settings) {
        // The nested text spans several lines, since the settings print one line per field.
        text += QStringLiteral("settings=%1 ").arg(settings->description());
    }
    return text + QStringLiteral("}>");
}

} // namespace tessra::classic_records
