/*
 * Reads the service's item-mail dictionaries into records and builds the dictionaries that go the
 * other way. Reading is nested: a mail builds its posted items and destinations through the same
 * kind of fromDictionary call that built it. For sending, an address-book entry becomes an
 * editable row, rows become dictionaries in one of two shapes, for delivery by e-mail or for share
 * links, and ItemMailRequest::parameters takes dictionaries of that type into the full body. A
 * download limit runs through both directions, with an absent value standing for unlimited. Apart
 * from defaultDownloadLimit, which reads the account cache, the functions work only on their
 * arguments and the object they are called on.
 */
#include "tessra/classic_actions/ItemMailRecords.h"

#include <tessra/classic_records/QRVEnterprise.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/values/QRVValueTransformer.h>

namespace tessra::classic_actions {

using values::QRVValueTransformer;
using foundation::Dictionary;
using foundation::Number;
using foundation::Value;
using T = values::QRVValueTransformer;
namespace L = classic_texts::LocalizedStrings;

namespace {

const Value* find(const Dictionary& dictionary, const char* key)
{
    return dictionary.find(QLatin1String(key));
}

// Leaves the brace open: each description() appends its fields and the closing "}>". The address
// is that of the object being described, so two copies of one record print different openings.
QString opening(const char* className, const void* address)
{
    return QStringLiteral("<%1 %2:{").arg(QLatin1String(className), QString::asprintf("%p", address));
}

// Keeps an absent text, printed as "(null)", apart from one that is present but empty, which
// prints as nothing.
QString describe(const std::optional<QString>& text)
{
    return text ? *text : QStringLiteral("(null)");
}

QString describe(const std::optional<Number>& number)
{
    return number ? number->description() : QStringLiteral("(null)");
}

QString describe(const std::optional<QDateTime>& date)
{
    return date ? Value(*date).description() : QStringLiteral("(null)");
}

QString yesNo(bool flag)
{
    return flag ? QStringLiteral("YES") : QStringLiteral("NO");
}

// Order is kept, but an element that yields no record is dropped without a trace: three elements
// of which one is no dictionary give two records. Positions in the result therefore need not match
// those in the answer. No array under the key gives an empty list, the same as an empty array.
template <class Record> std::vector<Record> recordsIn(const Dictionary& dictionary, const char* key)
{
    std::vector<Record> records;
    if (const auto array = T::arrayFromObject(find(dictionary, key))) {
        for (const Value& element : *array) {
            if (auto record = Record::fromDictionary(T::dictionaryFromObject(&element))) {
                records.push_back(std::move(*record));
            }
        }
    }
    return records;
}

} // namespace

// Only an absent dictionary is refused. No field is required, so callers must expect a record
// whose identifier or name is absent.
std::optional<QRVPostedItem> QRVPostedItem::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    if (!dictionary) {
        return std::nullopt;
    }
    QRVPostedItem item;
    item.identifier = T::numberFromObject(find(*dictionary, "id"));
    item.accessKey = T::stringFromObject(find(*dictionary, "access_key"));
    item.size = T::numberFromObject(find(*dictionary, "size"));
    item.name = T::stringFromObject(find(*dictionary, "name"));
    item.type = T::stringFromObject(find(*dictionary, "type"));
    item.createdAt = T::dateFromObject(find(*dictionary, "created_at"));
    item.updatedAt = T::dateFromObject(find(*dictionary, "updated_at"));
    return item;
}

QString QRVPostedItem::description() const
{
    // One arg call with all the values substitutes in a single pass. Chained calls would scan text
    // already inserted, so a file name containing "%3" would be altered.
    return opening("QRVPostedItem", this)
        + QStringLiteral("identifier=%1; accessKey=%2; size=%3; name=%4; type=%5; createdAt=%6; updatedAt=%7; }>")
              .arg(describe(identifier), describe(accessKey), describe(size), describe(name), describe(type),
                  describe(createdAt), describe(updatedAt));
}

std::optional<QRVItemMailDestination> QRVItemMailDestination::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    if (!dictionary) {
        return std::nullopt;
    }
    QRVItemMailDestination destination;
    destination.identifier = T::numberFromObject(find(*dictionary, "id"));
    destination.email = T::stringFromObject(find(*dictionary, "email"));
    destination.createdAt = T::dateFromObject(find(*dictionary, "created_at"));
    destination.updatedAt = T::dateFromObject(find(*dictionary, "updated_at"));
    // The service's "identifier" is the link's name, while the record's own identifier comes from
    // "id" above. The two are easily swapped; shareLinkDestinations uses the same pair of keys
    // when sending.
    destination.linkName = T::stringFromObject(find(*dictionary, "identifier"));
    destination.downloadLimit = T::numberFromObject(find(*dictionary, "download_limit"));
    destination.accessKey = T::stringFromObject(find(*dictionary, "access_key"));
    destination.checked = T::boolFromObject(find(*dictionary, "checked"));
    return destination;
}

