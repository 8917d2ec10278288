// The enterprise feature policy, the hand-over to the File Provider client
// and the upgrade proposal.
#include "ShellFixture.h"

#include <tessra/classic_app/EnterpriseFeaturePolicy.h>
#include <tessra/suite/SuiteNotifications.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/testing/ScopedXdgFolders.h>

#include <QDBusConnectionInterface>
#include <QFile>
#include <QTextStream>

#include <gtest/gtest.h>

using namespace tessra;
using namespace tessra::classic_app;
using namespace std::chrono_literals;
using classic_records::QRVEnterprise;
using classic_records::QRVUser;
using logging::Level;

namespace {

// Sets only the fields these tests vary and leaves the rest of the record at its defaults. An
// absent plan and an empty one are different inputs, and so are an absent type and type 0.
QRVEnterprise enterprise(std::optional<QString> plan, std::optional<QString> storageType, std::optional<qint64> type = {})
{
    QRVEnterprise record;
    record.plan = std::move(plan);
    record.storageType = std::move(storageType);
    // An absent type leaves the field unset. In the policy's log both unset and 0 show as
    // isTessraDirect: 0, and 1 shows as 1.
    if (type) {
        record.tessraType = foundation::Number::integer(*type);
    }
    return record;
}

// A cached user with just a login and a role. The role is what the policy looks at: "visitor" is
// refused, while "member" and "partner" can pass.
QRVUser member(const QString& role = QStringLiteral("member"))
{
    QRVUser user;
    user.login = "demo";
    user.role = role;
    return user;
}

// The exact text that counts as object storage; a leading blank is enough to make the policy treat
// the value as block storage.
const QString object = QStringLiteral("OBJECT STORAGE");

// The table fixes which reason wins when two apply. An empty plan with type 1 is refused for the
// missing plan, not as Direct, and "2024" on block storage is refused for the storage, not for
// missing the whitelist. The upgrade flag is separate from the reason: "2024" suggests an upgrade
// under both refusals, "trial" does not.
TEST(EnterpriseFeaturePolicy, DecidesByTheFirstRuleThatAppliesAndLogsTheReason)
{
    struct Case {
        QRVEnterprise enterprise;
        // Without a value the policy gets a null user, which it treats as a visitor.
        std::optional<QRVUser> user;
        bool sync;
        bool upgrade;
        // The whole log line, since its reason text is the only outward sign of which rule
        // decided.
        const char* line; // empty: nothing logged
    };
    // In the expected lines a missing or empty plan prints as "unknown" and a missing storage type
    // as "BLOCK STORAGE", while a given storage type prints unchanged. That is why " OBJECT
    // STORAGE" leaves two blanks after the colon. Whitelist names are matched by case, so "Trial"
    // is refused.
    const std::vector<Case> cases {
        { enterprise(std::nullopt, object), member(), false, false,
            "[EnterpriseFeaturePolicy] プラン未設定のため Sync 無効 plan: unknown, storageType: OBJECT STORAGE, "
            "isTessraDirect: 0, userIsVisitor: 0" },
        { enterprise("", object, 1), member(), false, true,
            "[EnterpriseFeaturePolicy] プラン未設定のため Sync 無効 plan: unknown, storageType: OBJECT STORAGE, "
            "isTessraDirect: 1, userIsVisitor: 0" },
        { enterprise("trial", std::nullopt), member(), false, false,
            "[EnterpriseFeaturePolicy] ブロックストレージのため Sync 無効 plan: trial, storageType: BLOCK STORAGE, "
            "isTessraDirect: 0, userIsVisitor: 0" },
        { enterprise("trial", " OBJECT STORAGE"), member(), false, false,
            "[EnterpriseFeaturePolicy] ブロックストレージのため Sync 無効 plan: trial, storageType:  OBJECT STORAGE, "
            "isTessraDirect: 0, userIsVisitor: 0" },
        { enterprise("custom", object, 1), member(), false, true,
            "[EnterpriseFeaturePolicy] Direct プランのため Sync 無効 plan: custom, storageType: OBJECT STORAGE, "
            "isTessraDirect: 1, userIsVisitor: 0" },
        { enterprise("mb", object, 0), std::nullopt, false, false,
            "[EnterpriseFeaturePolicy] Visitor のため Sync 無効 plan: mb, storageType: OBJECT STORAGE, "
            "isTessraDirect: 0, userIsVisitor: 1" },
        { enterprise("mb", object), member("visitor"), false, false,
            "[EnterpriseFeaturePolicy] Visitor のため Sync 無効 plan: mb, storageType: OBJECT STORAGE, "
            "isTessraDirect: 0, userIsVisitor: 1" },
        { enterprise("u2025_5", object, 0), member(), true, false, "" },
        { enterprise("trial_u2025_4", object), member("partner"), true, false, "" },
        { enterprise("2024", object), member(), false, true,
            "[EnterpriseFeaturePolicy] ホワイトリスト対象外プランのため Sync 無効 plan: 2024, storageType: OBJECT STORAGE, "
            "isTessraDirect: 0, userIsVisitor: 0" },
        { enterprise("2024", "BLOCK STORAGE"), member(), false, true,
            "[EnterpriseFeaturePolicy] ブロックストレージのため Sync 無効 plan: 2024, storageType: BLOCK STORAGE, "
            "isTessraDirect: 0, userIsVisitor: 0" },
        { enterprise("Trial", object), member(), false, false,
            "[EnterpriseFeaturePolicy] ホワイトリスト対象外プランのため Sync 無効 plan: Trial, storageType: OBJECT STORAGE, "
            "isTessraDirect: 0, userIsVisitor: 0" },
    };
    const EnterpriseFeaturePolicyUseCase policy;
    for (const Case& c : cases) {
        // A fresh capture for each case, so the list compared below holds this case's lines and no
        // earlier ones.
        tessra::testing::LogCapture log;
        const EnterpriseFeaturePolicy result = policy.evaluate(&c.enterprise, c.user ? &*c.user : nullptr);
        const QString expected = QString::fromUtf8(c.line);
        EXPECT_EQ(result.isSyncAllowed, c.sync) << c.line;
        EXPECT_EQ(result.shouldSuggestUpgradePlan, c.upgrade) << c.line;
        // Compares the full list, so an extra line fails as well as a wrong one, and an allowed
        // case must log nothing.
        EXPECT_EQ(log.texts(Level::Info), expected.isEmpty() ? QStringList() : QStringList { expected });
    }

    tessra::testing::LogCapture log;
    const QRVUser user = member();
    // Without an enterprise both flags are false and nothing is logged.
    const EnterpriseFeaturePolicy none = policy.evaluate(nullptr, &user);
    EXPECT_FALSE(none.isSyncAllowed);
    EXPECT_FALSE(none.shouldSuggestUpgradePlan);
    const QRVEnterprise refused = enterprise("2024", object);
    policy.evaluate(&refused, &user);
    // The same refusal again logs again; the policy does not remember what it has already said.
    policy.evaluate(&refused, &user);
    EXPECT_EQ(log.texts(Level::Info).size(), 2) << "one line per refusal, none without an enterprise";
}

// Runs launchSyncApp() with a D-Bus session bus and XDG folders of its own. SetUp leaves an
// account that the policy allows: a member with plan "u2025_5" on object storage and type 0. Each
// test then changes only what it is about: the answer to the question, the policy's inputs, or the
// program to be started.
class SyncLaunchTest : public shell_testing::ShellFixture {
protected:
    // The hand-over file lies in the app group's folder, which the host's test
    // programs beside this one read and delete: these tests get their own.
    tessra::testing::ScopedXdgFolders xdg;
    std::unique_ptr<shell_testing::PrivateBus> privateBus;

