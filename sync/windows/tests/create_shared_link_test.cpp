// Creating a shared link from the window: the request the fake service
// receives, the failures, and the result sheet on a manual clock.
#include "CommonFixture.h"
#include "WindowsFixture.h"

#include "tessra/sync_windows/CreateSharedLinkWindowController.h"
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
#include <QRadioButton>
#include <QTableWidget>
#include <QUrlQuery>

#include <array>
#include <cstdlib>
#include <ctime>

namespace tessra::sync_windows {
namespace {

using common::testing::Answer;
using common::testing::CommonFixture;
using tessra::testing::processEventsUntil;
using namespace std::chrono_literals;

const QString updatePattern = QStringLiteral("/api/v1/shared_links/{id}");

// TZ for one scope: the C library and Qt's local time follow it.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
        : m_previous(qgetenv("TZ"))
        , m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_had) {
            qputenv("TZ", m_previous);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }

private:
    QByteArray m_previous;
    bool m_had;
};

class CreateSharedLink : public CommonFixture {
protected:
    void SetUp() override
    {
        CommonFixture::SetUp();
        registerSharedLinkLayout();
        signIn(alice, QStringLiteral("alice"));
        fakeHost.domainValue = fileprovider::Domain(host, QStringLiteral("Tessra"));
        fakeHost.managerValue = std::make_shared<fileprovider::Manager>(*fakeHost.domainValue);
        scopedDefaults.emplace(*defaults);
    }

    CreateSharedLinkViewController& open()
    {
        controller = std::make_unique<CreateSharedLinkWindowController>(
            CreateSharedLinkDependencies { &clock, oauth.get() });
        controller->showWindow();
        QCoreApplication::processEvents();
        return *controller->createSharedLinkViewController();
    }

    // A draft on the fake, made through the service's own call.
    qint64 makeDraft()
    {
        Answer<common::SharedLink> draft;
        connection().makeAPICall(common::WebService::CreateDraftSharedLinkParameter {},
            common::WebService::CreateDraftSharedLinkParameter::bodyData().value(), true, foundation::mainQueue(),
            draft.block());
        EXPECT_TRUE(draft.wait());
        EXPECT_TRUE(draft.ok());
        return draft.ok() ? draft.result->value().id : 0;
    }

    // Presses create and waits for the update to be answered and processing to end.
    std::optional<QJsonObject> create(CreateSharedLinkViewController& form)
    {
        const qsizetype before = service.requestLog().matching("PUT", updatePath(form)).size();
        form.createButtonClicked();
        const bool sent = processEventsUntil(
            [&] { return service.requestLog().matching("PUT", updatePath(form)).size() > before; }, 10s);
        processEventsUntil([&] { return !form.isProcessing().get(); }, 10s);
        if (!sent) {
            return std::nullopt;
        }
        return service.requestLog().matching("PUT", updatePath(form)).last().jsonBody();
    }

    static QString updatePath(const CreateSharedLinkViewController& form)
    {
        return QStringLiteral("/api/v1/shared_links/") + QString::number(form.draftSharedLinkID().value_or(0));
    }

    void choose(QRadioButton* method, CreateSharedLinkViewController& form)
    {
        for (QRadioButton* button :
            { form.authEmailRadioButton(), form.authPasswordRadioButton(), form.authNothingRadioButton() }) {
            button->setChecked(button == method);
        }
    }

    testing::FakeHost fakeHost;
    ScopedHostDelegate scopedHost { fakeHost };
    std::optional<common::ScopedSharedContainerDefaults> scopedDefaults;
    foundation::ManualClock clock;
    appkit::testing::ScriptedAlertPresenter alerts;
    appkit::ScopedAlertPresenter scopedAlerts { alerts };
    std::unique_ptr<CreateSharedLinkWindowController> controller;
};

