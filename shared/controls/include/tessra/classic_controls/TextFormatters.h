#pragma once

#include <QString>
#include <QValidator>

namespace tessra::classic_controls {

// Lets a line edit hold only the characters of an item-mail password: ASCII
// letters, digits and the printable punctuation except " ' \ and `. A
// rejected edit leaves the field as it was.
class OnlyPasswordValueFormatter : public QValidator {
    Q_OBJECT
public:
    explicit OnlyPasswordValueFormatter(QObject* parent = nullptr);

    static bool isPartialStringValid(const QString& partialString);
    static bool isPasswordCharacter(QChar character);

    QString stringForObjectValue(const QString& value) const { return value; }
    QString objectValueForString(const QString& string) const { return string; }

    State validate(QString& input, int& position) const override;
};

// Lets a line edit hold only one decimal 32-bit integer (optional sign, white
// space around it allowed) and beeps at any other edit.
class OnlyIntegerValueFormatter : public QValidator {
    Q_OBJECT
public:
    explicit OnlyIntegerValueFormatter(QObject* parent = nullptr);

    // No beep; validate() beeps on a refusal.
    static bool isPartialStringValid(const QString& partialString);

    State validate(QString& input, int& position) const override;
};

} // namespace tessra::classic_controls
