// The create-shared-link window's form: defaults, control rules, validation,
// the recipients field, the default password from the fake service, the
// password popover on a manual clock, and the Services description sheet.
#include "CommonFixture.h"
#include "WindowsFixture.h"

#include "tessra/sync_windows/CreateSharedLinkWindowController.h"
#include "tessra/sync_windows/RecipientCheck.h"
#include "tessra/sync_windows/ServicesDescrptionViewController.h"
#include "tessra/sync_windows/SharedLinkLayout.h"

#include <tessra/appkit/Modal.h>
#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/foundation/Clock.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace tessra::sync_windows {
namespace {

using common::testing::CommonFixture;
using tessra::testing::processEventsUntil;
using testing::ScopedTimeZone;
using namespace std::chrono_literals;

// Goes through milliseconds since the epoch, so the clock gets the same instant whatever zone the
// date is expressed in.
foundation::Clock::WallTime wallTime(const QDateTime& date)
{
    return foundation::Clock::WallTime(std::chrono::milliseconds(date.toMSecsSinceEpoch()));
}

// Member order matters here. The controller is declared last and so destroyed first, while the
// clock, the scoped defaults and the fake host that its form works with still exist. Likewise
// fakeHost stands before scopedHost, which refers to it.
class SharedLinkForm : public CommonFixture {
protected:
    // The host's domain and manager have to be in place before open(), because a form opened
    // without a manager gets no title and no default expiry.
    void SetUp() override
    {
        CommonFixture::SetUp();
        signIn(alice, QStringLiteral("alice"));
        fakeHost.domainValue = fileprovider::Domain(host, QStringLiteral("Tessra"));
        fakeHost.managerValue = std::make_shared<fileprovider::Manager>(*fakeHost.domainValue);
        // Opening at 10:47:15, off the full hour, lets the tests tell a value cut to the hour from
        // one that keeps its minutes.
        clock.setWallTime(wallTime(opened));
    }

    // A second call replaces the controller and destroys the former window, so a form reference
    // from an earlier open() must not be used afterwards. The events are processed once so that
    // work queued while showing is done before a test reads the form.
    CreateSharedLinkViewController& open()
    {
        controller = std::make_unique<CreateSharedLinkWindowController>(
            CreateSharedLinkDependencies { &clock, oauth.get() });
        controller->showWindow();
        QCoreApplication::processEvents();
        return *controller->createSharedLinkViewController();
    }

    // Chooses the password method and waits until the default password has been dealt with. The
    // signal also comes after a failed fetch or with no backend, so the callers can wait for it in
    // those cases too. A failed ASSERT here leaves just this helper; the calling test runs on.
    void choosePassword(CreateSharedLinkViewController& form)
    {
        // The spy has to exist before the click, or a signal emitted during the click would be
        // missed.
        QSignalSpy applied(&form, &CreateSharedLinkViewController::defaultPasswordApplied);
        form.authPasswordRadioButton()->click();
        ASSERT_TRUE(processEventsUntil([&] { return !applied.isEmpty(); }, 10s));
    }

    // Gives a reference into the fake's directory, so setting defaultLinkPassword through it
    // decides what the service answers to the next fetch.
    tessra::testing::FakeEnterprise& enterprise() { return *service.directory().enterprise(acme); }

    const QDateTime opened { QDate(2024, 5, 1), QTime(10, 47, 15), Qt::LocalTime };
    testing::FakeHost fakeHost;
    ScopedHostDelegate scopedHost { fakeHost };
    // Empty until useSharedDefaults() fills it, which a test has to do before it chooses the
    // password method if the form is to find its backend.
    std::optional<common::ScopedSharedContainerDefaults> scopedDefaults;
    foundation::ManualClock clock;
    std::unique_ptr<CreateSharedLinkWindowController> controller;

