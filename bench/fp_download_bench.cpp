// 1 GiB fetched through the File Provider extension (the item afresh, its
// download address, the download into the domain's temporary folder, the
// size check and the move), driven by the in-process system side; the
// contents lie at a local lighttpd, whose address the fake service hands
// out, and `curl -o` fetches the same address in the same run. Prints both
// times, the ratio of the extension's throughput to curl's (target: at least
// 0.9) and the extension's peak memory growth. The best of three runs each.
#include "BenchSupport.h"
#include "LocalWebServer.h"

#include <tessra/common/KeychainManager.h>
#include <tessra/common/OAuthManager.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/common/TessraBackend.h>
#include <tessra/file_provider/Extension.h>
#include <tessra/testing/InProcessSystem.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/security/SharedKeychainItems.h>
#include <tessra/testing/FakeService.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>

using namespace tessra;
using namespace tessra::bench;
using namespace std::chrono_literals;
namespace fp = tessra::fileprovider;

namespace {

// Builds a signed-in File Provider domain inside this process and times single fetches through it
// against curl. The order of the setup matters: the credential is stored before it is reloaded,
// and the system side and its extension factory are in place before the domain is added. The fake
// service answers on this thread, so waiting for the extension means processing events, whereas
// curl and sha1sum may block. Digests are compared outside the timed parts on this side, and
// curl's copy is not hashed at all.
constexpr qint64 fileSize = 1024 * MiB;
constexpr int rounds = 3;

// Returns the program's standard output after exit code 0 and fails otherwise, quoting at most 300
// characters of its error output. It processes no events while it waits, so a program that needs
// the fake service would wait for an answer that cannot come.
QString runProcess(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        fail(program + " failed: " + QString::fromUtf8(process.readAllStandardError()).left(300));
    }
    return QString::fromUtf8(process.readAllStandardOutput());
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
        network::testing::LocalWebServer server;
        if (const QString why = server.start(); !why.isEmpty()) {
            fail(why);
        }
        const QString source = server.documentRoot() + "/big.bin";
        writeFile(source, fileSize, 7);
        // sha1sum prints the digest, then spaces and the path; the first field is the digest.
        const QString digest = runProcess("sha1sum", { source }).section(' ', 0, 0);

        auto& directory = service.directory();
        const qint64 enterprise = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
        const qint64 user = directory.addUser({ .enterpriseId = enterprise, .login = "alice", .password = "pw" }).id;
        testing::FakeVolume plans;
        plans.name = "Plans";
        plans.permissions = QJsonObject { { "can_download", true } };
        const testing::FakeVolume project = directory.addProject(user, plans);
        const QUrl address = server.url("big.bin");
        const QString fileId
            = service.addDownloadableChild(project.itemId, "big.bin", testing::FileContent { .outsideURL = address, .sha1 = digest });
        // The fake knows the size of contents it holds itself only: its record
        // of this file is answered with the outside file's size.
        const testing::FakeItem& item = *directory.itemById(fileId);
        QJsonObject record = item.toItemJson(*directory.volumeOf(user, item));
        // Replaces the size if the record already has one. The extension checks the size of what
        // it downloaded, so this has to be the real length of the file on the web server.
        record.insert("size", fileSize);
        service.faults().add("GET", "/api/v1/items/{x}", testing::Fault::bodyAnswer(200, record));

        // This one string names the backend, the shared defaults' domain, the stored credential
        // and the File Provider domain, and the fetch below uses it again. All of them have to
        // agree.
        const QString host = "127.0.0.1:" + QString::number(service.port());
        common::ScopedBackendOverride backend(common::TessraBackend::local,
            { host, "http", service.fileProviderClientId(), service.fileProviderClientSecret() });
        common::SharedContainerDefaults defaults(std::make_unique<foundation::UserDefaults>(scratch.filePath("shared.ini")));
        defaults.setDomain(host);
        defaults.setCurrentUser(foundation::Dictionary(foundation::Dictionary::Storage {
            { "id", foundation::Value::integer(user) }, { "role", foundation::Value("member") } }));
        const QString prefix = "BENCH.";
        // The access group is derived from the same prefix that the keychain manager gets in the
        // next line, so change the two together.
        security::MemoryKeychain keychain { security::SharedKeychain::accessGroup(prefix) };
        common::KeychainManager keychainManager(keychain, prefix);
        if (!keychainManager
                 .save(common::Credential(service.issueAccessToken(user), "unused",
                           QDateTime::currentDateTimeUtc().addSecs(3600), "alice"),
                     host)
                 .ok()) {
            fail("cannot store the credential");
        }
        common::OAuthManager oauth(keychainManager, defaults, scratch.path());
        // Comes after the save above, so that there is a credential to load.
        oauth.reloadCredential();

