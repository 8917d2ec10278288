/*
 * Checks how an enterprise's item-mail settings drive the options form: password, automatic
 * sending, notification and expiry. A test writes settings as JSON into the cache, makes a
 * controller on that cache, then reads the widgets and the dictionary from settings(). The
 * settings have to be in the cache before the controller is made, because made() already runs the
 * refresh that takes the defaults from them. Expected dates are calculated from a clock that
 * stands still.
 */
#include <tessra/classic_actions_views/QRVItemMailSettingsViewController.h>
#include <tessra/classic_records/QRVEnterprise.h>
#include <tessra/foundation/Clock.h>

#include <tessra/testing/EventLoop.h>

#include <QTest>

#include <gtest/gtest.h>

namespace tessra::classic_actions_views {
namespace {

using foundation::Dictionary;
using foundation::Number;
using foundation::Value;

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

class RecordingDelegate final : public QRVItemMailSettingsViewControllerDelegate {
public:
    void itemMailSettingsViewControllerValidateErrorEmptyPassword(QRVItemMailSettingsViewController*) override
    {
        ++emptyPasswords;
    }
    int emptyPasswords = 0;
};

// A fixed "now" (2023-11-14 22:13:20 UTC) and an enterprise with these item-mail settings.
class SettingsViewTest : public ::testing::Test {
protected:
    // Replaces the whole current enterprise, so a key left out falls back to its default instead
    // of keeping the value of an earlier table row.
    void useSettings(const char* itemMails)
    {
        const auto parsed = foundation::parseJson(QStringLiteral(R"({"item_mails": %1})").arg(s(itemMails)).toUtf8());
        ASSERT_TRUE(parsed.ok() && parsed.value().asDictionary());
        classic_records::QRVEnterprise company;
        company.settings = classic_records::QRVEnterpriseSettings::fromDictionary(*parsed.value().asDictionary());
        cache.setCurrentEnterprise(company);
    }
    QDateTime now() const { return QDateTime::fromSecsSinceEpoch(1'700'000'000); }
    // Sets the mode before the view is asked for and refreshed, so the first refresh already knows
    // whether it is for a share link.
    std::unique_ptr<QRVItemMailSettingsViewController> made(bool shareLink = false)
    {
        auto controller = std::make_unique<QRVItemMailSettingsViewController>(&cache);
        controller->setShareLinkMode(shareLink);
        controller->view();
        controller->updateViews();
        return controller;
    }

    // Declared before scopedClock, which is built on it, and therefore destroyed after it. The
    // expected dates hold because this clock stands at the moment now() returns and no test moves
    // it.
    foundation::ManualClock clock;
    foundation::ScopedDefaultClock scopedClock { clock };
    classic_records::QRVUsersManager cache;
};

TEST_F(SettingsViewTest, RequiredPasswordWithoutAutoSend)
{
    useSettings(R"({"password_required": true, "auto_send_password": false, "notify_default_off": true})");
    const auto controller = made();
    EXPECT_EQ(controller->passwordCheckBox()->text(), s("A password is required"));
    EXPECT_TRUE(controller->passwordCheckBox()->isChecked());
    // Required means checked and locked, so the user cannot switch the password off.
    EXPECT_FALSE(controller->passwordCheckBox()->isEnabled());
    EXPECT_FALSE(controller->autoSendPasswordCheckBox()->isVisibleTo(controller->view()));
    // The hidden box has a height of 0, against 14 when it is offered.
    EXPECT_EQ(controller->autoSendPasswordCheckBoxHeight(), 0);
    EXPECT_EQ(controller->passwordTextField()->text().size(), 16);
    const Dictionary settings = controller->settings();
    EXPECT_EQ(*settings.find(s("notify")), Value(Number::boolean(false)));
    EXPECT_EQ(*settings.find(s("password")), Value(controller->passwordTextField()->text()));
    // A password goes with the mail, so auto_send is sent as an explicit false although its box is
    // hidden.
    EXPECT_EQ(*settings.find(s("auto_send")), Value(Number::boolean(false)));

    // Each refresh generates the password anew and resets the choices.
    const QString first = controller->passwordTextField()->text();
    // Turned against the default of these settings, so that the refresh has something to reset.
    controller->notifyCheckBox()->setChecked(true);
    controller->updateViews();
    EXPECT_NE(controller->passwordTextField()->text(), first);
    EXPECT_FALSE(controller->notifyCheckBox()->isChecked());
}

TEST_F(SettingsViewTest, AutoSendFollowsThePasswordOption)
{
    useSettings(R"({"auto_send_password": true})");
    const auto controller = made();
    QCheckBox* autoSend = controller->autoSendPasswordCheckBox();
    EXPECT_TRUE(autoSend->isVisibleTo(controller->view()));
    EXPECT_TRUE(autoSend->isChecked());
    EXPECT_TRUE(autoSend->isEnabled());
    EXPECT_EQ(controller->autoSendPasswordCheckBoxHeight(), 14);
    EXPECT_TRUE(controller->notifyCheckBox()->isChecked());

    // A simulated click also emits clicked(), which setChecked() does not. The box starts checked,
    // so one click turns the password off.
    QTest::mouseClick(controller->passwordCheckBox(), Qt::LeftButton);
    EXPECT_FALSE(controller->passwordCheckBox()->isChecked());
    EXPECT_FALSE(autoSend->isEnabled());
    EXPECT_FALSE(autoSend->isChecked());
    EXPECT_FALSE(controller->passwordTextField()->isEnabled());
    EXPECT_TRUE(controller->passwordDescriptionLabel()->text().isEmpty());
    const Dictionary settings = controller->settings();
    // Without a password both keys are left out, rather than sent as empty or false.
    EXPECT_EQ(settings.find(s("password")), nullptr);
    EXPECT_EQ(settings.find(s("auto_send")), nullptr);
}

TEST_F(SettingsViewTest, ExpiryByTheEnterprise)
{
    // In status, an empty string demands an empty label, while nullptr skips the check for rows
    // whose text contains a date.
    struct Case {
        const char* itemMails;
        bool expiryOn;
        bool expiryEnabled;
        std::optional<int> days; // the day sent, from now
        const char* status;
    };
    // The day is default_limit, cut to max_limit: with a maximum of 7, a default of 30 gives 7 and
    // a default of 3 stays 3. A default of -1 counts as none, so expiry starts off or, where it is
    // required, falls on the maximum. Required with neither limit gives 61 days.
    const Case cases[] = {
        { R"({})", false, true, std::nullopt, "" },
        { R"({"default_limit": -1})", false, true, std::nullopt, "" },
        { R"({"default_limit": 30})", true, true, 30, "" },
        { R"({"expires_at_required": true, "max_limit": -1, "default_limit": 30})", true, false, 30,
            "Your administrator requires an expiry date." },
        // Required without a default day: on, at the latest day allowed.
        { R"({"expires_at_required": true, "max_limit": 7})", true, false, 7, nullptr },
        { R"({"expires_at_required": true, "max_limit": 7, "default_limit": -1})", true, false, 7, nullptr },
        { R"({"expires_at_required": true, "max_limit": 7, "default_limit": 30})", true, false, 7, nullptr },
        { R"({"expires_at_required": true})", true, false, 61, "" },
        // Last: the range below is this one's.
        { R"({"expires_at_required": true, "max_limit": 7, "default_limit": 3})", true, false, 3, nullptr },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.itemMails);
        useSettings(test.itemMails);
        const auto controller = made();
        EXPECT_EQ(controller->expireDateCheckBox()->isChecked(), test.expiryOn);
        EXPECT_EQ(controller->expireDateCheckBox()->isEnabled(), test.expiryEnabled);
        // A locked check box does not lock the picker: even a required expiry leaves the day open
        // to choice.
        if (test.expiryOn) {
            EXPECT_TRUE(controller->expireDatePicker()->isEnabled()) << "the day can be chosen";
        }
        const Dictionary settings = controller->settings();
        const Value* expiresAt = settings.find(s("expires_at"));
        // The key is there even when expiry is off, with an empty Value(), whereas a missing
        // password drops its key.
        ASSERT_NE(expiresAt, nullptr);
        // Counts days of 86400 s from the fixed moment and writes the local date; 3 days are
        // 259200 s.
        EXPECT_EQ(*expiresAt,
            test.days ? Value(now().addSecs(*test.days * 86400LL).toLocalTime().toString(s("yyyy-MM-dd"))) : Value());
        if (test.status != nullptr) {
            EXPECT_EQ(controller->expireDateStatusLabel()->text(), s(test.status));
        }
    }
    // Seven days at most: the range runs from now to that day, which the status names.
    const QDateTime latest = now().addDays(7);
    // There is no useSettings() here: the cache still holds the last row of the table, so adding a
    // row after it would change what these checks see.
    const auto controller = made();
    EXPECT_EQ(controller->expireDatePicker()->minimumDateTime().toSecsSinceEpoch(), now().toSecsSinceEpoch());
    EXPECT_EQ(controller->expireDatePicker()->maximumDateTime().toSecsSinceEpoch(), latest.toSecsSinceEpoch());
    EXPECT_EQ(controller->expireDateStatusLabel()->text(),
        s("Your administrator allows expiry dates until %1 (7 days).").arg(latest.toLocalTime().toString(s("yyyy/MM/dd HH:mm"))));
    EXPECT_TRUE(controller->datePickerShouldShowPopover(*controller->expireDatePicker()));
}

TEST_F(SettingsViewTest, AnEmptyPasswordIsRefused)
{
    useSettings(R"({})");
    const auto controller = made();
    RecordingDelegate delegate;
    controller->setDelegate(&delegate);
    // The generated password passes as it is. After clear() the refusal is both returned and
    // reported, once.
    EXPECT_TRUE(controller->validateSettings());
    controller->passwordTextField()->clear();
    EXPECT_FALSE(controller->validateSettings());
    EXPECT_EQ(delegate.emptyPasswords, 1);
    // Only letters, digits and the formatter's symbols can be typed.
    QTest::keyClicks(controller->passwordTextField(), s("ab 1"));
    EXPECT_EQ(controller->passwordTextField()->text(), s("ab1"));
}

TEST_F(SettingsViewTest, TheHelpButtonStandsSmallBesideTheNotifyBox)
{
    const auto controller = made(true);
    QWidget* view = controller->view();
    // The rectangles below mean something after the layout has run, so the view is sized, shown
    // and awaited first. The width of 480 leaves room in which a stretched button would show.
    view->resize(480, view->sizeHint().height());
    view->show();
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return controller->helpButton()->isVisible(); }));
    const QRect help = controller->helpButton()->geometry();
    const QRect notify = controller->notifyCheckBox()->geometry();
    EXPECT_EQ(controller->helpButton()->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_LE(help.width(), 2 * help.height()) << "not stretched across the window";
    EXPECT_GE(help.left(), notify.right()) << "beside the box it explains";
    // Together with the next check this asks that the vertical ranges overlap, so the button
    // shares the box's line without needing the same top edge.
    EXPECT_LT(help.top(), notify.bottom());
    EXPECT_GT(help.bottom(), notify.top());
}

TEST_F(SettingsViewTest, ShareLinkModeHidesTheDeliveryControls)
{
    // With this setting the box is visible in an ordinary mail, so here it is the mode that hides
    // it.
    useSettings(R"({"auto_send_password": true})");
    const auto controller = made(true);
    EXPECT_FALSE(controller->autoSendPasswordCheckBox()->isVisibleTo(controller->view()));
    EXPECT_FALSE(controller->passwordDescriptionLabel()->isVisibleTo(controller->view()));
}

} // namespace
} // namespace tessra::classic_actions_views
