#pragma once

#include <tessra/common/Version.h>
#include <tessra/fileprovider/Identifiers.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>

namespace tessra::file_provider {

// A signed 64-bit number as exactly 8 bytes, two's complement, lowest first.
QByteArray dataFromInt64(std::int64_t value);
// The first bytes (at most 8) fill the number from its lowest byte up; the
// rest stays zero, so a short blob never reads as negative.
std::int64_t toInt64(const QByteArray& data);

// An item's version as the system keeps it: both numbers as 8-byte blobs.
fileprovider::ItemVersion itemVersion(const common::Version& version);
std::int64_t contentNumber(const fileprovider::ItemVersion& version);
std::int64_t metadataNumber(const fileprovider::ItemVersion& version);
// "<NSFileProviderItemVersion: 0x<address> (c: <content>, m: <metadata>)>"
QString debugDescription(const fileprovider::ItemVersion& version);

// The payload of every sync anchor: seconds since 1970 as an IEEE double,
// little-endian. Reading never fails: missing bytes read as zero, bytes after
// the eighth are ignored.
struct SyncAnchorDate {
    double seconds = 0;

    static SyncAnchorDate fromDate(const QDateTime& date);
    QDateTime date() const;

    QByteArray toData() const;
    static SyncAnchorDate fromData(const QByteArray& data);
    fileprovider::SyncAnchor anchor() const { return fileprovider::SyncAnchor { toData() }; }
    static SyncAnchorDate fromAnchor(const fileprovider::SyncAnchor& anchor) { return fromData(anchor.data); }
};

} // namespace tessra::file_provider
