#pragma once

#include "BodySource.h"
#include "DownloadSink.h"
#include "RangedDownload.h"
#include "TaskState.h"

#include <tessra/foundation/Clock.h>
#include <tessra/network/TrustConfiguration.h>

#include <curl/curl.h>

#include <functional>
#include <memory>

namespace tessra::network {

// The certificate settings a transfer hands to curl.
struct TrustSettings {
    QByteArray bundlePath;
    QByteArray additionalCertificates;
};

// One transfer on the session's thread: its easy handle and the callbacks
// curl calls while the multi handle runs it. Lives only on that thread.
class ActiveTransfer {
public:
    // `startPart` starts the later parts of a download that brings them in parallel.
    static foundation::Result<std::unique_ptr<ActiveTransfer>> start(std::shared_ptr<TaskState> task,
        foundation::Clock& clock, const TrustSettings& trust, const RangedDownload::StartPart& startPart);
    ~ActiveTransfer();
    ActiveTransfer(const ActiveTransfer&) = delete;
    ActiveTransfer& operator=(const ActiveTransfer&) = delete;

    CURL* easy() const { return m_easy; }
    TaskState& task() const { return *m_task; }
    // "PUT https://host:port/path": never the query or a user part.
    const QString& summary() const { return m_summary; }
    // A download whose answer is held in memory (a caller's REST call).
    bool keepsBodyInMemory() const;

    // True once a limit of the options has passed; the transfer then ends as timed out.
    bool checkTimeouts();
    // curl is done with the handle: whether the result waits for parts
    // fetched beside it (then it ends once `partsSettled`).
    bool awaitsParts(CURLcode code);
    bool partsSettled() const;
    void cancelParts();
    // The result once curl is done with the handle (or it was stopped) and no part runs.
    TransferResult finish(CURLcode code);
    // The progress to tell before the completion, when it differs from the last told.
    std::optional<TransferProgress> finalProgress() const;

private:
    ActiveTransfer(std::shared_ptr<TaskState> task, foundation::Clock& clock);
    foundation::Result<void> configure(const TrustSettings& trust, const RangedDownload::StartPart& startPart);
    // The head of the first body byte: whether it is the body to take.
    foundation::Result<void> beginBody();
    bool beginsPart() const;
    void touch();
    TransferProgress progressNow(curl_off_t downloaded, curl_off_t downloadTotal, curl_off_t uploaded) const;

    static size_t onRead(char* buffer, size_t size, size_t count, void* self);
    static int onSeek(void* self, curl_off_t offset, int origin);
    static size_t onHeader(char* buffer, size_t size, size_t count, void* self);
    static size_t onWrite(char* buffer, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
        curl_off_t uploaded);
    size_t write(const char* data, size_t size);

    std::shared_ptr<TaskState> m_task;
    foundation::Clock& m_clock;
    const TransferOptions& m_options;
    CURL* m_easy = nullptr;
    curl_slist* m_headerList = nullptr;
    QUrl m_url;
    QString m_summary;
    std::unique_ptr<BodySource> m_source;
    std::unique_ptr<DownloadSink> m_sink;
    std::function<void(const QString&, qint64, qint64)> m_written;
    // A download that may bring later parts in parallel, and where its own share ends once it does.
    std::shared_ptr<RangedDownload> m_ranges;
    std::optional<qint64> m_limit;
    bool m_reachedLimit = false;
    // A part of such a download: the bytes it wrote.
    const PartRequest* m_part = nullptr;
    qint64 m_partWritten = 0;

    foundation::Clock::TimePoint m_startedAt;
    foundation::Clock::TimePoint m_lastActivity;
    foundation::Clock::TimePoint m_lastProgressAt;
    TransferProgress m_lastProgress;
    TransferProgress m_toldProgress;
    bool m_progressTold = false;

    HttpHeaders m_answerHeaders;
    QByteArray m_body;
    bool m_bodyTruncated = false;
    bool m_begun = false;
    bool m_timedOut = false;
    std::optional<foundation::Error> m_localError;
};

} // namespace tessra::network