    void useSharedDefaults() { scopedDefaults.emplace(*defaults); }
};

// A validity of 30 days turns the expiry on at 31 May 10:47:15. No enterprise at all, or a
// validity of 0, leaves it off with the picker disabled, yet already set seven days ahead, to 8
// May 10:47:15.
TEST_F(SharedLinkForm, DefaultsFollowTheEnterprisesValidity)
{
    struct Case {
        std::optional<qint64> days;
        bool expiryOn;
        qint64 expiryDays;
    };
    for (const Case& c : std::vector<Case> { { 30, true, 30 }, { std::nullopt, false, 7 }, { 0, false, 7 } }) {
        // The fake host outlives the rounds, so without the reset the second case would still see
        // the 30-day enterprise of the first.
        fakeHost.enterpriseValue.reset();
        if (c.days) {
            fakeHost.enterpriseValue = common::ZVWEnterprise { acme, QStringLiteral("acme"), QStringLiteral("Acme"),
                QStringLiteral("OBJECT STORAGE"), c.days };
        }
        CreateSharedLinkViewController& form = open();
        EXPECT_EQ(form.enableExpiredDateSwitch()->isChecked(), c.expiryOn) << c.expiryDays;
        EXPECT_EQ(form.expiredDatePicker()->isEnabled(), c.expiryOn);
        // The expiry keeps the minutes and seconds of the opening time, while the start below is
        // cut down to the hour: 10:47:15 gives 10:00.
        EXPECT_EQ(form.expiredDatePicker()->dateTime(), opened.addDays(c.expiryDays));
        EXPECT_EQ(form.startedDatePicker()->dateTime(), QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::LocalTime));
        EXPECT_EQ(form.titleTextField()->text(), QStringLiteral("File link ") + opened.toLocalTime().toString("yyyy-MM-dd"));
    }
}

TEST_F(SharedLinkForm, TheTitleCarriesTheUsersDateAndPickersKeepWholeHours)
{
    // 22:29 UTC on 28 December: the next day in Tokyo, the same in Berlin, the day before nowhere.
    const QDateTime lateEvening(QDate(2026, 12, 28), QTime(22, 29), Qt::UTC);
    // At 22:29 UTC it is 23:29 in Berlin, 07:29 on the 29th in Tokyo and 17:29 in New York, so a
    // title made from the UTC date would fail in Tokyo.
    for (const auto& [zone, title] : std::vector<std::pair<const char*, const char*>> {
             { "Europe/Berlin", "File link 2026-12-28" }, { "Asia/Tokyo", "File link 2026-12-29" },
             { "America/New_York", "File link 2026-12-28" } }) {
        // Lives for one round, so the form further down is opened outside these three zones.
        ScopedTimeZone scopedZone(zone);
        EXPECT_EQ(CreateSharedLinkViewController::defaultTitle(lateEvening), QString::fromUtf8(title)) << zone;
    }

    CreateSharedLinkViewController& form = open();
    form.startedDatePicker()->setDateTime(QDateTime(QDate(2024, 6, 3), QTime(14, 35, 12), Qt::LocalTime));
    // The handler is called directly with the picker it has to correct; 14:35:12 comes back as
    // 14:00:00.
    form.datePickerChanged(form.startedDatePicker());
    EXPECT_EQ(form.startedDatePicker()->dateTime(), QDateTime(QDate(2024, 6, 3), QTime(14, 0), Qt::LocalTime));

    // Off and on again: back on the default, whatever was chosen.
    ASSERT_FALSE(form.enableExpiredDateSwitch()->isChecked());
    // No enterprise is set, so the expiry starts switched off and this first click turns it on.
    // The date of 2030 chosen next is dropped by the off-and-on, and the picker returns to 8 May
    // 2024, 10:47:15.
    form.enableExpiredDateSwitch()->click();
    form.expiredDatePicker()->setDateTime(QDateTime(QDate(2030, 1, 1), QTime(9, 0), Qt::LocalTime));
    form.enableExpiredDateSwitch()->click();
    EXPECT_FALSE(form.expiredDatePicker()->isEnabled());
    form.enableExpiredDateSwitch()->click();
    EXPECT_TRUE(form.expiredDatePicker()->isEnabled());
    EXPECT_EQ(form.expiredDatePicker()->dateTime(), opened.addDays(7));
}

