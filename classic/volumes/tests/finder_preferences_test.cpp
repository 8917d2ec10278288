// The desktop's schema is compiled for the test and read through the keyfile
// backend, so nothing touches the user's real settings.
#include "tessra/classic_volumes/FinderPreferences.h"

#include <tessra/appkit/ModalResponse.h>
#include <tessra/appkit/testing/ScriptedAlertPresenter.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>

namespace tessra::classic_volumes {
namespace {

using appkit::testing::ScriptedAlertPresenter;

class FinderPreferencesTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<QTemporaryDir> root;

    static void SetUpTestSuite()
    {
        root = std::make_unique<QTemporaryDir>();
        const QString schemas = root->filePath("schemas");
        QDir().mkpath(schemas);
        QFile schema(QDir(schemas).filePath("org.gnome.shell.extensions.ding.gschema.xml"));
        ASSERT_TRUE(schema.open(QIODevice::WriteOnly));
        schema.write(R"(<schemalist>
  <schema id="org.gnome.shell.extensions.ding" path="/org/gnome/shell/extensions/ding/">
    <key name="show-network-volumes" type="b"><default>false</default></key>
  </schema>
</schemalist>
)");
        schema.close();
        QProcess compile;
        compile.start("glib-compile-schemas", { schemas });
        ASSERT_TRUE(compile.waitForFinished(30000) && compile.exitCode() == 0)
            << "glib-compile-schemas is needed: " << compile.readAllStandardError().toStdString();
        qputenv("GSETTINGS_SCHEMA_DIR", schemas.toUtf8());
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("XDG_CONFIG_HOME", root->filePath("config").toUtf8());
    }
    static void TearDownTestSuite() { root.reset(); }

    QTemporaryDir home;
    foundation::UserDefaults defaults { home.filePath("defaults.ini") };
    ScriptedAlertPresenter presenter;
    appkit::ScopedAlertPresenter scoped { presenter };

    static void setDesktopKey(bool value)
    {
        GSettings* settings = g_settings_new("org.gnome.shell.extensions.ding");
        g_settings_set_boolean(settings, "show-network-volumes", value);
        g_settings_sync();
        g_object_unref(settings);
    }
    static bool desktopKey()
    {
        GSettings* settings = g_settings_new("org.gnome.shell.extensions.ding");
        const bool value = g_settings_get_boolean(settings, "show-network-volumes");
        g_object_unref(settings);
        return value;
    }
};

TEST_F(FinderPreferencesTest, ChangeTurnsTheDesktopSettingOnInOneStep)
{
    setDesktopKey(false);
    presenter.enqueueResponse(appkit::ModalResponse::FirstButton);
    FinderPreferences(defaults).checkShowMountedServersOnDesktop();
    ASSERT_EQ(presenter.shownAlerts().size(), 1u);
    const appkit::Alert& alert = presenter.shownAlerts().at(0).alert;
    EXPECT_EQ(alert.messageText, "Change Finder Settings");
    EXPECT_EQ(alert.buttonTitles, (QStringList { "Change", "Cancel", "Never changes" }));
    EXPECT_TRUE(desktopKey());

    FinderPreferences(defaults).checkShowMountedServersOnDesktop();
    EXPECT_EQ(presenter.shownAlerts().size(), 1u) << "the setting is on: no second question";
}

TEST_F(FinderPreferencesTest, CancelAsksAgainNeverStopsAsking)
{
    setDesktopKey(false);
    presenter.enqueueResponse(appkit::ModalResponse::SecondButton);
    presenter.enqueueResponse(appkit::ModalResponse::ThirdButton);
    FinderPreferences(defaults).checkShowMountedServersOnDesktop();
    EXPECT_FALSE(desktopKey());
    FinderPreferences(defaults).checkShowMountedServersOnDesktop();
    EXPECT_EQ(presenter.shownAlerts().size(), 2u);
    EXPECT_TRUE(foundation::UserDefaults(home.filePath("defaults.ini")).boolValue(FinderPreferences::neverChangesKey));

    FinderPreferences(defaults).checkShowMountedServersOnDesktop();
    EXPECT_EQ(presenter.shownAlerts().size(), 2u);
    EXPECT_FALSE(desktopKey());
}

TEST_F(FinderPreferencesTest, MissingSchemaShowsNoAlert)
{
    FinderPreferences(defaults, "org.example.not-installed").checkShowMountedServersOnDesktop();
    EXPECT_TRUE(presenter.shownAlerts().empty());
}

} // namespace
} // namespace tessra::classic_volumes
