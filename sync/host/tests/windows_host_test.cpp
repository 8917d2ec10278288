// What the client's windows read of the application delegate.
#include "HostFixture.h"

#include "tessra/sync_host/WindowsHost.h"

namespace tessra::sync_host::testing {
namespace {

// Checks that the adapter handed to the client's windows holds no state of its own but passes
// reads and writes through to the delegate. The same adapter is used before and after the delegate
// changes, so a value copied at construction would show up as stale.
class WindowsHostTest : public HostFixture { };

TEST_F(WindowsHostTest, TheWindowsSeeTheDelegatesState)
{
    make();
    WindowsHost host(*delegate);
    EXPECT_FALSE(host.domain());
    EXPECT_FALSE(host.manager());
    EXPECT_FALSE(host.enterprise());
    giveDomain();
    delegate->setEnterprise(
        common::ZVWEnterprise { .id = 1, .account = s("acme"), .name = s("Acme"), .storageType = s("OBJECT STORAGE") });
    ASSERT_TRUE(host.domain());
    EXPECT_EQ(host.domain()->identifier(), s("example.host"));
    EXPECT_EQ(host.manager(), delegate->manager());
    EXPECT_EQ(host.enterprise()->name, s("Acme"));

    // Set through the adapter and read from both sides, to show that the write reaches the
    // delegate.
    host.setUnarchiving(true);
    EXPECT_TRUE(delegate->isUnarchiving());
    EXPECT_TRUE(host.isUnarchiving());

    // The host and the windows have separate enumerations, so each value is checked for its
    // counterpart.
    const std::pair<LaunchMode, sync_windows::LaunchMode> modes[] = {
        { LaunchMode::authenticator, sync_windows::LaunchMode::authenticator },
        { LaunchMode::fromClassicTessra, sync_windows::LaunchMode::fromClassicTessra },
        { LaunchMode::normal, sync_windows::LaunchMode::normal },
        { LaunchMode::unarchiving, sync_windows::LaunchMode::unarchiving },
        { LaunchMode::undefined, sync_windows::LaunchMode::undefined },
    };
    for (const auto& [mode, seen] : modes) {
        delegate->setLaunchMode(mode);
        EXPECT_EQ(host.launchMode(), seen) << rawValue(mode).toStdString();
    }

    // The fixture records the exit code, so the test process keeps running.
    host.terminate(0);
    EXPECT_EQ(exits, QList<int> { 0 });
}

} // namespace
} // namespace tessra::sync_host::testing
