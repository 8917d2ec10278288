// Creating a shared link from the window: the request the fake service
// receives, the failures, and the result sheet on a manual clock.
#include "CommonFixture.h"
#include "WindowsFixture.h"

#include "tessra/sync_windows/CreateSharedLinkWindowController.h"
#include "tessra/sync_windows/SharedLinkFileChooser.h"
#include "tessra/sync_windows/SharedLinkLayout.h"
#include "tessra/sync_windows/SharedLinkResultViewController.h"

#include <tessra/appkit/ModalResponse.h>
#include <tessra/appkit/Pasteboard.h>
#include <tessra/appkit/Sheet.h>
#include <tessra/appkit/testing/ScriptedAlertPresenter.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/common/SharedLinkParameters.h>
#include <tessra/foundation/Clock.h>
#include <tessra/system/URLOpener.h>

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QButtonGroup>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QFile>
#include <QItemSelectionModel>
#include <QToolButton>
#include <QUrlQuery>

#include <array>
#include <cstdlib>
#include <ctime>

namespace tessra::sync_windows {
namespace {

using common::testing::Answer;
using common::testing::CommonFixture;
using tessra::testing::processEventsUntil;
using tessra::testing::processQueuedCalls;
using testing::ScopedTimeZone;
using namespace std::chrono_literals;

// Matches the address of any draft, for placing faults on PUT and DELETE. Looking up requests in
// the log takes the exact path from updatePath instead.
const QString updatePattern = QStringLiteral("/api/v1/shared_links/{id}");


// Answers the add button's dialog with what the test put in.
class ScriptedChooser final : public SharedLinkFileChooser {
public:
    // Returns at once instead of opening a dialog. An empty answer stands for giving up, and the
    // size of asked tells a test how many times the button has led here.
    std::optional<QUrl> chooseFile(QWidget*, const QUrl& startFolder) override
    {
        asked.push_back(startFolder);
        return answer;
    }
    std::optional<QUrl> answer;
    std::vector<QUrl> asked;
};

// Runs the real window against the fake service, with the clock, the file dialog, the alerts and
// the host replaced. Tests take a form from open(), usually give it a draft from makeDraft(), and
// press the button through create().
class CreateSharedLink : public CommonFixture {
protected:
    void SetUp() override
    {
        CommonFixture::SetUp();
        signIn(alice, QStringLiteral("alice"));
        fakeHost.domainValue = fileprovider::Domain(host, QStringLiteral("Tessra"));
        fakeHost.managerValue = std::make_shared<fileprovider::Manager>(*fakeHost.domainValue);
        // Held in an optional so that it can be made here, after the base class has run its own
        // SetUp, and not when the fixture is constructed.
        scopedDefaults.emplace(*defaults);
    }

    CreateSharedLinkViewController& open()
    {
        // Assigning the new controller destroys the one before it, together with its form. A
        // reference returned by an earlier open() must not be used after the next call.
        controller = std::make_unique<CreateSharedLinkWindowController>(
            CreateSharedLinkDependencies { &clock, oauth.get(), &chooser });
        controller->showWindow();
        QCoreApplication::processEvents();
        return *controller->createSharedLinkViewController();
    }

    // A draft on the fake, made through the service's own call.
    qint64 makeDraft()
    {
        // Bypasses the window, so a test gets a draft without running either of the preparations.
        Answer<common::SharedLink> draft;
        connection().makeAPICall(common::WebService::CreateDraftSharedLinkParameter {},
            common::WebService::CreateDraftSharedLinkParameter::bodyData().value(), true, foundation::mainQueue(),
            draft.block());
        EXPECT_TRUE(draft.wait());
        EXPECT_TRUE(draft.ok());
        // EXPECT does not leave the function, so a failed call still needs a value to return; the
        // test has already been marked as failed by then.
        return draft.ok() ? draft.result->value().id : 0;
    }

    // Presses create and waits for the update to be answered and processing to end.
    std::optional<QJsonObject> create(CreateSharedLinkViewController& form)
    {
        // Counting first lets a test press create several times on one draft. With one PUT already
        // logged, the wait ends at the second and not at once on the old one.
        const qsizetype before = service.requestLog().matching("PUT", updatePath(form)).size();
        form.createButtonClicked();
        const bool sent = processEventsUntil(
            [&] { return service.requestLog().matching("PUT", updatePath(form)).size() > before; }, 10s);
        // The request is logged before the form has dealt with the reply. Waiting for the busy
        // state to end means that alerts and the result sheet can be checked straight after
        // create() returns.
        processEventsUntil([&] { return !form.isProcessing().get(); }, 10s);
        if (!sent) {
            return std::nullopt;
        }
        // A body comes back even when the service answered with an error, since it is the request
        // that was logged. Nullopt means that no PUT arrived in ten seconds.
        return service.requestLog().matching("PUT", updatePath(form)).last().jsonBody();
    }

    static QString updatePath(const CreateSharedLinkViewController& form)
    {
        // Without a draft this gives the path for id 0, so the function can be called in any state
        // of the form.
        return QStringLiteral("/api/v1/shared_links/") + QString::number(form.draftSharedLinkID().value_or(0));
    }

