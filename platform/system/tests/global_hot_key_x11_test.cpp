// The global hot key's passive grab under a real X server: Xvfb started by
// this program on a free display, Qt on its xcb platform, xdotool typing.
#include <tessra/logging/CaptureSink.h>
#include <tessra/logging/LogSystem.h>
#include <tessra/system/GlobalHotKey.h>
#include <tessra/testing/ChildProcess.h>
#include <tessra/testing/EventLoop.h>

#include <QFile>
#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QTemporaryFile>
#include <QWindow>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tessra;
using system::GlobalHotKey;

namespace {

// Set by main() once the server runs and before the tests start; OtherClient connects to it.
QString displayName;

// An Xvfb of this test program's own. Xvfb picks a free display itself
// (-displayfd) and writes its number once it accepts clients, so a server
// that another program starts or stops at the same time is never mistaken
// for ours.
class XvfbServer {
public:
    // Empty `display()` and a text in `problem()` when it could not start.
    XvfbServer()
    {
        // Xvfb writes its display number into ready[1] and this process reads it from ready[0].
        // Both ends are close-on-exec, so the child keeps only the copy made for it below.
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            problem_ = QStringLiteral("no pipe: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        if (!errors_.open()) {
            problem_ = QStringLiteral("no file for its errors");
            return;
        }
        // Descriptor 3 in the child, without close-on-exec; the parent's copy
        // must not be 3 already, or the dup would keep its close-on-exec.
        constexpr int childReady = 3;
        if (ready[1] == childReady) {
            // Asks for the lowest free descriptor from 10 upwards, so the new number cannot be 3
            // again. A dup2 from 3 to 3 would change nothing and leave the flag set, and Xvfb
            // would start without its pipe.
            const int moved = ::fcntl(ready[1], F_DUPFD_CLOEXEC, 10);
            ::close(ready[1]);
            ready[1] = moved;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // The child opens the temporary file by name as its standard error, so the parent can read
        // the messages through errors_ if the start fails.
        const QByteArray errorsPath = QFile::encodeName(errors_.fileName());
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsPath.constData(), O_WRONLY | O_TRUNC, 0);
        posix_spawn_file_actions_adddup2(&actions, ready[1], childReady);
        // Needs a name of its own because argv points into its bytes, which must stay alive until
        // the spawn.
        const QByteArray fd = QByteArray::number(childReady);
        std::vector<char*> argv { const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"),
            const_cast<char*>(fd.constData()), const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),
            const_cast<char*>("-screen"), const_cast<char*>("0"), const_cast<char*>("640x480x24"), nullptr };
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        // The parent's write end is closed right after this, whatever the result. While it stayed
        // open, the read below would never see the end of the pipe if Xvfb exited early.
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        // posix_spawnp returns the error number itself, so strerror gets that value and not errno.
        if (spawned != 0) {
            // The value is unspecified after a failed spawn; 0 tells the destructor that there is
            // no child.
            pid_ = 0;
            ::close(ready[0]);
            problem_ = QStringLiteral("Xvfb cannot be run: ") + QString::fromLocal8Bit(std::strerror(spawned));
            return;
        }
        QByteArray number;
        pollfd wait { ready[0], POLLIN, 0 };
        char byte = 0;
        // Reads byte by byte until the newline. It gives up when nothing arrives for 30 seconds or
        // when Xvfb closes the pipe, and a number without its newline then counts as a failure,
        // since it may be cut short.
        while (!number.endsWith('\n') && ::poll(&wait, 1, 30000) > 0 && ::read(ready[0], &byte, 1) == 1) {
            number.append(byte);
        }
        ::close(ready[0]);
        if (!number.endsWith('\n')) {
            problem_ = QStringLiteral("Xvfb named no display: ") + QString::fromLocal8Bit(errors_.readAll());
            return;
        }
        // For example, the bytes "99" and a newline become ":99".
        display_ = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    }
    ~XvfbServer()
    {
        // Without this test a failed start would signal process 0, which means this program's
        // whole process group.
        if (pid_ != 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            // Collects the ended child so that no zombie stays behind; a wait interrupted by a
            // signal is repeated.
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
        }
    }
    // A copy would stop and wait for the same process a second time.
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const QString& display() const { return display_; }
    const QString& problem() const { return problem_; }

private:
    pid_t pid_ = 0;
    QTemporaryFile errors_;
    QString display_;
    QString problem_;
};

