#pragma once

#include <tessra/network/TransferRequest.h>

#include <QByteArray>
#include <QUrl>

#include <memory>

namespace tessra::network {

class RangedDownload;

// One later part of a download that `RangedDownload` fetches beside its first
// answer: the bytes [first, last] of the same version (If-Range on its ETag),
// written into the download's file where they belong.
struct PartRequest {
    QUrl url;
    HttpHeaders headers;
    TransferOptions options;
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = 0; // the whole body's length, as the first answer gave it
    QByteArray validator;
    std::shared_ptr<RangedDownload> owner;
};

} // namespace tessra::network