    // nullptr: none (not reachable through the window; the group is opened for it).
    void choose(QRadioButton* method, CreateSharedLinkViewController& form)
    {
        QButtonGroup* group = form.authEmailRadioButton()->group();
        // An exclusive group does not let its checked button be unchecked, so it is opened for a
        // moment to reach the state with no method.
        group->setExclusive(method != nullptr);
        // The spy has to exist before the buttons change, or a signal sent during the change would
        // be missed and the wait below would run out.
        QSignalSpy defaultPassword(&form, &CreateSharedLinkViewController::defaultPasswordApplied);
        // Worked out before the loop, because the loop changes isChecked(). If the password was
        // already chosen, nothing toggles and there is no fetch to wait for.
        const bool fetchesPassword = method == form.authPasswordRadioButton() && !method->isChecked();
        for (QRadioButton* button :
            { form.authEmailRadioButton(), form.authPasswordRadioButton(), form.authNothingRadioButton() }) {
            button->setChecked(button == method);
        }
        group->setExclusive(true);
        // Choosing the password fetches the default one: the test's own comes after it.
        if (fetchesPassword) {
            EXPECT_TRUE(processEventsUntil([&] { return !defaultPassword.isEmpty(); }, 10s));
        }
    }

    // A local file of the test's own.
    QUrl localFile(const QString& name, const QByteArray& contents)
    {
        // The file is closed, and its contents written out, when this object is destroyed on
        // return, so the caller can have the URL uploaded straight away.
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return QUrl::fromLocalFile(file.fileName());
    }

