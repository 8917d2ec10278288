#pragma once

#include "tessra/network/TransferSession.h"
#include "tessra/testing/EventLoop.h"

#include <tessra/foundation/DispatchQueue.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace tessra::network::testing {

using namespace std::chrono_literals;

inline QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// Bytes that differ at every offset within a period that fits no power of two.
inline QByteArray patternBytes(qsizetype size, int seed = 0)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + seed) % 251);
    }
    return bytes;
}

inline QByteArray sha1OfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return hash.result().toHex();
}

// `size` bytes of a file from `offset`; empty when it cannot be read.
inline QByteArray readAt(const QString& path, qint64 offset, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) {
        return {};
    }
    return file.read(size);
}

inline QByteArray contentMD5(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toBase64();
}

// What one task told its handlers on the main queue.
struct Recorder {
    std::vector<TransferProgress> progress;
    // Each resumption told: offset, expected total, and how many progress reports came before it.
    struct Resumption {
        qint64 offset;
        qint64 expectedTotal;
        std::size_t progressBefore;
    };
    std::vector<Resumption> resumptions;
    std::optional<TransferResult> result;
    int completions = 0;
    int callbacksAfterCompletion = 0;
    bool allOnMainThread = true;
    // Runs inside the progress handler, for tests that act mid-transfer.
    std::function<void(const TransferProgress&)> onProgress;

    TransferHandlers handlers()
    {
        TransferHandlers handlers;
        handlers.queue = &foundation::mainQueue();
        handlers.progress = [this](const TransferProgress& value) {
            note();
            progress.push_back(value);
            if (onProgress) {
                onProgress(value);
            }
        };
        handlers.resumed = [this](qint64 offset, qint64 expectedTotal) {
            note();
            resumptions.push_back({ offset, expectedTotal, progress.size() });
        };
        handlers.completion = [this](TransferResult value) {
            note();
            ++completions;
            result = std::move(value);
        };
        return handlers;
    }

    // Waits for the completion, then a little longer so that anything after it shows.
    bool wait(std::chrono::milliseconds timeout = 20s)
    {
        const bool done = tessra::testing::processEventsUntil([this] { return completions > 0; }, timeout);
        tessra::testing::processEventsUntil([] { return false; }, 100ms);
        return done;
    }

    const foundation::Error* error() const { return result && result->error ? &*result->error : nullptr; }
    qint64 errorCode() const { return error() != nullptr ? error()->code() : 0; }
    std::string errorText() const { return error() != nullptr ? error()->description().toStdString() : "no error"; }

private:
    void note()
    {
        if (completions > 0) {
            ++callbacksAfterCompletion;
        }
        allOnMainThread = allOnMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    }
};

// Runs one upload to its completion.
inline Recorder runUpload(TransferSession& session, UploadRequest request)
{
    Recorder recorder;
    session.upload(std::move(request), recorder.handlers());
    EXPECT_TRUE(recorder.wait());
    return recorder;
}

inline QString writeFile(const QString& folder, const QString& name, const QByteArray& content)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
}

} // namespace tessra::network::testing
