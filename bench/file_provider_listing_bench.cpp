// A folder of 10,000 files listed through the File Provider extension, driven
// by the in-process system side (pages of 200, each answered by the fake
// service, made into items and cached), against curl making the very requests
// the extension made (the fake's request log: the project's record, 50 full
// pages and the empty one after them) to the same fake in the same run, the
// two taking turns to go first. curl's own start (a run fetching nothing) is
// taken out of its time: the extension runs in this process, started before.
// Prints both times and the ratio extension / curl (target: at most 1.3).
#include "BenchSupport.h"
#include "CurlReplay.h"

#include <tessra/common/KeychainManager.h>
#include <tessra/common/OAuthManager.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/file_provider/Extension.h>
#include <tessra/file_provider/TessraItem.h>
#include <tessra/file_provider/TessraItemCache.h>
#include <tessra/testing/InProcessSystem.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/security/SharedKeychainItems.h>
#include <tessra/testing/FakeService.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace tessra;
using namespace tessra::bench;
namespace fp = tessra::fileprovider;

namespace {

constexpr int children = 10'000;
constexpr int pageSize = 200;
constexpr int rounds = 3;

// Serves the fake (this thread's event loop) while `work` runs on its own thread.
double timed(const std::function<void()>& work)
{
    std::atomic<bool> done { false };
    QElapsedTimer timer;
    timer.start();
    std::thread runner([&] {
        work();
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    runner.join();
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    try {
        QTemporaryDir scratch;
        testing::FakeService service;
        QString error;
        if (!service.start(testing::FakeService::Options {}, &error)) {
            fail("fake service: " + error);
        }
        auto& directory = service.directory();
        const qint64 enterprise = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
        const qint64 user = directory.addUser({ .enterpriseId = enterprise, .login = "alice", .password = "pw" }).id;
        testing::FakeVolume plans;
        plans.name = "Plans";
        const testing::FakeVolume project = directory.addProject(user, plans);
        const QString folder = directory.addChild(project.itemId, "Many", true);
        for (int i = 0; i < children; ++i) {
            directory.addChild(folder, QString("f%1").arg(i, 5, 10, QLatin1Char('0')), false, "x");
        }

        const QString host = "127.0.0.1:" + QString::number(service.port());
        common::ScopedBackendOverride backend(common::TessraBackend::local,
            { host, "http", service.fileProviderClientId(), service.fileProviderClientSecret() });
        common::SharedContainerDefaults defaults(
            std::make_unique<foundation::UserDefaults>(scratch.filePath("shared.ini")));
        defaults.setDomain(host);
        defaults.setCurrentUser(foundation::Dictionary(foundation::Dictionary::Storage {
            { "id", foundation::Value::integer(user) }, { "role", foundation::Value("member") } }));
        const QString prefix = "BENCH.";
        security::MemoryKeychain keychain { security::SharedKeychain::accessGroup(prefix) };
        common::KeychainManager keychainManager(keychain, prefix);
        const QString token = service.issueAccessToken(user);
        if (!keychainManager.save(common::Credential(token, "unused", QDateTime::currentDateTimeUtc().addSecs(3600), "alice"), host)
                 .ok()) {
            fail("cannot store the credential");
        }
        common::OAuthManager oauth(keychainManager, defaults, scratch.path());
        oauth.reloadCredential();

        fp::InProcessSystem system({ .visibleRoot = scratch.filePath("visible"), .temporaryRoot = scratch.filePath("tmp"),
            .servicePeer = {}, .answerTimeout = std::chrono::seconds(60), .maximumPages = 1000 });
        fp::ScopedSystem installed(system);
        system.setExtensionFactory([&](const fp::Domain& domain) {
            file_provider::ExtensionEnvironment environment;
            environment.defaults = &defaults;
            environment.oauth = &oauth;
            return file_provider::Extension::make(domain, environment);
        });
        std::atomic<bool> added { false };
        fp::Manager::addDomain(fp::Domain(host, "Tessra"), [&](foundation::Result<void>) { added = true; });
        while (!added) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        // The folder under its project, as the root listing leaves it.
        system.putInReplica(host, std::make_shared<const file_provider::TessraItem>(common::Entry::projectFolder(
            { .identifier = project.itemId, .parentIdentifier = common::Entry::rootIdentifier(), .filename = "Plans",
                .date = {}, .size = {}, .volumeRole = common::VolumeRole::owner, .capabilities = {} },
            common::VolumeRole::owner)));
        system.putInReplica(host, std::make_shared<const file_provider::TessraItem>(common::Entry::folder(
            { .identifier = folder, .parentIdentifier = project.itemId, .filename = "Many", .date = {}, .size = {},
                .volumeRole = {}, .capabilities = {} })));

        const auto listing = [&] {
            file_provider::TessraItemCache::forDomain(host).removeAll();
            fp::Listing listed;
            const double time = timed([&] {
                listed = system.enumerateItems(host, fp::ItemIdentifier(folder), fp::Page::initialSortedByName(), pageSize);
            });
            if (listed.error || static_cast<int>(listed.items.size()) != children) {
                fail("the listing failed");
            }
            return time;
        };
        // What a listing asks for (its pages, and the record of the folder's
        // project, whose role the items inherit), as the fake saw it.
        service.requestLog().clear();
        listing();
        const CurlReplay replay = curlReplayingGets(service, token);
        const QStringList& curl = replay.arguments;
        const int pages = replay.requests;
        const auto fetching = [&] {
            return timed([&] {
                QProcess process;
                process.start("curl", curl);
                if (!process.waitForFinished(-1) || process.exitCode() != 0) {
                    fail("curl failed");
                }
            });
        };

        const double curlStart = startCost([] {
            QProcess process;
            process.start("curl", { "-s", "-o", "/dev/null", "file:///dev/null" });
            if (!process.waitForFinished(-1) || process.exitCode() != 0) {
                fail("curl failed");
            }
        });
        double bestExtension = 1e9;
        double bestCurl = 1e9;
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 0) {
                bestExtension = std::min(bestExtension, listing());
                bestCurl = std::min(bestCurl, fetching());
            } else {
                bestCurl = std::min(bestCurl, fetching());
                bestExtension = std::min(bestExtension, listing());
            }
        }
        std::printf("load average: %s\n", loadAverage().toLatin1().constData());
        const double curlWork = std::max(bestCurl - curlStart, 1e-6);
        std::printf("extension: %.3f s for %d requests\ncurl:      %.3f s for the same requests, of which %.3f s its start\n"
                    "ratio extension / curl without its start: %.2f (target <= 1.3); with it: %.2f\n",
            bestExtension, pages, bestCurl, curlStart, bestExtension / curlWork, bestExtension / bestCurl);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