        fp::InProcessSystem system({ .visibleRoot = scratch.filePath("visible"), .temporaryRoot = scratch.filePath("tmp"),
            .servicePeer = {}, .answerTimeout = 600s, .maximumPages = 1000 });
        fp::ScopedSystem installed(system);
        // The factory captures by reference and hands out pointers to defaults and oauth. Both are
        // declared before the system and so are destroyed after it; keep that order.
        system.setExtensionFactory([&](const fp::Domain& domain) {
            file_provider::ExtensionEnvironment environment;
            environment.defaults = &defaults;
            environment.oauth = &oauth;
            return file_provider::Extension::make(domain, environment);
        });
        std::atomic<bool> added { false };
        fp::Manager::addDomain(fp::Domain(host, "Tessra"), [&](foundation::Result<void>) { added = true; });
        // The callback writes to a local variable, and the first fetch needs the domain, so the
        // program goes on only once it has been added.
        if (!waitWithEvents([&] { return added.load(); }, 60s)) {
            fail("the domain was not added");
        }

        const QString curlOut = scratch.filePath("curl.bin");
        double curl = 1e9;
        double extension = 1e9;
        qint64 peakGrowth = 0;
        const auto fetchCurl = [&] {
            QFile::remove(curlOut);
            // Transfer alone is timed, since the fetch through the extension is compared without a
            // digest as well.
            curl = std::min(curl, seconds([&] { runProcess("curl", { "-sS", "--fail", "-o", curlOut, address.toString() }); }));
            QFile::remove(curlOut);
        };
        // The two sides take turns to go first.
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 0) {
                fetchCurl();
            }
            ::sync();
            // Done in each round, so that the peak of an earlier round or of the setup does not
            // count towards this one.
            resetPeakMemory();
            const qint64 before = statusField("VmRSS:");
            QString arrived;
            // The clock covers the request, the wait and reading the answer. Only the path is
            // carried out of the lambda, which leaves the digest check untimed.
            extension = std::min(extension, seconds([&] {
                auto call = system.fetchContents(host, fp::ItemIdentifier(fileId), std::nullopt);
                if (!waitWithEvents([&] { return call.isAnswered(); }, 600s)) {
                    fail("the fetch was not answered");
                }
                const auto answer = call.result();
                if (!answer.ok()) {
                    fail("the fetch failed: " + answer.error().localizedDescription());
                }
                arrived = answer->path;
            }));
            // Keeps the largest growth of the three rounds, while the times keep the smallest
            // value.
            peakGrowth = std::max(peakGrowth, statusField("VmHWM:") - before);
            if (runProcess("sha1sum", { arrived }).section(' ', 0, 0) != digest) {
                fail("the fetched file does not match");
            }
            // The fetched file is 1 GiB, so it is removed before the next round instead of piling
            // up in the scratch folder.
            QFile::remove(arrived);
            if (round % 2 == 1) {
                fetchCurl();
            }
        }
        // Both sides move the same 1024 MiB, so the throughput ratio is the inverse of the time
        // ratio. With 2.0 s for the extension and 1.8 s for curl, the rates are 512 and 569 MiB/s
        // and the ratio is 1.8 / 2.0 = 0.90, just on target.
        std::printf("fetch 1 GiB through the extension %7.3f s (%.0f MiB/s)  curl -o %7.3f s (%.0f MiB/s)  "
                    "throughput extension/curl %.2f (target >= 0.9)  peak memory growth %.1f MiB\n",
            extension, 1024 / extension, curl, 1024 / curl, curl / extension, peakGrowth / double(MiB));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "fp_download_bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}