    // The private bus is running and stored in presenceBus before the delegate is made, so that
    // the delegate looks for the client there. A failed ASSERT here makes GoogleTest skip the test
    // body.
    void SetUp() override
    {
        startService("OBJECT STORAGE");
        // Tests beside this one own the client's name on the session bus.
        privateBus = std::make_unique<shell_testing::PrivateBus>(scratch.path());
        const QString error = privateBus->start();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        presenceBus = privateBus->connection();
        makeDelegate();
        accountCache.setCurrentEnterprise(enterprise("u2025_5", object, 0));
        accountCache.setMe(member());
    }

    // The program started by the delegate writes this file, so its mere existence shows that the
    // program ran.
    QString argumentsFile() const { return QDir(scratch.path()).filePath("arguments.txt"); }

    // Records its arguments, and whether the migration file was there when it started.
    void writeStandIn()
    {
        // Puts a shell script where the delegate looks for the client. It writes one "arg:" line
        // per argument and adds "migration" if the hand-over file exists at that moment. The paths
        // are written into the script as text, so later changes to them have no effect on it.
        QFile script(syncAppProgram());
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        QTextStream(&script) << "#!/bin/sh\n"
                             << "for a in \"$@\"; do echo \"arg:$a\"; done > \"" << argumentsFile() << ".part\"\n"
                             << "[ -e \"" << delegate->migrator().filePath().value_or("/nonexistent")
                             << "\" ] && echo migration >> \"" << argumentsFile() << ".part\"\n"
                             << "mv \"" << argumentsFile() << ".part\" \"" << argumentsFile() << "\"\n";
        // Closing writes out what is still buffered, and Linux does not run a file that is open
        // for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Waits for the finished record. The script writes to a ".part" file and renames it at the
    // end, so a file under the final name is complete. If it does not appear, the empty list makes
    // the caller's comparison fail.
    QStringList standInRecord()
    {
        QStringList lines;
        if (!tessra::testing::processEventsUntil([&] { return QFile::exists(argumentsFile()); })) {
            return lines;
        }
        QFile file(argumentsFile());
        if (file.open(QIODevice::ReadOnly)) {
            lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        }
        return lines;
    }
};

TEST_F(SyncLaunchTest, TheQuestionComesUntilTheUserAgreesOrTurnsItOff)
{
    // Button numbers follow the titles checked below: 0 is "Enabled", 1 is "NO".
    const int enabled = appkit::Alert::responseForButton(0);
    const int no = appkit::Alert::responseForButton(1);

    // The answer has to be queued before the launch that asks. The second value is the state of
    // the suppression box: false here leaves IsSyncAlertDisabled off, true further down switches
    // it on.
    alerts.enqueueResponse(no, false);
    delegate->launchSyncApp();
    ASSERT_EQ(alerts.shownAlerts().size(), 1u);
    const appkit::Alert& alert = alerts.shownAlerts()[0].alert;
    EXPECT_EQ(alert.messageText, "Do you want to enable Sync?");
    EXPECT_EQ(alert.informativeText, "Sync is disabled.");
    EXPECT_EQ(alert.buttonTitles, (QStringList { "Enabled", "NO" }));
    EXPECT_EQ(alert.style, appkit::AlertStyle::Warning);
    EXPECT_TRUE(alert.showsSuppressionButton);
    EXPECT_FALSE(defaults->boolValue("enablesync"));
    EXPECT_FALSE(defaults->boolValue("IsSyncAlertDisabled"));

    // "NO" with the box ticked: the question is shown this time, and only the next launch stays
    // silent.
    alerts.enqueueResponse(no, true);
    delegate->launchSyncApp();
    EXPECT_EQ(alerts.shownAlerts().size(), 2u) << "asked again";
    EXPECT_TRUE(defaults->boolValue("IsSyncAlertDisabled"));

    delegate->launchSyncApp();
    EXPECT_EQ(alerts.shownAlerts().size(), 2u) << "turned off";
    // One line per launch that ends without Sync: two answered with "NO" and one that did not ask.
    EXPECT_EQ(log.count(Level::Info, "Sync disabled"), 3);

    // Agreeing starts the client at once (no client runs, none is there).
    defaults->setBool("IsSyncAlertDisabled", false);
    // Agreeing with the box ticked stores both settings; the box counts whichever button is
    // pressed.
    alerts.enqueueResponse(enabled, true);
    delegate->launchSyncApp();
    EXPECT_TRUE(defaults->boolValue("enablesync"));
    EXPECT_TRUE(defaults->boolValue("IsSyncAlertDisabled"));
    EXPECT_EQ(log.count(Level::Info, "Enable sync feature"), 1);
    EXPECT_EQ(log.count(Level::Error, "Cannot find url for Tessra.app"), 1);
    // The missing program is only logged. The count stays at the three questions, with no alert
    // added for the failure.
    EXPECT_EQ(alerts.shownAlerts().size(), 3u);
}

// Three launches that the policy or a missing enterprise ends before the question: a visitor,
// block storage, and no enterprise.
TEST_F(SyncLaunchTest, RefusedByThePolicyOrWithoutEnterpriseNothingHappens)
{
    accountCache.setMe(member("visitor"));
    delegate->launchSyncApp();
    accountCache.setMe(member());
    accountCache.setCurrentEnterprise(enterprise("u2025_5", "BLOCK STORAGE"));
    delegate->launchSyncApp();
    accountCache.setCurrentEnterprise(std::nullopt);
    delegate->launchSyncApp();
    EXPECT_TRUE(alerts.shownAlerts().empty());
    // The policy decides before the user's own setting is looked at, so the line for a declined
    // Sync is not written.
    EXPECT_EQ(log.count(Level::Info, "Sync disabled"), 0);
    // The visitor and the block storage give one line each; the launch without an enterprise gives
    // none.
    EXPECT_EQ(log.texts(Level::Info).filter("[EnterpriseFeaturePolicy]").size(), 2);
}

TEST_F(SyncLaunchTest, AStoppedClientIsStartedWithItsOneArgumentAfterTheMigrationFile)
{
    // Sync is already agreed to, so no question comes and no answer is queued.
    defaults->setBool("enablesync", true);
    // The sign-in is stored and the REST client configured before the launch, so there is
    // something to hand over in the migration file.
    storeSignIn();
    delegate->configureRestClientForCurrentEnvironment();
    writeStandIn();
    delegate->launchSyncApp();
    // "migration" in the record shows that the file was written before the program started, not
    // just at some time during the launch. The single "arg:" line shows that it got one argument.
    EXPECT_EQ(standInRecord(), (QStringList { "arg:-TESSRA", "migration" }));
    EXPECT_TRUE(alerts.shownAlerts().empty());
}

TEST_F(SyncLaunchTest, ARunningClientIsToldOfTheSignInInstead)
{
    defaults->setBool("enablesync", true);
    // A second connection takes the client's bus name. The name alone makes the delegate believe
    // that a client is running; no process is needed.
    QDBusConnection client = privateBus->connect("sync-client-stand-in");
    ASSERT_TRUE(client.registerService(suite::syncAppBusName));
    QDBusConnection listener = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "did-login-listener");
    ipc::DistributedNotificationCenter observer(listener);
    QObject context;
    int posted = 0;
    observer.addObserver(suite::DistributedName::classicDidLogin, &context, [&](const ipc::DistributedNotification& notification) {
        // Counts only what this process sent over its own session bus connection; the same
        // notification from another sender is ignored.
        if (notification.sender == QDBusConnection::sessionBus().baseService()) {
            ++posted;
        }
    });
    // The script is in place although it should not run: if the delegate started it by mistake,
    // its record would show.
    writeStandIn();
    delegate->migrator().remove(); // an earlier test's