// The first check that fails decides the answer. With the title and the recipients both empty the
// title is reported, and the missing recipients show up once the title has passed.
TEST_F(SharedLinkForm, ValidationChecksTitleThenRecipientsThenPassword)
{
    useSharedDefaults();
    // With an empty default the fetch leaves the password field empty, which is what brings up
    // invalidPassword below.
    enterprise().defaultLinkPassword = QString();
    CreateSharedLinkViewController& form = open();
    form.titleTextField()->clear();
    EXPECT_EQ(form.validateForm(), CreateSharedLinkError::invalidTitle);
    // A single blank counts as a title; the check refuses an empty text and does not trim.
    form.titleTextField()->setText(QStringLiteral(" "));
    EXPECT_EQ(form.validateForm(), CreateSharedLinkError::invalidEmail);
    form.emailTextField()->setValue({ QStringLiteral("bob@example.com") });
    EXPECT_EQ(form.validateForm(), std::nullopt);
    choosePassword(form);
    EXPECT_EQ(form.validateForm(), CreateSharedLinkError::invalidPassword);
    // The password field is still empty here, but with no authentication the check no longer looks
    // at it.
    form.authNothingRadioButton()->click();
    EXPECT_EQ(form.validateForm(), std::nullopt);

    appkit::testing::ScriptedAlertPresenter alerts;
    appkit::ScopedAlertPresenter scoped(alerts);
    form.showErrorSheet(CreateSharedLinkError::invalidPassword);
    // The sheet is awaited rather than expected at once, and the ASSERT keeps front() from being
    // called on an empty list.
    ASSERT_TRUE(processEventsUntil([&] { return !alerts.shownAlerts().empty(); }, 10s));
    EXPECT_EQ(alerts.shownAlerts().front().alert.messageText, QStringLiteral("Password is empty or incorrect."));
    EXPECT_EQ(alerts.shownAlerts().front().alert.style, appkit::AlertStyle::Critical);
    EXPECT_EQ(form.titleTextField()->text(), QStringLiteral(" ")) << "the form keeps its values";
}

TEST_F(SharedLinkForm, TheMethodsEnableTheirFieldsAndThePasswordMethodFetchesEachTime)
{
    useSharedDefaults();
    // Captured before the form opens, so the search for the password at the end covers both
    // fetches and every change of method.
    testing::CapturedLogs logs;
    enterprise().defaultLinkPassword = QStringLiteral("Dflt-pw-7781");
    CreateSharedLinkViewController& form = open();
    form.emailTextField()->setValue({ QStringLiteral("bob@example.com") });

    // Changing the method disables the recipients field without emptying it, so a user who comes
    // back to e-mail finds the tokens again.
    choosePassword(form);
    EXPECT_FALSE(form.emailTextField()->isEnabled());
    EXPECT_EQ(form.emailTextField()->value().size(), 1) << "the tokens stay";
    EXPECT_TRUE(form.passwordTextField()->isEnabled());
    EXPECT_EQ(form.passwordTextField()->text(), QStringLiteral("Dflt-pw-7781"));
    EXPECT_TRUE(form.showPasswordButton()->isEnabled());
    EXPECT_TRUE(form.authPasswordRadioButton()->isChecked());
    EXPECT_FALSE(form.authEmailRadioButton()->isChecked());

    form.passwordTextField()->setText(QStringLiteral("my own"));
    // The password method is already chosen at this point, so nothing toggles; the click itself
    // starts the second fetch, and its answer replaces the user's own text. The two GET requests
    // in the log confirm it.
    choosePassword(form);
    EXPECT_EQ(form.passwordTextField()->text(), QStringLiteral("Dflt-pw-7781"));
    EXPECT_EQ(service.requestLog().matching("GET", QStringLiteral("/api/v1/item_mails/default_password")).size(), 2);

    // Leaving the password method empties its field, unlike the recipients field, which keeps its
    // tokens.
    form.authEmailRadioButton()->click();
    EXPECT_TRUE(form.emailTextField()->isEnabled());
    EXPECT_FALSE(form.passwordTextField()->isEnabled());
    EXPECT_TRUE(form.passwordTextField()->text().isEmpty());
    EXPECT_FALSE(form.showPasswordButton()->isEnabled());
    form.authNothingRadioButton()->click();
    EXPECT_FALSE(form.emailTextField()->isEnabled());
    EXPECT_FALSE(form.passwordTextField()->isEnabled());

    // An assistive tool's toggle, without a click: one method on, its fields follow.
    form.authEmailRadioButton()->toggle();
    EXPECT_TRUE(form.emailTextField()->isEnabled());
    EXPECT_FALSE(form.authNothingRadioButton()->isChecked());
    form.authNothingRadioButton()->toggle();
    EXPECT_FALSE(form.authEmailRadioButton()->isChecked());
    EXPECT_FALSE(form.emailTextField()->isEnabled());
    // Qt refuses to uncheck the checked button of an exclusive group, so the call has no effect.
    form.authNothingRadioButton()->setChecked(false);
    EXPECT_TRUE(form.authNothingRadioButton()->isChecked()) << "a method cannot be turned off, only another on";
    EXPECT_EQ(form.authEmailRadioButton()->group(), form.authNothingRadioButton()->group());
    EXPECT_TRUE(form.authEmailRadioButton()->group()->exclusive());

    // The default password is a secret: it must not turn up in the texts of these three levels,
    // however the fetch or the switching is logged.
    for (logging::Level level : { logging::Level::Error, logging::Level::Info, logging::Level::Debug }) {
        EXPECT_FALSE(logs.texts(level).join(QLatin1Char('\n')).contains(QStringLiteral("Dflt-pw-7781")));
    }
}

