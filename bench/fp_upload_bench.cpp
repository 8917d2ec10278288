// 1 GiB through the File Provider upload (4 parts of 256 MiB, four at once):
// the API on the fake service, the parts through the fake's part sink to a
// local nginx (dav PUT, an ETag on every answer) that this program starts;
// the fake keeps every part it stores in memory, which would weigh on both
// the time and the memory figure. The yardstick, in the same round and in
// alternating order: a peer doing the same work with stock tools, each part
// digested on its own core and then sent (four `openssl dgst -md5` then
// `curl -T` chains at once). Also, for the breakdown: four `curl -T` alone,
// one `curl -T` of one part, and the transfer layer alone sending the four
// part files at once. Prints each round's ratio of the upload to the peer,
// the median ratio, and the upload's peak memory growth.
//
// nginx reads a request body in 1 MiB pieces here, not its 16 KiB default:
// with 16 KiB its worker spends most of a core per stream on receives and
// 16 KiB writes, and that stand-in's limit, not the client, set the time of
// the upload's last part. Each step's stored objects are removed once it is
// measured, so no step starts with the last one's gigabyte being written back.
#include "BenchSupport.h"

#include <tessra/common/KeychainManager.h>
#include <tessra/common/OAuthManager.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/common/WebConnection.h>
#include <tessra/file_provider_uploading/FileUploader.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/security/SharedKeychainItems.h>
#include <tessra/testing/FakeService.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

using namespace tessra;
using namespace tessra::bench;

namespace {

constexpr qint64 fileSize = 1024 * MiB;
constexpr qint64 partSize = 256 * MiB;
constexpr int rounds = 3;

void runAll(const QList<QStringList>& programs)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList& program : programs) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(program.first(), program.mid(1));
        processes.push_back(std::move(process));
    }
    for (auto& process : processes) {
        if (!process->waitForFinished(-1) || process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
            fail("failed: " + process->program() + ' ' + process->arguments().join(' '));
        }
    }
}

// Reads the files once, untimed: every measured step starts from cached
// sources, not only the one that happens to come after another reader.
void warm(const QStringList& files)
{
    QByteArray block(static_cast<qsizetype>(8 * MiB), Qt::Uninitialized);
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            fail("cannot read " + path);
        }
        while (file.read(block.data(), block.size()) > 0) {
        }
    }
}

// Removes what the peer stored.
void clearStored(const Nginx& nginx)
{
    if (!QDir(nginx.root() + "/upload").removeRecursively()) {
        fail("cannot remove the stored objects");
    }
}

