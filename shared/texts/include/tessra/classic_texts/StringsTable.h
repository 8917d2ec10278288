#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <optional>
#include <variant>

namespace tessra::classic_texts {

// The translations of one localization: key to text.
class LocalizedTable {
public:
    virtual ~LocalizedTable() = default;
    // The table's text for `key`, empty texts included; absent when the table has no entry.
    virtual std::optional<QString> entry(const QString& key) const = 0;
};

struct StringsParseError {
    int line = 0; // 1-based; 0 when the fault is not on one line (unreadable file, bad encoding)
    QString message;

    QString describe() const;
};

// A table read from ".strings" text: entries `"key" = "value";`, with `/* */` and
// `//` comments and the escapes \" \' \\ \n \t \r and \Uxxxx / \uxxxx. The text is
// UTF-8, or UTF-16 with a byte-order mark. A later entry for a key replaces an earlier one.
class StringsTable final : public LocalizedTable {
public:
    using Result = std::variant<StringsTable, StringsParseError>;

    StringsTable() = default;
    explicit StringsTable(QHash<QString, QString> entries)
        : m_entries(std::move(entries))
    {
    }

    static Result parse(QByteArrayView data);
    static Result load(const QString& path);

    std::optional<QString> entry(const QString& key) const override;
    qsizetype size() const { return m_entries.size(); }

private:
    QHash<QString, QString> m_entries;
};

} // namespace tessra::classic_texts
