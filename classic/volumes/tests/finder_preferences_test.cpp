// The desktop's settings are the test binary's (gsettings_sandbox.cpp), so
// nothing touches the user's real settings.
#include "tessra/classic_volumes/FinderPreferences.h"

#include <tessra/appkit/ModalResponse.h>
#include <tessra/appkit/testing/ScriptedAlertPresenter.h>

#include <QTemporaryDir>

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace tessra::classic_volumes {
namespace {

using appkit::testing::ScriptedAlertPresenter;

class FinderPreferencesTest : public ::testing::Test {
protected:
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
