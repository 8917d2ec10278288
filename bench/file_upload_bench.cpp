// 1 GiB through the classic file upload job: the API on the fake service, the
// parts to a local nginx (dav PUT, an ETag on every answer) that this program
// starts. The same run's baseline per part is `openssl dgst -md5` of the part
// and then `curl -T` of it, which is what the job does for each part. Prints
// the times, the ratio job / baseline, requests per part and the peak memory
// growth of the job's run.
#include "BenchSupport.h"

#include <tessra/classic_upload/FileUploadJob.h>
#include <tessra/classic_upload/UploadStates.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/FakeService.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace tessra;
using namespace tessra::bench;

namespace {

// Cuts a local copy of the file into pieces for the baseline, then in each round times the upload
// job against hashing and sending those pieces one after another. The job's API calls go to the
// fake service, which runs on this thread's event loop, while the part contents of both sides go
// to nginx. The pieces, nginx and the client are set up once; the target folder, the job and the
// request log start afresh in each round.
constexpr qint64 fileSize = 1024 * MiB;
// 300 MiB. A file of 1024 MiB gives four pieces: three of 300 MiB and a last one of 124 MiB. The
// requests per part are divided by the number of these pieces, so that figure holds only while the
// job cuts the file the same way.
constexpr qint64 partSize = 314572800;
constexpr int rounds = 3;

// The list holds the program first and its arguments after it, so it must not be empty. Standard
// output is thrown away, errors go through to this program's own error output. The call blocks
// without processing events, so it suits programs that do not need the fake service.
void run(const QStringList& program)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program.first(), program.mid(1));
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        fail("failed: " + program.join(' '));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    try {
        QTemporaryDir scratch;
        const QString big = scratch.filePath("big.bin");
        writeFile(big, fileSize, 7);
        QStringList partFiles;
        {
            QFile source(big);
            source.open(QIODevice::ReadOnly);
            // The last piece is shorter: at offset 943718400 only 130023424 bytes are left, and
            // std::min picks those. Each piece is read into memory whole, which raises this
            // process's peak before the rounds begin; hence the reset before each measurement.
            for (qint64 offset = 0, index = 1; offset < fileSize; offset += partSize, ++index) {
                const QString part = scratch.filePath(QString("part%1.bin").arg(index));
                QFile out(part);
                out.open(QIODevice::WriteOnly);
                out.write(source.read(std::min(partSize, fileSize - offset)));
                partFiles << part;
            }
        }
        // The ETag is nginx's own request id in double quotes, so it differs from one request to
        // the next and says nothing about the contents. The word always adds it whatever the
        // status code.
        Nginx nginx(scratch.filePath("nginx"), "add_header ETag \"\\\"$request_id\\\"\" always;");

        testing::FakeService service;
        QString error;
        if (!service.start(testing::FakeService::Options {}, &error)) {
            fail("fake service: " + error);
        }
        auto& directory = service.directory();
        const qint64 acme = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
        const qint64 alice = directory.addUser({ .enterpriseId = acme, .login = "alice", .password = "pw" }).id;
        service.setPartSink(QUrl(nginx.url("upload")));
        zvwsdk::ZVWRestClient client(std::make_shared<security::MemoryKeychain>());
        const QUrl base = service.webBase();
        client.setSettings(zvwsdk::ZVWRestClientSettings(
            base.scheme(), base.host() + ':' + QString::number(base.port()), service.clientId(), service.clientSecret()));
        client.setCredential(zvwsdk::ZVWOAuthCredential(
            service.issueAccessToken(alice), "unused", QDateTime::currentDateTimeUtc().addSecs(3600), "alice"));

        double baseline = 1e9;
        double job = 1e9;
        qint64 peakGrowth = 0;
        double requestsPerPart = 0;
        const auto measureBaseline = [&] {
            baseline = std::min(baseline, seconds([&] {
                for (const QString& part : partFiles) {
                    run({ "openssl", "dgst", "-md5", part });
                    // Each piece is put to the same address and replaces the one before it, so the
                    // baseline leaves one file on the server, not four.
                    run({ "curl", "-sS", "--fail", "-o", "/dev/null", "-T", part, nginx.url("upload/curl.bin") });
                }
            }));
        };
        // The two sides take turns to go first.
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 0) {
                measureBaseline();
            }
            // A new folder for each round, so that big.bin does not meet the copy uploaded in the
            // round before.
            const QString folder = directory.addFolder(acme, QString("/round%1").arg(round));
            auto file = classic_upload::File::create(big);
            if (!file.ok()) {
                fail(file.error().localizedDescription());
            }
            classic_upload::FileUploadEnvironment environment;
            environment.client = &client;
            auto made = classic_upload::FileUploadJob::create(file.value(), folder, environment);
            const auto upload = made.value();
            // Emptied before the job starts, so that the count taken below covers this round's
            // requests alone.
            service.requestLog().clear();
            ::sync();
            resetPeakMemory();
            const qint64 before = statusField("VmRSS:");
            job = std::min(job, seconds([&] {
                upload->resume();
                QElapsedTimer limit;
                limit.start();
                // Ends on success, on failure or after ten minutes; the check after the timing
                // tells these apart. Processing events here is also what lets the fake service
                // answer the job.
                while (!upload->isTerminated() && limit.elapsed() < 600000) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                }
            }));
            peakGrowth = std::max(peakGrowth, statusField("VmHWM:") - before);
            if (!upload->isTerminated() || upload->error()) {
                fail("the upload failed: " + (upload->error() ? upload->error()->localizedDescription() : "timeout"));
            }
            // A mean over the pieces, kept from the last round: 10 requests for 4 pieces would
            // give 2.50.
            requestsPerPart = double(service.requestLog().receivedCount()) / double(partFiles.size());
            if (round % 2 == 1) {
                measureBaseline();
            }
        }
        std::printf("best of %d rounds, 1 GiB in %lld parts, nginx on loopback:\n", rounds,
            static_cast<long long>(partFiles.size()));
        std::printf("  baseline (openssl md5 + curl -T per part) %.2f s\n", baseline);
        // Above 1 the job is slower than the baseline: 6 s against 5 s gives 1.20.
        std::printf("  file upload job                           %.2f s  ratio %.2f\n", job, job / baseline);
        std::printf("  API requests per part %.2f, peak memory growth %.1f MiB\n", requestsPerPart,
            peakGrowth / double(MiB));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "file_upload_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