QString QRVItemMailDestination::description() const
{
    return opening("QRVItemMailDestination", this)
        + QStringLiteral("accessKey=%1; checked=%2; createdAt=%3; downloadLimit=%4; email=%5; identifier=%6; "
                         "linkName=%7; updatedAt=%8; }>")
              .arg(describe(accessKey), yesNo(checked), describe(createdAt), describe(downloadLimit), describe(email),
                  describe(identifier), describe(linkName), describe(updatedAt));
}

// isDirect is not read from the dictionary, so it keeps its default here and a caller that needs
// another value must set it afterwards.
std::optional<QRVItemMail> QRVItemMail::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    if (!dictionary) {
        return std::nullopt;
    }
    QRVItemMail mail;
    mail.identifier = T::numberFromObject(find(*dictionary, "id"));
    mail.accessKey = T::stringFromObject(find(*dictionary, "access_key"));
    mail.message = T::stringFromObject(find(*dictionary, "message"));
    mail.expiresAt = T::dateFromObject(find(*dictionary, "expires_at"));
    mail.createdAt = T::dateFromObject(find(*dictionary, "created_at"));
    mail.updatedAt = T::dateFromObject(find(*dictionary, "updated_at"));
    mail.hasPassword = T::boolFromObject(find(*dictionary, "has_password"));
    mail.notify = T::boolFromObject(find(*dictionary, "notify"));
    mail.shareLink = T::boolFromObject(find(*dictionary, "share_link"));
    mail.postedItems = recordsIn<QRVPostedItem>(*dictionary, "posted_items");
    mail.destinations = recordsIn<QRVItemMailDestination>(*dictionary, "destinations");
    return mail;
}

QString QRVItemMail::description() const
{
    // isDirect has its own format string, completed before it is joined on. The message is thus
    // never scanned for its "%1".
    QString text = opening("QRVItemMail", this)
        + QStringLiteral("identifier=%1; accessKey=%2; createdAt=%3; expiresAt=%4; updatedAt=%5; message=%6; "
                         "hasPassword=%7; notify=%8; shareLink=%9; ")
              .arg(describe(identifier), describe(accessKey), describe(createdAt), describe(expiresAt),
                  describe(updatedAt), describe(message), yesNo(hasPassword), yesNo(notify), yesNo(shareLink))
        + QStringLiteral("isDirect=%1; ").arg(yesNo(isDirect));
    // An empty list leaves out its whole block, so a missing "postedItems" in the text means none,
    // not a failed read.
    if (!postedItems.empty()) {
        text += QStringLiteral("\npostedItems={\n");
        for (const QRVPostedItem& item : postedItems) {
            text += QLatin1Char('\t') + item.description() + QLatin1Char('\n');
        }
        text += QStringLiteral("\t} ");
    }
    if (!destinations.empty()) {
        text += QStringLiteral("\ndestinations={\n");
        for (const QRVItemMailDestination& destination : destinations) {
            text += QStringLiteral("  ") + destination.description() + QLatin1Char('\n');
        }
        text += QStringLiteral("} ");
    }
    return text + QStringLiteral("}>");
}

// No result means that no menu entry fits, as for a limit of 5. It does not mean unlimited, which
// has a tag of its own.
std::optional<int> downloadLimitMenuTag(const std::optional<qint64>& limit)
{
    if (!limit) {
        return kUnlimitedDownloadLimitTag;
    }
    // Checking for 0 and 1 first also makes the narrowing to int lossless.
    if (*limit == 0 || *limit == 1) {
        return static_cast<int>(*limit);
    }
    return std::nullopt;
}

// Here no result does mean unlimited, and every tag other than 0 and 1 ends there, unknown ones
// included. A limit of 5 therefore cannot survive a trip through the menu.
std::optional<qint64> downloadLimitForMenuTag(int tag)
{
    if (tag == 0 || tag == 1) {
        return tag;
    }
    return std::nullopt;
}

// A limit the menu does not offer, such as 5, gets an empty label. 0 is labelled as a kind of
// limit, not as a count of downloads.
QString downloadLimitLabel(const std::optional<qint64>& limit)
{
    if (!limit) {
        return L::itemMailDownloadLimitUnlmited();
    }
    if (*limit == 1) {
        return L::itemMailDownloadLimitOnlyOnce();
    }
    if (*limit == 0) {
        return L::itemMailDownloadLimitLmited();
    }
    return QString();
}

std::optional<qint64> defaultDownloadLimit(const classic_records::QRVUsersManager* cache)
{
    const auto enterprise = (cache != nullptr ? *cache : classic_records::QRVUsersManager::sharedManager()).currentEnterprise();
    // Each level is tested before the next is read, because the enterprise, its settings and their
    // item-mail part may each be missing. Any gap counts as unrestricted and so gives no limit.
    const bool restricted
        = enterprise && enterprise->settings && enterprise->settings->itemMail && enterprise->settings->itemMail->downloadRestricted;
    return restricted ? std::optional<qint64>(0) : std::nullopt;
}

