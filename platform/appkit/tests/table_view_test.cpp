// The table of rows: factories by identifier, reuse on reload, live rows
// for every entry, fixed height and the clicked row.
#include "tessra/appkit/TableView.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tessra::appkit {
namespace {

// Adds one to the caller's counter per construction and to its own counter per reuse, which lets a
// test tell new cells from recycled ones. The caller's counter must outlive the construction of
// every cell.
class CountingCell final : public TableCellView {
public:
    explicit CountingCell(int* made)
    {
        ++*made;
        auto* layout = new QVBoxLayout(this);
        label = new QLabel(this);
        layout->addWidget(label);
    }
    void prepareForReuse() override
    {
        ++reused;
        // The text belongs to the row shown before; viewForRow writes the new number afterwards.
        label->clear();
    }
    QLabel* label;
    int reused = 0;
};

class Model final : public TableViewDataSource, public TableViewDelegate {
public:
    int numberOfRows(const TableView&) const override { return static_cast<int>(rows.size()); }
    TableCellView* viewForRow(TableView& table, int row) override
    {
        // The row's string serves as the factory identifier. With no factory for it makeView gives
        // null, the cast keeps it null, and the row stays without a view.
        auto* view = dynamic_cast<CountingCell*>(table.makeView(rows[static_cast<std::size_t>(row)]));
        if (view != nullptr) {
            view->label->setText(QString::number(row));
        }
        return view;
    }
    std::vector<QString> rows;
};

TEST(TableView, RowsByIdentifierReusedOnReload)
{
    int made = 0;
    Model model;
    TableView table;
    table.setDataSource(&model);
    table.setDelegate(&model);
    table.registerRowFactory("cell", [&] { return std::make_unique<CountingCell>(&made); });
    table.setRowHeight(30);
    model.rows = { "cell", "cell", "unknown", "cell" };
    table.reloadData();
    EXPECT_EQ(table.numberOfRows(), 4);
    // Three of the four rows ask for "cell"; "unknown" has no factory and adds nothing to the
    // count.
    EXPECT_EQ(made, 3);
    EXPECT_EQ(table.viewAtRow(2), nullptr) << "an unknown identifier leaves the row empty";
    EXPECT_EQ(table.viewAtRow(4), nullptr);
    EXPECT_EQ(table.viewAtRow(3)->identifier(), QStringLiteral("cell"));
    // The cell sits in a container widget, and that container is the child of the viewport.
    EXPECT_EQ(table.viewAtRow(3)->parentWidget()->parentWidget(), table.viewport());

    model.rows = { "cell", "cell" };
    table.reloadData();
    EXPECT_EQ(made, 3) << "views are taken again";
    // Two rows now draw on the three cells made before. A sum of 2 fits one reuse call for each
    // taken cell and none at creation, which would have given 4.
    int reused = 0;
    for (int row = 0; row < 2; ++row) {
        reused += static_cast<CountingCell*>(table.viewAtRow(row))->reused;
    }
    EXPECT_EQ(reused, 2);
    EXPECT_EQ(static_cast<CountingCell*>(table.viewAtRow(1))->label->text(), QStringLiteral("1"));
}

TEST(TableView, EveryRowStaysLiveAndClicksNameTheirRow)
{
    int made = 0;
    Model model;
    TableView table;
    table.resize(200, 100);
    table.setDataSource(&model);
    table.setDelegate(&model);
    table.registerRowFactory("cell", [&] { return std::make_unique<CountingCell>(&made); });
    table.setRowHeight(25);
    model.rows.assign(50, "cell");
    table.reloadData();
    table.show();
    // The rows need 50 * 25 = 1250 pixels and the table is 100 high, yet the reload before show()
    // already made all the cells.
    EXPECT_EQ(made, 50) << "no row is left out for being out of sight";
    for (int row = 0; row < 50; ++row) {
        ASSERT_NE(table.viewAtRow(row), nullptr);
        EXPECT_EQ(table.viewAtRow(row)->geometry().top(), row * 25);
        EXPECT_EQ(table.viewAtRow(row)->height(), 25);
    }
    std::vector<int> clicks;
    table.setAction([&](int row) { clicks.push_back(row); });
    QWidget* rows = table.widget();
    // y is 53, inside row 2, which covers 50 to 74.
    QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(5, 2 * 25 + 3));
    EXPECT_EQ(table.clickedRow(), 2);
    model.rows.assign(3, "cell");
    table.reloadData();
    // Three rows cover y 0 to 74, so 76 belongs to none of them.
    EXPECT_EQ(table.rowAt(3 * 25 + 1), -1) << "below the last row";
    // The container fetched before the reload is clicked again, so a reload has to keep that
    // widget and its click handling.
    QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(5, 1));
    EXPECT_EQ(clicks, (std::vector<int> { 2, 0 }));
}

} // namespace
} // namespace tessra::appkit
