// A replica of 100,000 items filled by `find` through the daemon's mount (the
// daemon's own classes, mounted with FUSE, its extension against the fake
// service), against curl fetching the very listing pages the fill asked for
// from the same fake, in the same run: several rounds (3, or the number
// after --rounds), the side that goes first alternating. Prints each round's
// times and ratio, the median ratio (target: at most 3) and how much the
// process grew during a fill (the daemon's share; target: under 150 MiB).
// Then, unless --without-million, the fill of ten times the tree: its time
// against the median fill (target: at most 12) and its growth (target: under
// 400 MiB). For scale it also prints what a walk costs without any service:
// `find` over bindfs of a local tree of the same shape. Needs /dev/fuse,
// fusermount3, curl and bindfs.
#include "BenchSupport.h"
#include "CurlReplay.h"

#include <tessra/common/KeychainManager.h>
#include <tessra/common/OAuthManager.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/common/WebConnection.h>
#include <tessra/file_provider/Extension.h>
#include <tessra/file_provider/TessraItemCache.h>
#include <tessra/file_provider_daemon/ProviderDaemon.h>
#include <tessra/fileprovider/Manager.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/security/SharedKeychainItems.h>
#include <tessra/testing/FakeService.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace tessra;
using namespace tessra::bench;
namespace fp = tessra::fileprovider;

