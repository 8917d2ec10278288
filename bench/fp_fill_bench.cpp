// A replica of 100,000 items filled by `find` through the daemon's mount (the
// daemon's own classes, mounted with FUSE, its extension against the fake
// service), against curl fetching the very listing pages the fill asked for
// from the same fake, in the same run. Prints both times, their ratio
// (target: at most 3) and how much the process grew during the fill (the
// daemon's share; target: under 150 MiB). For scale it also prints what a
// walk costs without any service: `find` over bindfs of a local tree of the
// same shape. Needs /dev/fuse, fusermount3, curl and bindfs.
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

#include <atomic>
#include <cstdio>
#include <memory>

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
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
        testing::FakeVolume plans;
        plans.name = "Plans";
        plans.myRole = 0;
        const testing::FakeVolume project = directory.addProject(user, plans);
        directory.myFolder(user);
        QStringList folderIds { project.itemId };
        for (int f = 0; f < folders; ++f) {
            const QString folder = directory.addChild(project.itemId, QString("folder-%1").arg(f), true);
            folderIds << folder;
            for (int n = 0; n < filesPerFolder; ++n)
                directory.addChild(folder, QString("file-%1.txt").arg(n, 4, 10, QLatin1Char('0')), false, "x");
        }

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
        std::atomic<bool> added { false };
        daemon->addDomain(fp::Domain(host, "Tessra"), [&](foundation::Result<void> result) {
            if (!result.ok())
                fail("the domain was not added: " + result.error().description());
            added = true;
        });
        if (!waitWithEvents([&] { return added && !daemon->isSynchronising(); }, std::chrono::minutes(5)))
            fail("the first sync did not end");
        const QString mount = daemon->mountPoint(host);
        if (mount.isEmpty())
            fail("nothing is mounted");

        // The fake sorts a folder's children at its first request and keeps
        // them: sorted here for every folder, the fill's first pages cost the
        // fake what curl's replay of them does.
        for (const QString& folder : folderIds)
            directory.children(folder);

        // The fill: every folder listed from the service into the replica.
        service.requestLog().clear();
        const qint64 before = statusField("VmRSS:");
        resetPeakMemory();
        const double ours = seconds([&] {
            if (runServing("find", { mount + "/Plans" }) != 0)
                fail("find failed");
        });
        const qint64 peak = statusField("VmHWM:");

        // The peer: the same requests (the listing pages), one curl for all, over one connection.
        const CurlReplay replay = curlReplayingGets(service, token);
        const QStringList& curl = replay.arguments;
        const int pages = replay.requests;
        if (pages == 0)
            fail("the fill asked for nothing");
        const double theirs = seconds([&] {
            if (runServing("curl", curl) != 0)
                fail("curl failed");
        });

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

        std::printf("load average: %s\n", loadAverage().toLatin1().constData());
        std::printf("fill of %d items by find: %.3f s; curl for the same %d requests: %.3f s; ratio %.2f (target <= 3)\n",
            folders * (filesPerFolder + 1), ours, pages, theirs, ours / theirs);
        std::printf("for scale: find over bindfs of a local tree of the same shape: %.3f s (%.2f x curl)\n", walk,
            walk / theirs);
        std::printf("memory: %.1f MiB before the fill, peak %.1f MiB, grown by %.1f MiB (target < 150)\n",
            before / double(MiB), peak / double(MiB), (peak - before) / double(MiB));
        daemon->shutdown();
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "fp_fill_bench: %s\n", failure.what());
        return 1;
    }
}
