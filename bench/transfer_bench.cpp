// Bulk transfers through the transfer layer against curl, in one run against
// local nginx servers (dav PUT) that this program starts with their own
// configuration: 1 GiB as 4 parallel ranges of 256 MiB against 4 parallel
// `curl -T` (each range to a server of its own), one 1 GiB download against
// `curl -o`, and 2,000 files of 64 KiB as one multipart POST against
// `curl -F`. Prints each time, the ratio layer / curl, the layer's peak
// memory growth and the load average.
#include "BenchSupport.h"

#include <tessra/foundation/DispatchQueue.h>
#include <tessra/network/TransferSession.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

using namespace tessra::bench;
using tessra::network::DownloadRequest;
using tessra::network::MultipartForm;
using tessra::network::TransferHandlers;
using tessra::network::TransferResult;
using tessra::network::TransferSession;
using tessra::network::UploadBody;
using tessra::network::UploadMethod;
using tessra::network::UploadRequest;

// Measures how long bulk uploads, a download and a multipart form take through one TransferSession
// and through curl processes, on files generated into a scratch folder. main prepares the files
// and servers, then a rounds lambda alternates the two sides and folds each time into a Figures
// that keeps the best. The layer's transfers are asynchronous: Completions hands out the handlers
// and blocks the measuring thread until the expected number has arrived, which is what makes the
// measured time cover the whole transfer. Errors travel as exceptions to the single catch in main,
// which turns them into exit code 1.
constexpr qint64 bigSize = 1024 * MiB;
constexpr int rangeCount = 4;
constexpr int smallFileCount = 2000;
constexpr qint64 smallFileSize = 64 * 1024;
constexpr int rounds = 5;

// Waits for a number of completions on a serial queue and checks each.
class Completions {
public:
    // `replacedStatus`: also accepted, for a PUT over an earlier round's file.
    TransferHandlers handlers(int expectedStatus, int replacedStatus = 0)
    {
        // The handlers point at this object and its queue, so it must outlive each transfer it was
        // given to; callers ensure that by waiting for the full count before it leaves scope. With
        // the default `replacedStatus` of 0, which is no HTTP status, just the expected status
        // passes.
        TransferHandlers handlers;
        handlers.queue = &m_queue;
        handlers.completion = [this, expectedStatus, replacedStatus](TransferResult result) {
            std::lock_guard lock(m_mutex);
            if (result.error || (result.statusCode != expectedStatus && result.statusCode != replacedStatus)) {
                // A later failure overwrites an earlier one, so the message reported is that of
                // the last transfer that failed.
                m_failure = result.error ? result.error->description() : QString("status %1").arg(result.statusCode);
            }
            if (!result.file.isEmpty()) {
                m_files.append(result.file);
            }
            // Failed transfers count as well; otherwise wait() would block for good after the
            // first error instead of reporting it.
            ++m_done;
            m_changed.notify_all();
        };
        return handlers;
    }
    // Blocks until `count` transfers have ended, then reports a failure or returns the files they
    // produced. The counter runs from construction and is not reset, so each batch takes a new
    // object: a second wait(1) on the same one would return at once.
    QStringList wait(int count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done >= count; });
        if (!m_failure.isEmpty()) {
            fail("transfer failed: " + m_failure);
        }
        return m_files;
    }

private:
    tessra::foundation::DispatchQueue m_queue { "bench.completions" };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_done = 0;
    QString m_failure;
    QStringList m_files;
};

// `pinned`: every curl on one CPU, the cost of the copies on one thread.
void runCurls(const QList<QStringList>& argumentLists, bool pinned = false)
{
    // QProcess can be neither copied nor moved, hence the pointers. All processes are started in
    // the first loop and awaited in the second, so they run side by side and the call lasts as
    // long as the slowest of them.
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QStringList& arguments : argumentLists) {
        auto process = std::make_unique<QProcess>();
        // curl's messages go straight to this program's stderr: -sS hides the progress meter but
        // keeps errors, and --fail turns an HTTP error status into a non-zero exit code, which the
        // check below relies on.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The answer's body goes nowhere unless the run names a file for it.
        const QStringList output = arguments.contains("-o") ? QStringList() : QStringList { "-o", "/dev/null" };
        // The same request headers as the layer's: no "Expect: 100-continue" round trip.
        const QStringList curl = QStringList { "curl", "-sS", "--fail", "-H", "Expect:" } + output + arguments;
        if (pinned) {
            process->start("taskset", QStringList { "-c", "0" } + curl);
        } else {
            process->start(curl.first(), curl.mid(1));
        }
        processes.push_back(std::move(process));
    }
    for (auto& process : processes) {
        // The -1 lifts the default 30-second limit. A program that could not be started also ends
        // up here, since waitForFinished() then returns false.
        if (!process->waitForFinished(-1) || process->exitStatus() != QProcess::NormalExit
            || process->exitCode() != 0) {
            // Cut to 200 characters because the form run passes thousands of arguments.
            fail("curl failed: " + process->arguments().join(" ").left(200));
        }
    }
}

