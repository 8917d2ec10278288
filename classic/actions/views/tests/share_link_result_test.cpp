/*
 * Checks how the share link result window presents finished links and passes on what the user does
 * with them. The fixture builds a controller on a client whose settings supply scheme and host, so
 * link addresses can be predicted exactly. Most tests hand over a mail, call updateViews, and then
 * read the table or the labels; the clicks are followed out to the clipboard, the desktop's mailto
 * handler and the delegate. Controller, mail and the record of copies belong to the fixture, so
 * each test starts afresh.
 */
#include <tessra/classic_actions_views/QRVShareLinkResultWindowController.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/testing/EventLoop.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QClipboard>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QHeaderView>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace tessra::classic_actions_views {

// Takes the mailto addresses the desktop would open.
class MailCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // Has to be a slot: QDesktopServices finds it by the name "open" through the meta-object.
    void open(const QUrl& url) { opened.append(url); }
};

namespace {

using classic_actions::QRVItemMail;
using classic_actions::QRVItemMailDestination;
using foundation::Number;

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// An empty limit leaves downloadLimit unset, which the table shows as "Unlimited"; a limit of 1 is
// shown as "Only once".
QRVItemMailDestination link(const char* name, const char* key, std::optional<qint64> limit)
{
    QRVItemMailDestination destination;
    destination.linkName = s(name);
    destination.accessKey = s(key);
    if (limit) {
        destination.downloadLimit = Number::integer(*limit);
    }
    return destination;
}

class ShareLinkResultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client.setSettings(zvwsdk::ZVWRestClientSettings(s("https"), s("files.example.test"), s("id"), s("secret")));
        // Stands in for the notice posted after a copy, keeping the link's name and whether the
        // copy succeeded.
        controller.setCopyPoster([this](const QString& name, bool copied) { posted.append({ name, copied }); });
        mail.notify = true;
        // Two links that differ on purpose: a plain key with a limit, and a key full of URL
        // delimiters without one.
        mail.destinations = { link("Spring", "k3yA", 1), link("Autumn", "a/b?c#d", std::nullopt) };
    }

    // Declared before the controller, which holds its address, so that it is destroyed after it.
    zvwsdk::ZVWRestClient client { std::make_shared<security::MemoryKeychain>() };
    QRVShareLinkResultWindowController controller { &client };
    QRVItemMail mail;
    QList<QPair<QString, bool>> posted;
};

TEST_F(ShareLinkResultTest, RowsAndAddresses)
{
    controller.setItemMail(mail);
    controller.updateViews();
    QTableWidget* table = controller.tableView();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text(), s("Spring"));
    EXPECT_EQ(table->item(0, 1)->text(), s("https://files.example.test/dl/k3yA"));
    EXPECT_EQ(table->item(0, 2)->text(), s("Only once"));
    EXPECT_EQ(table->item(1, 2)->text(), s("Unlimited"));
    // A key is one path segment, whatever it holds.
    const QUrl odd = controller.makeAccessURLWithItemMailDestination(mail.destinations[1]);
    // Each delimiter in "a/b?c#d" must be escaped: "/" to %2F, "?" to %3F, "#" to %23. Left raw,
    // the "?" would begin a query and the "#" a fragment, and the link would lead to another key.
    EXPECT_EQ(odd.toString(QUrl::FullyEncoded), s("https://files.example.test/dl/a%2Fb%3Fc%23d"));
    EXPECT_EQ(odd.host(), s("files.example.test"));
    EXPECT_TRUE(odd.query().isEmpty());
    EXPECT_TRUE(odd.fragment().isEmpty());
}

TEST_F(ShareLinkResultTest, TheWindowIsTitledAndShowsWholeLinksAndHeaders)
{
    // A third, longer key makes the link column prove that it fits its widest row and not just the
    // first.
    mail.destinations.push_back(link("Winter", "k3yB-longer-than-the-others", 3));
    controller.setItemMail(mail);
    controller.updateViews();
    controller.window()->show();
    QTableWidget* table = controller.tableView();
    // Sizes are measured after the table is on screen, when the layout has been applied.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return table->isVisible(); }));

    EXPECT_EQ(controller.window()->windowTitle(), s("The links are ready"));
    const QFontMetrics metrics(table->font());
    const QHeaderView* header = table->horizontalHeader();
    for (int row = 0; row < table->rowCount(); ++row) {
        EXPECT_GE(table->columnWidth(1), metrics.horizontalAdvance(table->item(row, 1)->text()))
            << table->item(row, 1)->text().toStdString() << " is cut";
    }
    for (int column = 0; column < table->columnCount(); ++column) {
        EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << "header " << column << " is cut";
    }
    // The header's length is the sum of its sections, so this fails as soon as the table would
    // need to scroll sideways.
    EXPECT_LE(header->length(), table->viewport()->width()) << "every column inside the window";
    controller.window()->hide();
}