namespace {

constexpr int folders = 100;
constexpr int filesPerFolder = 1'000; // 100 folders of 1,000 files: 100,100 items

// Runs `program` while this thread answers for the fake; its status.
int runServing(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForStarted())
        fail(program + " could not be started");
    waitWithEvents([&] { return process.state() == QProcess::NotRunning; }, std::chrono::minutes(30));
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const qsizetype roundsAt = arguments.indexOf("--rounds");
    const int rounds = roundsAt > 0 && roundsAt + 1 < arguments.size() ? std::max(1, arguments[roundsAt + 1].toInt()) : 3;
    const bool withMillion = !arguments.contains("--without-million");
    try {
        if (!QFileInfo::exists("/dev/fuse"))
            fail("/dev/fuse is missing");
        QTemporaryDir scratch;
        testing::FakeService service;
        QString error;
        if (!service.start(testing::FakeService::Options {}, &error))
            fail("fake service: " + error);
        auto& directory = service.directory();
        const qint64 enterprise = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
        const qint64 user = directory.addUser({ .enterpriseId = enterprise, .login = "alice", .password = "pw" }).id;
        // The tree, and ten times the tree in a project of its own.
        QStringList folderIds;
        const auto addTree = [&](const QString& projectName, int folderCount) {
            testing::FakeVolume volume;
            volume.name = projectName;
            volume.myRole = 0;
            const testing::FakeVolume made = directory.addProject(user, volume);
            folderIds << made.itemId;
            for (int f = 0; f < folderCount; ++f) {
                const QString folder = directory.addChild(made.itemId, QString("folder-%1").arg(f), true);
                folderIds << folder;
                for (int n = 0; n < filesPerFolder; ++n)
                    directory.addChild(folder, QString("file-%1.txt").arg(n, 4, 10, QLatin1Char('0')), false, "x");
            }
        };
        addTree("Plans", folders);
        if (withMillion)
            addTree("Large", folders * 10);
        directory.myFolder(user);

        const QString host = "127.0.0.1:" + QString::number(service.port());
        common::ScopedBackendOverride backend(common::TessraBackend::local,
            { host, "http", service.fileProviderClientId(), service.fileProviderClientSecret() });
        common::SharedContainerDefaults defaults(std::make_unique<foundation::UserDefaults>(scratch.filePath("shared.ini")));
        defaults.setDomain(host);
        defaults.setCurrentUser(foundation::Dictionary(foundation::Dictionary::Storage {
            { "id", foundation::Value::integer(user) }, { "login", foundation::Value("alice") },
            { "role", foundation::Value("member") } }));
        const QString prefix = "BENCH.";
        security::MemoryKeychain keychain { security::SharedKeychain::accessGroup(prefix) };
        common::KeychainManager keychainManager(keychain, prefix);
        const QString token = service.issueAccessToken(user);
        if (!keychainManager.save(common::Credential(token, "unused", QDateTime::currentDateTimeUtc().addSecs(3600), "alice"), host)
                 .ok())
            fail("cannot store the credential");
        common::OAuthManager oauth(keychainManager, defaults, scratch.path());
        oauth.reloadCredential();

        std::unique_ptr<file_provider_daemon::ProviderDaemon> daemon;
        file_provider_daemon::ProviderDaemon::Options options;
        options.replicaRoot = scratch.filePath("replicas");
        options.preservedRoot = scratch.filePath("preserved");
        options.visibleRoot = scratch.filePath("home");
        options.thumbnailRoot = scratch.filePath("thumbnails");
        options.defaults = &defaults.defaults();
        options.mount = true;
        options.extensionFactory = [&](const fp::Domain& domain) {
            file_provider::ExtensionEnvironment environment;
            environment.defaults = &defaults;
            environment.oauth = &oauth;
            environment.terminate = [](int) { };
            environment.logDirectory = scratch.filePath("logs");
            environment.managerForDomain = [&](const fp::Domain& forDomain) {
                return std::make_shared<fp::Manager>(forDomain, *daemon);
            };
            return file_provider::Extension::make(domain, environment);
        };
        QDir().mkpath(options.visibleRoot);
        daemon = std::make_unique<file_provider_daemon::ProviderDaemon>(std::move(options));
        fp::ScopedSystem installed(*daemon);
        const fp::Domain domain(host, "Tessra");

        // Every request of the largest fill is kept for curl's replay.
        service.requestLog() = testing::RequestLog(20'000);

        // The fake sorts a folder's children at its first request and keeps
        // them: sorted here for every folder, the fill's first pages cost the
        // fake what curl's replay of them does.
        for (const QString& folder : folderIds)
            directory.children(folder);

        // One fill: the domain added (its root listed), every folder of the
        // project listed from the service into a new replica by `find`, the
        // domain removed with its replica.
        struct Fill {
            double seconds = 0;
            qint64 grown = 0;
            CurlReplay replay;
        };
        const auto fill = [&](const QString& projectName) {
            std::atomic<bool> added { false };
            daemon->addDomain(domain, [&](foundation::Result<void> result) {
                if (!result.ok())
                    fail("the domain was not added: " + result.error().description());
                added = true;
            });
            if (!waitWithEvents([&] { return added && !daemon->isSynchronising(); }, std::chrono::minutes(5)))
                fail("the first sync did not end");
            const QString mount = daemon->mountPoint(host);
            if (mount.isEmpty())
                fail("nothing is mounted");
            service.requestLog().clear();
            Fill made;
            const qint64 before = statusField("VmRSS:");
            resetPeakMemory();
            made.seconds = seconds([&] {
                if (runServing("find", { mount + "/" + projectName }) != 0)
                    fail("find failed");
            });
            made.grown = statusField("VmHWM:") - before;
            if (service.requestLog().receivedCount() > service.requestLog().size())
                fail("the request log dropped some of the fill's requests");
            made.replay = curlReplayingGets(service, token);
            if (made.replay.requests == 0)
                fail("the fill asked for nothing");
            std::atomic<bool> removed { false };
            daemon->removeDomain(domain, fp::DomainRemovalMode::RemoveAll, [&](foundation::Result<std::optional<QString>> result) {
                if (!result.ok())
                    fail("the domain was not removed: " + result.error().description());
                removed = true;
            });
            if (!waitWithEvents([&] { return removed.load(); }, std::chrono::minutes(5)))
                fail("the domain's removal did not end");
            return made;
        };
        // The peer: the same requests (the listing pages), one curl for all, over one connection.
        const auto curl = [&](const CurlReplay& replay) {
            return seconds([&] {
                if (runServing("curl", replay.arguments) != 0)
                    fail("curl failed");
            });
        };

        // Rounds, the side that goes first alternating: curl replays the
        // requests of the fill before it (a fill asks for the same pages each time).
        std::printf("load average: %s\n", loadAverage().toLatin1().constData());
        std::vector<double> ratios, fills, peers;
        qint64 grown = 0;
        std::optional<CurlReplay> previous;
        for (int round = 0; round < rounds; ++round) {
            const bool curlFirst = round % 2 == 1 && previous;
            double theirs = curlFirst ? curl(*previous) : 0;
            const Fill ours = fill("Plans");
            if (!curlFirst)
                theirs = curl(ours.replay);
            if (previous && previous->requests != ours.replay.requests)
                std::printf("note: this fill asked for %d pages, the one before for %d\n", ours.replay.requests,
                    previous->requests);
            previous = ours.replay;
            grown = std::max(grown, ours.grown);
            ratios.push_back(ours.seconds / theirs);
            fills.push_back(ours.seconds);
            peers.push_back(theirs);
            std::printf("round %d (%s first): fill of %d items by find: %.3f s; curl for the same %d requests: %.3f s; "
                        "ratio %.2f; grown by %.1f MiB\n",
                round + 1, curlFirst ? "curl" : "ours", folders * (filesPerFolder + 1), ours.seconds, ours.replay.requests,
                theirs, ours.seconds / theirs, ours.grown / double(MiB));
        }
        std::printf("load average: %s\n", loadAverage().toLatin1().constData());
        std::printf("fill: median %.3f s, curl median %.3f s, median ratio %.2f (target <= 3); "
                    "memory grown by at most %.1f MiB (target < 150)\n",
            median(fills), median(peers), median(ratios), grown / double(MiB));

        if (withMillion) {
            const Fill large = fill("Large");
            const double theirs = curl(large.replay);
            std::printf("load average: %s\n", loadAverage().toLatin1().constData());
            std::printf("scale: fill of %d items by find: %.3f s, %.2f x the median fill of %d (target <= 12); "
                        "curl for its %d requests: %.3f s (ratio %.2f); memory grown by %.1f MiB (target < 400)\n",
                folders * 10 * (filesPerFolder + 1), large.seconds, large.seconds / median(fills),
                folders * (filesPerFolder + 1), large.replay.requests, theirs, large.seconds / theirs,
                large.grown / double(MiB));
        }

        // The walk alone: the same names, local, through bindfs.
        const QString bindfs = QStandardPaths::findExecutable("bindfs");
        if (bindfs.isEmpty())
            fail("bindfs is missing (scripts/install-deps installs it)");
        const QString local = scratch.filePath("local");
        for (int f = 0; f < folders; ++f) {
            const QString folder = local + QString("/folder-%1").arg(f);
            QDir().mkpath(folder);
            for (int n = 0; n < filesPerFolder; ++n)
                QFile(folder + QString("/file-%1.txt").arg(n, 4, 10, QLatin1Char('0'))).open(QIODevice::WriteOnly);
        }
        const QString bound = scratch.filePath("bindfs");
        QDir().mkpath(bound);
        if (runServing(bindfs, { local, bound }) != 0)
            fail("bindfs did not mount");
        const double walk = seconds([&] {
            if (runServing("find", { bound }) != 0)
                fail("find over bindfs failed");
        });
        runServing("fusermount3", { "-u", bound });

        std::printf("for scale: find over bindfs of a local tree of the same shape: %.3f s (%.2f x the median curl)\n",
            walk, walk / median(peers));
        daemon->shutdown();
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "fp_fill_bench: %s\n", failure.what());
        return 1;
    }
}
