/*
 * Checks how an item becomes title and value rows in an info popover, and how the popover sizes
 * itself around them. Items are written as JSON and handed to a controller, which is refreshed
 * afterwards, so rows, table and sizes come from the same data. One test fixes the order, the
 * formats and the fields a row depends on; the other fixes the width and height arithmetic.
 */
#include <tessra/classic_actions_views/QRVItemInfoViewController.h>

#include <tessra/classic_records/ByteCountFormatter.h>
#include <tessra/foundation/Value.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>

using tessra::classic_actions_views::QRVItemInfoViewController;
using tessra::classic_records::QRVItem;
using Row = QRVItemInfoViewController::Row;

namespace {

// Expects text that parses to a JSON object, as the result is dereferenced directly.
QRVItem item(const char* json)
{
    return QRVItem::fromDictionary(*tessra::foundation::parseJson(QByteArray(json)).value().asDictionary());
}

std::unique_ptr<QRVItemInfoViewController> shown(const char* json)
{
    auto controller = QRVItemInfoViewController::instantiate();
    controller->setItem(item(json));
    controller->updateViews();
    return controller;
}

TEST(QRVItemInfoViewControllerTest, RowsInOrderEachOnlyWhereItsValueExists)
{
    // The duration loses its fraction: 3725.9 s counts as 3725, which is 1 h 2 min 5 s, so
    // 01:02:05.
    const auto all = shown(R"({"uploader": {"user_name": "Hana"}, "modified_at": "2024-03-05T10:00:00.000Z",
        "size": 2048, "extra": {"width": 1920, "height": 1080, "duration": 3725.9, "page_count": 12,
        "pdf_version": 1.7}})");
    const std::vector<Row> expected = {
        { "Uploader", "Hana" },
        { "Modified", " (2024/03/05)" },
        { "Size", tessra::classic_records::fileByteCountString(2048) },
        { "Resolution", "1920 x 1080" },
        { "Duration", "01:02:05" },
        { "Page count", "12" },
        { "PDF version", "1.7" },
    };
    EXPECT_EQ(all->infoItems(), expected);
    ASSERT_EQ(all->tableView()->rowCount(), 7);
    EXPECT_EQ(all->tableView()->item(4, 1)->text(), "01:02:05");
    EXPECT_EQ(all->tableView()->item(0, 0)->text(), "Uploader");

    struct Case {
        const char* json;
        std::vector<QString> titles;
    };
    // Resolution needs both sides, so a lone width or height gives no row. An uploader without a
    // user_name gives none either, while a size of 0 still counts as a value.
    for (const Case& c : std::vector<Case> {
             { R"({"extra": {"width": 640}})", {} },
             { R"({"extra": {"duration": 59.99, "height": 5}})", { "Duration" } },
             { R"({"uploader": {}, "size": 0})", { "Size" } },
         }) {
        SCOPED_TRACE(c.json);
        std::vector<QString> titles;
        for (const Row& row : QRVItemInfoViewController::prepareInfoItems(item(c.json))) {
            titles.push_back(row.title);
        }
        EXPECT_EQ(titles, c.titles);
    }
    EXPECT_EQ(QRVItemInfoViewController::prepareInfoItems(item(R"({"extra": {"duration": 59.99}})")).front().value,
        "00:00:59");
}

TEST(QRVItemInfoViewControllerTest, SizesItselfToItsValues)
{
    const auto sizeOnly = shown(R"({"size": 1234567})");
    ASSERT_EQ(sizeOnly->infoItems().size(), 1u);
    // The width is the value's width plus 162, with at least 160 for the value: 160 + 162 = 322.
    // The height is 24 per row plus 60. The column is 20 wider than the value, here 180.
    EXPECT_EQ(sizeOnly->preferredContentSize(), QSize(322, 84));
    EXPECT_EQ(sizeOnly->valueColumnWidth(), 180);

    const auto empty = shown("{}");
    // Without rows the size is a fixed 300 x 80; the formula would give a height of 60.
    EXPECT_EQ(empty->preferredContentSize(), QSize(300, 80));
    EXPECT_EQ(empty->tableView()->rowCount(), 0);

    // A wide value widens the popover and the value column, up to the 400-point box.
    const QString wide(60, QLatin1Char('W'));
    QFont font = QApplication::font();
    font.setPixelSize(13);
    const int measured = std::min(QFontMetrics(font).boundingRect(QRect(0, 0, 400, 13), Qt::AlignLeft, wide).width(), 400);
    // Must exceed the 160 minimum, or the checks below could not tell a measured width from that
    // minimum.
    ASSERT_GT(measured, 160);
    const auto widened = shown(QByteArray(R"({"uploader": {"user_name": ")" + wide.toUtf8() + R"("}, "size": 1})").constData());
    EXPECT_EQ(widened->preferredContentSize(), QSize(measured + 162, 2 * 24 + 60));
    EXPECT_EQ(widened->valueColumnWidth(), measured + 20);
    EXPECT_LE(widened->preferredContentSize().width(), 562);
}

} // namespace
