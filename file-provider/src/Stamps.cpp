/*
 * Converts item versions and sync anchors to and from the bytes the file provider carries. Both
 * share one eight-byte form with the lowest byte first, built by shifts so that the host's byte
 * order plays no part.
 */
#include "tessra/file_provider/Stamps.h"

#include <QTimeZone>

#include <algorithm>
#include <bit>
#include <cstring>

namespace tessra::file_provider {

namespace {

// For example, 258 (0x0102) becomes the bytes 02 01 followed by six zero bytes.
QByteArray littleEndian(std::uint64_t bits)
{
    QByteArray data(8, '\0');
    for (int i = 0; i < 8; ++i) {
        data[i] = static_cast<char>((bits >> (8 * i)) & 0xff);
    }
    return data;
}

// Short input is read as if its high bytes were zero, empty input gives 0, and bytes after the
// eighth are ignored. No length is reported as an error.
std::uint64_t fromLittleEndian(const QByteArray& data)
{
    std::uint64_t bits = 0;
    const int count = std::min<int>(8, static_cast<int>(data.size()));
    for (int i = 0; i < count; ++i) {
        // Without the step through unsigned char, a byte such as 0x80 could be sign-extended and
        // set all the higher bits.
        bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    }
    return bits;
}

} // namespace

QByteArray dataFromInt64(std::int64_t value)
{
    return littleEndian(static_cast<std::uint64_t>(value));
}

std::int64_t toInt64(const QByteArray& data)
{
    return static_cast<std::int64_t>(fromLittleEndian(data));
}

fileprovider::ItemVersion itemVersion(const common::Version& version)
{
    return fileprovider::ItemVersion { dataFromInt64(version.content), dataFromInt64(version.metadata) };
}

std::int64_t contentNumber(const fileprovider::ItemVersion& version)
{
    return toInt64(version.contentVersion);
}

std::int64_t metadataNumber(const fileprovider::ItemVersion& version)
{
    return toInt64(version.metadataVersion);
}

QString debugDescription(const fileprovider::ItemVersion& version)
{
    return QStringLiteral("<NSFileProviderItemVersion: 0x%1 (c: %2, m: %3)>")
        .arg(QString::number(reinterpret_cast<quintptr>(&version), 16))
        .arg(contentNumber(version))
        .arg(metadataNumber(version));
}

SyncAnchorDate SyncAnchorDate::fromDate(const QDateTime& date)
{
    return SyncAnchorDate { static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0 };
}

QDateTime SyncAnchorDate::date() const
{
    // The cast cuts toward zero, so any part below a millisecond is lost; 1.5 seconds gives 1500.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000.0), QTimeZone::utc());
}

QByteArray SyncAnchorDate::toData() const
{
    // The bit pattern is stored, not a rounded number, so fromData() restores exactly the same
    // double.
    return littleEndian(std::bit_cast<std::uint64_t>(seconds));
}

SyncAnchorDate SyncAnchorDate::fromData(const QByteArray& data)
{
    return SyncAnchorDate { std::bit_cast<double>(fromLittleEndian(data)) };
}

} // namespace tessra::file_provider
