// The choose-item window and the thumbnail queue against curl on the same
// fake service in the same run.
//
// tree:       a project folder of 10,000 entries from the expansion (the
//             1 s delay skipped on a manual clock) to the tree holding every
//             row, against curl fetching the same 10 pages of 1000 piped
//             into jq reading every entry (target: at most 1.5).
// thumbnails: 1,000 thumbnails asked for three times over (3,000
//             downloads a round) through the queue (ten at a time, each
//             decoded, cached and announced), against curl --parallel
//             --parallel-max 10 fetching the same 3,000 addresses; printed
//             as rate queue / curl (target: at least 0.8), as the machine
//             is and, with "loaded" on the command line (not by default: the
//             machine may be shared), again loaded by one stress-ng CPU
//             worker per core, each with the load average and every round's times and CPU
//             time (the client's, curl's and the fake's). A round
//             lasts a few tenths of a second even when the machine is quiet:
//             with a tenth, one unlucky wait for a core moved the figure.
//
// The fake serves from a process of its own (this program with --serve), as
// the service does from its own machine: neither client shares a process
// with it, so neither figure holds what one side's threads cost the other
// inside one process; and it runs at nice -10 (where allowed), so that the
// load and the measured side's own threads do not starve it.
#include "BenchSupport.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/classic_app_shared/AppNotifications.h>
#include <tessra/classic_browser/ChooseItemViewController.h>
#include <tessra/classic_browser/ThumbnailOperations.h>
#include <tessra/foundation/Clock.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/FakeService.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTreeView>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

using namespace tessra;
using namespace tessra::bench;

namespace {

constexpr int entries = 10'000;
constexpr int pageSize = 1000;
constexpr int thumbnails = 1000;
constexpr int passes = 3;
constexpr int downloads = thumbnails * passes;
constexpr int rounds = 5;
constexpr int servicePriority = -10;

// --serve: the fake with the bench's data, told on one line of standard
// output as JSON; it serves until its standard input closes.
int serve(int argc, char** argv)
{
    // Before the load and before either side's threads, as if on a machine
    // of its own: at normal priority the queue's threads (which decode and
    // announce, where curl writes to /dev/null) starved the very service
    // they were measured against. Set first, so that Qt's threads inherit it.
    if (setpriority(PRIO_PROCESS, 0, servicePriority) != 0) {
        std::fprintf(stderr, "the fake service runs at normal priority: %s\n", std::strerror(errno));
    }
    QCoreApplication application(argc, argv);
    testing::FakeService service;
    QString error;
    if (!service.start(testing::FakeService::Options {}, &error)) {
        std::fprintf(stderr, "fake service: %s\n", qPrintable(error));
        return 1;
    }
    auto& directory = service.directory();
    const qint64 enterprise = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
    const qint64 user = directory.addUser({ .enterpriseId = enterprise, .login = "alice", .password = "pw" }).id;
    testing::FakeVolume plans;
    plans.name = "P-Plans";
    plans.nameWithoutPrefix = "Plans";
    plans.permissions = QJsonObject { { "can_download", true }, { "can_upload", true } };
    const QString root = directory.addProject(user, plans).itemId;
    for (int i = 0; i < entries; ++i) {
        directory.addChild(root, QString("f%1").arg(i, 5, 10, QLatin1Char('0')), i % 10 == 0);
    }
    QImage image(100, 100, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    // The pictures live in a project of their own: the tree counts the
    // plans' entries, and curl reads exactly their pages.
    testing::FakeVolume pictures;
    pictures.name = "P-Pictures";
    pictures.nameWithoutPrefix = "Pictures";
    pictures.permissions = plans.permissions;
    const QString picturesRoot = directory.addProject(user, pictures).itemId;
    QJsonArray ids;
    for (int i = 0; i < thumbnails; ++i) {
        const QString id = directory.addChild(picturesRoot, QString("t%1.jpg").arg(i, 4, 10, QLatin1Char('0')), false);
        directory.setThumbnail(id, "jpg", jpeg);
        ids.append(id);
    }
    const QJsonObject told { { "web", service.webBase().toString() }, { "api", service.apiBase().toString() },
        { "clientId", service.clientId() }, { "clientSecret", service.clientSecret() },
        { "token", service.issueAccessToken(user) }, { "root", root }, { "thumbnails", ids } };
    std::printf("%s\n", QJsonDocument(told).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char byte = 0;
        if (::read(STDIN_FILENO, &byte, 1) <= 0) {
            application.quit();
        }
    });
    return application.exec();
}

// The fake in its own process, and what it told.
class ServiceProcess {
public:
    ServiceProcess()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(), { "--serve" });
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(120'000)) {
                fail("the fake service process told nothing");
            }
        }
        m_told = QJsonDocument::fromJson(m_process.readLine()).object();
        if (m_told.isEmpty()) {
            fail("the fake service process told no data");
        }
    }
    ~ServiceProcess()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10'000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    qint64 processId() const { return m_process.processId(); }
    QString text(const char* key) const { return m_told.value(QLatin1String(key)).toString(); }
    QStringList thumbnailIds() const
    {
        QStringList ids;
        for (const QJsonValue& id : m_told.value("thumbnails").toArray()) {
            ids.append(id.toString());
        }
        return ids;
    }

