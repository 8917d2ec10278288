/*
 * Checks reading and setting the default program for a URL scheme through gio, within temporary
 * XDG folders. One desktop file is installed, made the default and read back, and then bad input
 * is refused.
 */
#include <tessra/system/URLSchemeHandlers.h>
#include <tessra/testing/ScopedXdgFolders.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessra::system {
namespace {

TEST(URLSchemeHandlersTest, GioReadsAndWritesTheDefaultHandlerInTheUsersConfiguration)
{
    // Has to come before any gio call, because gio finds the configuration and the applications
    // through the XDG folders.
    const testing::ScopedXdgFolders folders;
    ASSERT_TRUE(folders.addApplication("com.example.Handler.desktop",
        "[Desktop Entry]\nType=Application\nName=Handler\nExec=/bin/true %u\n"
        "MimeType=x-scheme-handler/tessra-test;\n"));

    GioURLSchemeHandlers handlers;
    // The installed application declares the scheme, but that alone does not make it the default.
    EXPECT_EQ(handlers.defaultHandler("tessra-test"), std::nullopt);
    ASSERT_TRUE(handlers.setDefaultHandler("tessra-test", "com.example.Handler.desktop"));
    EXPECT_EQ(handlers.defaultHandler("tessra-test"), "com.example.Handler.desktop");
    QFile mimeapps(QDir(folders.configHome()).filePath("mimeapps.list"));
    ASSERT_TRUE(mimeapps.open(QIODevice::ReadOnly));
    const QByteArray written = mimeapps.readAll();
    EXPECT_TRUE(written.contains("[Default Applications]"));
    EXPECT_TRUE(written.contains("x-scheme-handler/tessra-test=com.example.Handler.desktop"));

    // Unknown desktop files and names that are no scheme are refused.
    EXPECT_FALSE(handlers.setDefaultHandler("tessra-test", "com.example.Missing.desktop"));
    // A URL scheme starts with a letter.
    EXPECT_FALSE(handlers.setDefaultHandler("-x", "com.example.Handler.desktop"));
    // A desktop file is named by its id, so a path that climbs out of the folder is refused.
    EXPECT_FALSE(handlers.setDefaultHandler("tessra-test", "../evil.desktop"));
    // A gio program that cannot be run gives no handler instead of a failure.
    EXPECT_EQ(GioURLSchemeHandlers("/nonexistent/gio").defaultHandler("tessra-test"), std::nullopt);
}

} // namespace
} // namespace tessra::system