    delegate->launchSyncApp();
    EXPECT_TRUE(tessra::testing::processEventsUntil([&] { return posted == 1; }));
    EXPECT_EQ(log.count(Level::Info, "Exist launch"), 1);
    EXPECT_FALSE(delegate->migrator().filePath() && QFile::exists(*delegate->migrator().filePath()));
    // Lets calls that are already queued run before the test concludes that nothing was started.
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_FALSE(QFile::exists(argumentsFile())) << "nothing started";

    // Gives up the client's name and closes both named connections. Qt keeps a named connection
    // for the whole process until it is disconnected, so a later use of the same name would get
    // the old one.
    client.unregisterService(suite::syncAppBusName);
    QDBusConnection::disconnectFromBus("sync-client-stand-in");
    QDBusConnection::disconnectFromBus("did-login-listener");
}

TEST_F(SyncLaunchTest, AProgramThatCannotStartIsLoggedAndShown)
{
    defaults->setBool("enablesync", true);
    QFile broken(syncAppProgram());
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The literal is split because \x would otherwise take the E as a further hex digit. The
    // length is 1 byte for \x7f plus 14 for the text, 15 in all. The file opens like an ELF
    // program but has no valid header, so the system cannot run it.
    broken.write(QByteArray("\x7f" "ELF not really", 15));
    broken.close();
    broken.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    delegate->launchSyncApp();
    ASSERT_EQ(alerts.shownAlerts().size(), 1u);
    // The wording comes from the failed start, so the test does not fix it; it asks only that the
    // alert and the error log carry the same text.
    const QString description = alerts.shownAlerts()[0].alert.messageText;
    EXPECT_FALSE(description.isEmpty());
    EXPECT_EQ(log.count(Level::Error, description), 1);
    EXPECT_TRUE(defaults->boolValue("enablesync")) << "no retry, the wish stays";
}

// Starts the whole shell on object storage with a cached member. The enterprise is left to the
// tests, since the plan decides whether the proposal is shown.
class UpgradeProposalTest : public shell_testing::ShellFixture {
protected:
    void SetUp() override
    {
        startService("OBJECT STORAGE");
        launch();
        accountCache.setMe(member());
    }

