// The search window against the fake service holding 1,000 hits on loopback:
// the time from search(with:) to the results view reloaded (offscreen),
// against the same request fetched by `curl -s` and read by
// `/usr/bin/python3 -c 'import json,sys; json.load(sys.stdin)'` in the same
// run (Debian's interpreter itself, not a shim found first on PATH). The
// peer's start (the same two programs reading an empty object) is taken out
// of its time: the window runs in this process, made before timing. The two
// sides take turns to go first. Prints both (best of five) and the ratio
// ours / peer (goal: at most 2.0).
#include "BenchSupport.h"

#include <tessra/classic_browser/SearchWindowController.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/FakeService.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace tessra;

namespace {

constexpr int hits = 1000;
constexpr int rounds = 5;

// Satisfies the controller's need for a shell while doing nothing: any request to open another
// window, or notice of closing, is dropped, so none of them adds work to a timed search.
class IdleShell : public classic_browser::SearchWindowShell {
public:
    void showCommentWindow(const QString&) override { }
    void showItemMailWindow(const QStringList&) override { }
    void showMetadataWindow(const QString&) override { }
    void showShareLinkWindow(const QStringList&) override { }
    void showVideoStreamingWindow(const classic_records::QRVItem&) override { }
    void viewOnWeb(const QString&) override { }
    void searchWindowControllerWillClose(classic_browser::SearchWindowController&) override { }
};

// Answers every mounting request with nothing, false, zero or a failure, so no volume is mounted
// and no file opened from this process.
class IdleMounting : public classic_browser::SearchWindowMounting {
public:
    std::optional<QStringList> connectedVolumePaths() override { return std::nullopt; }
    bool openFile(const QString&) override { return false; }
    std::optional<MountFailure> launchStone() override { return MountFailure { QStringLiteral("failedToLaunchStone") }; }
    qint64 securePort() override { return 0; }
    std::variant<QUrl, MountFailure> constructAFPURL(const classic_records::QRVVolume&, qint64) override
    {
        return MountFailure { QStringLiteral("notAuthorized") };
    }
    void openVolumeURL(const classic_records::QRVVolume&, const QUrl&) override { }
};

} // namespace

