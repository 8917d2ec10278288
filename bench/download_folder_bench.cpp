// One folder download job of 2,000 files of 16 KiB in 20 folders from the
// fake service, against curl making the same three requests per file
// (address, digest, contents) one after another over kept connections, in
// the same run.
// Prints the whole time the user waits (preparation and running) against the
// loop and the ratio, then the two phases apart: the preparation is mostly
// the pause of 0.3 s before each fetch of the folder walk that the folder
// download makes by design, one fetch at a time.
#include "BenchSupport.h"

#include <tessra/classic_download/FolderDownloadJob.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/FakeService.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

using namespace tessra;
using namespace tessra::bench;
using namespace std::chrono_literals;

namespace {

// The fake answers on this thread; it sleeps while nothing happens.
bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    return waitWithEvents(done, timeout);
}

// curl runs while this thread keeps the fake service answering.
QByteArray curl(const QStringList& arguments)
{
    QProcess process;
    process.start("curl", QStringList { "-sS", "--fail" } + arguments);
    if (!process.waitForStarted()) {
        fail("curl could not be started");
    }
    processEventsUntil([&] { return process.state() == QProcess::NotRunning; }, 1800s);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        fail("curl failed: " + QString::fromUtf8(process.readAllStandardError()).left(300));
    }
    return process.readAllStandardOutput();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    try {
        constexpr int folders = 20;
        constexpr int filesPerFolder = 100;
        constexpr qsizetype fileSize = 16 * 1024;
        QTemporaryDir scratch;
        testing::FakeService service;
        QString error;
        if (!service.start(testing::FakeService::Options {}, &error)) {
            fail("the fake service did not start: " + error);
        }
        auto& directory = service.directory();
        const qint64 acme = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
        const qint64 alice = directory.addUser({ .enterpriseId = acme, .login = "alice", .password = "pw" }).id;
        const QString root = directory.addProject(alice, { .name = "Project" }).itemId;
        const QString top = directory.addChild(root, "Top", true);
        QStringList fileIds;
        for (int folder = 0; folder < folders; ++folder) {
            const QString id = directory.addChild(top, QString("folder%1").arg(folder, 2, 10, QChar('0')), true);
            for (int file = 0; file < filesPerFolder; ++file) {
                QByteArray bytes(fileSize, char('a' + (folder + file) % 26));
                fileIds << service.addDownloadableChild(
                    id, QString("file%1.bin").arg(file, 3, 10, QChar('0')), testing::FileContent { .bytes = bytes });
            }
        }
        const QString token = service.issueAccessToken(alice);
        zvwsdk::ZVWRestClient client(std::make_shared<security::MemoryKeychain>());
        const QUrl base = service.webBase();
        client.setSettings(zvwsdk::ZVWRestClientSettings(
            base.scheme(), base.host() + ':' + QString::number(base.port()), service.clientId(), service.clientSecret()));
        client.setCredential(
            zvwsdk::ZVWOAuthCredential(token, "unused", QDateTime::currentDateTimeUtc().addSecs(3600), "alice"));
        network::TransferSession transport;

        // The peer: the same requests one after another over kept
        // connections, as the job sends them: address and digest of every
        // file, then every file's contents (two curl runs, not one per request).
        const QString curlOut = scratch.filePath("curl");
        QDir().mkpath(curlOut);
        const QString api = service.apiBase().toString();
        const auto writeConfig = [&](const QString& path, const QStringList& lines) {
            QFile config(path);
            if (!config.open(QIODevice::WriteOnly)) {
                fail("cannot write " + path);
            }
            config.write(lines.join('\n').toUtf8() + '\n');
        };
        QStringList asked;
        for (int index = 0; index < fileIds.size(); ++index) {
            asked << "url = \"" + api + "/files/" + fileIds[index] + "/download_url\""
                  << "output = \"" + curlOut + QString("/address-%1").arg(index) + "\""
                  << "url = \"" + api + "/files/" + fileIds[index] + "/digest\"" << "output = \"/dev/null\"";
        }
        writeConfig(scratch.filePath("asked.curl"), asked);
        QElapsedTimer timer;
        timer.start();
        curl({ "-H", "Authorization: Bearer " + token, "-K", scratch.filePath("asked.curl") });
        QStringList fetched;
        for (int index = 0; index < fileIds.size(); ++index) {
            QFile address(curlOut + QString("/address-%1").arg(index));
            address.open(QIODevice::ReadOnly);
            fetched << "url = \"" + QJsonDocument::fromJson(address.readAll()).object().value("url").toString() + "\""
                    << "output = \"" + curlOut + QString("/%1").arg(index) + "\"";
        }
        writeConfig(scratch.filePath("fetched.curl"), fetched);
        curl({ "-K", scratch.filePath("fetched.curl") });
        const double loop = timer.nsecsElapsed() / 1e9;

        const QString dest = scratch.filePath("dest");
        QDir().mkpath(dest);
        auto job = classic_download::FolderDownloadJob::create(top, "Top", dest,
            classic_download::DownloadEnvironment {
                .client = &client, .transport = &transport, .cacheFolder = scratch.filePath("cache") });
        timer.restart();
        job->resume();
        if (!processEventsUntil(
                [&] { return job->state().get() == classic_download::DownloadJobState::running; }, 300s)) {
            fail("the preparation did not end");
        }
        const double preparation = timer.nsecsElapsed() / 1e9;
        timer.restart();
        if (!processEventsUntil(
                [&] { return job->state().get() == classic_download::DownloadJobState::completed; }, 1800s)) {
            fail("the download did not complete");
        }
        const double running = timer.nsecsElapsed() / 1e9;
        if (job->error()) {
            fail("the download failed: " + job->error()->description());
        }
        const double whole = preparation + running;
        std::printf("download 2,000 files of 16 KiB in 20 folders   whole wait %7.3f s  curl %7.3f s  "
                    "whole/curl %.2f\n",
            whole, loop, whole / loop);
        std::printf("  of which preparation %.3f s (21 fetches, each after a pause of 0.3 s: %.1f s of pauses), "
                    "running %.3f s (running/curl %.2f)\n",
            preparation, 21 * 0.3, running, running / loop);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "download_folder_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
