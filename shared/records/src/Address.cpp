/*
 * Builds address records from service dictionaries or from user records, and turns them into
 * display and debugging texts. The dictionary path looks each key up and passes the result
 * straight to the value transformer, which decides what a missing or unexpected value becomes. The
 * display texts are built in layers: company, department and post form one line, the two names
 * another, and the tooltip stacks these under the email.
 */
#include "tessra/classic_records/QRVAddress.h"

#include "Describe.h"
#include "RecordLists.h"
#include <tessra/values/QRVValueTransformer.h>

#include <QStringList>

namespace tessra::classic_records {

using detail::describe;
using T = values::QRVValueTransformer;

// Without a dictionary the result is a blank address, not a failure, so callers can't tell the two
// apart from the return value alone.
QRVAddress QRVAddress::fromDictionary(const std::optional<foundation::Dictionary>& dictionary)
{
    QRVAddress address;
    if (!dictionary) {
        return address;
    }
    const auto find = [&](const char* key) { return dictionary->find(QString::fromLatin1(key)); };
    address.identifier = T::numberFromObject(find("id"));
    address.company = T::stringFromObject(find("company"));
    address.department = T::stringFromObject(find("department"));
    address.post = T::stringFromObject(find("post"));
    address.familyName = T::stringFromObject(find("family_name"));
    address.firstName = T::stringFromObject(find("first_name"));
    address.email = T::stringFromObject(find("email"));
    address.createdAt = T::dateFromObject(find("created_at"));
    address.updatedAt = T::dateFromObject(find("updated_at"));
    return address;
}

// Carries over only the email and the names; the user's identifier is not copied, so the result
// can't be matched back to the user by it.
QRVAddress QRVAddress::fromUser(const QRVUser& user)
{
    QRVAddress address;
    address.email = user.email;
    address.familyName = user.familyName;
    address.firstName = user.firstName;
    return address;
}

// An empty array gives none, just like a missing one.
std::optional<std::vector<QRVAddress>> QRVAddress::addressesWithEntries(const std::optional<foundation::Array>& entries)
{
    if (!entries || entries->isEmpty()) {
        return std::nullopt;
    }
    return detail::recordsFromArray<QRVAddress>(*entries);
}

namespace {

// Dropping empty parts before joining avoids doubled or trailing separators: "", "Sales" and
// "Clerk" give "Sales Clerk". If all parts are empty, so is the result.
QString joinedNonEmpty(std::initializer_list<QString> parts, QStringView separator)
{
    QStringList kept;
    for (const QString& part : parts) {
        if (!part.isEmpty()) {
            kept.append(part);
        }
    }
    return kept.join(separator);
}

} // namespace

QString QRVAddress::commonPostName() const
{
    return joinedNonEmpty({ company.value_or(QString()), department.value_or(QString()), post.value_or(QString()) }, u" ");
}

QString QRVAddress::fullName() const
{
    return joinedNonEmpty({ familyName.value_or(QString()), firstName.value_or(QString()) }, u" ");
}

// One line each for the email, the post and the full name. A part that comes out empty takes its
// line with it, so an address with only an email gives a single line.
QString QRVAddress::toolTipString() const
{
    return joinedNonEmpty({ email.value_or(QString()), commonPostName(), fullName() }, u"\n");
}

QString QRVAddress::description() const
{
    return detail::opening("QRVAddress", this)
        + QStringLiteral("identifier=%1; company=%2; department=%3; post=%4; familyName=%5; firstName=%6; email=%7; "
                         "createdAt=%8; updatedAt=%9; }>")
              .arg(describe(identifier), describe(company), describe(department), describe(post), describe(familyName),
                  describe(firstName), describe(email), describe(createdAt), describe(updatedAt));
}

} // namespace tessra::classic_records