TEST_F(CreateSharedLink, TheRequestCarriesWhatTheFormSays)
{
    // 00:30 UTC is 09:30 in Tokyo, whatever this computer's zone.
    const QDateTime expiry(QDate(2024, 5, 1), QTime(0, 30), Qt::UTC);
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
                { "enable_notification", true }, { "item_ids", QJsonArray {} } } },
        { "password, only the expiry", SharedLinkMode::normal, 1, false, true, false,
            { { "authentication_method", "password" }, { "password", "Pw-1234" },
                { "expired_at", "2024-05-01T09:30:00+09:00" }, { "enable_notification", false },
                { "item_ids", QJsonArray {} } } },
        { "none, both dates, direct", SharedLinkMode::direct, 2, true, true, false,
            { { "authentication_method", "none" }, { "started_at", "2024-05-01T07:00:00+09:00" },
                { "expired_at", "2024-05-01T09:30:00+09:00" }, { "enable_notification", false } } },
    };
    for (const char* zone : { "Pacific/Honolulu", "Asia/Tokyo" }) {
        ScopedTimeZone scopedZone(zone);
        for (const Case& c : cases) {
            CreateSharedLinkViewController& form = open();
            form.setDraftSharedLinkID(makeDraft());
            form.setMode(c.mode);
            form.titleTextField()->setText(QStringLiteral(" Q2 report "));
            form.emailTextField()->setValue({ QStringLiteral("bob@example.com"), QStringLiteral("carol@example.org") });
            choose(std::array { form.authEmailRadioButton(), form.authPasswordRadioButton(),
                       form.authNothingRadioButton() }[c.method],
                form);
            form.passwordTextField()->setText(QStringLiteral("Pw-1234"));
            form.enableStartedDateSwitch()->setChecked(c.startOn);
            form.startedDatePicker()->setDateTime(start.toLocalTime());
            form.enableExpiredDateSwitch()->setChecked(c.expiryOn);
            form.expiredDatePicker()->setDateTime(expiry.toLocalTime());
            form.enableNotificationSwitch()->setChecked(c.notify);

            const std::optional<QJsonObject> body = create(form);
            ASSERT_TRUE(body) << c.name << " in " << zone;
            QJsonObject expected = c.expected;
            expected.insert(QStringLiteral("title"), QStringLiteral(" Q2 report "));
            expected.insert(QStringLiteral("download_limit"), 0);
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
    choose(nullptr, form);
    form.createButtonClicked();
    processEventsUntil([] { return false; }, 100ms);
    EXPECT_TRUE(service.requestLog().matching("PUT", updatePath(form)).isEmpty());
    EXPECT_TRUE(alerts.shownAlerts().empty());
    EXPECT_TRUE(logs.texts(logging::Level::Error).isEmpty());
    EXPECT_FALSE(form.isProcessing().get());

    // No draft: the modal alert, nothing sent, the form as it was.
    form.setDraftSharedLinkID(std::nullopt);
    choose(form.authNothingRadioButton(), form);
    form.titleTextField()->setText(QStringLiteral("Kept"));
    const qint64 sent = service.requestLog().receivedCount();
    form.createButtonClicked();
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
    service.faults().add("PUT", updatePattern,
        tessra::testing::Fault::errorAnswer(500, QStringLiteral("internal_error"), QStringLiteral("Backend down.")));
    ASSERT_TRUE(create(form));
    ASSERT_EQ(alerts.shownAlerts().size(), 1u);
    EXPECT_EQ(alerts.shownAlerts()[0].presentation, appkit::testing::ScriptedAlertPresenter::Presentation::Modal);
    EXPECT_FALSE(alerts.shownAlerts()[0].alert.messageText.isEmpty());
    EXPECT_TRUE(controller->isWindowVisible());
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
    ASSERT_TRUE(processEventsUntil([&] { return alerts.shownAlerts().size() == 2; }, 10s));
    EXPECT_EQ(alerts.shownAlerts()[1].presentation, appkit::testing::ScriptedAlertPresenter::Presentation::Sheet);
    EXPECT_EQ(alerts.shownAlerts()[1].alert.messageText, QStringLiteral("Title is empty or incorrect."));
    EXPECT_TRUE(form.authNothingRadioButton()->isChecked());

    // Without a backend: the alert names it, nothing is sent.
    common::SharedContainerDefaults empty(
        std::make_unique<foundation::UserDefaults>(folder.filePath(QStringLiteral("empty.ini"))));
    common::ScopedSharedContainerDefaults scoped(empty);
    form.titleTextField()->setText(QStringLiteral("Again"));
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
        CreateSharedLinkViewController& form = open();
        form.setDraftSharedLinkID(makeDraft());
        form.titleTextField()->setText(QStringLiteral("Report"));
        form.emailTextField()->setValue({ QStringLiteral("bob@example.com"), QStringLiteral("carol@example.org") });
        form.passwordTextField()->setText(QStringLiteral("Shown-only-1"));
        choose((form.*method)(), form);
        EXPECT_TRUE(create(form));
        EXPECT_NE(form.resultWindowController(), nullptr);
        SharedLinkResultViewController& sheet = *form.resultWindowController()->resultViewController();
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
    EXPECT_NE(link.accessKey, link.previewAccessKey);
    EXPECT_EQ(sheet.authenticationMethodLabel()->text(), common::title(common::SharedLinkAuthenticationMethod::password));
    EXPECT_TRUE(sheet.passwordTextField()->isEnabled());
    EXPECT_EQ(sheet.passwordTextField()->text(), QStringLiteral("Shown-only-1"));
    EXPECT_EQ(sheet.emailTableView()->rowCount(), 0);
    EXPECT_EQ(appkit::sheetParent(*sheet.viewWindow()), controller->window());

    // Both addresses open the link's page on the service.
    QNetworkAccessManager network;
    for (QLineEdit* field : { sheet.downloadURLTextField(), sheet.previewURLTextField() }) {
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(field->text()))));
        ASSERT_TRUE(processEventsUntil([&] { return reply->isFinished(); }, 10s));
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        EXPECT_TRUE(reply->readAll().contains("<h1>Report</h1>"));
    }

    SharedLinkResultViewController& other = finish(&CreateSharedLinkViewController::authEmailRadioButton);
    EXPECT_FALSE(other.passwordTextField()->isEnabled());
    EXPECT_TRUE(other.passwordTextField()->text().isEmpty());
    ASSERT_EQ(other.emailTableView()->rowCount(), 2);
    EXPECT_EQ(other.emailTableView()->item(1, 0)->text(), QStringLiteral("carol@example.org"));
}

