// The global hot key's passive grab under a real X server: Xvfb started by
// this program on a free display, Qt on its xcb platform, xdotool typing.
#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/system/GlobalHotKey.h>
#include <tessra/testing/BackgroundChild.h>
#include <tessra/testing/ChildProcess.h>
#include <tessra/testing/EventLoop.h>

#include <QFile>
#include <QGuiApplication>
#include <QThread>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

using namespace tessra;
using system::GlobalHotKey;

namespace {

QString displayName;

struct XvfbServer {
    tessra::testing::BackgroundChild child;
    QString display;
};

bool acceptsConnections(const QString& display)
{
    xcb_connection_t* connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const bool connected = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return connected;
}

// The first display number from 140 on that has neither a lock file nor a
// socket; a server that loses a race for its number ends, and the next is tried.
std::optional<XvfbServer> startXvfb(QString* problem)
{
    for (int number = 140; number < 240; ++number) {
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))
            || QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) {
            continue;
        }
        const QString display = QStringLiteral(":%1").arg(number);
        std::optional<tessra::testing::BackgroundChild> child
            = tessra::testing::BackgroundChild::start(QStringLiteral("Xvfb"),
                { display, QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("640x480x24") },
                {}, QProcessEnvironment::systemEnvironment(), problem);
        if (!child) {
            return std::nullopt;
        }
        for (int attempt = 0; attempt < 400 && child->isRunning(); ++attempt) {
            if (acceptsConnections(display)) {
                return XvfbServer { std::move(*child), display };
            }
            QThread::msleep(50);
        }
        *problem
            = QStringLiteral("Xvfb on %1 did not come up: %2").arg(display, QString::fromLocal8Bit(child->output()));
    }
    return std::nullopt;
}

// A second client of the same server, as another program holding keys would be.
class OtherClient {
public:
    OtherClient()
        : connection_(xcb_connect(displayName.toLocal8Bit().constData(), nullptr))
        , root_(xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root)
    {
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection_);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 'j');
        keycode_ = codes ? codes[0] : 0;
        std::free(codes);
        xcb_key_symbols_free(symbols);
    }
    ~OtherClient() { xcb_disconnect(connection_); }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    // The X error code of grabbing Ctrl+Alt+J; 0 when granted.
    int grabCtrlAltJ()
    {
        const xcb_void_cookie_t cookie = xcb_grab_key_checked(connection_, 0, root_,
            XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, keycode_, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
        const int code = error ? error->error_code : 0;
        std::free(error);
        return code;
    }
    void ungrabCtrlAltJ()
    {
        xcb_ungrab_key(connection_, keycode_, root_, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
        roundTrip();
    }
    // The keyboard's modifier state, locks included.
    uint16_t modifierState()
    {
        xcb_query_pointer_reply_t* reply
            = xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr);
        const uint16_t mask = reply ? reply->mask : 0;
        std::free(reply);
        return mask;
    }

private:
    void roundTrip()
    {
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_keycode_t keycode_ = 0;
};

const system::HotKeyCombination search {
    .identifier = QStringLiteral("search"), .description = QStringLiteral("Search in Tessra"), .key = 'j'
};

void press(const QString& keys)
{
    const tessra::testing::ChildRun run
        = tessra::testing::runChildProcess(QStringLiteral("xdotool"), { QStringLiteral("key"), keys });
    ASSERT_TRUE(run.succeeded()) << "xdotool key " << keys.toStdString() << ": " << run.standardError.toStdString();
}

class X11HotKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        logging::LogSystem::shared().reset();
        logging::LogSystem::shared().addSink(sink);
    }
    void TearDown() override { logging::LogSystem::shared().reset(); }

    static bool settle(GlobalHotKey& key)
    {
        return tessra::testing::processEventsUntil([&] { return key.state() != GlobalHotKey::State::pending; });
    }
    int warnings(const QString& text)
    {
        logging::LogSystem::shared().flush();
        return sink->count(logging::Level::Warning, text);
    }

    std::shared_ptr<logging::CaptureSink> sink = std::make_shared<logging::CaptureSink>();
};