// A second client of the same server, as another program holding keys would be.
class OtherClient {
public:
    // The root window is looked up through the connection, so connection_ has to stay declared
    // before root_. The key code is asked from the server because the code that carries j depends
    // on the keyboard map.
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
    // A client message to `window`, which the server hands to the window's
    // owner only, after everything it sent that client before.
    void sendMarker(xcb_window_t window, uint32_t number)
    {
        xcb_client_message_event_t event {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = markerAtom();
        event.data.data32[0] = number;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        roundTrip();
    }
    xcb_atom_t markerAtom()
    {
        if (markerAtom_ == XCB_ATOM_NONE) {
            constexpr char name[] = "TESSRA_TEST_MARKER";
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
                connection_, xcb_intern_atom(connection_, 0, sizeof(name) - 1, name), nullptr);
            markerAtom_ = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            std::free(reply);
        }
        return markerAtom_;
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
    // The focus is of no interest: the request is cheap and has a reply, and the server handles
    // one client's requests in order, so the reply proves that the earlier ones are done.
    void roundTrip() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_keycode_t keycode_ = 0;
    xcb_atom_t markerAtom_ = XCB_ATOM_NONE;
};

// A window of this program's own X connection (Qt's, where the grabbed keys
// arrive) that another client sends markers to. Once a marker is in, every
// event the server meant for this program before it has been handled: the
// X barrier after a key press that must change nothing.
class XMarkerWindow final : public QAbstractNativeEventFilter {
public:
    XMarkerWindow()
    {
        window_.create();
        // Made on the server before another client names it.
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
        if (connection) {
            std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        }
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~XMarkerWindow() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    XMarkerWindow(const XMarkerWindow&) = delete;
    XMarkerWindow& operator=(const XMarkerWindow&) = delete;

    bool passedBy(OtherClient& sender)
    {
        atom_ = sender.markerAtom();
        const uint32_t number = ++sent_;
        sender.sendMarker(static_cast<xcb_window_t>(window_.winId()), number);
        return tessra::testing::processEventsUntil([&] { return received_ >= number; });
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t" || !message) {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) {
            return false;
        }
        const auto* marker = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (atom_ == XCB_ATOM_NONE || marker->type != atom_) {
            return false;
        }
        received_ = std::max(received_, marker->data.data32[0]);
        return true;
    }

private:
    QWindow window_;
    xcb_atom_t atom_ = XCB_ATOM_NONE;
    uint32_t sent_ = 0;
    uint32_t received_ = 0;
};

const system::HotKeyCombination search {
    .identifier = QStringLiteral("search"), .description = QStringLiteral("Search in Tessra"), .key = 'j'
};

// Types through a separate program, so the keys come from the server as a user's would. A failed
// assertion here leaves only this function, and the calling test goes on.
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

    // Waits for a decision of any kind; the tests then check whether it was a grab or a refusal.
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
    XMarkerWindow marker;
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
    ASSERT_TRUE(marker.passedBy(observer));
    EXPECT_EQ(presses, expected) << "one press, one call";
}

TEST_F(X11HotKey, AKeyAnotherClientHoldsIsLoggedAndLeftUnregistered)
{
    XMarkerWindow marker;
    OtherClient other;
    ASSERT_EQ(other.grabCtrlAltJ(), 0);
    GlobalHotKey key(search);
    int presses = 0;
    key.setKeyDownHandler([&] { ++presses; });
    ASSERT_TRUE(settle(key));
    EXPECT_EQ(key.state(), GlobalHotKey::State::refused);
    EXPECT_EQ(warnings(QStringLiteral("[GlobalHotKey] Ctrl+Alt+J is not registered: another client holds the key")), 1);
    press(QStringLiteral("ctrl+alt+j"));
    ASSERT_TRUE(marker.passedBy(other));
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
        // XCB_ACCESS is the server's answer when a different client already has the same key and
        // modifiers grabbed.
        EXPECT_EQ(other.grabCtrlAltJ(), XCB_ACCESS) << "held while registered";
    }
    // There is no wait before this, so the release must have reached the server by the time the
    // destructor returns.
    EXPECT_EQ(other.grabCtrlAltJ(), 0) << "given back with the object";
    // Without this the second GlobalHotKey would be refused because of the test's own client.
    other.ungrabCtrlAltJ();

    GlobalHotKey second(search);
    int secondPresses = 0;
    second.setKeyDownHandler([&] { ++secondPresses; });
    ASSERT_TRUE(settle(second));
    ASSERT_EQ(second.state(), GlobalHotKey::State::x11Grab);
    press(QStringLiteral("ctrl+alt+j"));
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return secondPresses == 1; }));
    // The first handler's counter outlives its key, so a call left over from the destroyed object
    // would show here.
    EXPECT_EQ(firstPresses, 0);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display, so it also works where Xvfb is not installed.
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    // Declared ahead of the application so that it is destroyed after it; Qt's connection must be
    // closed before the server stops.
    const XvfbServer server;
    if (server.display().isEmpty()) {
        std::fprintf(stderr,
            "FAILED: no X server for the hot-key tests: Xvfb could not start (%s); "
            "scripts/install-deps installs xvfb and xdotool\n",
            qPrintable(server.problem()));
        return 1;
    }
    displayName = server.display();
    // Both variables have to be set before QGuiApplication is constructed, because it picks its
    // platform and display at that moment.
    qputenv("DISPLAY", displayName.toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    int status = 0;
    {
        // The inner block ends the application before main returns, while Xvfb is still running.
        QGuiApplication app(argc, argv);
        status = RUN_ALL_TESTS();
    }
    return status;
}
