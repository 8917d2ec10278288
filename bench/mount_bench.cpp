// The file-provider mount against bindfs over a local copy of the same tree,
// in the same run: a walk of 20,000 entries (readdir + stat of each), first
// on a fresh mount and then again with the kernel's caches warm; `ls -f` of
// folders of 1,000, 10,000 and 50,000 entries, first when the replica lists
// them from the service and then again; and a sequential read of a 1 GiB file
// whose bytes are local; `cp -r` of 2,000 small files into both. Prints the ratios; the targets are walks within 2x
// bindfs's time, listings that grow linearly, and a read of at least 0.8x its
// throughput. Needs /dev/fuse, bindfs and fusermount3.
#include "../platform/fileprovider/replica/tests/ServiceExtension.h"

#include <tessra/fileprovider_fuse/FuseMount.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessra::fileprovider;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int folders = 200;
constexpr int filesPerFolder = 99; // 200 folders + 19,800 files = 20,000 entries
constexpr std::int64_t bigSize = std::int64_t(1) << 30;
constexpr int listingSizes[] = { 1'000, 10'000, 50'000 };
constexpr int copiedFiles = 2'000; // small files, in 20 folders, copied in with cp -r

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    file.open(QIODevice::ReadOnly);
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

// `ls -f` of one folder, its output dropped.
double listing(const QString& folder)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    const auto start = Clock::now();
    process.start(QStringLiteral("ls"), { QStringLiteral("-f"), folder });
    process.waitForFinished(600'000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        std::fprintf(stderr, "ls -f %s failed\n", folder.toLocal8Bit().constData());
    return seconds;
}

double walk(const fs::path& root)
{
    const auto start = Clock::now();
    std::size_t entries = 0;
    struct stat st = {};
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        ::lstat(entry.path().c_str(), &st);
        ++entries;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (entries < std::size_t(folders * (filesPerFolder + 1)))
        std::fprintf(stderr, "walk of %s saw only %zu entries\n", root.c_str(), entries);
    return seconds;
}

double readAll(const fs::path& file)
{
    std::vector<char> buffer(1 << 20);
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0)
        return -1;
    const auto start = Clock::now();
    std::int64_t total = 0;
    for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;)
        total += got;
    ::close(fd);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return double(total) / seconds / (1 << 20);
}