TEST_F(X11HotKey, CtrlAltJTriggersOncePerPressInEveryLockState)
{
    GlobalHotKey key(search);
    int presses = 0;
    key.setKeyDownHandler([&] { ++presses; });
    ASSERT_TRUE(settle(key));
    ASSERT_EQ(key.state(), GlobalHotKey::State::x11Grab);

    // Other combinations pass by; each case waits for its own count, so a
    // stray or doubled press shows up in the next case's count.
    press(QStringLiteral("ctrl+j"));
    press(QStringLiteral("ctrl+alt+shift+j"));
    press(QStringLiteral("ctrl+alt+j"));
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return presses >= 1; }));
    EXPECT_EQ(presses, 1);

    OtherClient observer;
    const struct {
        const char* lockKey;
        uint16_t lockMask;
    } locks[] = { { "Num_Lock", XCB_MOD_MASK_2 }, { "Caps_Lock", XCB_MOD_MASK_LOCK } };
    int expected = 1;
    for (const auto& lock : locks) {
        SCOPED_TRACE(lock.lockKey);
        press(QString::fromLatin1(lock.lockKey));
        ASSERT_TRUE(tessra::testing::processEventsUntil([&] {
            return (observer.modifierState() & lock.lockMask) != 0;
        })) << "the lock did not come on";
        press(QStringLiteral("ctrl+alt+j"));
        ++expected;
        ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return presses >= expected; }));
        EXPECT_EQ(presses, expected);
    }
    // Both locks on at once.
    press(QStringLiteral("ctrl+alt+j"));
    ++expected;
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return presses >= expected; }));
    for (const auto& lock : locks) {
        press(QString::fromLatin1(lock.lockKey));
    }
    ASSERT_TRUE(tessra::testing::processEventsUntil(
        [&] { return (observer.modifierState() & (XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK)) == 0; }));
    tessra::testing::processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(presses, expected) << "one press, one call";
}

TEST_F(X11HotKey, AKeyAnotherClientHoldsIsLoggedAndLeftUnregistered)
{
    OtherClient other;
    ASSERT_EQ(other.grabCtrlAltJ(), 0);
    GlobalHotKey key(search);
    int presses = 0;
    key.setKeyDownHandler([&] { ++presses; });
    ASSERT_TRUE(settle(key));
    EXPECT_EQ(key.state(), GlobalHotKey::State::refused);
    EXPECT_EQ(warnings(QStringLiteral("[GlobalHotKey] Ctrl+Alt+J is not registered: another client holds the key")), 1);
    press(QStringLiteral("ctrl+alt+j"));
    tessra::testing::processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(presses, 0);
    other.ungrabCtrlAltJ();
}

TEST_F(X11HotKey, DestructionGivesTheKeyBack)
{
    OtherClient other;
    int firstPresses = 0;
    {
        GlobalHotKey key(search);
        key.setKeyDownHandler([&] { ++firstPresses; });
        ASSERT_TRUE(settle(key));
        ASSERT_EQ(key.state(), GlobalHotKey::State::x11Grab);
        EXPECT_EQ(other.grabCtrlAltJ(), XCB_ACCESS) << "held while registered";
    }
    EXPECT_EQ(other.grabCtrlAltJ(), 0) << "given back with the object";
    other.ungrabCtrlAltJ();

    GlobalHotKey second(search);
    int secondPresses = 0;
    second.setKeyDownHandler([&] { ++secondPresses; });
    ASSERT_TRUE(settle(second));
    ASSERT_EQ(second.state(), GlobalHotKey::State::x11Grab);
    press(QStringLiteral("ctrl+alt+j"));
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return secondPresses == 1; }));
    EXPECT_EQ(firstPresses, 0);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    QString problem;
    std::optional<XvfbServer> server = startXvfb(&problem);
    if (!server) {
        std::fprintf(stderr,
            "FAILED: no X server for the hot-key tests: Xvfb could not start (%s); "
            "scripts/install-deps installs xvfb and xdotool\n",
            qPrintable(problem));
        return 1;
    }
    displayName = server->display;
    qputenv("DISPLAY", displayName.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    int status = 0;
    {
        QGuiApplication app(argc, argv);
        status = RUN_ALL_TESTS();
    }
    return status;
}