// In all three cases the user gets an enabled, empty field to type in. An error answer and a
// dropped connection are also logged as errors, while an empty default password is an ordinary
// answer and is not.
TEST_F(SharedLinkForm, AFailedOrEmptyDefaultPasswordLeavesTheFieldEnabledAndEmpty)
{
    useSharedDefaults();
    struct Case {
        std::optional<tessra::testing::Fault> fault;
        bool logged;
    };
    for (const Case& c : std::vector<Case> {
             { tessra::testing::Fault::errorAnswer(500, QStringLiteral("internal_error"), QStringLiteral("Down.")), true },
             { tessra::testing::Fault::dropConnection(), true }, { std::nullopt, false } }) {
        testing::CapturedLogs logs;
        // The faults stay with the service between the rounds; left in place, the dropped
        // connection would also hit the last case, which needs a normal answer.
        service.faults().clear();
        enterprise().defaultLinkPassword = QString();
        if (c.fault) {
            service.faults().add("GET", QStringLiteral("/api/v1/item_mails/default_password"), *c.fault);
        }
        CreateSharedLinkViewController& form = open();
        choosePassword(form);
        EXPECT_TRUE(form.passwordTextField()->isEnabled());
        EXPECT_TRUE(form.passwordTextField()->text().isEmpty());
        const QStringList errors = logs.texts(logging::Level::Error);
        // Just the method's prefix is compared, because the rest of the line depends on the kind
        // of failure.
        const bool logged = std::any_of(errors.begin(), errors.end(), [](const QString& text) {
            return text.startsWith(QStringLiteral("CreateSharedLinkViewController.fetchPasswordFromBackend() "));
        });
        EXPECT_EQ(logged, c.logged) << errors.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(SharedLinkForm, WithoutABackendDomainNoPasswordIsAskedFor)
{
    testing::CapturedLogs logs;
    // Defaults read from a fresh file hold no backend domain. They are declared before the scope
    // that installs them, so they outlive it.
    common::SharedContainerDefaults empty(
        std::make_unique<foundation::UserDefaults>(folder.filePath(QStringLiteral("empty.ini"))));
    common::ScopedSharedContainerDefaults scoped(empty);
    CreateSharedLinkViewController& form = open();
    // The signal arrives although no request goes out, so the form reports the end of the attempt
    // even without a backend.
    choosePassword(form);
    EXPECT_TRUE(form.passwordTextField()->text().isEmpty());
    EXPECT_TRUE(service.requestLog().matching("GET", QStringLiteral("/api/v1/item_mails/default_password")).isEmpty());
    EXPECT_TRUE(logs.texts(logging::Level::Error)
                    .contains(QStringLiteral(
                        "CreateSharedLinkViewController.fetchPasswordFromBackend() Could not create TessraBackend")));
}

// The popover and its button follow the manual clock, so the five seconds pass without real
// waiting: 4.9 seconds leave the button disabled, and another 0.2, making 5.1, bring it back.
TEST_F(SharedLinkForm, ThePasswordPopoverClosesAfterFiveSecondsOnTheClock)
{
    useSharedDefaults();
    enterprise().defaultLinkPassword = QStringLiteral("Shown-pw-1");
    CreateSharedLinkViewController& form = open();
    choosePassword(form);
    form.togglePasswordVisibility();
    ASSERT_TRUE(form.passwordPopover()->isShown());
    EXPECT_FALSE(form.showPasswordButton()->isEnabled());
    QLineEdit* shown = nullptr;
    for (QLineEdit* field : form.passwordPopover()->contentViewController()->view()->findChildren<QLineEdit*>()) {
        // The popover can hold several line edits; the one whose tag property is 1 shows the
        // password in plain text.
        if (field->property("tag").toInt() == 1) {
            shown = field;
        }
    }
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), QStringLiteral("Shown-pw-1"));

    form.passwordPopover()->close(); // closed early by the user: the button still waits for the clock
    clock.advance(4900ms);
    // Gives a timer that is due the chance to fire, so that the check below can catch a button
    // enabled too early.
    QCoreApplication::processEvents();
    EXPECT_FALSE(form.showPasswordButton()->isEnabled());
    clock.advance(200ms);
    ASSERT_TRUE(processEventsUntil([&] { return form.showPasswordButton()->isEnabled(); }, 10s));
    EXPECT_FALSE(form.passwordPopover()->isShown());
}