    // The controller is kept after its window closes, so its existence proves nothing. The result
    // is null both before the first showing and while the window is hidden.
    SuggestingUpgradePlanWindowController* shownWindow()
    {
        SuggestingUpgradePlanWindowController* controller = delegate->upgradePlanProposal().windowController();
        return controller && controller->isWindowVisible() ? controller : nullptr;
    }
};

TEST_F(UpgradeProposalTest, ShownALaterTurnForTheRightPlansOnly)
{
    struct Case {
        QRVEnterprise enterprise;
        bool disabled;
        bool shown;
        // Number of policy lines expected. It shows whether the policy was reached: a refused plan
        // logs one, and with the proposal turned off even "2024" logs none, so that setting is
        // checked first.
        int policyLines;
    };
    const std::vector<Case> cases {
        { enterprise("2024", object, 0), false, true, 1 },
        { enterprise("u2025_3", object, 1), false, true, 1 },
        { enterprise("trial", object, 0), false, false, 0 },
        { enterprise("2024", object, 0), true, false, 0 },
    };
    // All cases share one delegate, so each starts by closing the window and clearing the log that
    // the one before it left.
    for (const Case& c : cases) {
        if (auto* controller = delegate->upgradePlanProposal().windowController()) {
            controller->close();
        }
        log.sink().clear();
        accountCache.setCurrentEnterprise(c.enterprise);
        defaults->setBool(SuggestingUpgradePlanWindowController::disabledKey, c.disabled);
        delegate->checkEnterprisePlanAndShowProposalWindow();
        // Checked before any event runs, so it fails if the window opens directly inside the call.
        EXPECT_FALSE(shownWindow()) << "not in the same turn";
        // A window that should come gets up to 5 s. One that should not come is waited for only
        // 100 ms, because that wait runs to its end when all is well. The result is ignored, as
        // the next check covers both outcomes.
        tessra::testing::processEventsUntil([&] { return shownWindow() != nullptr; }, c.shown ? 5s : 100ms);
        EXPECT_EQ(shownWindow() != nullptr, c.shown) << c.enterprise.plan->toStdString();
        EXPECT_EQ(log.texts(Level::Info).filter("[EnterpriseFeaturePolicy]").size(), c.policyLines);
    }
    // Without an enterprise the check ends with a warning.
    accountCache.setCurrentEnterprise(std::nullopt);
    delegate->checkEnterprisePlanAndShowProposalWindow();
    EXPECT_EQ(log.count(Level::Warning, "Could not retrieve current enterprise."), 1);
}

// Follows one controller through hiding and showing again. The box writes the setting at each
// click, but showing the window only resets the box and leaves the setting alone.
TEST_F(UpgradeProposalTest, OneControllerItsBoxAndItsPages)
{
    delegate->showSuggestingUpgradePlanWindow();
    SuggestingUpgradePlanWindowController* first = shownWindow();
    ASSERT_TRUE(first);
    QCheckBox* box = first->disableWindowCheckbox();
    box->click();
    EXPECT_TRUE(defaults->boolValue(SuggestingUpgradePlanWindowController::disabledKey));
    first->closeWindow();
    EXPECT_FALSE(shownWindow());
    delegate->showSuggestingUpgradePlanWindow();
    // The same controller comes back, so the box pointer taken above is still good for the clicks
    // below.
    EXPECT_EQ(shownWindow(), first) << "the kept controller";
    EXPECT_FALSE(box->isChecked()) << "each showing starts with the box off";
    EXPECT_TRUE(defaults->boolValue(SuggestingUpgradePlanWindowController::disabledKey)) << "showing writes nothing";
    // The box is off while the stored setting is true, so this first click ticks it and writes
    // true again; only the second click unticks it and writes false.
    box->click();
    EXPECT_TRUE(defaults->boolValue(SuggestingUpgradePlanWindowController::disabledKey));
    box->click();
    EXPECT_FALSE(defaults->boolValue(SuggestingUpgradePlanWindowController::disabledKey)) << "unticked: false";

    // Drops pages opened earlier, so the two indexes below refer to these two calls.
    opener.opened.clear();
    first->openPaymentPageAction();
    first->openContractPage();
    ASSERT_EQ(opener.opened.size(), 2u);
    EXPECT_EQ(opener.opened[0].toString(), "https://help.example/payments");
    // The contract page is built from the configured host with "app." in front, whereas the
    // payment page is a fixed address.
    EXPECT_EQ(opener.opened[1].toString(), "http://app." + host() + "/contract");
    EXPECT_TRUE(shownWindow()) << "the pages leave the window open";
}

// Builds the controller without the shell and gives it bad input at three points: the payment
// address, the missing environment, and a host that makes no valid URL. Each logs its own error,
// and the opener is not called.
TEST(UpgradePlanPages, BadAddressesAreLoggedAndOpenNothing)
{
    tessra::testing::LogCapture log;
    QTemporaryDir folder;
    foundation::UserDefaults defaults(QDir(folder.path()).filePath("defaults.ini"));
    std::optional<classic_auth::AppEnvironment> environment;
    QList<QUrl> opened;
    // The environment is returned by reference, so the value assigned later reaches this same
    // controller. The spelled-out return type matters: without it the lambda would return a copy.
    SuggestingUpgradePlanWindowController controller({ .defaults = defaults,
        .paymentPageAddress = QStringLiteral("not a url"),
        .appEnvironment = [&]() -> const std::optional<classic_auth::AppEnvironment>& { return environment; },
        .openURL = [&](const QUrl& url) { opened << url; } });
    controller.openPaymentPageAction();
    controller.openContractPage();
    environment = classic_auth::AppEnvironment {};
    environment->apiSettings = classic_auth::APIClientSettings::make(foundation::Dictionary {
        { "scheme", foundation::Value("https") }, { "host", foundation::Value("bad host^") },
        { "client_id", foundation::Value("id") }, { "client_secret", foundation::Value("secret") } });
    // The settings accept the bad host. The failure that follows therefore comes from building the
    // URL, not from missing settings.
    ASSERT_TRUE(environment->apiSettings);
    controller.openContractPage();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(log.count(Level::Error, "Could not create Payment page url."), 1);
    EXPECT_EQ(log.count(Level::Error, "Could not get application environment"), 1);
    EXPECT_EQ(log.count(Level::Error, "Invalid base URL"), 1);
}

} // namespace
