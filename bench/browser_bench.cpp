// The choose-item window and the thumbnail queue against curl on the same
// fake service in the same run.
//
// tree:       a project folder of 10,000 entries from the expansion (the
//             1 s delay skipped on a manual clock) to the tree holding every
//             row, against curl fetching the same 10 pages of 1000 piped
//             into jq reading every entry (target: at most 1.5).
// thumbnails: 1,000 thumbnails through the queue (ten at a time, each
//             decoded, cached and announced), against curl --parallel
//             --parallel-max 10 fetching the same 1,000 addresses; printed
//             as rate queue / curl (target: at least 0.8).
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
#include <QThread>
#include <QTreeView>

#include <atomic>
#include <cstdio>

using namespace tessra;
using namespace tessra::bench;

namespace {

constexpr int entries = 10'000;
constexpr int pageSize = 1000;
constexpr int thumbnails = 1000;
constexpr int rounds = 3;

// The fake serves from a thread of its own, so that neither side's figure
// holds the fake's turns on the client's event loop: what is measured is the
// client's work against curl's. Everything that touches the fake's state runs
// there, through `run`.
class ServiceThread {
public:
    ServiceThread()
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
    }
    ~ServiceThread()
    {
        run([this] { m_service.reset(); });
        m_thread.quit();
        m_thread.wait();
    }
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;

    void run(const std::function<void()>& work)
    {
        QMetaObject::invokeMethod(&m_context, work, Qt::BlockingQueuedConnection);
    }
    void start()
    {
        run([this] {
            m_service = std::make_unique<testing::FakeService>();
            QString error;
            if (!m_service->start(testing::FakeService::Options {}, &error)) {
                m_error = error;
            }
        });
        if (!m_error.isEmpty()) {
            fail("fake service: " + m_error);
        }
    }
    testing::FakeService& service() { return *m_service; }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<testing::FakeService> m_service;
    QString m_error;
};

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

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList cases = application.arguments().mid(1);
    const bool all = cases.isEmpty();
    try {
        ServiceThread serving;
        serving.start();
        testing::FakeService& service = serving.service();
        auto& directory = service.directory();
        QString root;
        QString token;
        serving.run([&] {
            const qint64 enterprise = directory.addEnterprise({ .account = "acme", .name = "Acme" }).id;
            const qint64 user = directory.addUser({ .enterpriseId = enterprise, .login = "alice", .password = "pw" }).id;
            testing::FakeVolume plans;
            plans.name = "P-Plans";
            plans.nameWithoutPrefix = "Plans";
            plans.permissions = QJsonObject { { "can_download", true }, { "can_upload", true } };
            root = directory.addProject(user, plans).itemId;
            for (int i = 0; i < entries; ++i) {
                directory.addChild(root, QString("f%1").arg(i, 5, 10, QLatin1Char('0')), i % 10 == 0);
            }
            token = service.issueAccessToken(user);
        });
        zvwsdk::ZVWRestClient client(std::make_shared<security::MemoryKeychain>());
        const QUrl base = service.webBase();
        client.setSettings(zvwsdk::ZVWRestClientSettings(base.scheme(),
            base.host() + ':' + QString::number(base.port()), service.clientId(), service.clientSecret()));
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
                            .arg(service.apiBase().toString(), root)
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
            std::printf("tree:  %.3f s for %d entries\ncurl | jq: %.3f s for the same %d pages\nratio tree / (curl | jq): "
                        "%.2f (target <= 1.5)\n",
                bestTree, entries, bestCurl, entries / pageSize, bestTree / bestCurl);
        }

        if (all || cases.contains("thumbnails")) {
            QImage image(100, 100, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            QByteArray jpeg;
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "JPG");
            QStringList ids;
            QStringList curl = QStringList { "-s", "--parallel", "--parallel-max", "10" } + headers;
            serving.run([&] {
                for (int i = 0; i < thumbnails; ++i) {
                    const QString id = directory.addChild(root, QString("t%1.jpg").arg(i, 4, 10, QLatin1Char('0')), false);
                    directory.setThumbnail(id, "jpg", jpeg);
                    ids.append(id);
                }
            });
            for (const QString& id : ids) {
                curl << QString("%1/files/%2/thumbnail.jpg?extension=jpg&max_width=50&max_height=50&pixel_ratio=2&style=normal")
                            .arg(service.apiBase().toString(), id)
                     << "-o" << "/dev/null";
            }
            double bestQueue = 1e9;
            double bestCurl = 1e9;
            for (int round = 0; round < rounds; ++round) {
                foundation::NotificationCenter center;
                classic_browser::ThumbnailImageCache cache;
                classic_browser::QRVDownloadThumbnailOperationManager manager;
                std::atomic<int> announced { 0 };
                auto token = center.addObserver(classic_app::NotificationName::downloadThumbnailOperationDidSuccess,
                    [&](const foundation::Notification&) { ++announced; });
                QElapsedTimer timer;
                timer.start();
                for (const QString& id : ids) {
                    manager.addOperation(std::make_shared<classic_browser::QRVDownloadThumbnailOperation>(id,
                        classic_browser::rowThumbnailParameters(), *classic_browser::thumbnailCacheKey(id),
                        classic_browser::ThumbnailEnvironment { &client, &center, &cache }));
                }
                waitFor([&] { return announced == thumbnails; });
                bestQueue = std::min(bestQueue, timer.nsecsElapsed() / 1e9);
                bestCurl = std::min(bestCurl, timed([&] {
                    QProcess process;
                    runToEnd(process, "curl", curl);
                }));
            }
            std::printf("queue: %.3f s for %d thumbnails (%.0f/s)\ncurl --parallel-max 10: %.3f s (%.0f/s)\n"
                        "rate queue / curl: %.2f (target >= 0.8)\n",
                bestQueue, thumbnails, thumbnails / bestQueue, bestCurl, thumbnails / bestCurl, bestCurl / bestQueue);
        }
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
}
