/*
 * Exercises the metadata editors as separate widgets, without a service or a metadata window: the
 * header with its details popover, the row views for the property kinds, the tag field and the
 * property list that joins the rows. Items and values are mostly built from short JSON texts, so a
 * case shows the fields it depends on. When a controller is given new data, the tests call
 * updateViews() before reading what its widgets show. Edits are then made in the widgets
 * themselves and read back as values, request parameters and validation results.
 */
#include <tessra/classic_actions_views/QRVMetadataEditors.h>
#include <tessra/classic_actions_views/QRVMetadataHeaderViewController.h>
#include <tessra/classic_actions_views/QRVPropertyTypeViews.h>

#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/foundation/Value.h>
#include <tessra/testing/EventLoop.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>

#include <cmath>
#include <QTest>
#include <QVBoxLayout>

using namespace tessra::classic_actions_views;
using tessra::classic_records::QRVItem;
using tessra::classic_records::QRVItemPropertyValue;
namespace L = tessra::classic_texts::LocalizedStrings;

namespace {

// The text must parse and have an object at its top level, because the result is dereferenced
// directly. The dictionary is returned by value, so it outlives the parsed temporary.
tessra::foundation::Dictionary dictionary(const char* json)
{
    return *tessra::foundation::parseJson(QByteArray(json)).value().asDictionary();
}

QRVItem item(const char* json)
{
    return QRVItem::fromDictionary(dictionary(json));
}

// One header passes through three states: no url, a url with an uploader, and an item with extra
// data but no uploader. Reusing it also shows that text from an earlier state does not linger.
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
    // Only the last path component is shown. A label's text() gives back the stored string whether
    // or not it draws it as markup, so the format check below is the one that proves the tag
    // appears literally.
    EXPECT_EQ(header.filenameLabel()->text(), "<b>plan.pdf");
    EXPECT_EQ(header.filenameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(header.descriptionLabel()->text(), L::itemInfoCellTitleUploader() + " Hana");
    EXPECT_TRUE(header.detailButton()->isHidden());

    header.setItem(item(R"({"extra": {"page_count": 3}})"));
    header.updateViews();
    // The new item has no uploader, so the line with the earlier name must go: setItem() replaces
    // the item, it does not merge fields into it.
    EXPECT_TRUE(header.descriptionLabel()->text().isEmpty());
    EXPECT_FALSE(header.detailButton()->isHidden());
}

TEST(QRVMetadataHeaderViewControllerTest, DetailButtonTogglesThePopoverOfTheItemFirstShown)
{
    QWidget window;
    // Declared after the window and so destroyed before it, although the window becomes the parent
    // of the header's view through the layout.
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
    // The button and a direct detailAction() call drive the same popover: the click above opened
    // it, this call closes it.
    header.detailAction();
    EXPECT_FALSE(header.popover()->isShown());

    // Made once: a later item does not reach the details already made.
    header.setItem(item(R"({"extra": {"page_count": 9}})"));
    header.detailAction();
    EXPECT_TRUE(header.popover()->isShown());
    EXPECT_EQ(header.itemInfoViewController().item().extra->pageCount->toInt64(), 3);
    // Toggles once more, so the popover is closed when the header goes out of scope.
    header.detailAction();
}

// Every row kind: what it shows, what it gives back and how read-only looks.
TEST(QRVPropertyTypeViewTest, RowsShowTheirValueAndReadOnlyOnesShowItAsToolTip)
{
    // One record fills all four fields, so a row that read the wrong one would show a wrong text.
    // Kind 0 takes the string, 1 the integer, 2 the date with slashes for dashes, 3 the text with
    // its line break. The \n here is a JSON escape, the one in the case list a C++ escape; both
    // give one line break.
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
        // An absent number has to be accepted too; the state checked below is the one set by
        // setEditable(false) right after.
        view->setEditableWithNumber(std::nullopt);
        view->setEditable(false);
        // The date row's controlView() is the calendar button, so its tool tip is read from the
        // picker's text field instead.
        QWidget* tipped = row.kind == 2 ? static_cast<QRVPropertyDateTypeView&>(*view).datePicker().textField()
                                        : view->controlView();
        EXPECT_EQ(tipped->toolTip(), row.shown);
        view->setEditableWithNumber(true);
        EXPECT_TRUE(tipped->toolTip().isEmpty());
        view->setPropertyValue(std::nullopt);
        EXPECT_TRUE(view->currentValue().isEmpty());
    }
    // A kind without an editor gives a null pointer, not a default row, so callers must test the
    // result.
    EXPECT_FALSE(propertyTypeViewForKind(255));
}