// Best times in seconds and the worst memory growth in bytes. The 1e9 start values lose against
// any real time in the first std::min. A `curlOnOneCore` of 0 means "not measured", which print()
// uses to leave out its second row.
struct Figures {
    double layer = 1e9;
    double curl = 1e9;
    double curlOnOneCore = 0;
    qint64 peakGrowth = 0;
};

// Every run starts with the page cache written back, so that no run pays for
// the dirty pages of the one before it.
template <class Run> double measureLayer(Figures& figures, Run&& run)
{
    ::sync();
    // The peak has to be reset right before the run, or memory used while preparing files or in an
    // earlier round would count as growth.
    resetPeakMemory();
    const qint64 before = statusField("VmRSS:");
    const double elapsed = seconds(run);
    // Growth is the peak during the run minus the resident size before it: 40 MiB before and a
    // peak of 56 MiB give 16 MiB. The largest value over the rounds is kept, whereas the callers
    // keep the smallest time.
    figures.peakGrowth = std::max(figures.peakGrowth, statusField("VmHWM:") - before);
    return elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    // Names on the command line pick some of the runs: upload, download, form;
    // "loaded" (only when named: the machine may be shared) measures them once
    // more under a CPU load of this program's own.
    QStringList picked;
    for (int i = 1; i < argc; ++i) {
        picked << QString::fromLocal8Bit(argv[i]);
    }
    // "loaded" alone still means all three runs, while "upload loaded" restricts both the quiet
    // and the loaded pass to the upload.
    const bool allRuns = picked.isEmpty() || picked == QStringList { "loaded" };
    const auto wanted = [&](const char* name) { return allRuns || picked.contains(name); };
    // Declared outside the try block so that the servers, which live inside it, are destroyed
    // before the folder holding their files is removed.
    QTemporaryDir scratch(QDir::tempPath() + "/tessra-transfer-bench-XXXXXX");
    if (!scratch.isValid()) {
        std::fprintf(stderr, "no scratch folder\n");
        return 1;
    }
    try {
        const QString sources = scratch.filePath("sources");
        QDir().mkpath(sources);
        std::printf("preparing 1 GiB, 4 x 256 MiB and 2,000 x 64 KiB files...\n");
        std::fflush(stdout);
        const QString big = sources + "/big.bin";
        writeFile(big, bigSize, 1);
        QStringList quarters;
        // curl -T sends a whole file, so its side needs the ranges as separate files; the layer
        // reads its ranges out of big.bin. 1 GiB divides by 4 without a remainder, giving
        // 268,435,456 bytes each.
        for (int i = 0; i < rangeCount; ++i) {
            quarters << QString("%1/quarter%2.bin").arg(sources).arg(i);
            writeFile(quarters.back(), bigSize / rangeCount, 1 + i);
        }
        QStringList smallFiles;
        QDir().mkpath(sources + "/small");
        for (int i = 0; i < smallFileCount; ++i) {
            smallFiles << QString("%1/small/file%2.bin").arg(sources).arg(i);
            writeFile(smallFiles.back(), smallFileSize, i);
        }
        Nginx nginx(scratch.filePath("nginx"));
        // One server per range, for both sides: one nginx spreads connections
        // that arrive together unevenly over its workers (often two on one
        // worker, whose copies then bound the figure), and a kept connection
        // would keep its round-one worker. With a server each and fresh
        // connections, every range meets the same peer on both sides.
        std::vector<std::unique_ptr<Nginx>> rangeServers;
        for (int i = 0; i < rangeCount; ++i) {
            rangeServers.push_back(
                std::make_unique<Nginx>(scratch.filePath(QString("nginx-range%1").arg(i)), "keepalive_timeout 0;"));
        }
        // The name keeps the sides apart on the shared servers: rangeUrl(2, "layer") is
        // upload/layer2 on server 2, next to curl2 and pinned2, so no side overwrites another's
        // file.
        const auto rangeUrl
            = [&](int i, const QString& name) { return rangeServers[i]->url(QString("upload/%1%2").arg(name).arg(i)); };
        QFile::copy(big, nginx.root() + "/big.bin");
        const QString cache = scratch.filePath("cache");
        const QString curlDownload = scratch.filePath("curl-download.bin");

        // One session serves all rounds, so constructing it is not part of any measured time.
        TransferSession session;
        struct RoundFigures {
            Figures upload;
            Figures download;
            Figures form;
        };
        // Each call starts from new Figures, so the quiet and the loaded pass do not mix their
        // best values.
        const auto measureRounds = [&] {
            RoundFigures figures;
            Figures& upload = figures.upload;
            Figures& download = figures.download;
            Figures& form = figures.form;
            for (int round = 0; round < rounds; ++round) {
                // Odd rounds measure the layer first, so neither side always meets a warmer machine.
                const auto inTurn = [round](const auto& peer, const auto& ours) {
                    // With five rounds, curl goes first in rounds 0, 2 and 4 and the layer in
                    // rounds 1 and 3.
                    if (round % 2 == 0) {
                        peer();
                        ours();
                    } else {
                        ours();
                        peer();
                    }
                };
                if (wanted("upload")) {
                    inTurn(
                        [&] {
                            upload.curl = std::min(upload.curl, seconds([&] {
                                QList<QStringList> lists;
                                for (int i = 0; i < rangeCount; ++i) {
                                    lists << QStringList { "-T", quarters[i], rangeUrl(i, "curl") };
                                }
                                runCurls(lists);
                            }));
                            // The 0 that marks "not measured" would win every std::min, so it is
                            // replaced by 1e9 the first time; from then on the earlier best is
                            // compared.
                            upload.curlOnOneCore
                                = std::min(upload.curlOnOneCore > 0 ? upload.curlOnOneCore : 1e9, seconds([&] {
                                      QList<QStringList> lists;
                                      for (int i = 0; i < rangeCount; ++i) {
                                          lists << QStringList { "-T", quarters[i], rangeUrl(i, "pinned") };
                                      }
                                      runCurls(lists, true);
                                  }));
                        },
                        [&] {
                            upload.layer = std::min(upload.layer, measureLayer(upload, [&] {
                                Completions done;
                                for (int i = 0; i < rangeCount; ++i) {
                                    UploadRequest request;
                                    request.url = QUrl(rangeUrl(i, "layer"));
                                    // Each request covers its own slice of the one file: for i = 3
                                    // the offset is 805,306,368 and the length 268,435,456, which
                                    // ends exactly at 1 GiB.
                                    request.body
                                        = UploadBody::fileRange(big, i * (bigSize / rangeCount), bigSize / rangeCount);
                                    // The first PUT to a name creates the file and is answered
                                    // with 201; later rounds, and the whole loaded pass, replace
                                    // it and get 204.
                                    session.upload(std::move(request), done.handlers(201, 204));
                                }
                                done.wait(rangeCount);
                            }));
                        });
                }

                if (wanted("download")) {
                    inTurn(
                        [&] {
                            // Removed before the clock starts, so curl creates a new file instead
                            // of truncating an old one within its time; removed again afterwards
                            // to free the 1 GiB.
                            QFile::remove(curlDownload);
                            download.curl = std::min(download.curl, seconds([&] {
                                runCurls({ { "-o", curlDownload, nginx.url("big.bin") } });
                            }));
                            QFile::remove(curlDownload);
                        },
                        [&] {
                            // Lives outside the timed lambda so that the path survives it and the
                            // deletion below is not measured.
                            QString downloaded;
                            download.layer = std::min(download.layer, measureLayer(download, [&] {
                                Completions done;
                                DownloadRequest request;
                                request.url = QUrl(nginx.url("big.bin"));
                                request.cacheFolder = cache;
                                session.download(std::move(request), done.handlers(200));
                                const QStringList files = done.wait(1);
                                // A transfer that ends without a file adds nothing to the list, so
                                // the count is checked before first() is used.
                                if (files.size() != 1 || QFileInfo(files.first()).size() != bigSize) {
                                    fail("the download is incomplete");
                                }
                                downloaded = files.first();
                            }));
                            QFile::remove(downloaded);
                        });
                }

                if (wanted("form")) {
                    inTurn(
                        [&] {
                            form.curl = std::min(form.curl, seconds([&] {
                                QStringList arguments;
                                for (const QString& file : smallFiles) {
                                    // Each file becomes a -F pair, where "@" makes curl send the
                                    // file's contents as the part. One curl process gets all 2,000
                                    // pairs plus the URL, 4,001 arguments, and sends them as a
                                    // single POST.
                                    arguments << "-F"
                                              << "files[]=@" + file;
                                }
                                arguments << nginx.url("form");
                                runCurls({ arguments });
                            }));
                        },
                        [&] {
                            form.layer = std::min(form.layer, measureLayer(form, [&] {
                                Completions done;
                                MultipartForm body;
                                for (const QString& file : smallFiles) {
                                    // The same field name as in curl's arguments, so both sides
                                    // post an equivalent form.
                                    body.addFile(
                                        { "files[]", file, QFileInfo(file).fileName(), "application/octet-stream" });
                                }
                                UploadRequest request;
                                request.url = QUrl(nginx.url("form"));
                                request.method = UploadMethod::Post;
                                request.body = UploadBody::multipart(std::move(body));
                                session.upload(std::move(request), done.handlers(200));
                                done.wait(1);
                            }));
                        });
                }
            }
            // Every round writes to the same names, so this checks what the last round left on the
            // servers. A missing file has size 0 and fails too. Without the upload run there is
            // nothing to check and the loop does not start.
            for (int i = 0; i < rangeCount && wanted("upload"); ++i) {
                if (QFileInfo(QString("%1/upload/layer%2").arg(rangeServers[i]->root()).arg(i)).size()
                    != bigSize / rangeCount) {
                    fail("an uploaded range is incomplete");
                }
            }
            return figures;
        };
        const auto print = [](const char* name, const Figures& figures) {
            std::printf("%-44s layer %7.3f s  curl %7.3f s  layer/curl %.2f  peak memory growth %.1f MiB\n", name,
                figures.layer, figures.curl, figures.layer / figures.curl, figures.peakGrowth / double(MiB));
            // The empty first column keeps this row aligned under the one it belongs to.
            if (figures.curlOnOneCore > 0) {
                std::printf("%-44s curl on one CPU %7.3f s  layer/curl on one CPU %.2f\n", "", figures.curlOnOneCore,
                    figures.layer / figures.curlOnOneCore);
            }
        };
        const auto printAll = [&](const QString& machine, const RoundFigures& figures, const QString& loadBefore) {
            // This load average is read here, after the rounds have ended, whereas `loadBefore`
            // was taken by the caller. The temporary byte arrays behind constData() live until the
            // printf statement is complete.
            std::printf("%s, best of %d rounds, nginx on loopback; load average before %s, after %s:\n",
                machine.toLatin1().constData(), rounds, loadBefore.toLatin1().constData(),
                loadAverage().toLatin1().constData());
            if (wanted("upload")) {
                print("upload 1 GiB as 4 x 256 MiB PUT ranges", figures.upload);
            }
            if (wanted("download")) {
                print("download 1 GiB", figures.download);
            }
            if (wanted("form")) {
                print("multipart POST of 2,000 x 64 KiB", figures.form);
            }
            std::fflush(stdout);
        };
        // Read into a variable first: the order in which function arguments are evaluated is
        // unspecified, so a call placed beside measureRounds() could run after it.
        const QString quietLoad = loadAverage();
        printAll("the machine as it is", measureRounds(), quietLoad);
        if (picked.contains("loaded")) {
            // Held until the end of this block, so the load spans the whole second pass and is
            // released before the program goes on.
            const CpuLoad load;
            const QString loadedLoad = loadAverage();
            printAll(QString("loaded by stress-ng --cpu %1").arg(load.workers()), measureRounds(), loadedLoad);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "transfer_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
