/*
 * Adds a signed-in user and a draft shared link to the common fixture, with the pieces for an
 * upload into that draft. A test can write pattern bytes to a local file, get an uploader for it
 * and drive the task with run, which keeps the event loop turning while the fake answers. The
 * service's log then tells how many requests of a kind were sent.
 */
#pragma once

#include "CommonFixture.h"

#include "tessra/common/MultipartUploader.h"
#include "tessra/common/SharedLinkParameters.h"

#include <tessra/testing/EventLoop.h>

#include <QFile>

namespace tessra::common::testing {

// A signed-in user with a fresh draft shared link on the fake service, and
// helpers to run an upload into it.
class SharedLinkUploadFixture : public CommonFixture {
protected:
    void SetUp() override
    {
        CommonFixture::SetUp();
        signIn(alice, s("alice"));
        Answer<SharedLink> answer;
        connection().makeAPICall(WebService::CreateDraftSharedLinkParameter {},
            WebService::CreateDraftSharedLinkParameter::bodyData().value(), true, foundation::mainQueue(),
            answer.block());
        ASSERT_TRUE(answer.wait());
        ASSERT_TRUE(answer.ok());
        draft = answer.result->value().id;
    }

    static QByteArray pattern(qsizetype size, int seed = 0)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i) {
            // With seed 0 the first bytes are 0, 131 and 13 (262 % 249). The i / 65536 term adds
            // one per 64 KiB, so the 249-byte cycle breaks at each such border and misplaced
            // blocks do not pass for one another so easily.
            bytes[i] = static_cast<char>((i * 131 + i / 65536 + seed) % 249);
        }
        return bytes;
    }

    QString writeFile(const QString& name, const QByteArray& contents)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        // The QFile is closed, and its buffer written out, as it goes out of scope here.
        return path;
    }

    std::unique_ptr<MultipartUploader> uploader(const QString& path, std::optional<qint64> into = std::nullopt)
    {
        const WebConnection web = connection();
        return std::make_unique<MultipartUploader>(
            web, QUrl::fromLocalFile(path), QString::number(into.value_or(draft)), SharedLinkUploadService(web));
    }

    // Runs the task while the fake answers on this thread.
    template <class T> foundation::TaskHandle<T> run(std::function<foundation::Task<T>()> body)
    {
        auto handle = foundation::spawn(std::move(body));
        // After 60 s the check fails but the handle is still returned, perhaps unfinished.
        EXPECT_TRUE(tessra::testing::processEventsUntil([&] { return handle.isFinished(); }, 60s));
        return handle;
    }

    int requests(const QByteArray& method, const QString& suffix) const
    {
        int count = 0;
        for (const auto& request : const_cast<FakeService&>(service).requestLog().all()) {
            // The method must match exactly, the path only at its end, so ids earlier in the path
            // need not be known.
            count += request.method == method && request.path.endsWith(suffix) ? 1 : 0;
        }
        return count;
    }

    qint64 draft = 0;
};

} // namespace tessra::common::testing