    // Members are destroyed in reverse order, so each replacement is declared before the scope
    // object that installs it and outlives that scope.
    testing::PathSystem system;
    fileprovider::ScopedSystem scopedSystem { system };
    ScriptedChooser chooser;
    testing::FakeHost fakeHost;
    ScopedHostDelegate scopedHost { fakeHost };
    std::optional<common::ScopedSharedContainerDefaults> scopedDefaults;
    foundation::ManualClock clock;
    appkit::testing::ScriptedAlertPresenter alerts;
    appkit::ScopedAlertPresenter scopedAlerts { alerts };
    // Declared last and so destroyed first: the window holds pointers to the clock and the chooser
    // above, which must still exist while it closes.
    std::unique_ptr<CreateSharedLinkWindowController> controller;
};

TEST_F(CreateSharedLink, TheRequestCarriesWhatTheFormSays)
{
    // 00:30 UTC is 09:30 in Tokyo, whatever this computer's zone.
    const QDateTime expiry(QDate(2024, 5, 1), QTime(0, 30), Qt::UTC);
    // 22:00 UTC on 30 April is 07:00 on 1 May in Tokyo, so the start also crosses a date line
    // between the two zones. An error in the day would show up as well as one in the hour.
    const QDateTime start(QDate(2024, 4, 30), QTime(22, 0), Qt::UTC);
    struct Case {
        const char* name;
        SharedLinkMode mode;
        int method; // 0 e-mail, 1 password, 2 none
        bool startOn;
        bool expiryOn;
        bool notify;
        QJsonObject expected; // the body's members besides the title and the limit
    };
    const QJsonArray twoRecipients { QJsonObject { { "email", "bob@example.com" } },
        QJsonObject { { "email", "carol@example.org" } } };
    const std::vector<Case> cases {
        { "e-mail, no dates, notified", SharedLinkMode::normal, 0, false, false, true,
            { { "authentication_method", "email" }, { "authorized_recipients_attributes", twoRecipients },
                { "enable_notification", true } } },
        { "password, only the expiry", SharedLinkMode::normal, 1, false, true, false,
            { { "authentication_method", "password" }, { "password", "Pw-1234" },
                { "expired_at", "2024-05-01T09:30:00+09:00" }, { "enable_notification", false } } },
        { "none, both dates, direct", SharedLinkMode::direct, 2, true, true, false,
            { { "authentication_method", "none" }, { "started_at", "2024-05-01T07:00:00+09:00" },
                { "expired_at", "2024-05-01T09:30:00+09:00" }, { "enable_notification", false } } },
    };
    const QString sharedFile = service.directory().addFile(acme, QStringLiteral("/Docs/a.txt"));
    // Honolulu is ten hours behind UTC, so its picker shows the expiry as 14:30 on 30 April, while
    // the body must still say 09:30+09:00 on 1 May. With Tokyo alone, a form that sent the local
    // time unconverted would pass.
    for (const char* zone : { "Pacific/Honolulu", "Asia/Tokyo" }) {
        ScopedTimeZone scopedZone(zone);
        for (const Case& c : cases) {
            CreateSharedLinkViewController& form = open();
            form.setDraftSharedLinkID(makeDraft());
            form.setMode(c.mode);
            form.titleTextField()->setText(QStringLiteral(" Q2 report "));
            // Recipients and password are filled in for every case, whatever the method. The
            // expected bodies hold just the part that belongs to the chosen method, so a leftover
            // value that is sent makes the comparison fail.
            form.emailTextField()->setValue({ QStringLiteral("bob@example.com"), QStringLiteral("carol@example.org") });
            choose(std::array { form.authEmailRadioButton(), form.authPasswordRadioButton(),
                       form.authNothingRadioButton() }[c.method],
                form);
            // Set after choose(), which has waited for the default password; the other way round
            // the default would replace this text.
            form.passwordTextField()->setText(QStringLiteral("Pw-1234"));
            form.enableStartedDateSwitch()->setChecked(c.startOn);
            // Both pickers get a value even when their switch is off. The second case has the
            // start switched off, and its body must have no started_at.
            form.startedDatePicker()->setDateTime(start.toLocalTime());
            form.enableExpiredDateSwitch()->setChecked(c.expiryOn);
            form.expiredDatePicker()->setDateTime(expiry.toLocalTime());
            form.enableNotificationSwitch()->setChecked(c.notify);
            // Two rows, one of them without an identifier yet.
            form.appendSharedLinkItem(SharedLinkItem::create(sharedFile, localFile(QStringLiteral("a.txt"), "a")));
            form.appendSharedLinkItem(SharedLinkItem::create(std::nullopt, localFile(QStringLiteral("b.txt"), "b")));

            const std::optional<QJsonObject> body = create(form);
            ASSERT_TRUE(body) << c.name << " in " << zone;
            QJsonObject expected = c.expected;
            if (c.mode == SharedLinkMode::normal) {
                // One identifier for two rows: b.txt has none yet and is left out. A direct link
                // has no item_ids at all, although the same two rows are listed.
                expected.insert(QStringLiteral("item_ids"), QJsonArray { sharedFile });
            }
            // The title travels as typed, with its outer spaces.
            expected.insert(QStringLiteral("title"), QStringLiteral(" Q2 report "));
            expected.insert(QStringLiteral("download_limit"), 0);
            // The whole object is compared, so a member too many fails the test just as a missing
            // or wrong one does.
            EXPECT_EQ(*body, expected) << c.name << " in " << zone << ": "
                                       << QJsonDocument(*body).toJson(QJsonDocument::Compact).toStdString();
            EXPECT_TRUE(alerts.shownAlerts().empty()) << c.name;
            const std::optional<tessra::testing::FakeSharedLink> link
                = service.sharedLink(*form.draftSharedLinkID());
            ASSERT_TRUE(link);
            EXPECT_FALSE(link->draft) << c.name;
        }
    }
}

TEST_F(CreateSharedLink, NothingIsSentWithoutAMethodOrADraft)
{
    testing::CapturedLogs logs;
    CreateSharedLinkViewController& form = open();
    form.setDraftSharedLinkID(makeDraft());
    // Without a method the button does nothing visible: no request, no alert, no error line.
    // Leaving the draft in place shows that it is the missing method that stops the request.
    choose(nullptr, form);
    form.createButtonClicked();
    // Work the button might have posted has run by now; without this the checks for nothing sent
    // could pass too early.
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_TRUE(service.requestLog().matching("PUT", updatePath(form)).isEmpty());
    EXPECT_TRUE(alerts.shownAlerts().empty());
    EXPECT_TRUE(logs.texts(logging::Level::Error).isEmpty());
    EXPECT_FALSE(form.isProcessing().get());

    // No draft: the modal alert, nothing sent, the form as it was.
    form.setDraftSharedLinkID(std::nullopt);
    choose(form.authNothingRadioButton(), form);
    form.titleTextField()->setText(QStringLiteral("Kept"));
    // Counts every request and not just PUTs, because without a draft there is no address to look
    // for.
    const qint64 sent = service.requestLog().receivedCount();
    form.createButtonClicked();
    // Checked with no event processing after the click, so the alert has to be raised within
    // createButtonClicked() itself.
    ASSERT_EQ(alerts.shownAlerts().size(), 1u);
    EXPECT_EQ(alerts.shownAlerts()[0].presentation, appkit::testing::ScriptedAlertPresenter::Presentation::Modal);
    EXPECT_EQ(alerts.shownAlerts()[0].alert.messageText, QStringLiteral("Could not create a draft of shared link."));
    EXPECT_EQ(alerts.shownAlerts()[0].alert.style, appkit::AlertStyle::Critical);
    EXPECT_EQ(service.requestLog().receivedCount(), sent);
    EXPECT_FALSE(form.isProcessing().get());
    EXPECT_EQ(form.titleTextField()->text(), QStringLiteral("Kept"));
    EXPECT_TRUE(logs.texts(logging::Level::Error)
                    .contains(QStringLiteral("CreateSharedLinkViewController.createNormalSharedLink() Could not "
                                             "create a draft of shared link.")));
}

TEST_F(CreateSharedLink, FailuresAreModalAlertsAndValidationErrorsSheets)
{
    testing::CapturedLogs logs;
    CreateSharedLinkViewController& form = open();
    form.setDraftSharedLinkID(makeDraft());
    choose(form.authNothingRadioButton(), form);
    // No times() here: the fault answers every PUT until clear() is called further down.
    service.faults().add("PUT", updatePattern,
        tessra::testing::Fault::errorAnswer(500, QStringLiteral("internal_error"), QStringLiteral("Backend down.")));
    ASSERT_TRUE(create(form));
    ASSERT_EQ(alerts.shownAlerts().size(), 1u);
    EXPECT_EQ(alerts.shownAlerts()[0].presentation, appkit::testing::ScriptedAlertPresenter::Presentation::Modal);
    EXPECT_FALSE(alerts.shownAlerts()[0].alert.messageText.isEmpty());
    EXPECT_TRUE(controller->isWindowVisible());
    // A failed update must not open the result sheet, since there is no finished link to show.
    EXPECT_EQ(controller->createSharedLinkViewController()->resultWindowController(), nullptr);
    ASSERT_TRUE(service.sharedLink(*form.draftSharedLinkID()));
    EXPECT_TRUE(service.sharedLink(*form.draftSharedLinkID())->draft) << "the draft stays for another try";
    const QStringList errors = logs.texts(logging::Level::Error);
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("CreateSharedLinkViewController.createNormalSharedLink() "));
    })) << errors.join('\n').toStdString();

    // Pressed again, the same draft is finished.
    service.faults().clear();
    ASSERT_TRUE(create(form));
    EXPECT_FALSE(service.sharedLink(*form.draftSharedLinkID())->draft);

    // An invalid form is a sheet on the window and keeps its values.
    form.titleTextField()->clear();
    form.createButtonClicked();
    // Unlike the modal alerts, the sheet is waited for, as it may be shown from the event loop.
    ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == 2; }, 10s));
    EXPECT_EQ(alerts.shownAlerts()[1].presentation, appkit::testing::ScriptedAlertPresenter::Presentation::Sheet);
    EXPECT_EQ(alerts.shownAlerts()[1].alert.messageText, QStringLiteral("Title is empty or incorrect."));
    EXPECT_TRUE(form.authNothingRadioButton()->isChecked());

    // Without a backend: the alert names it, nothing is sent.
    common::SharedContainerDefaults empty(
        std::make_unique<foundation::UserDefaults>(folder.filePath(QStringLiteral("empty.ini"))));
    // The scope puts settings without a domain in place of the fixture's until the test ends, so
    // the lookup of the backend finds none.
    common::ScopedSharedContainerDefaults scoped(empty);
    form.titleTextField()->setText(QStringLiteral("Again"));
    // The title is valid again, so validation passes and the backend is the one thing missing.
    const qint64 sent = service.requestLog().receivedCount();
    form.createButtonClicked();
    ASSERT_EQ(alerts.shownAlerts().size(), 3u);
    EXPECT_EQ(alerts.shownAlerts()[2].alert.messageText, QStringLiteral("Could not create TessraBackend"));
    EXPECT_EQ(service.requestLog().receivedCount(), sent);
}

