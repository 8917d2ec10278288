// One file download job of 1 GiB served by lighttpd on loopback, from
// resume() to completed (transfer, SHA-1 check, placement), against
// `curl -o` of the same address followed by `openssl dgst -sha1` (the job
// hashes with OpenSSL too), in the same run, the two taking turns to go first.
// Prints both times, the ratio job / curl, the job's peak memory growth and
// how many progress reports the job made. The best of three runs each.
#include "BenchSupport.h"
#include "LocalWebServer.h"

#include <tessra/classic_download/FileDownloadJob.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/FakeService.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace tessra;
using namespace tessra::bench;
using namespace std::chrono_literals;

namespace {

// Sets up a fake service that hands out the address and digest of a file held by a separate web
// server, then times both downloaders over three runs. The fake service answers on the main
// thread's event loop, so the wait for the job has to keep processing events, while curl needs the
// web server alone and may block the thread. The downloaded files are removed between runs, and
// the fastest run of one side is set against the fastest of the other, which need not be from the
// same run.
QString runProcess(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // There is no time limit: -1 waits until the program ends. A program that cannot be started
    // takes this branch as well, since the wait then returns false.
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        fail(program + " failed: " + QString::fromUtf8(process.readAllStandardError()).left(300));
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The fake service answers on this thread's event loop.
bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    // The condition is tested before the deadline, so one that already holds gives true even with
    // a timeout of zero.
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    try {
        const qint64 size = 1024 * MiB;
        QTemporaryDir scratch;
        testing::FakeService service;
        QString error;
        if (!service.start(testing::FakeService::Options {}, &error)) {
            fail("the fake service did not start: " + error);
        }
        network::testing::LocalWebServer server;
        if (const QString why = server.start(); !why.isEmpty()) {
            fail(why);
        }
        const QString source = server.documentRoot() + "/big.bin";
        writeFile(source, size, 7);
        const auto sha1 = [](const QString& path) {
            // With -r the line begins with the hex digest, followed by a space and the file name,
            // so the first field is the digest alone.
            return runProcess("openssl", { "dgst", "-sha1", "-r", path }).section(' ', 0, 0);
        };
        const QString digest = sha1(source);

        auto& directory = service.directory();
        const qint64 acme = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
        const qint64 alice = directory.addUser({ .enterpriseId = acme, .login = "alice", .password = "pw" }).id;
        const QString fileId = service.addDownloadableFile(acme, "/P/big.bin",
            testing::FileContent { .outsideURL = server.url("big.bin"), .sha1 = digest });
        zvwsdk::ZVWRestClient client(std::make_shared<security::MemoryKeychain>());
        const QUrl base = service.webBase();
        client.setSettings(zvwsdk::ZVWRestClientSettings(
            base.scheme(), base.host() + ':' + QString::number(base.port()), service.clientId(), service.clientSecret()));
        // Valid for an hour: three job waits of at most 600 s each come to 1800 s.
        client.setCredential(zvwsdk::ZVWOAuthCredential(
            service.issueAccessToken(alice), "unused", QDateTime::currentDateTimeUtc().addSecs(3600), "alice"));
        network::TransferSession transport;

        const QString curlOut = scratch.filePath("curl.bin");
        const QString dest = scratch.filePath("dest");
        QDir().mkpath(dest);
        // Starts far above a real time, so that std::min takes the first measurement.
        double curl = 1e9;
        double job = 1e9;
        qint64 peakGrowth = 0;
        int reports = 0;
        for (int run = 0; run < 3; ++run) {
            const auto peer = [&] {
                QFile::remove(curlOut);
                // The digest is computed inside the timed part because the job's time includes its
                // own SHA-1 check. Removing the file stays outside it.
                curl = std::min(curl, seconds([&] {
                    runProcess("curl", { "-sS", "--fail", "-o", curlOut, server.url("big.bin").toString() });
                    if (sha1(curlOut) != digest) {
                        fail("curl's file does not match");
                    }
                }));
                QFile::remove(curlOut);
            };
            // Runs 0 and 2 start with curl, run 1 with the job.
            if (run % 2 == 0) {
                peer();
            }

            auto download = classic_download::FileDownloadJob::create(fileId, "big.bin", dest,
                classic_download::DownloadEnvironment {
                    .client = &client, .transport = &transport, .cacheFolder = scratch.filePath("cache") });
            std::atomic<int> progress { 0 };
            auto token = download->bytesWritten().observe([&](const qint64&, const qint64&) { ++progress; });
            ::sync();
            resetPeakMemory();
            // Read after the reset and before the job starts: growth is the later peak minus this
            // value. With 60 MiB resident here and a peak of 95 MiB, the growth is 35 MiB.
            const qint64 before = statusField("VmRSS:");
            job = std::min(job, seconds([&] {
                download->resume();
                if (!processEventsUntil(
                        [&] { return download->state().get() == classic_download::DownloadJobState::completed; },
                        600s)) {
                    fail("the download did not complete");
                }
            }));
            peakGrowth = std::max(peakGrowth, statusField("VmHWM:") - before);
            // Overwritten in each run, so the printed count belongs to the last run, not to the
            // fastest.
            reports = progress.load();
            if (download->error()) {
                fail("the download failed: " + download->error()->description());
            }
            // Clears the destination, so that the next job does not meet a file of the same name.
            QFile::remove(dest + "/big.bin");
            if (run % 2 == 1) {
                peer();
            }
        }
        std::printf("download 1 GiB and check its SHA-1   job %7.3f s  curl+openssl %7.3f s  job/curl %.2f  "
                    "peak memory growth %.1f MiB  progress reports %d\n",
            job, curl, job / curl, peakGrowth / double(MiB), reports);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "download_file_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