// The transfer layer alone: the part files PUT at once, as the upload's
// transfers are, without digests or chunk copies.
void layerUploads(network::TransferSession& session, const QStringList& files, const Nginx& nginx)
{
    foundation::DispatchQueue queue("bench.layer");
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;
    QString failure;
    for (const QString& file : files) {
        network::UploadRequest request;
        request.url = QUrl(nginx.url("upload/layer-" + QFileInfo(file).fileName()));
        request.body = network::UploadBody::fileRange(file, 0, QFileInfo(file).size());
        network::TransferHandlers handlers;
        handlers.queue = &queue;
        handlers.completion = [&](network::TransferResult result) {
            const std::lock_guard lock(mutex);
            if (result.error || result.statusCode / 100 != 2) {
                failure = result.error ? result.error->localizedDescription() : QString::number(result.statusCode);
            }
            ++done;
            changed.notify_all();
        };
        session.upload(std::move(request), std::move(handlers));
    }
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done == files.size(); });
    if (!failure.isEmpty()) {
        fail("transfer failed: " + failure);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    try {
        QTemporaryDir scratch;
        const QString big = scratch.filePath("big.bin");
        writeFile(big, fileSize, 11);
        QStringList partFiles;
        {
            QFile source(big);
            source.open(QIODevice::ReadOnly);
            for (qint64 offset = 0, index = 1; offset < fileSize; offset += partSize, ++index) {
                const QString part = scratch.filePath(QString("part%1.bin").arg(index));
                QFile out(part);
                out.open(QIODevice::WriteOnly);
                out.write(source.read(std::min(partSize, fileSize - offset)));
                partFiles << part;
            }
        }
        Nginx nginx(scratch.filePath("nginx"), "client_body_buffer_size 1m; add_header ETag \"\\\"$request_id\\\"\" always;");

        testing::FakeService service;
        QString error;
        if (!service.start(testing::FakeService::Options {}, &error)) {
            fail("fake service: " + error);
        }
        auto& directory = service.directory();
        const qint64 acme = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
        const qint64 alice = directory.addUser({ .enterpriseId = acme, .login = "alice", .password = "pw" }).id;
        const QString project = directory.addProject(alice, { .name = "Bench" }).itemId;
        service.setPartSink(QUrl(nginx.url("upload")));

        // The File Provider client signed in against the fake.
        const QString host = "127.0.0.1:" + QString::number(service.port());
        common::ScopedBackendOverride backend(common::TessraBackend::local,
            common::BackendEndpoint { host, "http", service.fileProviderClientId(), service.fileProviderClientSecret() });
        const QString prefix = "BENCHPREFIX.";
        security::MemoryKeychain keychain(security::SharedKeychain::accessGroup(prefix));
        common::SharedContainerDefaults defaults(std::make_unique<foundation::UserDefaults>(scratch.filePath("shared.ini")));
        defaults.setDomain(host);
        common::KeychainManager keychainManager(keychain, prefix);
        common::OAuthManager oauth(keychainManager, defaults, scratch.path());
        if (!keychainManager
                 .save(common::Credential(service.issueAccessToken(alice), "unused",
                           QDateTime::currentDateTimeUtc().addSecs(3600), "alice"),
                     host)
                 .ok()) {
            fail("cannot store the credential");
        }
        oauth.reloadCredential();
        const common::WebConnection connection(common::baseURL(common::TessraBackend::local), &oauth);

        network::TransferSession session;
        foundation::DispatchQueue queue("bench.fp-upload");
        const QString partFolder = scratch.filePath("parts");
        QDir().mkpath(partFolder);
        file_provider::uploading::FileUploader uploader(
            connection, session, queue, logging::Logger("bench", "Extension"), partFolder);
        uploader.setPartSizeOverride(partSize);
        const auto parameter = std::make_shared<file_provider::uploading::CreatingMultiPartUploadParameter>();

        const auto sendParts = [&](const QString& prefix) {
            QList<QStringList> programs;
            for (const QString& part : partFiles) {
                programs.append({ "curl", "-sS", "--fail", "-o", "/dev/null", "-T", part,
                    nginx.url("upload/" + prefix + QFileInfo(part).fileName()) });
            }
            runAll(programs);
        };
        // Each part digested on its own core, then sent: what the upload must do.
        const auto peer = [&] {
            QList<QStringList> programs;
            for (const QString& part : partFiles) {
                programs.append({ "sh", "-c", "openssl dgst -md5 \"$1\" > /dev/null && curl -sS --fail -o /dev/null -T \"$1\" \"$2\"",
                    "peer", part, nginx.url("upload/peer-" + QFileInfo(part).fileName()) });
            }
            runAll(programs);
        };
        const auto ours = [&](int round) {
            std::optional<QString> failure;
            const double time = seconds([&] {
                auto handle = foundation::spawn([&]() {
                    return uploader.uploadFile(big, project, QString("round%1.bin").arg(round), std::nullopt, parameter,
                        foundation::Progress::create());
                });
                // The fake service answers on this thread's event loop.
                if (!waitWithEvents([&] { return handle.isFinished(); }, std::chrono::minutes(10))) {
                    fail("the upload did not end");
                }
                try {
                    handle.wait();
                } catch (const foundation::TaskError& error) {
                    failure = error.error().localizedDescription();
                }
            });
            if (failure) {
                fail("the upload failed: " + *failure);
            }
            return time;
        };

        std::printf("load before: %s\n", qPrintable(loadAverage()));
        double curl = 1e9;
        double onePart = 1e9;
        double layer = 1e9;
        std::vector<double> ratios;
        qint64 peakGrowth = 0;
        for (int round = 0; round < rounds; ++round) {
            warm(partFiles);
            curl = std::min(curl, seconds([&] { sendParts("curl-"); }));
            clearStored(nginx);
            warm({ partFiles.first() });
            onePart = std::min(onePart, seconds([&] {
                runAll({ { "curl", "-sS", "--fail", "-o", "/dev/null", "-T", partFiles.first(),
                    nginx.url("upload/one.bin") } });
            }));
            clearStored(nginx);
            warm(partFiles);
            layer = std::min(layer, seconds([&] { layerUploads(session, partFiles, nginx); }));
            clearStored(nginx);

            // The peer and the upload, one after the other, the first one alternating.
            double peerTime = 0;
            double uploadTime = 0;
            for (int side = 0; side < 2; ++side) {
                if ((side + round) % 2 == 0) {
                    warm(partFiles);
                    peerTime = seconds(peer);
                } else {
                    warm({ big });
                    ::sync();
                    resetPeakMemory();
                    const qint64 before = statusField("VmRSS:");
                    uploadTime = ours(round);
                    peakGrowth = std::max(peakGrowth, statusField("VmHWM:") - before);
                }
                clearStored(nginx);
            }
            ratios.push_back(uploadTime / peerTime);
            std::printf("round %d (%s first): peer %.2f s, File Provider upload %.2f s, ratio %.2f\n", round + 1,
                round % 2 == 0 ? "peer" : "upload", peerTime, uploadTime, ratios.back());
        }
        std::sort(ratios.begin(), ratios.end());
        const double gib = double(fileSize);
        std::printf("1 GiB in %lld parts of 256 MiB, nginx on loopback, best of %d rounds:\n",
            static_cast<long long>(partFiles.size()), rounds);
        std::printf("  4 x curl -T at once     %.2f s  %.0f MiB/s\n", curl, gib / curl / MiB);
        std::printf("  1 part alone, curl -T   %.2f s\n", onePart);
        std::printf("  transfer layer, 4 at once %.2f s  %.0f MiB/s\n", layer, gib / layer / MiB);
        std::printf("upload / peer (4 x openssl dgst -md5 then curl -T, at once), median of %d rounds: %.2f\n", rounds,
            ratios[ratios.size() / 2]);
        std::printf("  peak memory growth %.1f MiB\n", peakGrowth / double(MiB));
        std::printf("load after: %s\n", qPrintable(loadAverage()));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "fp_upload_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
