#pragma once

#include <QChar>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <optional>

// Text operations the classic client's windows share. Strings are sequences of
// UTF-16 units; a composed character sequence is an extended grapheme cluster.
// Failures are reported by an absent result or the empty text.
namespace tessra::classic_util {

// A uniformly distributed integer below the bound; none when the source fails.
using RandomBelow = std::function<std::optional<std::uint64_t>(std::uint64_t upperBound)>;

// The same UTF-16 units in a uniformly random order (Fisher-Yates, secure random
// unless another source is given). Units are moved one by one, so a surrogate
// pair may be split. Absent when the random source fails.
std::optional<QString> shuffle(QStringView text);
std::optional<QString> shuffle(QStringView text, const RandomBelow& random);

// One unit at a uniformly random index; absent for the empty string or when the
// random source fails.
std::optional<QChar> pickupCharacterRandomly(QStringView text);
std::optional<QChar> pickupCharacterRandomly(QStringView text, const RandomBelow& random);

bool isASCIIString(QStringView text);

// ASCII only, and the whole text matches
// "[A-Z0-9a-z._%+-]+@([A-Za-z0-9-]+\.)+[A-Za-z]{2,4}".
bool isValidEmailAddress(QStringView text);

// The composed character sequences of the whole text, in order.
QStringList composedCharacterSequences(QStringView text);

// The composed character sequences of at least two units that start with a high
// surrogate (characters outside the Basic Multilingual Plane); absent when none.
std::optional<QStringList> surrogatePairs(QStringView text);

// Kana with a following voiced or semi-voiced sound mark become the precomposed
// letter; every sound mark (U+3099 to U+309C) is dropped. Not a Unicode
// normalisation: all other units pass through unchanged.
QString convertToNFC(QStringView text);

// Voiced and semi-voiced kana split into the base letter and the combining mark
// (U+3099 / U+309A); all other units pass through unchanged.
QString convertToNFD(QStringView text);

// The last path component; when longer than 20 composed characters, its first 20
// followed by "...".
QString abbreviatedLastPathComponent(const QString& path);

} // namespace tessra::classic_util