private:
    QProcess m_process;
    QJsonObject m_told;
};

// CPU milliseconds (user and system) of this process, of its waited-for
// children, and of another process.
double cpuMilliseconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double cpuMillisecondsOf(qint64 pid)
{
    QFile file(QString("/proc/%1/stat").arg(pid));
    file.open(QIODevice::ReadOnly);
    // After the name: utime and stime are the 12th and 13th fields, in ticks.
    const QStringList fields = QString::fromLatin1(file.readAll()).section(u')', -1).split(u' ', Qt::SkipEmptyParts);
    if (fields.size() < 13) {
        fail("no CPU times of the fake service process");
    }
    return (fields[11].toLongLong() + fields[12].toLongLong()) * 1e3 / sysconf(_SC_CLK_TCK);
}

double timed(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e9;
}

void runToEnd(QProcess& process, const QString& program, const QStringList& arguments)
{
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        fail(program + " failed: " + QString::fromUtf8(process.readAllStandardError()));
    }
}

QModelIndex childTitled(QAbstractItemModel& model, const QModelIndex& parent, const QString& title)
{
    for (int i = 0; i < model.rowCount(parent); ++i) {
        if (model.index(i, 0, parent).data().toString() == title) {
            return model.index(i, 0, parent);
        }
    }
    return {};
}

void waitFor(const std::function<bool()>& condition)
{
    if (!waitWithEvents(condition, std::chrono::minutes(2))) {
        fail("timed out");
    }
}

// One side's best of `rounds`, the other's in the same rounds, taking turns
// at going first.
struct ThumbnailFigures {
    double queue = 1e9;
    double curl = 1e9;
    QString rounds;
};

ThumbnailFigures thumbnailRounds(
    zvwsdk::ZVWRestClient& client, const ServiceProcess& service, const QStringList& ids, const QStringList& curl)
{
    ThumbnailFigures best;
    const auto note = [&](const char* side, double seconds, double cpu, double fakeCpu) {
        best.rounds += QString(" %1 %2 s (cpu %3 ms, fake %4 ms)")
                           .arg(QLatin1String(side))
                           .arg(seconds, 0, 'f', 3)
                           .arg(cpu, 0, 'f', 0)
                           .arg(fakeCpu, 0, 'f', 0);
    };
    for (int round = 0; round < rounds; ++round) {
        const auto throughQueue = [&] {
            foundation::NotificationCenter center;
            classic_browser::ThumbnailImageCache cache;
            classic_browser::QRVDownloadThumbnailOperationManager manager;
            std::atomic<int> announced { 0 };
            auto token = center.addObserver(classic_app::NotificationName::downloadThumbnailOperationDidSuccess,
                [&](const foundation::Notification&) { ++announced; });
            const double cpu = cpuMilliseconds(RUSAGE_SELF);
            const double fakeCpu = cpuMillisecondsOf(service.processId());
            QElapsedTimer timer;
            timer.start();
            for (int pass = 0; pass < passes; ++pass) {
                for (const QString& id : ids) {
                    manager.addOperation(std::make_shared<classic_browser::QRVDownloadThumbnailOperation>(id,
                        classic_browser::rowThumbnailParameters(), *classic_browser::thumbnailCacheKey(id),
                        classic_browser::ThumbnailEnvironment { &client, &center, &cache }));
                }
            }
            waitFor([&] { return announced == downloads; });
            const double seconds = timer.nsecsElapsed() / 1e9;
            best.queue = std::min(best.queue, seconds);
            note("queue", seconds, cpuMilliseconds(RUSAGE_SELF) - cpu,
                cpuMillisecondsOf(service.processId()) - fakeCpu);
        };
        const auto throughCurl = [&] {
            const double cpu = cpuMilliseconds(RUSAGE_CHILDREN);
            const double fakeCpu = cpuMillisecondsOf(service.processId());
            const double seconds = timed([&] {
                QProcess process;
                runToEnd(process, "curl", curl);
            });
            best.curl = std::min(best.curl, seconds);
            note("curl", seconds, cpuMilliseconds(RUSAGE_CHILDREN) - cpu,
                cpuMillisecondsOf(service.processId()) - fakeCpu);
        };
        best.rounds += QString("\n    round %1:").arg(round + 1);
        if (round % 2 == 0) {
            throughCurl();
            throughQueue();
        } else {
            throughQueue();
            throughCurl();
        }
    }
    return best;
}

