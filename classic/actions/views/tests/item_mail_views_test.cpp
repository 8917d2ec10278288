/*
 * Checks the two tables that collect where a mail goes: recipients with address, language and
 * download limit, and share links with limit and name. Tests work on the cell widgets as a user
 * would, then compare the rows with the dictionaries from destinations(). The enterprise in the
 * cache decides the starting limit, so the larger tests run with and without the restriction.
 * Unlimited is written differently by the two: recipients leave download_limit out, links send it
 * with an empty value.
 */
#include <tessra/classic_actions_views/QRVItemMailDestinationsViewController.h>
#include <tessra/classic_actions_views/QRVShareLinksViewController.h>
#include <tessra/classic_controls/ZKBBrowserTextField.h>
#include <tessra/classic_records/QRVEnterprise.h>
#include <tessra/classic_records/QRVUsersManager.h>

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

// Gives nullopt both for text that does not parse and for JSON that is not an object. The
// dictionary belongs to the local parse result, so a copy is returned instead of the pointer.
std::optional<Dictionary> json(const char* text)
{
    auto parsed = foundation::parseJson(QByteArray(text));
    return parsed.ok() && parsed.value().asDictionary() ? std::optional<Dictionary>(*parsed.value().asDictionary())
                                                       : std::nullopt;
}

// A cache whose enterprise restricts downloads, or not.
std::unique_ptr<classic_records::QRVUsersManager> enterprise(bool restricted)
{
    auto cache = std::make_unique<classic_records::QRVUsersManager>();
    classic_records::QRVEnterprise company;
    // Both variants carry an item_mails object, so dl_restricted is the one difference between the
    // two runs.
    company.settings = classic_records::QRVEnterpriseSettings::fromDictionary(
        json(restricted ? R"({"item_mails": {"dl_restricted": true}})" : R"({"item_mails": {}})"));
    cache->setCurrentEnterprise(company);
    return cache;
}

// Gives null when the cell holds no widget or one of another class, so the type asked for has to
// match the column. Recipients have address, language and limit in columns 0 to 2; share links
// have the limit in 0 and the name in 1.
template <class Cell>
Cell* cellAt(QTableWidget* table, int row, int column)
{
    return qobject_cast<Cell*>(table->cellWidget(row, column));
}

class RecordingDelegate final : public QRVItemMailDestinationsViewControllerDelegate {
public:
    void itemMailDestinationsViewControllerDidClickAddressBook(
        QRVItemMailDestinationsViewController*, classic_controls::ZKBBrowserTextField* field) override
    {
        fields.push_back(field);
    }
    std::vector<classic_controls::ZKBBrowserTextField*> fields;
};

TEST(ItemMailDestinationsViewTest, TheAddButtonFollowsTheTypedAddress)
{
    const auto cache = enterprise(false);
    QRVItemMailDestinationsViewController controller(cache.get());
    controller.updateViews();
    auto* field = controller.destinationTextField();
    struct Case {
        const char* text;
        bool enabled;
    };
    // An @ alone is not enough: without a dot after it the button stays off, as it does for an
    // empty field and for text with a space and no @.
    for (const Case& test : { Case { "", false }, Case { "taro@example", false }, Case { "taro@example.jp", true },
             Case { "taro example.jp", false } }) {
        field->setText(s(test.text));
        EXPECT_EQ(controller.addDestinationButton()->isEnabled(), test.enabled) << test.text;
    }
}