class ResultSheet : public CreateSharedLink {
protected:
    // A link finished on the fake with the form's values; the sheet it shows.
    SharedLinkResultViewController& finish(QRadioButton* (CreateSharedLinkViewController::*method)() const)
    {
        // The method comes in as a pointer to a getter because the button does not exist until
        // open() has built the form.
        CreateSharedLinkViewController& form = open();
        form.setDraftSharedLinkID(makeDraft());
        form.titleTextField()->setText(QStringLiteral("Report"));
        form.emailTextField()->setValue({ QStringLiteral("bob@example.com"), QStringLiteral("carol@example.org") });
        choose((form.*method)(), form);
        // Filled in for every method, so a test can see that the sheet shows it for the password
        // method and leaves it out for others.
        form.passwordTextField()->setText(QStringLiteral("Shown-only-1"));
        EXPECT_TRUE(create(form));
        EXPECT_NE(form.resultWindowController(), nullptr);
        SharedLinkResultViewController& sheet = *form.resultWindowController()->resultViewController();
        // The sheet exists before its fields are filled. The title is not empty in these tests, so
        // its text shows that the filling has happened.
        processEventsUntil([&] { return !sheet.titleTextField()->text().isEmpty(); }, 10s);
        return sheet;
    }
};

TEST_F(ResultSheet, ShowsTheLinkAndThePasswordOnlyForThePasswordMethod)
{
    SharedLinkResultViewController& sheet = finish(&CreateSharedLinkViewController::authPasswordRadioButton);
    const tessra::testing::FakeSharedLink link = *service.sharedLink(*controller->createSharedLinkViewController()->draftSharedLinkID());
    EXPECT_EQ(sheet.titleTextField()->text(), QStringLiteral("Report"));
    EXPECT_EQ(sheet.downloadURLTextField()->text(), service.webBase().toString() + "/s/" + link.accessKey);
    EXPECT_EQ(sheet.previewURLTextField()->text(), service.webBase().toString() + "/s/" + link.previewAccessKey);
    // If the two keys were equal, the checks above could not tell a download field from a preview
    // field with swapped addresses.
    EXPECT_NE(link.accessKey, link.previewAccessKey);
    EXPECT_EQ(sheet.authenticationMethodLabel()->text(), common::title(common::SharedLinkAuthenticationMethod::password));
    EXPECT_TRUE(sheet.passwordTextField()->isEnabled());
    EXPECT_EQ(sheet.passwordTextField()->text(), QStringLiteral("Shown-only-1"));
    EXPECT_EQ(sheet.emailTableView()->rowCount(), 0);
    EXPECT_EQ(appkit::sheetParent(*sheet.viewWindow()), controller->window());

    // Both addresses open the link's page on the service.
    QNetworkAccessManager network;
    for (QLineEdit* field : { sheet.downloadURLTextField(), sheet.previewURLTextField() }) {
        // Fetches the text of the fields as a browser would, which proves more than comparing
        // strings: the address has to lead to a page that bears the link's title.
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(field->text()))));
        ASSERT_TRUE(processEventsUntil([&] { return reply->isFinished(); }, 10s));
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        EXPECT_TRUE(reply->readAll().contains("<h1>Report</h1>"));
    }

    // Opens a new window and destroys the first, so the earlier sheet must not be touched below
    // this line.
    SharedLinkResultViewController& other = finish(&CreateSharedLinkViewController::authEmailRadioButton);
    EXPECT_FALSE(other.passwordTextField()->isEnabled());
    EXPECT_TRUE(other.passwordTextField()->text().isEmpty());
    ASSERT_EQ(other.emailTableView()->rowCount(), 2);
    // Row 1 is the second recipient, so the table keeps the order in which the addresses were
    // entered.
    EXPECT_EQ(other.emailTableView()->item(1, 0)->text(), QStringLiteral("carol@example.org"));
}