TEST_F(SharedLinkForm, WithoutAManagerTheFormStaysBareAndHarmless)
{
    testing::CapturedLogs logs;
    // SetUp installed a manager, so it is taken away again before the form opens and looks for
    // one.
    fakeHost.managerValue.reset();
    CreateSharedLinkViewController& form = open();
    EXPECT_TRUE(logs.texts(logging::Level::Error).contains(QStringLiteral("No manager")));
    EXPECT_TRUE(form.titleTextField()->text().isEmpty());
    EXPECT_FALSE(form.defaultExpiredDate().has_value());
    // These two calls must simply not crash without a manager. Turning the expiry on still enables
    // the picker, though there is no default date to put in it.
    form.togglePasswordVisibility();
    form.enableExpiredDateSwitch()->click();
    EXPECT_TRUE(form.expiredDatePicker()->isEnabled());
}

TEST_F(SharedLinkForm, OnlyValidRecipientsBecomeTokensAndStayWhenEditingEnds)
{
    CreateSharedLinkViewController& form = open();
    appkit::TokenField& field = *form.emailTextField();
    // Commas and blanks both separate entries. Dropped are the word without an at sign, the
    // address with an IP literal, the one directly under the suffix co.jp and the one under an
    // unknown top-level domain. The repeated address stays, so duplicates are not merged.
    field.editor()->setText(
        QStringLiteral("bob@example.com,ann@example.co.jp nobody ann@[192.0.2.1] a@co.jp b@notarealtld bob@example.com"));
    field.tokenizeEditingText();
    EXPECT_EQ(field.value(),
        (QStringList { QStringLiteral("bob@example.com"), QStringLiteral("ann@example.co.jp"),
            QStringLiteral("bob@example.com") }));

    field.setValue({ QStringLiteral("zoe@example.org"), QStringLiteral("not an address"), QStringLiteral("x@y@") });
    // Called directly, as at the end of editing: of the three values handed to the field just the
    // valid address is left.
    form.didEndEditing(field);
    EXPECT_EQ(field.value(), QStringList { QStringLiteral("zoe@example.org") });
}

// Syntax alone is judged here, not whether the domain exists. Letters outside ASCII are accepted
// on both sides of the at sign. Quoted local parts, IP literals, leading or doubled dots, blanks,
// empty labels and labels starting with a hyphen are refused.
TEST(RecipientSyntax, AcceptsMailboxesAndRefusesTheRest)
{
    struct Case {
        const char* text;
        bool accepted;
    };
    for (const Case& c : std::vector<Case> { { "bob@example.com", true }, { "bob.smith+tag@mail.example.co.jp", true },
             { "ユーザー@example.jp", true }, { "user@例え.jp", true }, { "o'hara@example.com", true },
             { "no-at-sign", false }, { "@example.com", false }, { "bob@", false }, { "bob@[192.0.2.1]", false },
             { "\"quoted\"@example.com", false }, { "a..b@example.com", false }, { ".a@example.com", false },
             { "a b@example.com", false }, { "bob@-example.com", false }, { "bob@example..com", false } }) {
        EXPECT_EQ(isMailboxSyntax(QString::fromUtf8(c.text)), c.accepted) << c.text;
    }
}

// One answer of the `psl` tool for `name`: "name: answer".
QString pslAnswer(const QStringList& options, const QString& name)
{
    QProcess tool;
    tool.start(QStringLiteral("psl"), options + QStringList { name });
    // A tool that is not installed also ends here, since waitForFinished returns false for a
    // process that did not start. ADD_FAILURE is used because ASSERT cannot leave a function that
    // returns a value.
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0) {
        ADD_FAILURE() << "the psl tool (Debian psl) is needed: " << tool.errorString().toStdString();
        return {};
    }
    const QString line = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    // Cuts off the name that the tool repeats before its answer: "co.jp: 1" gives "1".
    return line.mid(line.indexOf(QStringLiteral(": ")) + 2);
}

