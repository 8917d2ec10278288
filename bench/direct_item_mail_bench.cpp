// Direct item mails through the upload operation against curl, in one run
// against one loopback sink: a local nginx that reads each form whole and
// answers a created item mail (its token endpoint passes to the fake service,
// which signs the operation in). Two sets: 1 GiB in 4 files and 2,000 files
// of 64 KiB, each as one multipart POST with the delivery fields, against
// `curl -F 'files[]=@…'` with the same fields. Prints each time, the ratio
// operation / curl, and the operation's peak memory growth.
#include "BenchSupport.h"

#include <tessra/classic_actions/QRVDirectItemMailOperation.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/FakeService.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

namespace {

using namespace tessra::bench;
using tessra::classic_actions::QRVDirectItemMail;
using tessra::classic_actions::QRVDirectItemMailOperation;
using tessra::foundation::Array;
using tessra::foundation::Dictionary;
using tessra::foundation::Value;

// Each figure is the fastest of these rounds, so one slow run does not spoil it.
constexpr int rounds = 3;

// Times are in seconds and start at 1e9, so that the first measured run replaces them through
// std::min. Peak growth goes the other way: it is in bytes and keeps the largest value of the
// rounds.
struct Figures {
    double operation = 1e9;
    double curl = 1e9;
    qint64 peakGrowth = 0;
};

// Sleeps in the event loop (the fake service answers there) until `done`;
// whatever makes it true wakes the loop through the main queue.
void waitFor(const std::function<bool()>& done)
{
    // There is no time limit, and the condition is tested again only after an event has been
    // handled. A condition that turned true without posting an event would leave this loop asleep.
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// Posts the files as one form and returns the wall time in seconds. The sync comes before the
// timer, so that writing back the freshly made files is not charged to the measured run.
double runCurl(const QStringList& files, const QString& url)
{
    ::sync();
    // With --fail, an HTTP status of 400 or above gives a nonzero exit code, so a refused post
    // ends the bench and is never counted as a fast round.
    QStringList arguments { "-sS", "--fail", "-o", "/dev/null", "-F", "destinations[][email]=ann@example.com",
        "-F", "destinations[][lang]=ja", "-F", "expires_at=", "-F", "notify=1", "-F", "title=Bench" };
    for (const QString& file : files) {
        arguments << "-F" << "files[]=@" + file;
    }
    arguments << url;
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    curl.start("curl", arguments);
    // This blocks the event loop, so the fake service cannot answer meanwhile. That is fine here
    // because nginx answers this address by itself.
    if (!curl.waitForFinished(-1) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
        fail("curl failed");
    }
    return timer.nsecsElapsed() / 1e9;
}

// Returns the wall time in seconds and raises the peak growth in the figures it is given; the
// caller keeps the best time.
double runOperation(const QStringList& files, tessra::zvwsdk::ZVWRestClient& client,
    const tessra::classic_records::QRVUsersManager& accounts, Figures& figures)
{
    QList<QUrl> urls;
    for (const QString& file : files) {
        urls << QUrl::fromLocalFile(file);
    }
    // The same fields as the form in runCurl: change both together, or the two sides no longer
    // send comparable posts.
    const Dictionary parameters { { "notify", Value::boolean(true) }, { "expires_at", Value::null() },
        { "title", QStringLiteral("Bench") },
        { "destinations",
            Array { Value(Dictionary { { "email", QStringLiteral("ann@example.com") }, { "lang", QStringLiteral("ja") } }) } } };
    auto operation = std::make_shared<QRVDirectItemMailOperation>(QRVDirectItemMail(urls, parameters),
        QRVDirectItemMailOperation::Environment { .client = &client, .accountCache = &accounts });
    tessra::foundation::OperationQueue queue;
    ::sync();
    // The reset comes first, or the high-water mark of an earlier run would count as growth of
    // this one. With 80 MiB resident here and a peak of 100 MiB, the growth is 20 MiB.
    resetPeakMemory();
    const qint64 before = statusField("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    // The empty block does nothing but wake waitFor, which then looks at isFinished again. The
    // observer has to be in place before the operation is queued, or a quick finish could go
    // unnoticed.
    const auto wake = operation->executing().observe([](bool, bool) { tessra::foundation::mainQueue().post([] {}); });
    queue.addOperation(operation);
    waitFor([&] { return operation->isFinished(); });
    const double elapsed = timer.nsecsElapsed() / 1e9;
    figures.peakGrowth = std::max(figures.peakGrowth, statusField("VmHWM:") - before);
    if (operation->error()) {
        fail("the delivery failed: " + operation->error()->description());
    }
    return elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Declared outside the try block, so it outlives nginx and the service. It needs room for
    // about 1.1 GiB: 1 GiB of big files and 125 MiB of small ones.
    QTemporaryDir scratch(QDir::tempPath() + "/tessra-direct-item-mail-bench-XXXXXX");
    if (!scratch.isValid()) {
        std::fprintf(stderr, "no scratch folder\n");
        return 1;
    }
    try {
        tessra::testing::FakeService service;
        if (!service.start()) {
            fail("the fake service did not start");
        }
        auto& directory = service.directory();
        const qint64 acme = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
        directory.addUser({ .enterpriseId = acme, .login = "alice", .password = "alice-pw" });

        const QString sources = scratch.filePath("sources");
        QDir().mkpath(sources + "/small");
        std::printf("preparing 4 x 256 MiB and 2,000 x 64 KiB files...\n");
        std::fflush(stdout);
        QStringList big;
        for (int i = 0; i < 4; ++i) {
            big << QString("%1/big%2.bin").arg(sources).arg(i);
            writeFile(big.back(), 256 * MiB, i + 1);
        }
        QStringList small;
        for (int i = 0; i < 2000; ++i) {
            small << QString("%1/small/file%2.bin").arg(sources).arg(i);
            writeFile(small.back(), 64 * 1024, i);
        }
        // Passing the post on to /created makes nginx take in the whole body before it answers.
        // The inner request carries no body, so its Content-Length is cleared too. %1 becomes the
        // fake service's port, while $server_port is left for nginx, which fills in its own.
        const QString sink = QString(
            "    location = /oauth/token { proxy_pass http://127.0.0.1:%1; }\n"
            "    location = /api/v1/item_mails/direct { proxy_pass http://127.0.0.1:$server_port/created;"
            " proxy_pass_request_body off; proxy_set_header Content-Length \"\"; }\n"
            "    location = /created { default_type application/json;"
            " return 201 '{\"id\": 1, \"posted_items\": [], \"destinations\": []}'; }\n")
                                 .arg(service.port());
        Nginx nginx(scratch.filePath("nginx"), {}, sink);

        tessra::zvwsdk::ZVWRestClient client(std::make_shared<tessra::security::MemoryKeychain>());
        const QUrl base(nginx.url(QString()));
        // The client talks to nginx alone, but the id and secret are the fake service's, since the
        // token request ends up there.
        client.setSettings(tessra::zvwsdk::ZVWRestClientSettings(
            "http", base.host() + ":" + QString::number(base.port()), service.clientId(), service.clientSecret()));
        bool signedIn = false;
        QString signInError;
        client.authenticateWithParameter(tessra::zvwsdk::ZVWAuthParameter("alice", "alice-pw"),
            [&](const auto&) { signedIn = true; },
            [&](const tessra::foundation::Error& error) { signInError = error.description(); });
        // The fake service runs on this event loop, so waiting here is also what lets it answer
        // the sign-in.
        waitFor([&] { return signedIn || !signInError.isEmpty(); });
        if (!signedIn) {
            fail("sign-in through the sink failed: " + signInError);
        }
        tessra::classic_records::QRVUsersManager accounts;
        const QString url = nginx.url("api/v1/item_mails/direct");

        Figures large;
        Figures many;
        for (int round = 0; round < rounds; ++round) {
            // Both sides take turns within each round, so a change in the machine's load over time
            // touches both.
            large.curl = std::min(large.curl, runCurl(big, url));
            large.operation = std::min(large.operation, runOperation(big, client, accounts, large));
            many.curl = std::min(many.curl, runCurl(small, url));
            many.operation = std::min(many.operation, runOperation(small, client, accounts, many));
        }
        const auto print = [](const char* name, const Figures& figures) {
            std::printf("%-34s operation %7.3f s  curl %7.3f s  operation/curl %.2f  peak memory growth %.1f MiB\n",
                name, figures.operation, figures.curl, figures.operation / figures.curl,
                figures.peakGrowth / double(MiB));
        };
        // The goals are for the reader: a missed one does not change the exit code.
        std::printf("best of %d rounds, nginx on loopback (goal: at most 1.2 x curl, growth under 64 MiB):\n", rounds);
        print("1 GiB in 4 files", large);
        print("2,000 files of 64 KiB", many);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "direct_item_mail_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