TEST(QRVPropertyTypeViewTest, IntegerRowTakesOnlyIntegerTextAndDisablesItsField)
{
    auto view = QRVPropertyIntegerTypeView::initFromNib();
    view->show();
    view->textField()->setFocus();
    // Typed key by key, because a line edit applies its validator to keystrokes but not to
    // setText(). 1 and 2 enter, the letter is refused, the minus is refused after digits and 3
    // enters, which leaves 123.
    QTest::keyClicks(view->textField(), "12a-3");
    EXPECT_EQ(view->currentValue(), "123");
    view->setEditable(false);
    EXPECT_FALSE(view->textField()->isEnabled());
    // The Active group is named explicitly: a disabled widget's palette resolves to the Disabled
    // group by itself, so asking without a group would not show that the row set the colour.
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
    // Null is stricter than empty: QString tells the two apart, and a cleared date must give no
    // value at all.
    EXPECT_TRUE(view->currentValue().isNull());

    QRVPropertyIntegerTypeTableCellView cell;
    EXPECT_TRUE(cell.valueTextField()->validator());
    QRVPropertyDateTypeTableCellView dateCell;
    EXPECT_EQ(dateCell.datePicker().view()->parentWidget(), dateCell.placeholderView());
}

TEST(QRVMetadataTagViewControllerTest, TokensParameterAndValidationFollowTheFieldText)
{
    QRVMetadataTagViewController tags;
    tags.view();
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    struct Case {
        QString text;
        QStringList tokens;
        QString reason; // empty: valid
    };
    // Text is split at commas, trimmed, and empty pieces are dropped: " a , b ,, c " gives " a ",
    // " b ", "" and " c ", hence a, b, c. A tag of 190 characters passes and one of 191 fails.
    const Case cases[] = {
        { "", {}, {} },
        { " , ", {}, {} },
        { ",a", { "a" }, {} },
        { "a,b,c", { "a", "b", "c" }, {} },
        { " a , b ,, c ", { "a", "b", "c" }, {} },
        { QString(190, u'x'), { QString(190, u'x') }, {} },
        { "a," + QString(191, u'x'), { "a", QString(191, u'x') }, L::metadataAlertTagInvalidLength(190) },
        // Characters before lengths; every occurrence listed.
        { emoji + "," + QString(191, u'x') + emoji, { emoji, QString(191, u'x') + emoji },
            L::metadataAlertTagInvalidChar(emoji + "," + emoji) },
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text.left(20).toStdString());
        tags.tokenField()->setText(row.text);
        EXPECT_EQ(tags.tokens(), row.tokens);
        std::vector<tessra::foundation::Value> words;
        for (const QString& token : row.tokens) {
            words.emplace_back(token);
        }
        // The "tags" key is present even without tokens and then holds an empty list, which is how
        // removing all tags is expressed.
        EXPECT_EQ(tags.parameter(), (tessra::foundation::Dictionary { { "tags", tessra::foundation::Array(words) } }));
        const auto result = tags.validateTags();
        EXPECT_EQ(result.isValid, row.reason.isEmpty());
        EXPECT_EQ(result.localizedFailureReason, row.reason);
    }

    tags.setTags(QRVItem::fromDictionary(dictionary(R"({"tags": [{"word": "one"}, {"word": "two"}]})")).tags.value());
    tags.updateViews();
    EXPECT_EQ(tags.tokenField()->text(), "one, two");
    EXPECT_FALSE(tags.tokenField()->isEnabled()) << "read-only until allowed";
    EXPECT_EQ(tags.tokenField()->toolTip(), "- one\n- two");
    tags.setCanEditMetadata(true);
    tags.updateViews();
    EXPECT_TRUE(tags.tokenField()->isEnabled());
    EXPECT_TRUE(tags.tokenField()->toolTip().isEmpty());
}