void printThumbnails(const char* machine, const ThumbnailFigures& figures)
{
    std::printf("%s (load average %s):\n  queue: %.3f s for %d thumbnails (%.0f/s)\n"
                "  curl --parallel-max 10: %.3f s (%.0f/s)\n  rate queue / curl: %.2f (target >= 0.8)\n"
                "  each round:%s\n",
        machine, loadAverage().toLatin1().constData(), figures.queue, downloads, downloads / figures.queue,
        figures.curl, downloads / figures.curl, figures.curl / figures.queue, figures.rounds.toLatin1().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--serve") == 0) {
        return serve(argc, argv);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QStringList cases = application.arguments().mid(1);
    const bool loaded = cases.removeAll("loaded") > 0;
    const bool all = cases.isEmpty();
    try {
        ServiceProcess service;
        const QString root = service.text("root");
        const QString token = service.text("token");
        const QString apiBase = service.text("api");
        zvwsdk::ZVWRestClient client(std::make_shared<security::MemoryKeychain>());
        const QUrl base(service.text("web"));
        client.setSettings(zvwsdk::ZVWRestClientSettings(base.scheme(),
            base.host() + ':' + QString::number(base.port()), service.text("clientId"), service.text("clientSecret")));
        client.setCredential(
            zvwsdk::ZVWOAuthCredential(token, "unused", QDateTime::currentDateTimeUtc().addSecs(3600), "alice"));
        const QStringList headers { "-H", "Authorization: Bearer " + token, "-H", "X-ZVW-CLIENT: osx", "-H",
            "Accept: application/json" };
        appkit::testing::ScriptedAlertPresenter alerts;
        appkit::ScopedAlertPresenter presenter(alerts);

        if (all || cases.contains("tree")) {
            foundation::ManualClock clock;
            QStringList curl = QStringList { "-s" } + headers;
            for (int offset = 0; offset < entries; offset += pageSize) {
                curl << QString("%1/folders/%2/ls?offset=%3&limit=%4")
                            .arg(apiBase, root)
                            .arg(offset)
                            .arg(pageSize);
            }
            double bestTree = 1e9;
            double bestCurl = 1e9;
            for (int round = 0; round < rounds; ++round) {
                classic_browser::ChooseItemWindowController window({ .client = &client, .clock = &clock });
                window.window();
                auto* content = window.chooseItemViewController();
                window.showWindow();
                QTreeView& tree = *content->outlineView();
                QAbstractItemModel& model = *tree.model();
                const QModelIndex projects = childTitled(model, {}, "Projects");
                tree.expand(projects);
                clock.advance(std::chrono::seconds(1));
                waitFor([&] { return childTitled(model, projects, "Plans").isValid(); });
                const QModelIndex project = childTitled(model, projects, "Plans");
                QElapsedTimer timer;
                timer.start();
                tree.expand(project);
                clock.advance(std::chrono::seconds(1));
                waitFor([&] {
                    const QModelIndex shown = childTitled(model, childTitled(model, {}, "Projects"), "Plans");
                    return model.rowCount(shown) == entries;
                });
                bestTree = std::min(bestTree, timer.nsecsElapsed() / 1e9);
                bestCurl = std::min(bestCurl, timed([&] {
                    QProcess fetch;
                    QProcess read;
                    fetch.setStandardOutputProcess(&read);
                    read.setStandardOutputFile(QProcess::nullDevice());
                    fetch.start("curl", curl);
                    read.start("jq", { "-c", ".entries[] | [.id, .name, .type, .my_permissions.can_download]" });
                    if (!fetch.waitForFinished(-1) || fetch.exitCode() != 0 || !read.waitForFinished(-1)
                        || read.exitCode() != 0) {
                        fail("curl | jq failed");
                    }
                }));
            }
            std::printf("tree (load average %s):\n  tree:  %.3f s for %d entries\n  curl | jq: %.3f s for the same %d pages\n"
                        "  ratio tree / (curl | jq): %.2f (target <= 1.5)\n",
                loadAverage().toLatin1().constData(), bestTree, entries, bestCurl, entries / pageSize,
                bestTree / bestCurl);
            std::fflush(stdout);
        }

        if (all || cases.contains("thumbnails")) {
            const QStringList ids = service.thumbnailIds();
            QStringList curl = QStringList { "-s", "--parallel", "--parallel-max", "10" } + headers;
            for (int pass = 0; pass < passes; ++pass) {
                for (const QString& id : ids) {
                    curl << QString("%1/files/%2/thumbnail.jpg?extension=jpg&max_width=50&max_height=50&pixel_ratio=2&style=normal")
                                .arg(apiBase, id)
                         << "-o" << "/dev/null";
                }
            }
            printThumbnails("thumbnails, the machine as it is", thumbnailRounds(client, service, ids, curl));
            if (loaded) {
                const CpuLoad load;
                const ThumbnailFigures figures = thumbnailRounds(client, service, ids, curl);
                printThumbnails(
                    QString("thumbnails, loaded by stress-ng --cpu %1").arg(load.workers()).toLatin1().constData(), figures);
            }
        }
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