void writeBig(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, 'x');
    for (std::int64_t written = 0; written < bigSize; written += block.size())
        file.write(block);
}

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(120'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // `--copy-only`: just the cp -r figure (for profiling the write path).
    const bool copyOnly = app.arguments().contains(QStringLiteral("--copy-only"));
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        std::fprintf(stderr, "mount_bench: /dev/fuse is missing\n");
        return 1;
    }
    const QString bindfs = QStandardPaths::findExecutable(QStringLiteral("bindfs"));
    if (bindfs.isEmpty()) {
        std::fprintf(stderr, "mount_bench: bindfs is missing (scripts/install-deps installs it)\n");
        return 1;
    }
    QTemporaryDir scratch;

    // The service's tree: the walk's folders are listed into the replica
    // before anything is timed, the large folders are not.
    auto service = std::make_shared<testing::ServiceExtension>();
    service->pageSize = 500;
    service->keepsContents = false;
    const QString root = ItemIdentifier::rootContainer().text();
    const QString local = scratch.filePath(QStringLiteral("copy"));
    service->add(QStringLiteral("walk"), root, QStringLiteral("walk"), true);
    for (int f = 0; f < folders; ++f) {
        const QString folder = QStringLiteral("walk/folder-%1").arg(f);
        service->add(QStringLiteral("d%1").arg(f), QStringLiteral("walk"), folder.section(u'/', 1), true);
        QDir().mkpath(local + u'/' + folder);
        for (int n = 0; n < filesPerFolder; ++n) {
            const QString name = QStringLiteral("file-%1.txt").arg(n);
            service->add(QStringLiteral("f%1-%2").arg(f).arg(n), QStringLiteral("d%1").arg(f), name, false, "x");
            QFile(local + u'/' + folder + u'/' + name).open(QIODevice::WriteOnly);
        }
    }
    for (const int size : listingSizes) {
        if (copyOnly)
            break;
        const QString folder = QStringLiteral("list-%1").arg(size);
        service->add(folder, root, folder, true);
        QDir().mkpath(local + u'/' + folder);
        for (int n = 0; n < size; ++n) {
            const QString name = QStringLiteral("entry-%1.txt").arg(n);
            service->add(QStringLiteral("%1-%2").arg(folder).arg(n), folder, name, false, "x");
            QFile(local + u'/' + folder + u'/' + name).open(QIODevice::WriteOnly);
        }
    }
    SyncEngine::Options options;
    options.domain = Domain(QStringLiteral("bench.example"), QStringLiteral("Tessra"));
    options.folder = scratch.filePath(QStringLiteral("domain"));
    options.preservedRoot = scratch.filePath(QStringLiteral("preserved"));
    options.extension = service;
    auto engine = SyncEngine::open(options).value();
    {
        std::promise<void> done;
        engine->synchronise([&](tessra::foundation::Result<void>) { done.set_value(); });
        done.get_future().wait();
    }
    for (int f = -1; f < folders; ++f) {
        std::promise<void> done;
        engine->listFolder(ItemIdentifier(f < 0 ? QStringLiteral("walk") : QStringLiteral("d%1").arg(f)),
            [&](tessra::foundation::Result<void>) { done.set_value(); });
        done.get_future().wait();
    }
    // The big file's bytes are local (kept dirty: the service refuses them).
    if (!copyOnly) {
        service->answerNext({ testing::ServiceExtension::Answer::Fail,
            errors::cocoaError(errors::CocoaCode::FeatureUnsupported), {} });
        const auto big = engine->createItem(ItemIdentifier::rootContainer(), QStringLiteral("big.bin"), ReplicaKind::File);
        writeBig(engine->openForWriting(big.value()).value());
        engine->closeWritten(big.value());
        writeBig(local + QStringLiteral("/big.bin"));
    }
    // Its refused upload (a snapshot of 1 GiB) is over before anything is timed.
    while (!engine->isIdle())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const QString ours = scratch.filePath(QStringLiteral("Tessra"));
    auto mount = FuseMount::mount({ .mountPoint = ours, .engine = engine });
    if (!mount.ok()) {
        std::fprintf(stderr, "mount_bench: %s\n", mount.error().description().toLocal8Bit().constData());
        return 1;
    }
    const QString theirs = scratch.filePath(QStringLiteral("bindfs"));
    QDir().mkpath(theirs);
    if (!run(bindfs, { local, theirs })) {
        std::fprintf(stderr, "mount_bench: bindfs did not mount\n");
        return 1;
    }

    // The tree cp -r copies in: outside both mounts.
    const QString smallTree = scratch.filePath(QStringLiteral("small"));
    for (int n = 0; n < copiedFiles; ++n) {
        const QString folder = smallTree + QStringLiteral("/part-%1").arg(n / 100);
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/file-%1.txt").arg(n));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(200, 'a' + char(n % 26)));
    }
    const auto copyIn = [&](const QString& target) {
        // The uploads of the mount's last copy are over: neither copy is timed beside them.
        while (!engine->isIdle())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::sync();
        const auto start = Clock::now();
        if (!run(QStringLiteral("cp"), { QStringLiteral("-r"), smallTree, target }))
            std::fprintf(stderr, "cp -r into %s failed\n", target.toLocal8Bit().constData());
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    const fs::path oursWalkRoot = fs::path(ours.toStdString()) / "walk";
    const fs::path theirsWalkRoot = fs::path(theirs.toStdString()) / "walk";
    std::printf("load average before: %s\n", loadAverage().toLatin1().constData());
    std::fflush(stdout);

    // First listings: the mount lists each folder from the service into the replica.
    struct Listing {
        double oursFirst = 0, theirsFirst = 0, oursAgain = 1e9, theirsAgain = 1e9;
    };
    std::vector<Listing> listings;
    bool theirsFirst = true;
    for (const int size : copyOnly ? std::vector<int> {} : std::vector<int>(std::begin(listingSizes), std::end(listingSizes))) {
        const QString folder = QStringLiteral("/list-%1").arg(size);
        Listing figures;
        // What was written before (the 1 GiB files) is on disk first: the
        // replica's checkpoint would otherwise wait behind that writeback.
        ::sync();
        if (theirsFirst) {
            figures.theirsFirst = listing(theirs + folder);
            figures.oursFirst = listing(ours + folder);
        } else {
            figures.oursFirst = listing(ours + folder);
            figures.theirsFirst = listing(theirs + folder);
        }
        theirsFirst = !theirsFirst;
        listings.push_back(figures);
    }
    // First walks on both fresh mounts, then warm ones.
    double oursColdWalk = 0, theirsColdWalk = 0;
    if (!copyOnly) {
        theirsColdWalk = walk(theirsWalkRoot);
        oursColdWalk = walk(oursWalkRoot);
    }

    const int rounds = 3;
    double oursWalk = 1e9, theirsWalk = 1e9, oursRead = 0, theirsRead = 0;
    for (int round = 0; round < (copyOnly ? 0 : rounds); ++round) {
        // Alternating, so that neither side profits from the other's warm caches.
        const bool theirsNow = round % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == theirsNow) {
                theirsWalk = std::min(theirsWalk, walk(theirsWalkRoot));
                theirsRead = std::max(theirsRead, readAll(fs::path(theirs.toStdString()) / "big.bin"));
                for (std::size_t n = 0; n < listings.size(); ++n)
                    listings[n].theirsAgain = std::min(listings[n].theirsAgain,
                        listing(theirs + QStringLiteral("/list-%1").arg(listingSizes[n])));
            } else {
                oursWalk = std::min(oursWalk, walk(oursWalkRoot));
                oursRead = std::max(oursRead, readAll(fs::path(ours.toStdString()) / "big.bin"));
                for (std::size_t n = 0; n < listings.size(); ++n)
                    listings[n].oursAgain = std::min(listings[n].oursAgain,
                        listing(ours + QStringLiteral("/list-%1").arg(listingSizes[n])));
            }
        }
    }
    double oursCopy = 1e9, theirsCopy = 1e9, uploaded = 0, lastUploaded = 0;
    // The mount's copy, and how long after its start every file it made was uploaded.
    const auto copyInOurs = [&](const QString& target) {
        const auto start = Clock::now();
        const double seconds = copyIn(target);
        while (!engine->isIdle())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        lastUploaded = std::chrono::duration<double>(Clock::now() - start).count();
        if (seconds < oursCopy)
            uploaded = lastUploaded;
        return seconds;
    };
    for (int round = 0; round < rounds; ++round) {
        const QString name = QStringLiteral("/copy-%1").arg(round);
        double oursNow = 0, theirsNow = 0;
        if (round % 2 == 0) {
            theirsNow = copyIn(theirs + name);
            oursNow = copyInOurs(ours + name);
        } else {
            oursNow = copyInOurs(ours + name);
            theirsNow = copyIn(theirs + name);
        }
        // Each round's figures: a slow round shows in them, not only in the best.
        std::printf("cp -r round %d: mount %.3f s (all uploaded %.3f s after it began), bindfs %.3f s, load %s\n",
            round + 1, oursNow, lastUploaded, theirsNow, loadAverage().toLatin1().constData());
        std::fflush(stdout);
        oursCopy = std::min(oursCopy, oursNow);
        theirsCopy = std::min(theirsCopy, theirsNow);
    }
    run(QStringLiteral("fusermount3"), { QStringLiteral("-u"), theirs });
    mount.value()->unmount();

    std::printf("load average after: %s\n", loadAverage().toLatin1().constData());
    if (copyOnly) {
        std::printf("cp -r of %d small files: mount %.3f s, bindfs %.3f s, ratio %.2f (target <= 3); "
                    "all uploaded %.3f s after the copy began\n",
            copiedFiles, oursCopy, theirsCopy, oursCopy / theirsCopy, uploaded);
        std::fflush(stdout);
        return 0;
    }
    std::printf("first walk of %d entries: mount %.3f s, bindfs %.3f s, ratio %.2f (target <= 2)\n",
        folders * (filesPerFolder + 1), oursColdWalk, theirsColdWalk, oursColdWalk / theirsColdWalk);
    std::printf("walk of %d entries: mount %.3f s, bindfs %.3f s, ratio %.2f (target <= 2)\n",
        folders * (filesPerFolder + 1), oursWalk, theirsWalk, oursWalk / theirsWalk);
    for (std::size_t n = 0; n < listings.size(); ++n) {
        const Listing& figures = listings[n];
        std::printf("ls -f of %d entries: first listing %.3f s (bindfs %.3f s, ratio %.2f), again %.3f s (bindfs %.3f s, "
                    "ratio %.2f), %.1f us per entry\n",
            listingSizes[n], figures.oursFirst, figures.theirsFirst, figures.oursFirst / figures.theirsFirst,
            figures.oursAgain, figures.theirsAgain, figures.oursAgain / figures.theirsAgain,
            figures.oursFirst * 1e6 / listingSizes[n]);
    }
    std::printf("cp -r of %d small files: mount %.3f s, bindfs %.3f s, ratio %.2f (target <= 3); "
                "all uploaded %.3f s after the copy began\n",
        copiedFiles, oursCopy, theirsCopy, oursCopy / theirsCopy, uploaded);
    std::printf("read of 1 GiB: mount %.0f MiB/s, bindfs %.0f MiB/s, ratio %.2f (target >= 0.8)\n", oursRead,
        theirsRead, oursRead / theirsRead);
    return 0;
}