TEST_F(ResultSheet, MissingKeysAndAddressesLeaveEmptyFields)
{
    // The sheet is built alone, with no window or request, so that the link can have gaps the form
    // would not produce.
    SharedLinkResultViewController sheet(&clock);
    sheet.view();
    // accessKey is left unset and previewAccessKey is set below, so one address must stay empty
    // while the other is filled; a single gap must not clear both.
    common::SharedLink link;
    link.title = QStringLiteral("Bare");
    link.authenticationMethod = common::SharedLinkAuthenticationMethod::email;
    link.previewAccessKey = QStringLiteral("pk1");
    // The first recipient has no address and still takes a row, with empty text. That is why the
    // row count is 2.
    link.authorizedRecipients = { { 1, std::nullopt }, { 2, QStringLiteral("d@example.com") } };
    // A password is handed over although the method is e-mail; the sheet has to go by the method
    // and keep its field empty.
    sheet.configure(link, QStringLiteral("not shown"));
    ASSERT_TRUE(processEventsUntil([&] { return !sheet.titleTextField()->text().isEmpty(); }, 10s));
    EXPECT_TRUE(sheet.downloadURLTextField()->text().isEmpty());
    EXPECT_EQ(sheet.previewURLTextField()->text(), service.webBase().toString() + "/s/pk1");
    EXPECT_TRUE(sheet.passwordTextField()->text().isEmpty());
    ASSERT_EQ(sheet.emailTableView()->rowCount(), 2);
    EXPECT_TRUE(sheet.emailTableView()->item(0, 0)->text().isEmpty());

    // No known backend: no addresses, the rest filled.
    common::SharedContainerDefaults empty(
        std::make_unique<foundation::UserDefaults>(folder.filePath(QStringLiteral("empty.ini"))));
    common::ScopedSharedContainerDefaults scoped(empty);
    SharedLinkResultViewController unknown(&clock);
    unknown.view();
    unknown.configure(link, {});
    ASSERT_TRUE(processEventsUntil([&] { return !unknown.titleTextField()->text().isEmpty(); }, 10s));
    // The preview key is still in the link, so it is the missing backend, and with it the base of
    // the address, that empties this field.
    EXPECT_TRUE(unknown.previewURLTextField()->text().isEmpty());
    EXPECT_EQ(unknown.emailTableView()->rowCount(), 2);
}

TEST_F(ResultSheet, CopyButtonsShowTheCheckForTwoSecondsOnTheClock)
{
    appkit::RecordingPasteboard pasteboard;
    // Keeps what is copied inside the test and leaves the computer's own clipboard alone.
    appkit::ScopedPasteboard scopedPasteboard(pasteboard);
    SharedLinkResultViewController& sheet = finish(&CreateSharedLinkViewController::authPasswordRadioButton);
    QPushButton* copy = sheet.copyDownloadURLButton();
    // Never blank: an icon that draws, or the name as text.
    const auto looks = [](QPushButton* button, const QString& name) {
        return button->accessibleName() == name
            && (button->icon().isNull() ? button->text() == name : !button->icon().pixmap(QSize(16, 16)).isNull());
    };
    EXPECT_TRUE(looks(copy, QStringLiteral("Copy")));
    EXPECT_TRUE(looks(sheet.copyPasswordButton(), QStringLiteral("Copy")));
    copy->click();
    EXPECT_EQ(pasteboard.strings, std::vector<QString> { sheet.downloadURLTextField()->text() });
    EXPECT_TRUE(looks(copy, QStringLiteral("Copied")));
    // On the clock the first click is at 0 ms and the second at 1500 ms. With two seconds of
    // display, the restores fall due at 2000 ms and 3500 ms.
    clock.advance(1500ms);
    copy->click(); // a second timer; the first one's restore comes first
    QCoreApplication::processEvents();
    EXPECT_EQ(copy->accessibleName(), QStringLiteral("Copied"));
    // Now at 2100 ms: past the first restore, well before the second. The icon goes back although
    // the latest click is just 600 ms old, which is the behaviour this test pins down.
    clock.advance(600ms);
    ASSERT_TRUE(processEventsUntil([&] { return copy->accessibleName() == QStringLiteral("Copy"); }, 10s));
    EXPECT_EQ(copy->property("symbolName").toString(), QStringLiteral("edit-copy-symbolic"));

    sheet.copyPasswordButton()->click();
    // Three copies have been made, yet one string is left, because a copy clears the pasteboard
    // before it writes. The three clears below are two clicks on the address and one on the
    // password.
    EXPECT_EQ(pasteboard.strings, std::vector<QString> { QStringLiteral("Shown-only-1") });
    EXPECT_EQ(pasteboard.clears, 3);
}

