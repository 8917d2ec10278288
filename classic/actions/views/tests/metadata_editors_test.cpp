#include <tessra/classic_actions_views/QRVMetadataHeaderViewController.h>
#include <tessra/classic_actions_views/QRVPropertyTypeViews.h>

#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/foundation/Value.h>
#include <tessra/testing/EventLoop.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

using namespace tessra::classic_actions_views;
using tessra::classic_records::QRVItem;
using tessra::classic_records::QRVItemPropertyValue;
namespace L = tessra::classic_texts::LocalizedStrings;

namespace {

tessra::foundation::Dictionary dictionary(const char* json)
{
    return *tessra::foundation::parseJson(QByteArray(json)).value().asDictionary();
}

QRVItem item(const char* json)
{
    return QRVItem::fromDictionary(dictionary(json));
}

TEST(QRVMetadataHeaderViewControllerTest, ShowsNameUploaderAndDetailsOnlyWithExtraData)
{
    QRVMetadataHeaderViewController header;
    header.view();
    EXPECT_TRUE(header.filenameLabel()->text().isEmpty());
    EXPECT_TRUE(header.detailButton()->isHidden());
    EXPECT_EQ(header.detailButton()->text(), L::metadataButtonDetail());

    // Nothing happens without a url.
    header.setItem(item(R"({"uploader": {"user_name": "Hana"}})"));
    header.updateViews();
    EXPECT_TRUE(header.descriptionLabel()->text().isEmpty());

    header.setUrl(QUrl::fromLocalFile("/mnt/Plans/<b>plan.pdf"));
    header.updateViews();
    EXPECT_EQ(header.filenameLabel()->text(), "<b>plan.pdf");
    EXPECT_EQ(header.filenameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(header.descriptionLabel()->text(), L::itemInfoCellTitleUploader() + " Hana");
    EXPECT_TRUE(header.detailButton()->isHidden());

    header.setItem(item(R"({"extra": {"page_count": 3}})"));
    header.updateViews();
    EXPECT_TRUE(header.descriptionLabel()->text().isEmpty());
    EXPECT_FALSE(header.detailButton()->isHidden());
}

TEST(QRVMetadataHeaderViewControllerTest, DetailButtonTogglesThePopoverOfTheItemFirstShown)
{
    QWidget window;
    QRVMetadataHeaderViewController header;
    header.setUrl(QUrl::fromLocalFile("/mnt/Plans/plan.pdf"));
    header.setItem(item(R"({"extra": {"page_count": 3}})"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(header.view());
    window.show();
    header.updateViews();

    header.detailButton()->click();
    ASSERT_TRUE(header.popover());
    EXPECT_TRUE(header.popover()->isShown());
    EXPECT_EQ(header.itemInfoViewController().infoItems(),
        QRVItemInfoViewController::prepareInfoItems(item(R"({"extra": {"page_count": 3}})")));
    header.detailAction();
    EXPECT_FALSE(header.popover()->isShown());

    // Made once: a later item does not reach the details already made.
    header.setItem(item(R"({"extra": {"page_count": 9}})"));
    header.detailAction();
    EXPECT_TRUE(header.popover()->isShown());
    EXPECT_EQ(header.itemInfoViewController().item().extra->pageCount->toInt64(), 3);
    header.detailAction();
}

// Every row kind: what it shows, what it gives back and how read-only looks.
TEST(QRVPropertyTypeViewTest, RowsShowTheirValueAndReadOnlyOnesShowItAsToolTip)
{
    const QRVItemPropertyValue value = QRVItemPropertyValue::fromDictionary(dictionary(
        R"({"id": 1, "string_value": "Spring", "integer_value": 42, "date_value": "2024-03-05", "text_value": "a\nb"})"));
    struct Case {
        unsigned kind;
        QString shown;
    };
    for (const Case& row : { Case { 0, "Spring" }, Case { 1, "42" }, Case { 2, "2024/03/05" }, Case { 3, "a\nb" } }) {
        SCOPED_TRACE(row.kind);
        std::unique_ptr<QRVPropertyTypeView> view = propertyTypeViewForKind(row.kind);
        ASSERT_TRUE(view);
        EXPECT_TRUE(view->currentValue().isEmpty()) << "nothing before a value";
        view->setPropertyValue(value);
        EXPECT_EQ(view->currentValue(), row.shown);
        view->setEditableWithNumber(std::nullopt);
        view->setEditable(false);
        QWidget* tipped = row.kind == 2 ? static_cast<QRVPropertyDateTypeView&>(*view).datePicker().textField()
                                        : view->controlView();
        EXPECT_EQ(tipped->toolTip(), row.shown);
        view->setEditableWithNumber(true);
        EXPECT_TRUE(tipped->toolTip().isEmpty());
        view->setPropertyValue(std::nullopt);
        EXPECT_TRUE(view->currentValue().isEmpty());
    }
    EXPECT_FALSE(propertyTypeViewForKind(255));
}

TEST(QRVPropertyTypeViewTest, IntegerRowTakesOnlyIntegerTextAndDisablesItsField)
{
    auto view = QRVPropertyIntegerTypeView::initFromNib();
    view->show();
    view->textField()->setFocus();
    QTest::keyClicks(view->textField(), "12a-3");
    EXPECT_EQ(view->currentValue(), "123");
    view->setEditable(false);
    EXPECT_FALSE(view->textField()->isEnabled());
    EXPECT_EQ(view->textField()->palette().color(QPalette::Active, QPalette::Text),
        QPalette().color(QPalette::Disabled, QPalette::Text));
    EXPECT_EQ(view->textField()->toolTip(), "123");
}

TEST(QRVPropertyTypeViewTest, ClearedDateRowGivesNoValue)
{
    auto view = QRVPropertyDateTypeView::initFromNib();
    view->setPropertyValue(QRVItemPropertyValue::fromDictionary(dictionary(R"({"date_value": "2024-12-31"})")));
    EXPECT_EQ(view->currentValue(), "2024/12/31");
    EXPECT_EQ(view->controlView(), view->datePicker().calendarButton());
    view->datePicker().clearButton()->click();
    EXPECT_TRUE(view->currentValue().isNull());

    QRVPropertyIntegerTypeTableCellView cell;
    EXPECT_TRUE(cell.valueTextField()->validator());
    QRVPropertyDateTypeTableCellView dateCell;
    EXPECT_EQ(dateCell.datePicker().view()->parentWidget(), dateCell.placeholderView());
}

} // namespace
