#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QStringView>

// JSON text written straight into bytes, as QJsonDocument's compact form
// writes it (the same escapes, integers as integers, members in key order),
// for answers too large to build as objects first.
namespace tessra::testing::json {

void appendString(QByteArray& out, QStringView text);
void appendInteger(QByteArray& out, qint64 value);

// The same from a cursor into room the caller made (at most the bound's
// bytes); each gives the cursor after what it wrote.
qsizetype stringBound(QStringView text);
constexpr qsizetype integerBound = 20;
char* writeString(char* cursor, QStringView text);
char* writeInteger(char* cursor, qint64 value);
// Any value; strings, integers, booleans and null directly, the rest through Qt.
void appendValue(QByteArray& out, const QJsonValue& value);

// A member given as its key and its value's JSON text.
using RawMember = QPair<QString, QByteArray>;
// `object` with `raw` merged in key order; a raw member's key must not also
// be one of the object's.
void appendObject(QByteArray& out, const QJsonObject& object, const QList<RawMember>& raw = {});

// "yyyy-MM-ddTHH:mm:ss.zzzZ" in UTC, or null for an invalid time.
void appendUtcTime(QByteArray& out, const QDateTime& time);

} // namespace tessra::testing::json
