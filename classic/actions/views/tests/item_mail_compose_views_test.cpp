/*
 * Checks two parts of a mail form: the subject and message fields, and the summary of the files to
 * be sent. Enterprise templates in a users cache prefill the subject at updateViews(), and
 * settings() turns the fields into a dictionary. The summary takes URLs, shows name, count and
 * picture after updateViews(), and reports its button through a delegate; the same URLs then fill
 * the item list.
 */
#include <tessra/classic_actions_views/QRVItemMailComposeViews.h>
#include <tessra/classic_records/QRVEnterprise.h>
#include <tessra/security/MemoryKeychain.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessra::classic_actions_views {
namespace {

using foundation::Dictionary;
using foundation::Value;

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// Wraps the given JSON object as the settings of a new current enterprise, which a controller
// picks up at its next updateViews(). A failed ASSERT leaves just this helper, so the calling test
// goes on.
void useTemplates(classic_records::QRVUsersManager& cache, const char* templates)
{
    const auto parsed = foundation::parseJson(QStringLiteral(R"({"templates": %1})").arg(s(templates)).toUtf8());
    ASSERT_TRUE(parsed.ok() && parsed.value().asDictionary());
    classic_records::QRVEnterprise company;
    company.settings = classic_records::QRVEnterpriseSettings::fromDictionary(*parsed.value().asDictionary());
    cache.setCurrentEnterprise(company);
}

TEST(ItemMailMessageViewTest, PrefillsFromTheTemplatesAndLeavesEmptyFieldsOut)
{
    classic_records::QRVUsersManager cache;
    QRVItemMailMessageComposeViewController controller(&cache);
    useTemplates(cache, "{}");
    controller.updateViews();
    EXPECT_EQ(controller.subjectTextField()->text(), s("You have received files via TESSRA"));
    // The built-in subject counts as text and is sent; the message is empty, so its key is missing
    // altogether.
    EXPECT_EQ(controller.settings(), Dictionary({ { s("title"), Value(s("You have received files via TESSRA")) } }));

    useTemplates(cache, R"({"item_mail_title": "Q1 figures", "item_mail_message": "Hello"})");
    controller.subjectTextField()->setText(s("typed"));
    // A refresh puts the template back over whatever was typed.
    controller.updateViews();
    EXPECT_EQ(controller.subjectTextField()->text(), s("Q1 figures"));
    controller.messageTextField()->setText(s("Line one\nLine two"));
    EXPECT_EQ(controller.settings(),
        Dictionary({ { s("title"), Value(s("Q1 figures")) }, { s("message"), Value(s("Line one\nLine two")) } }));
    controller.messageTextField()->setText(QString());
    controller.subjectTextField()->clear();
    EXPECT_EQ(controller.settings(), Dictionary());
}

class RecordingSummaryDelegate final : public QRVItemSummaryViewControllerDelegate {
public:
    void itemSummaryViewControllerDidClickShowItemsButton(QRVItemSummaryViewController*, QPushButton* button) override
    {
        buttons.push_back(button);
    }
    std::vector<QPushButton*> buttons;
};

TEST(ItemSummaryViewTest, NamesCountAndPicture)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile report(folder.filePath(s("report.pdf")));
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    // Opening for writing has created the file. It stays empty, and its existence is enough for
    // the picture check below.
    report.close();
    zvwsdk::ZVWRestClient client(std::make_shared<security::MemoryKeychain>());
    QRVItemSummaryViewController controller(&client);
    RecordingSummaryDelegate delegate;
    controller.setDelegate(&delegate);

    // A refresh before any URLs are set has to work and leave the name empty.
    controller.updateViews();
    EXPECT_TRUE(controller.filenameLabel()->text().isEmpty());

    controller.setUrls({ QUrl::fromLocalFile(report.fileName()) });
    controller.updateViews();
    EXPECT_EQ(controller.filenameLabel()->text(), s("report.pdf"));
    EXPECT_TRUE(controller.descriptionLabel()->text().isEmpty());
    // One file needs no list, so the count stays empty and the button hidden. isVisibleTo()
    // answers relative to the view, which is not on screen here.
    EXPECT_FALSE(controller.showItemsButton()->isVisibleTo(controller.view()));
    EXPECT_FALSE(controller.thumbnailImageView()->pixmap().isNull());

    // A first item that is not on disk leaves the picture empty.
    controller.setUrls({ QUrl::fromLocalFile(folder.filePath(s("a"))), QUrl::fromLocalFile(folder.filePath(s("b"))),
        QUrl::fromLocalFile(folder.filePath(s("c"))) });
    controller.updateViews();
    EXPECT_EQ(controller.filenameLabel()->text(), s("a, b, c"));
    EXPECT_EQ(controller.descriptionLabel()->text(), s("3 個のアイテム"));
    EXPECT_TRUE(controller.showItemsButton()->isVisibleTo(controller.view()));
    EXPECT_TRUE(controller.thumbnailImageView()->pixmap().isNull());

    controller.showItemsButton()->click();
    // A single entry proves both that the click arrived once and which button came with it.
    EXPECT_EQ(delegate.buttons, std::vector { controller.showItemsButton() });

    const auto items = QRVItemsViewController::itemsViewController();
    items->setItems(QRVItemsViewController::itemsForURLs(controller.urls()));
    ASSERT_EQ(items->listView()->count(), 3);
    EXPECT_EQ(items->listView()->item(2)->text(), s("c"));
    // The list keeps each URL as a string, in the order given.
    EXPECT_EQ(*items->items()[0].find(s("url")), Value(QUrl::fromLocalFile(folder.filePath(s("a"))).toString()));
}

} // namespace
} // namespace tessra::classic_actions_views
