#pragma once

#include <tessra/foundation/Value.h>

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// Building blocks of the records' debugging descriptions: "(null)" for absent values,
// the platform's texts for values, "YES"/"NO" for flags.
namespace tessra::classic_records::detail {

// "<ClassName 0x…:{"
QString opening(const char* className, const void* address);

inline QString yesNo(bool flag)
{
    return flag ? QStringLiteral("YES") : QStringLiteral("NO");
}

QString describe(const std::optional<QString>& text);
QString describe(const std::optional<foundation::Number>& number);
QString describe(const std::optional<QDateTime>& date);
QString describe(const std::optional<foundation::Array>& array);
QString describe(const std::optional<foundation::Dictionary>& dictionary);

template <class Record> QString describe(const std::optional<Record>& record)
{
    return record ? record->description() : QStringLiteral("(null)");
}

// A list as the platform prints an array: "(\n    a,\n    b\n)".
template <class Record> QString describeList(const std::optional<std::vector<Record>>& list)
{
    if (!list) {
        return QStringLiteral("(null)");
    }
    QString text = QStringLiteral("(");
    for (std::size_t index = 0; index < list->size(); ++index) {
        text += QStringLiteral("\n    ") + (*list)[index].description();
        if (index + 1 < list->size()) {
            text += QLatin1Char(',');
        }
    }
    return text + QStringLiteral("\n)");
}

} // namespace tessra::classic_records::detail
