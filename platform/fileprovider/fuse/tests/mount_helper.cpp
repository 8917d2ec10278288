// Mounts a replica over an in-memory service and waits to be killed: the
// mount test's stand-in for a program that crashes with its mount in place.
#include "../../replica/tests/ServiceExtension.h"

#include <tessra/fileprovider_fuse/FuseMount.h>

#include <QCoreApplication>

#include <cstdio>
#include <future>

#include <unistd.h>

using namespace tessra::fileprovider;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: mount_helper <replica folder> <mount point>\n");
        return 64;
    }
    auto service = std::make_shared<testing::ServiceExtension>();
    // Nothing the service answers reaches it: every change stays unsent.
    for (int n = 0; n < 100; ++n)
        service->answerNext({ testing::ServiceExtension::Answer::Fail,
            errors::fileProviderError(errors::FileProviderCode::ServerUnreachable), {} });
    SyncEngine::Options options;
    options.domain = Domain(QStringLiteral("example.org"), QStringLiteral("Tessra"));
    options.folder = QString::fromLocal8Bit(argv[1]);
    options.preservedRoot = options.folder + QStringLiteral(".preserved");
    options.extension = service;
    auto engine = SyncEngine::open(options);
    if (!engine.ok())
        return 1;
    std::promise<void> synced;
    engine.value()->synchronise([&](tessra::foundation::Result<void>) { synced.set_value(); });
    synced.get_future().wait();
    auto mounted = FuseMount::mount({ .mountPoint = QString::fromLocal8Bit(argv[2]), .engine = engine.value() });
    if (!mounted.ok()) {
        std::fprintf(stderr, "%s\n", mounted.error().description().toLocal8Bit().constData());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