TEST(ItemMailDestinationsViewTest, RowsAreAddedChangedAndRemoved)
{
    for (const bool restricted : { false, true }) {
        SCOPED_TRACE(restricted);
        const auto cache = enterprise(restricted);
        QRVItemMailDestinationsViewController controller(cache.get());
        RecordingDelegate delegate;
        controller.setDelegate(&delegate);
        controller.updateViews();
        QTableWidget* table = controller.tableView();

        controller.destinationTextField()->setText(s("taro@example.jp"));
        QTest::mouseClick(controller.addDestinationButton(), Qt::LeftButton);
        // Adding empties the field, and the emptied field turns the button off again, so a second
        // click cannot add the same address twice.
        EXPECT_TRUE(controller.destinationTextField()->text().isEmpty());
        EXPECT_FALSE(controller.addDestinationButton()->isEnabled());
        ASSERT_EQ(table->rowCount(), 1);
        EXPECT_EQ(cellAt<QRVItemMailLangCellView>(table, 0, 1)->currentData().toInt(), 0);
        // Tag 100 is unlimited and the usual start; a restricted enterprise starts at 0.
        EXPECT_EQ(cellAt<QRVItemMailDownloadLimitCellView>(table, 0, 2)->selectedTag(), restricted ? 0 : 100);
        EXPECT_EQ(cellAt<QRVItemMailDestinationCellView>(table, 0, 0)->emailLabel()->text(), s("taro@example.jp"));

        // The same address-book entry twice gives two rows; its names are shown as text.
        classic_records::QRVAddress entry;
        entry.email = s("hanako@example.jp");
        entry.company = s("<b>Acme</b>");
        entry.familyName = s("Yamada");
        entry.firstName = s("Hanako");
        // Takes entries directly, without the text field, and does not merge equal ones: one typed
        // row and two entries make three.
        controller.addAddresses({ entry, entry });
        ASSERT_EQ(table->rowCount(), 3);
        auto* named = cellAt<QRVItemMailDestinationCellView>(table, 1, 0);
        EXPECT_EQ(named->companyLabel()->text(), s("<b>Acme</b>"));
        // PlainText makes the label show the tags as typed characters. The tool tip carries them
        // escaped instead, because Qt renders rich text in tool tips.
        EXPECT_EQ(named->companyLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(named->nameLabel()->text(), s("Yamada Hanako"));
        EXPECT_TRUE(named->toolTip().contains(s("&lt;b&gt;Acme&lt;/b&gt;")));

        // Row 1: English and only once; then back to unlimited.
        auto* lang = cellAt<QRVItemMailLangCellView>(table, 1, 1);
        // Setting the index opens no menu, so menuDidClose() is called by hand to pass the choice
        // on to the row.
        lang->setCurrentIndex(1);
        lang->menuDidClose();
        cellAt<QRVItemMailDownloadLimitCellView>(table, 1, 2)->selectTag(1);
        std::vector<Dictionary> destinations = controller.destinations();
        ASSERT_EQ(destinations.size(), 3U);
        EXPECT_EQ(destinations[1],
            Dictionary({ { s("email"), Value(s("hanako@example.jp")) }, { s("lang"), Value(s("en")) },
                { s("download_limit"), Value(Number::integer(1)) } }));
        cellAt<QRVItemMailDownloadLimitCellView>(table, 1, 2)->selectTag(100);
        // Going back to unlimited removes the key that the limit of 1 had added. Row 0 was not
        // touched and still has its starting limit, so it carries the key in the restricted run
        // alone.
        EXPECT_EQ(controller.destinations()[1].find(s("download_limit")), nullptr);
        EXPECT_EQ(controller.destinations()[0].find(s("download_limit")) != nullptr, restricted);

        // Delete without a selection does nothing; with one it removes that row.
        table->setFocus();
        QTest::keyClick(table, Qt::Key_Backspace);
        EXPECT_EQ(controller.rows().size(), 3U);
        table->selectRow(0);
        QTest::keyClick(table, Qt::Key_Backspace);
        ASSERT_EQ(controller.rows().size(), 2U);
        // The former row 1 has moved up. Its language shows that the right row went and that
        // choices move along with their row.
        EXPECT_EQ(controller.rows()[0].lang, s("en"));
        // The button removes the row it sits in, here the second address-book entry, and leaves
        // the one set to English.
        QTest::mouseClick(cellAt<QRVItemMailDestinationCellView>(table, 1, 0)->deleteButton(), Qt::LeftButton);
        ASSERT_EQ(controller.rows().size(), 1U);
        EXPECT_EQ(table->rowCount(), 1);

        controller.addressButtonAction();
        EXPECT_EQ(delegate.fields, std::vector { controller.destinationTextField() });
    }
}

TEST(ItemMailDestinationsViewTest, RowsWithoutAnAddressAreLeftOut)
{
    const auto cache = enterprise(false);
    QRVItemMailDestinationsViewController controller(cache.get());
    controller.updateViews();
    classic_records::QRVAddress empty;
    controller.addAddresses({ empty });
    // The row stays in the table but is not sent, so an index into rows() need not fit
    // destinations().
    EXPECT_EQ(controller.rows().size(), 1U);
    EXPECT_TRUE(controller.destinations().empty());
}

TEST(ShareLinksViewTest, NewLinksAreNamedAndCounted)
{
    for (const bool restricted : { false, true }) {
        SCOPED_TRACE(restricted);
        const auto cache = enterprise(restricted);
        QRVShareLinksViewController controller(cache.get());
        controller.view();
        QTableWidget* table = controller.tableView();
        // One link is there from the start, and switching to NewLinks adds no second one.
        ASSERT_EQ(table->rowCount(), 1);
        controller.setEditMode(QRVShareLinksViewController::NewLinks);
        ASSERT_EQ(table->rowCount(), 1);
        EXPECT_TRUE(controller.addLinkButton()->isVisibleTo(controller.view()));
        std::vector<Dictionary> destinations = controller.destinations();
        ASSERT_EQ(destinations.size(), 1U);
        EXPECT_EQ(*destinations[0].find(s("identifier")), Value(s("URL 1")));
        // Links send the key even when unlimited, with an empty Value(), so a reader has to test
        // the value and not the presence of the key.
        EXPECT_EQ(*destinations[0].find(s("download_limit")), restricted ? Value(Number::integer(0)) : Value());
        // A new link has no id; the key appears for links loaded from an existing mail, as in the
        // next test.
        EXPECT_EQ(destinations[0].find(s("id")), nullptr);

        // The last row stays.
        QTest::mouseClick(cellAt<QRVShareLinkNameTableCellView>(table, 0, 1)->deleteButton(), Qt::LeftButton);
        // A lone link ignores its delete button; with several links, as further down, the same
        // button removes its row.
        EXPECT_EQ(controller.addresses().size(), 1U);

        QTest::mouseClick(controller.addLinkButton(), Qt::LeftButton);
        QTest::mouseClick(controller.addLinkButton(), Qt::LeftButton);
        ASSERT_EQ(table->rowCount(), 3);
        // Typed names count at every keystroke.
        QTest::keyClicks(cellAt<QRVShareLinkNameTableCellView>(table, 1, 1)->nameTextField(), s("Team"));
        cellAt<QRVItemMailDownloadLimitCellView>(table, 2, 0)->selectTag(1);
        destinations = controller.destinations();
        ASSERT_EQ(destinations.size(), 3U);
        // Default names count the unnamed links, not the rows: with Team in the middle, the third
        // row becomes URL 2 and not URL 3.
        EXPECT_EQ(*destinations[0].find(s("identifier")), Value(s("URL 1")));
        EXPECT_EQ(*destinations[1].find(s("identifier")), Value(s("Team")));
        EXPECT_EQ(*destinations[2].find(s("identifier")), Value(s("URL 2")));
        EXPECT_EQ(*destinations[2].find(s("download_limit")), Value(Number::integer(1)));

        QTest::mouseClick(cellAt<QRVShareLinkNameTableCellView>(table, 0, 1)->deleteButton(), Qt::LeftButton);
        ASSERT_EQ(controller.addresses().size(), 2U);
        // Deleting URL 1 brings Team to the front; the typed name stays with its link when the
        // rows move.
        EXPECT_EQ(controller.addresses()[0].linkIdentifier, s("Team"));
    }
}

TEST(ShareLinksViewTest, ExistingLinksAreChangedNotAddedOrDeleted)
{
    const auto cache = enterprise(false);
    QRVShareLinksViewController controller(cache.get());
    classic_actions::QRVItemMail mail;
    // The two links cover both forms of the limit: 11 has none, 12 allows a single download.
    for (const auto& [id, name, limit] : { std::tuple { 11, "Spring", std::optional<qint64>() }, std::tuple { 12, "Autumn", std::optional<qint64>(1) } }) {
        classic_actions::QRVItemMailDestination link;
        link.identifier = Number::integer(id);
        link.linkName = s(name);
        if (limit) {
            link.downloadLimit = Number::integer(*limit);
        }
        mail.destinations.push_back(link);
    }
    // The mail is loaded before the mode changes, and the switch to ChangeLinks keeps the loaded
    // links.
    controller.updateViewsWithItemMail(mail);
    controller.setEditMode(QRVShareLinksViewController::ChangeLinks);
    QTableWidget* table = controller.tableView();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_FALSE(controller.addLinkButton()->isVisibleTo(controller.view()));
    EXPECT_FALSE(cellAt<QRVShareLinkNameTableCellView>(table, 0, 1)->deleteButton()->isVisibleTo(table));
    EXPECT_EQ(cellAt<QRVShareLinkNameTableCellView>(table, 1, 1)->nameTextField()->text(), s("Autumn"));
    EXPECT_EQ(cellAt<QRVItemMailDownloadLimitCellView>(table, 1, 0)->selectedTag(), 1);
    const std::vector<Dictionary> destinations = controller.destinations();
    ASSERT_EQ(destinations.size(), 2U);
    // The id from the mail goes back out with the link, which is what ties a change to an existing
    // link.
    EXPECT_EQ(*destinations[0].find(s("id")), Value(Number::integer(11)));
    EXPECT_EQ(*destinations[0].find(s("download_limit")), Value());
    EXPECT_EQ(*destinations[1].find(s("identifier")), Value(s("Autumn")));
}

} // namespace
} // namespace tessra::classic_actions_views
