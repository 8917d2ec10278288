/*
 * Implements an error value made of a domain, a code and a dictionary of details, with an optional
 * underlying error that description() prints recursively.
 */
#include <tessra/foundation/Error.h>

namespace tessra::foundation {

Error::Error(QString domain, qint64 code, Dictionary userInfo)
    : domain_(std::move(domain))
    , code_(code)
    , userInfo_(std::move(userInfo))
{
}

Error Error::withDescription(QString domain, qint64 code, const QString& localizedDescription)
{
    return Error(std::move(domain), code, Dictionary { { localizedDescriptionKey, Value(localizedDescription) } });
}

QString Error::localizedDescription() const
{
    if (const Value* text = userInfo_.find(localizedDescriptionKey); text && text->isString()) {
        return *text->asString();
    }
    // Fallback for an error whose userInfo holds no description, or one that is not a string.
    return QStringLiteral("The operation couldn’t be completed. (%1 error %2.)").arg(domain_).arg(code_);
}

QString Error::description() const
{
    QString text = QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(domain_).arg(code_).arg(localizedDescription());
    if (!userInfo_.isEmpty()) {
        QStringList entries;
        for (const auto& [key, value] : userInfo_) {
            entries.append(key + u'=' + value.description());
        }
        text += QStringLiteral(" UserInfo={") + entries.join(QStringLiteral(", ")) + u'}';
    }
    if (underlying_) {
        text += QStringLiteral(" {underlying: ") + underlying_->description() + u'}';
    }
    return text;
}

Error Error::withUnderlyingError(const Error& underlying) const
{
    Error copy = *this;
    // The cause is held through a shared pointer, as an Error cannot contain another by value;
    // copies share the same immutable cause.
    copy.underlying_ = std::make_shared<const Error>(underlying);
    return copy;
}

bool Error::operator==(const Error& other) const
{
    // The underlying error is left out, so two errors that differ only in their cause compare
    // equal.
    return domain_ == other.domain_ && code_ == other.code_ && userInfo_ == other.userInfo_;
}

} // namespace tessra::foundation