int main(int argc, char** argv)
{
    // Qt reads this variable while the application object is constructed, so it must be set before
    // the next line.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    try {
        QTemporaryDir scratch;
        testing::FakeService service;
        QString error;
        if (!service.start(testing::FakeService::Options {}, &error)) {
            bench::fail("fake service: " + error);
        }
        auto& directory = service.directory();
        const qint64 enterprise = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
        const qint64 user = directory
                                .addUser({ .enterpriseId = enterprise, .login = "alice", .name = "Alice",
                                    .role = "owner", .cloudHome = "alice-home" })
                                .id;
        const auto& project = directory.addProject(user, { .name = "acme-Plans", .nameWithoutPrefix = "Plans" });
        const QString folder = directory.addChild(project.itemId, "Photos", true);
        // Creates hit-0000.jpg to hit-0999.jpg. The project and folder names do not contain "hit",
        // so the search is expected to show exactly this many rows.
        for (int i = 0; i < hits; ++i) {
            directory.addChild(folder, QString("hit-%1.jpg").arg(i, 4, 10, QLatin1Char('0')), false, "x");
        }

        zvwsdk::ZVWRestClient client(std::make_shared<security::MemoryKeychain>());
        const QUrl base = service.webBase();
        // The port travels inside the host string, as in host:port, while the scheme is passed
        // apart from it.
        client.setSettings(zvwsdk::ZVWRestClientSettings(
            base.scheme(), base.host() + ':' + QString::number(base.port()), service.clientId(), service.clientSecret()));
        const QString token = service.issueAccessToken(user);
        // The expiry lies an hour ahead, well beyond the length of a run, so the token does not
        // run out between rounds.
        client.setCredential(
            zvwsdk::ZVWOAuthCredential(token, "unused", QDateTime::currentDateTimeUtc().addSecs(3600), "alice"));

        foundation::UserDefaults defaults(scratch.filePath("defaults.ini"));
        classic_records::QRVUsersManager accounts;
        IdleShell shell;
        IdleMounting mounting;
        // The services hold bare pointers to the locals above. Those are declared before the
        // window and so destroyed after it; keep that order when adding another service.
        classic_browser::SearchWindowServices services;
        services.shell = &shell;
        services.mounting = &mounting;
        services.client = &client;
        services.accounts = &accounts;
        services.results.defaults = &defaults;
        services.results.cancelThumbnail = [](const QString&) { };
        classic_browser::SearchWindowController window(services);
        window.window()->resize(500, 700);
        classic_browser::SearchResultsViewController& results = *window.searchResultsViewController();

        // The term must stay the same as the one given to window.search() below, or the two sides
        // would fetch different results.
        const QString url = service.apiBase().toString() + "/folders/0/search?term=hit";
        // curl | python3 on `address`, to its end.
        const auto pipeline = [&](const QStringList& curlArguments) {
            QProcess curl;
            QProcess python;
            // The pipe between the two processes has to be set up before either of them starts.
            curl.setStandardOutputProcess(&python);
            python.start("/usr/bin/python3", { "-c", "import json,sys; json.load(sys.stdin)" });
            curl.start("curl", curlArguments);
            // Waits for both ends of the pipe while still turning this thread's event loop, so
            // that work queued on this thread goes on during the run.
            while (python.state() != QProcess::NotRunning || curl.state() != QProcess::NotRunning) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            }
            if (curl.exitCode() != 0 || python.exitCode() != 0) {
                bench::fail("curl | python3 failed");
            }
        };
        QTemporaryDir empty;
        const QString emptyObject = empty.filePath("empty.json");
        {
            // The inner scope closes the file, which flushes the two bytes to disk before curl
            // reads them.
            QFile file(emptyObject);
            file.open(QIODevice::WriteOnly);
            file.write("{}");
        }
        // curl reads a local file here and the parser gets an empty object, so what remains is
        // mostly the cost of starting the two programs.
        const double peerStart = bench::startCost([&] { pipeline({ "-s", "file://" + emptyObject }); });
        // Both bests start far above any real time, so the first round always replaces them.
        double ours = 1e9;
        double peer = 1e9;
        const auto searchOurs = [&] {
            QElapsedTimer timer;
            timer.start();
            window.search("hit");
            // The table being enabled is taken as the sign that the results are in. This relies on
            // search() having disabled it before it returns; otherwise the loop would end at once
            // and time nothing.
            while (!results.tableView()->isEnabled()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            }
            // The time is read before the row count is checked, so the check is not measured.
            ours = std::min(ours, timer.nsecsElapsed() / 1e9);
            if (results.numberOfRows() != hits) {
                bench::fail("the search did not show every hit");
            }
        };
        const auto searchPeer = [&] {
            QElapsedTimer timer;
            timer.start();
            // Sends the token that the window's client uses, so both sides search as the same
            // user.
            pipeline({ "-s", "-H", "Authorization: Bearer " + token, "-H", "Accept: application/json", url });
            peer = std::min(peer, timer.nsecsElapsed() / 1e9);
        };
        // Rounds 0, 2 and 4 start with the window, rounds 1 and 3 with the peer.
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 0) {
                searchOurs();
                searchPeer();
            } else {
                searchPeer();
                searchOurs();
            }
        }
        // With a peer best of 0.080 s and a start of 0.050 s, 0.030 s of work is left, and a
        // window time of 0.045 s gives a ratio of 1.5. The lower bound keeps the divisor positive
        // when the start measures as long as the whole run.
        const double peerWork = std::max(peer - peerStart, 1e-6);
        std::printf("search window, %d hits to the reloaded view: %.4f s\n", hits, ours);
        std::printf("curl -s | python3 json.load, same request: %.4f s, of which %.4f s their start\n", peer, peerStart);
        // The second ratio divides by the peer's full time: in the same example 0.045 / 0.080, or
        // 0.56.
        std::printf("ratio ours / peer without its start: %.2f (goal <= 2.0); with it: %.2f\n", ours / peerWork,
            ours / peer);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