TEST(RecipientDomain, AgreesWithThePublicSuffixTool)
{
    struct Case {
        const char* domain;
        bool registrable;
    };
    // The kawasaki.jp names cover wildcard and exception rules: any name directly below it is a
    // suffix, such as foo.kawasaki.jp, but city.kawasaki.jp is exempt and so can be registered.
    for (const Case& c : std::vector<Case> { { "example.com", true }, { "mail.example.co.jp", true },
             { "Example.COM", true }, { "例え.jp", true }, { "city.kawasaki.jp", true }, { "x.foo.kawasaki.jp", true },
             { "com", false }, { "co.jp", false }, { "foo.kawasaki.jp", false }, { "notarealtld", false },
             { "a.notarealtld", false }, { "localhost", false } }) {
        const QString domain = QString::fromUtf8(c.domain);
        EXPECT_EQ(isRegistrableDomain(domain), c.registrable) << c.domain;
        // The same rule, read off the tool: not a listed suffix itself, and the
        // registrable domain's suffix is a listed one.
        const QString lowered = domain.toLower();
        // By default the tool treats an unlisted top-level domain as a suffix. Without
        // --no-star-rule, a.notarealtld would therefore pass as registrable.
        const QStringList listed { QStringLiteral("--no-star-rule"), QStringLiteral("--is-public-suffix") };
        const QString registrable = pslAnswer({ QStringLiteral("--print-reg-domain") }, lowered);
        // For mail.example.co.jp the registrable domain is example.co.jp; the part after its first
        // dot is co.jp, which is listed, so the tool agrees. For co.jp itself the first condition
        // already fails.
        const bool byTool = pslAnswer(listed, lowered) == QStringLiteral("0") && registrable != QStringLiteral("(null)")
            && pslAnswer(listed, registrable.section(QLatin1Char('.'), 1)) == QStringLiteral("1");
        EXPECT_EQ(byTool, c.registrable) << c.domain;
    }
    // A recipient needs both a valid syntax and a registrable domain; the second address fails on
    // its domain, the third on its IP literal.
    EXPECT_TRUE(isAcceptedRecipient(QStringLiteral("bob@mail.example.co.jp")));
    EXPECT_FALSE(isAcceptedRecipient(QStringLiteral("bob@com")));
    EXPECT_FALSE(isAcceptedRecipient(QStringLiteral("bob@[192.0.2.1]")));
}

TEST_F(SharedLinkForm, TheServicesSheetStoresOnlyACheckedChoice)
{
    foundation::UserDefaults programDefaults(folder.filePath(QStringLiteral("program.ini")));
    // Runs a new sheet on the same defaults in a modal window and closes it by its button, with
    // the box checked or not, so the defaults carry over from one run to the next.
    const auto runSheet = [&](bool checked) {
        ServicesDescrptionViewController sheet(&programDefaults);
        QWidget window;
        window.setLayout(new QVBoxLayout);
        window.layout()->addWidget(sheet.view());
        // Queued before runModal, which blocks until the sheet is closed; the modal loop then runs
        // this and so ends itself.
        QTimer::singleShot(0, &window, [&] {
            sheet.shouldNotShowAgainCheckBox()->setChecked(checked);
            sheet.closeButton()->click();
        });
        const int response = appkit::runModal(window);
        // The view has to leave the window before the lambda returns. The window is destroyed
        // before the sheet and would delete the view as its child while the sheet still holds it.
        window.layout()->removeWidget(sheet.view());
        sheet.view()->setParent(nullptr);
        return response;
    };
    {
        // It explains the entry this platform has: the file manager's Open With.
        ServicesDescrptionViewController sheet(&programDefaults);
        const QLabel* text = sheet.view()->findChild<QLabel*>();
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->text().contains(QStringLiteral("\"Open With\""))) << text->text().toStdString();
        EXPECT_TRUE(text->text().contains(QStringLiteral("Tessra Shared Link")));
        EXPECT_FALSE(text->text().contains(QStringLiteral("Services")));
    }
    EXPECT_EQ(runSheet(false), appkit::ModalResponse::Stop);
    // Closing with the box unchecked writes nothing at all: the key has no value, rather than the
    // value false.
    EXPECT_FALSE(programDefaults.object(common::defaultsShouldNotShowAgainServicesDescrption).has_value());
    runSheet(true);
    EXPECT_TRUE(programDefaults.boolValue(common::defaultsShouldNotShowAgainServicesDescrption));
    // A later unchecked run does not take back the choice stored before.
    runSheet(false);
    EXPECT_TRUE(programDefaults.boolValue(common::defaultsShouldNotShowAgainServicesDescrption));
}

} // namespace
} // namespace tessra::sync_windows
