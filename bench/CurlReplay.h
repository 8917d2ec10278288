// The peer of the listing benchmarks: one curl making every GET the client
// made (as the fake's request log holds them), over one connection.
#pragma once

#include <tessra/testing/FakeService.h>

#include <QString>
#include <QStringList>
#include <QUrl>

namespace tessra::bench {

struct CurlReplay {
    QStringList arguments;
    int requests = 0;
};

inline CurlReplay curlReplayingGets(testing::FakeService& service, const QString& token)
{
    CurlReplay replay;
    replay.arguments = QStringList { "-s", "-H", "Authorization: Bearer " + token, "-H", "X-ZVW-CLIENT: fileprovider",
        "-H", "Accept: application/json" };
    for (const testing::RecordedRequest& request : service.requestLog().all()) {
        if (request.method != "GET")
            continue;
        QUrl url = service.apiBase();
        url.setPath(request.path);
        url.setQuery(request.query);
        replay.arguments << "-o" << "/dev/null" << url.toString(QUrl::FullyEncoded);
        ++replay.requests;
    }
    return replay;
}

} // namespace tessra::bench
