// The file-provider mount against bindfs over a local copy of the same tree,
// in the same run: a walk of 20,000 entries (readdir + stat of each) and a
// sequential read of a 1 GiB file whose bytes are local. Prints the ratios;
// the targets are a walk within 2x bindfs's time and a read of at least 0.8x
// its throughput. Needs /dev/fuse, bindfs and fusermount3.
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

    // The service's tree, listed into the replica before anything is timed.
    auto service = std::make_shared<testing::ServiceExtension>();
    service->pageSize = 500;
    service->keepsContents = false;
    const QString root = ItemIdentifier::rootContainer().text();
    const QString local = scratch.filePath(QStringLiteral("copy"));
    for (int f = 0; f < folders; ++f) {
        const QString folder = QStringLiteral("folder-%1").arg(f);
        service->add(QStringLiteral("d%1").arg(f), root, folder, true);
        QDir().mkpath(local + u'/' + folder);
        for (int n = 0; n < filesPerFolder; ++n) {
            const QString name = QStringLiteral("file-%1.txt").arg(n);
            service->add(QStringLiteral("f%1-%2").arg(f).arg(n), QStringLiteral("d%1").arg(f), name, false, "x");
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
    for (int f = 0; f < folders; ++f) {
        std::promise<void> done;
        engine->listFolder(ItemIdentifier(QStringLiteral("d%1").arg(f)), [&](tessra::foundation::Result<void>) { done.set_value(); });
        done.get_future().wait();
    }
    // The big file's bytes are local (kept dirty: the service refuses them).
    service->answerNext({ testing::ServiceExtension::Answer::Fail,
        errors::cocoaError(errors::CocoaCode::FeatureUnsupported), {} });
    const auto big = engine->createItem(ItemIdentifier::rootContainer(), QStringLiteral("big.bin"), ReplicaKind::File);
    writeBig(engine->openForWriting(big.value()).value());
    engine->closeWritten(big.value());
    writeBig(local + QStringLiteral("/big.bin"));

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

    const int rounds = 3;
    double oursWalk = 1e9, theirsWalk = 1e9, oursRead = 0, theirsRead = 0;
    for (int round = 0; round < rounds; ++round) {
        // Alternating, so that neither side profits from the other's warm caches.
        theirsWalk = std::min(theirsWalk, walk(theirs.toStdString()));
        oursWalk = std::min(oursWalk, walk(ours.toStdString()));
        theirsRead = std::max(theirsRead, readAll(fs::path(theirs.toStdString()) / "big.bin"));
        oursRead = std::max(oursRead, readAll(fs::path(ours.toStdString()) / "big.bin"));
    }
    run(QStringLiteral("fusermount3"), { QStringLiteral("-u"), theirs });
    mount.value()->unmount();

    std::printf("walk of %d entries: mount %.3f s, bindfs %.3f s, ratio %.2f (target <= 2)\n",
        folders * (filesPerFolder + 1), oursWalk, theirsWalk, oursWalk / theirsWalk);
    std::printf("read of 1 GiB: mount %.0f MiB/s, bindfs %.0f MiB/s, ratio %.2f (target >= 0.8)\n", oursRead,
        theirsRead, oursRead / theirsRead);
    return 0;
}