TEST_F(ResultSheet, SharingMailsOrOpensTheAddress)
{
    system::RecordingURLOpener opener;
    // Records the addresses instead of starting a mail program or a browser on the computer that
    // runs the test.
    system::ScopedURLOpener scopedOpener(opener);
    SharedLinkResultViewController& sheet = finish(&CreateSharedLinkViewController::authNothingRadioButton);
    const QString address = sheet.previewURLTextField()->text();
    sheet.sharePreviewURLButton()->click();
    ASSERT_NE(sheet.shareMenu(), nullptr);
    const QList<QAction*> actions = sheet.shareMenu()->actions();
    ASSERT_EQ(actions.size(), 2);
    actions[0]->trigger();
    actions[1]->trigger();
    ASSERT_EQ(opener.opened.size(), 2u);
    EXPECT_EQ(opener.opened[0].scheme(), QStringLiteral("mailto"));
    // The address is percent-encoded inside the mailto URL, since its own colon and slashes are
    // part of a query value; it is decoded in full before being compared.
    EXPECT_EQ(QUrlQuery(opener.opened[0]).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), address);
    EXPECT_EQ(opener.opened[1].toString(), address);
}

TEST_F(ResultSheet, CompletingClosesTheWindowAFewTenthsLater)
{
    SharedLinkResultViewController& sheet = finish(&CreateSharedLinkViewController::authNothingRadioButton);
    QWidget* sheetWindow = sheet.viewWindow();
    sheet.completeButton()->click();
    // The sheet goes at once, while the window behind it waits for the clock.
    EXPECT_FALSE(sheetWindow->isVisible());
    EXPECT_TRUE(controller->isWindowVisible());
    // The window is still open at 250 ms and closed at 350 ms, so the delay is held between those
    // two without fixing its exact value.
    clock.advance(250ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller->isWindowVisible());
    clock.advance(100ms);
    ASSERT_TRUE(processEventsUntil([&] { return !controller->isWindowVisible(); }, 10s));

    // Any other ending keeps the window.
    SharedLinkResultViewController& again = finish(&CreateSharedLinkViewController::authNothingRadioButton);
    appkit::endSheet(*again.viewWindow(), appkit::ModalResponse::Cancel);
    // Far beyond the delay above, so a closing that had been scheduled by mistake would have come
    // due before the last check.
    clock.advance(1s);
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_TRUE(controller->isWindowVisible());
}

TEST_F(CreateSharedLink, DirectFilesGoUpOneByOneAndTheLinkHoldsWhatArrived)
{
    testing::CapturedLogs logs;
    const QUrl first = localFile(QStringLiteral("first.txt"), QByteArray("first contents"));
    const QUrl second = localFile(QStringLiteral("second.txt"), QByteArray("second contents"));
    // The first upload is refused; the next file still goes up.
    service.faults().add("POST", QStringLiteral("/api/v1/shared_links/{id}/multipart_uploads"),
        tessra::testing::Fault::errorAnswer(500, QStringLiteral("internal_error"), QStringLiteral("Full.")).times(1));
    // Holds back the draft for 300 ms, so that the disabled create button can be seen before the
    // preparation is over.
    service.faults().add("POST", QStringLiteral("/api/v1/shared_links/drafts"),
        tessra::testing::Fault::delayedAnswer(300ms).times(1));
    CreateSharedLinkViewController& form = open();
    QSignalSpy finished(&form, &CreateSharedLinkViewController::directPreparationFinished);
    form.prepareDirectSharedLink({ first, second });
    EXPECT_EQ(form.mode(), SharedLinkMode::direct);
    // Checked before any event is processed: the busy state has to begin inside the call, leaving
    // no moment in which the button could be pressed.
    EXPECT_TRUE(form.isProcessing().get());
    QCoreApplication::processEvents();
    EXPECT_FALSE(form.createButton()->isEnabled()) << "nothing is made from a half-filled draft";
    // The signal comes although one upload failed; it marks the end of the run, and the rows tell
    // how each file fared.
    ASSERT_TRUE(processEventsUntil([&] { return !finished.isEmpty(); }, 30s));
    ASSERT_EQ(form.sharedLinkItems().size(), 2u);
    EXPECT_EQ(form.sharedLinkItems()[0]->uploadState(), SharedLinkItem::UploadState::failed);
    EXPECT_EQ(form.sharedLinkItems()[1]->uploadState(), SharedLinkItem::UploadState::done);
    ASSERT_TRUE(processEventsUntil([&] { return form.createButton()->isEnabled(); }, 10s));
    const QStringList errors = logs.texts(logging::Level::Error);
    // Exactly one line for one refused file: the failure is neither swallowed nor logged twice.
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                  [](const QString& line) {
                      return line.startsWith(
                          QStringLiteral("CreateSharedLinkViewController.prepareDirectSharedLink(with:) "));
                  }),
        1)
        << errors.join('\n').toStdString();

    choose(form.authNothingRadioButton(), form);
    const std::optional<QJsonObject> body = create(form);
    ASSERT_TRUE(body);
    // The service already has the files of a direct link on the draft, so the update does not name
    // them.
    EXPECT_FALSE(body->contains(QStringLiteral("item_ids")));
    const std::optional<tessra::testing::FakeSharedLink> link = service.sharedLink(*form.draftSharedLinkID());
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->draft);
    ASSERT_EQ(link->files.size(), 1);
    EXPECT_EQ(link->files[0].name, QStringLiteral("second.txt"));
    EXPECT_EQ(link->files[0].contents, QByteArray("second contents"));
}

