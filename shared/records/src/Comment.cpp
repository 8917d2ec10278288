/*
 * Reads comments, with their author and parent message, from service dictionaries, and compares
 * and prints them. Nested records are filled in only when their key yields a dictionary, so an
 * absent user or parent stays unset. Equality is by content: both the comment and the parent
 * message reduce their identifiers to plain integers first, with an absent one counting as 0.
 */
#include "tessra/classic_records/QRVComment.h"

#include "Describe.h"
#include <tessra/values/QRVValueTransformer.h>

namespace tessra::classic_records {

using detail::describe;
using foundation::Dictionary;
using T = values::QRVValueTransformer;

namespace {

// The cast keeps distinct values distinct, so it is fine for equality, but not for ordering: -1
// becomes 18446744073709551615.
quint64 unsignedValue(const std::optional<foundation::Number>& number)
{
    return number ? static_cast<quint64>(number->toInt64()) : 0;
}

} // namespace

QRVParentMessage QRVParentMessage::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    QRVParentMessage parent;
    if (dictionary) {
        parent.identifier = T::numberFromObject(dictionary->find(QStringLiteral("id")));
    }
    return parent;
}

bool QRVParentMessage::isEqual(const QRVParentMessage& other) const
{
    return unsignedValue(identifier) == unsignedValue(other.identifier);
}

QString QRVParentMessage::description() const
{
    return detail::opening("QRVParentMessage", this) + QStringLiteral("identifier=%1; }>").arg(describe(identifier));
}

// hasChildren is not read from the dictionary; it keeps its initial value until other code sets
// it, and isEqual takes it into account.
QRVComment QRVComment::fromDictionary(const std::optional<Dictionary>& dictionary)
{
    QRVComment comment;
    if (!dictionary) {
        return comment;
    }
    comment.identifier = T::numberFromObject(dictionary->find(QStringLiteral("id")));
    comment.message = T::stringFromObject(dictionary->find(QStringLiteral("message")));
    comment.createdAt = T::dateFromObject(dictionary->find(QStringLiteral("created_at")));
    comment.unread = T::numberFromObject(dictionary->find(QStringLiteral("unread")));
    if (const std::optional<Dictionary> user = T::dictionaryFromObject(dictionary->find(QStringLiteral("user")))) {
        comment.user = QRVUser::fromDictionary(*user);
    }
    if (const std::optional<Dictionary> parent
        = T::dictionaryFromObject(dictionary->find(QStringLiteral("parent_message")))) {
        comment.parentMessage = QRVParentMessage::fromDictionary(*parent);
    }
    return comment;
}

// Compares identifier, message, creation date, parent identifier and hasChildren; the user and the
// unread state play no part. Message and date must be present, so a comment lacking either equals
// nothing, itself included.
bool QRVComment::isEqual(const QRVComment& other) const
{
    // No parent, a parent without an identifier and a parent with identifier 0 all give 0 and
    // compare equal.
    const auto parentIdentifier = [](const QRVComment& comment) {
        return comment.parentMessage ? unsignedValue(comment.parentMessage->identifier) : 0;
    };
    return unsignedValue(identifier) == unsignedValue(other.identifier) && message && message == other.message
        && createdAt && createdAt == other.createdAt && parentIdentifier(*this) == parentIdentifier(other)
        && hasChildren == other.hasChildren;
}

QString QRVComment::description() const
{
    // Takes a pointer to a QRVUser member, so one lambda serves fields of different types and the
    // matching describe overload is picked for each. Without a user, all four fields print
    // "(null)".
    const auto userField = [&](auto field) { return user ? describe(*user.*field) : QStringLiteral("(null)"); };
    return detail::opening("QRVComment", this)
        + QStringLiteral("identifier=%1; message=%2; createdAt=%3; unread=%4; hasChildren=%5; user.id=%6; "
                         "user.login=%7; user.name=%8; user.avatarURL=%9; ")
              .arg(describe(identifier), describe(message), describe(createdAt),
                  detail::yesNo(unread && unread->toBool()), detail::yesNo(hasChildren),
                  userField(&QRVUser::identifier), userField(&QRVUser::login), userField(&QRVUser::name),
                  userField(&QRVUser::avatarURL))
        + QStringLiteral("parentMessage.id=%1; }>")
              .arg(parentMessage ? describe(parentMessage->identifier) : QStringLiteral("(null)"));
}

} // namespace tessra::classic_records