TEST_F(ResultSheet, MissingKeysAndAddressesLeaveEmptyFields)
{
    SharedLinkResultViewController sheet(&clock);
    sheet.view();
    common::SharedLink link;
    link.title = QStringLiteral("Bare");
    link.authenticationMethod = common::SharedLinkAuthenticationMethod::email;
    link.previewAccessKey = QStringLiteral("pk1");
    link.authorizedRecipients = { { 1, std::nullopt }, { 2, QStringLiteral("d@example.com") } };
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
    EXPECT_TRUE(unknown.previewURLTextField()->text().isEmpty());
    EXPECT_EQ(unknown.emailTableView()->rowCount(), 2);
}

TEST_F(ResultSheet, CopyButtonsShowTheCheckForTwoSecondsOnTheClock)
{
    appkit::RecordingPasteboard pasteboard;
    appkit::ScopedPasteboard scopedPasteboard(pasteboard);
    SharedLinkResultViewController& sheet = finish(&CreateSharedLinkViewController::authPasswordRadioButton);
    QPushButton* copy = sheet.copyDownloadURLButton();
    EXPECT_EQ(copy->accessibleName(), QStringLiteral("Copy"));
    copy->click();
    EXPECT_EQ(pasteboard.strings, std::vector<QString> { sheet.downloadURLTextField()->text() });
    EXPECT_EQ(copy->accessibleName(), QStringLiteral("Copied"));
    clock.advance(1500ms);
    copy->click(); // a second timer; the first one's restore comes first
    QCoreApplication::processEvents();
    EXPECT_EQ(copy->accessibleName(), QStringLiteral("Copied"));
    clock.advance(600ms);
    ASSERT_TRUE(processEventsUntil([&] { return copy->accessibleName() == QStringLiteral("Copy"); }, 10s));
    EXPECT_EQ(copy->property("symbolName").toString(), QStringLiteral("edit-copy-symbolic"));

    sheet.copyPasswordButton()->click();
    EXPECT_EQ(pasteboard.strings, std::vector<QString> { QStringLiteral("Shown-only-1") });
    EXPECT_EQ(pasteboard.clears, 3);
}

TEST_F(ResultSheet, SharingMailsOrOpensTheAddress)
{
    system::RecordingURLOpener opener;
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
    EXPECT_EQ(QUrlQuery(opener.opened[0]).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), address);
    EXPECT_EQ(opener.opened[1].toString(), address);
}

TEST_F(ResultSheet, CompletingClosesTheWindowAFewTenthsLater)
{
    SharedLinkResultViewController& sheet = finish(&CreateSharedLinkViewController::authNothingRadioButton);
    QWidget* sheetWindow = sheet.viewWindow();
    sheet.completeButton()->click();
    EXPECT_FALSE(sheetWindow->isVisible());
    EXPECT_TRUE(controller->isWindowVisible());
    clock.advance(250ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(controller->isWindowVisible());
    clock.advance(100ms);
    ASSERT_TRUE(processEventsUntil([&] { return !controller->isWindowVisible(); }, 10s));

    // Any other ending keeps the window.
    SharedLinkResultViewController& again = finish(&CreateSharedLinkViewController::authNothingRadioButton);
    appkit::endSheet(*again.viewWindow(), appkit::ModalResponse::Cancel);
    clock.advance(1s);
    processEventsUntil([] { return false; }, 100ms);
    EXPECT_TRUE(controller->isWindowVisible());
}

} // namespace
} // namespace tessra::sync_windows