TEST_F(CreateSharedLink, AFileGivenTwiceIsUploadedTwiceAndNoFilesStillMakeADraft)
{
    const QUrl file = localFile(QStringLiteral("twice.txt"), QByteArray("twice"));
    CreateSharedLinkViewController& form = open();
    QSignalSpy finished(&form, &CreateSharedLinkViewController::directPreparationFinished);
    // Direct files are taken as given, so the same URL makes two rows and two uploads. The normal
    // preparation differs: there a second row with the same identifier is dropped.
    form.prepareDirectSharedLink({ file, file });
    ASSERT_TRUE(processEventsUntil([&] { return !finished.isEmpty(); }, 30s));
    ASSERT_EQ(form.sharedLinkItems().size(), 2u);
    EXPECT_EQ(service.sharedLink(*form.draftSharedLinkID())->files.size(), 2);
    EXPECT_FALSE(form.isProcessing().get());

    // A row's retry runs outside the processing: the create button waits for it too.
    const std::shared_ptr<SharedLinkItem> item = form.sharedLinkItems()[0];
    item->cancel();
    // Cancelling a finished upload takes its file off the draft again, so the count falls from 2
    // to 1. Waiting for that keeps the deletion from overlapping with the retry.
    ASSERT_TRUE(processEventsUntil([&] { return service.sharedLink(*form.draftSharedLinkID())->files.size() == 1; }, 10s));
    // Makes the retry last at least half a second, long enough to observe the button while it is
    // disabled.
    service.faults().add("POST", QStringLiteral("/api/v1/shared_links/{id}/multipart_uploads"),
        tessra::testing::Fault::delayedAnswer(500ms).times(1));
    const qint64 draft = *form.draftSharedLinkID();
    auto retry = foundation::spawn([item, draft]() -> foundation::Task<void> { co_await item->upload(draft); });
    ASSERT_TRUE(processEventsUntil([&] { return !form.createButton()->isEnabled(); }, 10s));
    // The disabled button and the busy state are separate here: the retry is not counted as
    // processing, and the button waits because of the item's own upload state.
    EXPECT_FALSE(form.isProcessing().get());
    // Back once the row's upload has ended with its file on the draft; the
    // retry's task itself ends on the thread the upload finished on, a moment apart.
    ASSERT_TRUE(processEventsUntil([&] { return form.createButton()->isEnabled(); }, 30s));
    EXPECT_EQ(item->uploadState(), SharedLinkItem::UploadState::done);
    EXPECT_EQ(service.sharedLink(draft)->files.size(), 2);
    ASSERT_TRUE(processEventsUntil([&] { return retry.isFinished(); }, 10s));

    // Replaces the window and destroys the form used so far, which is why the retry has been
    // waited for first.
    CreateSharedLinkViewController& empty = open();
    QSignalSpy emptyFinished(&empty, &CreateSharedLinkViewController::directPreparationFinished);
    empty.prepareDirectSharedLink({});
    ASSERT_TRUE(processEventsUntil([&] { return !emptyFinished.isEmpty(); }, 10s));
    EXPECT_TRUE(empty.sharedLinkItems().empty());
    // With no files there are no rows, but the draft is made all the same and can be found on the
    // service.
    ASSERT_TRUE(empty.draftSharedLinkID());
    EXPECT_TRUE(service.sharedLink(*empty.draftSharedLinkID()));
    EXPECT_FALSE(empty.isProcessing().get());
}

