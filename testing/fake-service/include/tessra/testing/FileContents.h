#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace tessra::testing {

// What a file of the fake service downloads as. Exactly one source is used:
// `outsideURL` when set, else `localPath` when set, else `bytes`.
struct FileContent {
    QByteArray bytes {};
    // A local file served in chunks; read when the content is set (size and
    // digest) and at each answer, so change it only through setFileContent.
    QString localPath {};
    // Served by someone else (a test's web server): the download address
    // answers it as is, and `sha1` must be given.
    QUrl outsideURL {};
    // What the digest call answers; by default the SHA-1 of the content.
    std::optional<QString> sha1 {};
};

// Faults of a file's content answers. `times` answers are faulted, then the
// fault is gone; a negative count faults every answer.
struct ContentFault {
    qint64 cutAfterBytes = -1; // close the connection after this many body bytes
    qint64 bytesPerSecond = 0; // 0: as fast as the socket takes it
    bool ignoreRange = false; // answer 200 with everything whatever Range says
    bool changeContents = false; // after each answer the contents change (a new ETag); held bytes only
    int times = -1;
};

} // namespace tessra::testing

namespace tessra::testing {

// The converted stream of a video file: what the streaming status answers
// and, while "cached", an HLS folder (a playlist "index.m3u8" beside its
// segments) served under presigned addresses.
struct FakeStream {
    QString status = QStringLiteral("cached");
    QString channel = QStringLiteral("main");
    QString folder {};
};

} // namespace tessra::testing