// Gives a blank row whose six texts are present but empty, so that they print as nothing and not
// as "(null)". The download limit stays at its default.
QRVItemMailDestinationAddress QRVItemMailDestinationAddress::commonInit()
{
    QRVItemMailDestinationAddress row;
    row.company = QString();
    row.department = QString();
    row.email = QString();
    row.familyName = QString();
    row.firstName = QString();
    row.post = QString();
    row.lang = QStringLiteral("ja");
    return row;
}

QRVItemMailDestinationAddress QRVItemMailDestinationAddress::fromAddress(const classic_records::QRVAddress& address)
{
    // Starting from the blank row supplies what is not taken from the address: the language stays
    // "ja", and the limit and link fields keep their defaults.
    QRVItemMailDestinationAddress row = commonInit();
    row.company = address.company;
    row.department = address.department;
    row.email = address.email;
    row.familyName = address.familyName;
    row.firstName = address.firstName;
    row.post = address.post;
    return row;
}

QString QRVItemMailDestinationAddress::description() const
{
    return opening("QRVItemMailDestinationAddress", this)
        + QStringLiteral("company=%1; department=%2; downloadLimit=%3; email=%4; familyName=%5; firstName=%6; lang=%7; "
                         "post=%8; }>")
              .arg(describe(company), describe(department),
                  downloadLimit ? QString::number(*downloadLimit) : QStringLiteral("(null)"), describe(email),
                  describe(familyName), describe(firstName), lang, describe(post));
}

// Optional entries follow different rules. An absent expiry is sent as an explicit null, an empty
// title or message is left out, and "share_link" appears only when true. "auto_send" goes only
// with a password, so autoSend has no effect without one. The password is tested for presence, not
// content: one that is set but empty is still sent.
Dictionary ItemMailRequest::parameters() const
{
    std::vector<Value> ids;
    for (const QString& id : itemIDs) {
        ids.emplace_back(id);
    }
    std::vector<Value> rows;
    for (const Dictionary& row : destinations) {
        rows.emplace_back(row);
    }
    Dictionary::Storage body { { QStringLiteral("item_ids"), foundation::Array(std::move(ids)) },
        { QStringLiteral("destinations"), foundation::Array(std::move(rows)) },
        { QStringLiteral("notify"), Value::boolean(notify) },
        { QStringLiteral("expires_at"),
            expiresAt ? Value(expiresAt->toString(QStringLiteral("yyyy-MM-dd"))) : Value::null() },
        { QStringLiteral("async"), Value::boolean(true) } };
    if (!title.isEmpty()) {
        body.emplace(QStringLiteral("title"), title);
    }
    if (!message.isEmpty()) {
        body.emplace(QStringLiteral("message"), message);
    }
    if (password) {
        body.emplace(QStringLiteral("password"), *password);
        body.emplace(QStringLiteral("auto_send"), Value::boolean(autoSend));
    }
    if (shareLink) {
        body.emplace(QStringLiteral("share_link"), Value::boolean(true));
    }
    return Dictionary(std::move(body));
}

// An absent address is sent as an empty text, so "email" is always there. An absent limit leaves
// its key out, whereas shareLinkDestinations sends null for it.
Dictionary deliveryDestination(const QRVItemMailDestinationAddress& row)
{
    Dictionary::Storage form { { QStringLiteral("email"), row.email.value_or(QString()) },
        { QStringLiteral("lang"), row.lang } };
    if (row.downloadLimit) {
        form.emplace(QStringLiteral("download_limit"), Value(Number::integer(*row.downloadLimit)));
    }
    return Dictionary(std::move(form));
}

std::vector<Dictionary> shareLinkDestinations(const std::vector<QRVItemMailDestinationAddress>& rows)
{
    std::vector<Dictionary> forms;
    // Counts only the rows without a name, since the increment below runs in that branch alone.
    // Rows named "A", empty, "B" and absent become "A", "URL 1", "B" and "URL 2": the number is
    // not the row's position.
    qint64 unnamed = 0;
    for (const QRVItemMailDestinationAddress& row : rows) {
        const bool named = row.linkIdentifier && !row.linkIdentifier->isEmpty();
        Dictionary::Storage form {
            { QStringLiteral("download_limit"),
                row.downloadLimit ? Value(Number::integer(*row.downloadLimit)) : Value::null() },
            { QStringLiteral("identifier"), named ? *row.linkIdentifier : QStringLiteral("URL %1").arg(++unnamed) },
        };
        // "id" is sent only for a row that already carries one; the link's name travels separately
        // as "identifier".
        if (row.identifier) {
            form.emplace(QStringLiteral("id"), Value(*row.identifier));
        }
        forms.emplace_back(std::move(form));
    }
    return forms;
}

} // namespace tessra::classic_actions