TEST_F(CreateSharedLink, CancelClosesWhenTheDeletionEndsOrAtTheLimit)
{
    // An answer at once: closed right after it, the draft gone.
    CreateSharedLinkViewController& quick = open();
    quick.setDraftSharedLinkID(makeDraft());
    // Copied now because the check against the service comes after the window has closed.
    const qint64 quickDraft = *quick.draftSharedLinkID();
    quick.cancelButton()->click();
    EXPECT_TRUE(quick.isProcessing().get());
    ASSERT_TRUE(processEventsUntil([&] { return !controller->isWindowVisible(); }, 10s));
    EXPECT_FALSE(service.sharedLink(quickDraft));

    // No draft: "Unexpected." is logged and the window closes at once.
    {
        testing::CapturedLogs logs;
        // deleteDraftSharedLink answers without a request in this case, so the window closes on
        // the error alone, with no need to move the clock.
        open().cancelButtonClicked();
        ASSERT_TRUE(processEventsUntil([&] { return !controller->isWindowVisible(); }, 10s));
        EXPECT_TRUE(logs.texts(logging::Level::Error)
                        .contains(QStringLiteral("CreateSharedLinkViewController.cancelButtonClicked(_:) Unexpected.")));
    }

    // No answer: open until the limit on the clock, then closed with the
    // request aborted, long before its own time-out.
    common::WebConnection::setRequestTimeout(120s);
    testing::CapturedLogs logs;
    service.faults().add("DELETE", updatePattern, tessra::testing::Fault::noAnswer());
    CreateSharedLinkViewController& slow = open();
    slow.setDraftSharedLinkID(makeDraft());
    int closings = 0;
    QObject::connect(controller.get(), &appkit::WindowController::willClose, [&closings] { ++closings; });
    slow.cancelButtonClicked();
    // The deletion must have reached the service before the clock moves; otherwise the limit could
    // strike with no request under way to abort.
    ASSERT_TRUE(processEventsUntil(
        [&] { return !service.requestLog().matching("DELETE", updatePath(slow)).isEmpty(); }, 10s));
    // Open at 9.9 s and closed at 10.1 s on the manual clock, which places the limit at about ten
    // seconds without any real waiting.
    clock.advance(9900ms);
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    EXPECT_TRUE(controller->isWindowVisible());
    clock.advance(200ms);
    ASSERT_TRUE(processEventsUntil([&] { return !controller->isWindowVisible(); }, 10s));
    const auto aborted = [&] {
        const QStringList errors = logs.texts(logging::Level::Error);
        return std::any_of(errors.begin(), errors.end(), [](const QString& line) {
            return line.startsWith(QStringLiteral("CreateSharedLinkViewController.cancelButtonClicked(_:) "));
        });
    };
    // These 20 s are real time and far below the request's own time-out of 120 s, so an error line
    // arriving here has to come from the abort.
    EXPECT_TRUE(processEventsUntil(aborted, 20s)) << "the deletion was aborted";
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    // The limit and the ending of the aborted request can both ask for the window to close; the
    // signal must still come once.
    EXPECT_EQ(closings, 1);
}

TEST_F(CreateSharedLink, AddingTakesOneFileOfTheDomainAndRemovingCancelsTheRow)
{
    system.domainIdentifier = host;
    // Gives the domain a root folder, which is where the dialog is expected to start.
    system.paths.insert(QStringLiteral("NSFileProviderRootContainerItemIdentifier"), folder.path());
    const QUrl inside = localFile(QStringLiteral("inside.txt"), QByteArray("in"));
    // This entry ties inside.txt to item-7. The file outside.txt made further down lies in the
    // same folder but gets no entry, and that is what makes it a file outside the domain.
    system.paths.insert(QStringLiteral("item-7"), inside.toLocalFile());
    CreateSharedLinkViewController& form = open();

    chooser.answer = inside;
    form.segmentedControlAction(CreateSharedLinkViewController::addSegment);
    ASSERT_TRUE(processEventsUntil([&] { return form.sharedLinkItems().size() == 1; }, 10s));
    EXPECT_EQ(chooser.asked, std::vector<QUrl> { QUrl::fromLocalFile(folder.path()) });
    EXPECT_EQ(form.sharedLinkItems()[0]->itemID(), QStringLiteral("item-7"));
    // The same file again, and a file outside the domain: nothing more.
    form.segmentedControlAction(CreateSharedLinkViewController::addSegment);
    // The row count cannot show that the second attempt is over, as it should stay at 1. The
    // number of dialogs shows that it began, and the queued calls then let it end.
    ASSERT_TRUE(processEventsUntil([&] { return chooser.asked.size() == 2; }, 10s));
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    chooser.answer = localFile(QStringLiteral("outside.txt"), QByteArray("out"));
    form.segmentedControlAction(CreateSharedLinkViewController::addSegment);
    processEventsUntil([&] { return chooser.asked.size() == 3; }, 10s);
    ASSERT_TRUE(tessra::testing::processQueuedCalls());
    // One check covers both attempts: the repeated file is dropped by its identifier, the other
    // because the domain does not know it.
    EXPECT_EQ(form.sharedLinkItems().size(), 1u);
    // Giving up in the dialog adds nothing either.
    chooser.answer.reset();
    form.segmentedControlAction(CreateSharedLinkViewController::addSegment);
    processEventsUntil([&] { return chooser.asked.size() == 4; }, 10s);
    EXPECT_EQ(form.sharedLinkItems().size(), 1u);

    // Removing without a selection does nothing; the last row disables the button.
    EXPECT_TRUE(form.removeItemButton()->isEnabled());
    // A row may be selected already, so the selection is cleared to make sure that the remove
    // action meets none.
    form.itemsTableView()->clearSelection();
    form.segmentedControlAction(CreateSharedLinkViewController::removeSegment);
    EXPECT_EQ(form.sharedLinkItems().size(), 1u);
    // Keeps the item alive after its row has gone, so that its state can still be read.
    const std::shared_ptr<SharedLinkItem> item = form.sharedLinkItems()[0];
    form.itemsTableView()->selectRow(0);
    form.removeItemButton()->click();
    EXPECT_TRUE(form.sharedLinkItems().empty());
    EXPECT_FALSE(form.removeItemButton()->isEnabled());
    // Removing a row also cancels its item, so an upload that belonged to it would not carry on
    // unseen.
    EXPECT_EQ(item->uploadState(), SharedLinkItem::UploadState::cancelled);
    // The row's thumbnail was asked for; its answer (no image) ends before the test.
    ASSERT_TRUE(processEventsUntil([&] {
        return !service.requestLog().matching("GET", QStringLiteral("/api/v1/files/item-7/thumbnail.jpg")).isEmpty();
    }, 10s));
}

} // namespace
} // namespace tessra::sync_windows