TEST(QRVMetadataPropertyViewControllerTest, RowHeightsByKindAndNameLength)
{
    QFont font = QApplication::font();
    font.setPixelSize(13);
    const QFontMetricsF metrics(font);
    const auto property = [](const char* type, const QString& name) {
        tessra::classic_records::QRVItemPropertyType made;
        made.type = QString::fromLatin1(type);
        made.name = name;
        return made;
    };
    const QString longName = "A rather long property name that needs several lines to be read";
    // Measures the name wrapped in a box 130 wide; the 50 does not cap the result, since the
    // bounding rectangle may grow past the given height. Rounding up keeps a fraction of a line
    // from being cut off.
    const int wrapped = static_cast<int>(std::ceil(
        metrics.boundingRect(QRectF(0, 0, 130, 50), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, longName).height()));
    // Keeps the cases below meaningful: with at least 30 here, the expected wrapped + 10 is at
    // least 40 and cannot be mistaken for the 30 of a short name.
    ASSERT_GE(wrapped, 30) << "the long name wraps";
    EXPECT_EQ(propertyRowHeight(property("string", "Title")), 30);
    EXPECT_EQ(propertyRowHeight(property("integer", longName)), wrapped + 10);
    EXPECT_EQ(propertyRowHeight(property("date", longName)), wrapped + 10);
    EXPECT_EQ(propertyRowHeight(property("text", longName)), 80);
    EXPECT_EQ(propertyRowHeight(property("colour", "Title")), 50);
}

TEST(QRVMetadataPropertyViewControllerTest, RowsPairWithTheTypesAndTabGoesRound)
{
    QRVMetadataPropertyViewController properties;
    properties.view(); // loading makes it read-only
    // Values are joined to types by property_id, not by position: value 10 belongs to Count, the
    // fourth type, and value 11 to Hue, the second.
    properties.setItem(QRVItem::fromDictionary(dictionary(R"({"id": "f1", "type": "file",
        "properties": [{"id": 1, "type": "string", "name": "Title"}, {"id": 2, "type": "colour", "name": "Hue"},
                       {"id": 3, "type": "text", "name": "Notes"}, {"id": 4, "type": "integer", "name": "Count"}],
        "property_values": [{"id": 10, "property_id": 4, "integer_value": 5}, {"id": 11, "property_id": 2, "string_value": "red"}]})")));
    properties.setCanEditMetadata(true);
    properties.updateViews();
    const auto& rows = properties.rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_FALSE(rows[1]) << "no editor for an unknown kind, its place kept";
    EXPECT_EQ(rows[3]->currentValue(), "5");
    EXPECT_EQ(properties.stackView()->layout()->count(), 4);

    static_cast<QRVPropertyStringTypeView&>(*rows[0]).textField()->setText(QString(51, u'x'));
    static_cast<QRVPropertyTextTypeView&>(*rows[2]).textView()->setPlainText("note");
    // The cast relies on the integer row deriving from the string row, which static_cast does not
    // check. Clearing a field that had a stored value asks for its removal, while Title and Notes
    // had none and are posted.
    static_cast<QRVPropertyStringTypeView&>(*rows[3]).textField()->clear();
    const auto parameters = properties.parameters();
    // Rows 0, 2 and 3 give parameters 0, 1 and 2. The empty place of Hue adds none, so a parameter
    // index is not a row index.
    ASSERT_EQ(parameters.size(), 3u);
    EXPECT_EQ(parameters[0].type, tessra::classic_records::QRVPropertyValueRequestParameter::post);
    EXPECT_EQ(parameters[1].parameters.find("text_value")->asString() ? *parameters[1].parameters.find("text_value")->asString() : QString(), "note");
    EXPECT_EQ(parameters[2].type, tessra::classic_records::QRVPropertyValueRequestParameter::remove);
    // Title, at 51 characters, is still among the parameters above. Validity is reported
    // separately, so it has to be checked before anything is sent.
    const auto invalid = properties.validateParameters();
    ASSERT_EQ(invalid.size(), 1u);
    EXPECT_EQ(invalid[0].propertyName, "Title");

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(properties.view());
    window.show();
    QApplication::setActiveWindow(&window);
    // Keyboard focus belongs to the active window and activation can arrive late, so without this
    // wait focusWidget() could still be null below.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    rows[3]->controlView()->setFocus();
    QTest::keyClick(rows[3]->controlView(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), rows[0]->controlView()) << "the last row's Tab goes to the first";
    QTest::keyClick(rows[0]->controlView(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), rows[2]->controlView());
    QTest::keyClick(rows[2]->controlView(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), rows[3]->controlView()) << "Tab in the text row moves on, typing nothing";
    EXPECT_EQ(rows[2]->currentValue(), "note");

    properties.setItem(QRVItem::fromDictionary(dictionary(R"({"id": "f2", "type": "file"})")));
    properties.updateViews();
    EXPECT_TRUE(properties.rows().empty());
    EXPECT_TRUE(properties.parameters().empty());
    EXPECT_TRUE(properties.validateParameters().empty());
}

} // namespace
