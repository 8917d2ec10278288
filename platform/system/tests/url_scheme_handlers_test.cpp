#include <tessra/system/URLSchemeHandlers.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessra::system {
namespace {

TEST(URLSchemeHandlersTest, GioReadsAndWritesTheDefaultHandlerInTheUsersConfiguration)
{
    QTemporaryDir home;
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    QDir().mkpath(home.filePath("data/applications"));
    QFile desktop(home.filePath("data/applications/com.example.Handler.desktop"));
    ASSERT_TRUE(desktop.open(QIODevice::WriteOnly));
    desktop.write("[Desktop Entry]\nType=Application\nName=Handler\nExec=/bin/true %u\n"
                  "MimeType=x-scheme-handler/tessra-test;\n");
    desktop.close();

    GioURLSchemeHandlers handlers;
    EXPECT_EQ(handlers.defaultHandler("tessra-test"), std::nullopt);
    ASSERT_TRUE(handlers.setDefaultHandler("tessra-test", "com.example.Handler.desktop"));
    EXPECT_EQ(handlers.defaultHandler("tessra-test"), "com.example.Handler.desktop");
    QFile mimeapps(home.filePath("config/mimeapps.list"));
    ASSERT_TRUE(mimeapps.open(QIODevice::ReadOnly));
    const QByteArray written = mimeapps.readAll();
    EXPECT_TRUE(written.contains("[Default Applications]"));
    EXPECT_TRUE(written.contains("x-scheme-handler/tessra-test=com.example.Handler.desktop"));

    // Unknown desktop files and names that are no scheme are refused.
    EXPECT_FALSE(handlers.setDefaultHandler("tessra-test", "com.example.Missing.desktop"));
    EXPECT_FALSE(handlers.setDefaultHandler("-x", "com.example.Handler.desktop"));
    EXPECT_FALSE(handlers.setDefaultHandler("tessra-test", "../evil.desktop"));
    EXPECT_EQ(GioURLSchemeHandlers("/nonexistent/gio").defaultHandler("tessra-test"), std::nullopt);
    qputenv("XDG_CONFIG_HOME", savedConfig);
    qputenv("XDG_DATA_HOME", savedData);
}

} // namespace
} // namespace tessra::system
