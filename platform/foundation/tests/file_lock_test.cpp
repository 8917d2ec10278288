#include "tessra/foundation/FileLock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessra::foundation {
namespace {

using namespace std::chrono_literals;

TEST(FileLock, IsExclusiveUntilReleased)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("held.lock"));
    auto first = FileLock::acquire(path, 0ms);
    ASSERT_TRUE(first.ok());
    // flock locks belong to the open file, so a second open in this process
    // contends just as another process would.
    EXPECT_FALSE(FileLock::acquire(path, 50ms).ok());
    first = Error(QStringLiteral("released"), 0);
    EXPECT_TRUE(FileLock::acquire(path, 0ms).ok());
    EXPECT_FALSE(FileLock::acquire(folder.filePath(QStringLiteral("missing/x.lock")), 0ms).ok());
}

} // namespace
} // namespace tessra::foundation