TEST_F(ShareLinkResultTest, TheOptionBox)
{
    // hasPassword and the password text vary separately: the setting label follows the flag, while
    // the password row needs both the flag and a text that is not empty.
    struct Case {
        bool hasPassword;
        const char* password;
        std::optional<QDate> expiry;
        const char* passwordSetting;
        bool passwordShown;
        const char* expiration;
    };
    const Case cases[] = {
        { true, "", std::nullopt, "ON", false, "OFF" },
        { true, "Secr3t", QDate(2024, 3, 5), "ON", true, "2024/03/05" },
        { false, "Secr3t", std::nullopt, "OFF", false, "OFF" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.password);
        QRVItemMail changed = mail;
        changed.hasPassword = test.hasPassword;
        // Noon is given as the time of day, yet the label is expected to hold the date alone.
        changed.expiresAt = test.expiry ? std::optional<QDateTime>(QDateTime(*test.expiry, QTime(12, 0))) : std::nullopt;
        controller.setItemMail(changed);
        controller.setPassword(s(test.password));
        controller.updateViews();
        EXPECT_EQ(controller.notifyValueLabel()->text(), s("ON"));
        EXPECT_EQ(controller.passwordSettingValueLabel()->text(), s(test.passwordSetting));
        // The window is not shown in this test, so isVisible would be false in every case;
        // isVisibleTo tells whether the label would appear along with its window.
        EXPECT_EQ(controller.passwordValueLabel()->isVisibleTo(controller.window()), test.passwordShown);
        EXPECT_EQ(controller.passwordLabel()->isVisibleTo(controller.window()), test.passwordShown);
        EXPECT_EQ(controller.expirationValueLabel()->text(), s(test.expiration));
    }
}

TEST_F(ShareLinkResultTest, CopyAndMail)
{
    controller.setItemMail(mail);
    controller.updateViews();
    // Known other text goes in first, so a click that copies nothing cannot pass on what an
    // earlier test left behind.
    QGuiApplication::clipboard()->setText(s("something else"));
    auto* cell = qobject_cast<QRVShareLinkResultActionTableCellView*>(controller.tableView()->cellWidget(0, 3));
    ASSERT_NE(cell, nullptr);
    cell->segment(0)->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), s("https://files.example.test/dl/k3yA"));
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted[0], qMakePair(s("Spring"), true));

    MailCatcher catcher;
    QDesktopServices::setUrlHandler(s("mailto"), &catcher, "open");
    cell->segment(1)->click();
    // Unset before the assertions: a failing ASSERT returns at once and would leave the handler
    // pointing at a destroyed catcher.
    QDesktopServices::unsetUrlHandler(s("mailto"));
    ASSERT_EQ(catcher.opened.size(), 1);
    // The link is a value inside the mailto query, so its own ":" and "/" are escaped as %3A and
    // %2F. No recipient is filled in.
    EXPECT_EQ(catcher.opened[0].toString(QUrl::FullyEncoded),
        s("mailto:?body=https%3A%2F%2Ffiles.example.test%2Fdl%2Fk3yA"));
}

TEST_F(ShareLinkResultTest, DoneAndEditGoToTheDelegate)
{
    struct Recorder final : QRVShareLinkResultWindowControllerDelegate {
        void shareLinkResultWindowControllerDidClickDone(QRVShareLinkResultWindowController*) override { calls << s("done"); }
        void shareLinkResultWindowControllerDidClickEdit(QRVShareLinkResultWindowController*) override { calls << s("edit"); }
        QStringList calls;
    } recorder;
    controller.setDelegate(&recorder);
    controller.window();
    controller.doneAction();
    controller.editAction();
    EXPECT_EQ(recorder.calls, QStringList({ s("done"), s("edit") }));
}

} // namespace
} // namespace tessra::classic_actions_views

#include "share_link_result_test.moc"
