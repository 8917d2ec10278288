/*
 * Shows rows of equal height in a scroll area and reuses their views. reloadData() puts the
 * current views into pools by identifier and asks the delegate for each row; the delegate can call
 * makeView(), which takes a pooled view or has a factory make one. layoutRows() then places them.
 * A press that reaches the container becomes a row number for the action.
 */
#include "tessra/appkit/TableView.h"

#include <QMouseEvent>

namespace tessra::appkit {

// Holds the rows; a press that no row's own controls took is a click.
class TableView::Container final : public QWidget {
public:
    explicit Container(TableView& table)
        : QWidget(&table)
        , m_table(table)
    {
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // The position is in the container's coordinates, so the scroll offset is already part of
        // it.
        m_table.clicked(event->position().toPoint().y());
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

private:
    TableView& m_table;
};

TableView::TableView(QWidget* parent)
    : QScrollArea(parent)
    , m_container(new Container(*this))
{
    setWidget(m_container);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

TableView::~TableView() = default;

void TableView::registerRowFactory(const QString& identifier, Factory factory)
{
    m_factories[identifier] = std::move(factory);
}

TableCellView* TableView::makeView(const QString& identifier)
{
    auto& reusable = m_reusable[identifier];
    if (!reusable.empty()) {
        TableCellView* view = reusable.back();
        reusable.pop_back();
        view->prepareForReuse();
        return view;
    }
    const auto factory = m_factories.find(identifier);
    if (factory == m_factories.end()) {
        return nullptr;
    }
    std::unique_ptr<TableCellView> made = factory->second();
    if (!made) {
        return nullptr;
    }
    // Tells reloadData() which pool the view goes back to.
    made->m_identifier = identifier;
    made->setParent(m_container); // owned by the table from here on
    return made.release();
}

void TableView::setRowHeight(int height)
{
    // At least 1, because rowAt() divides by it.
    m_rowHeight = std::max(height, 1);
    reloadData();
}

void TableView::reloadData()
{
    // All views go back before the delegate is asked, so this same reload can use them again.
    for (TableCellView* view : m_rows) {
        if (view != nullptr) {
            view->hide();
            m_reusable[view->identifier()].push_back(view);
        }
    }
    m_rows.clear();
    const int count = m_dataSource != nullptr ? std::max(m_dataSource->numberOfRows(*this), 0) : 0;
    for (int row = 0; row < count; ++row) {
        TableCellView* view = m_delegate != nullptr ? m_delegate->viewForRow(*this, row) : nullptr;
        if (view != nullptr) {
            view->show();
        }
        // A null view is stored too: it leaves a gap, and later rows keep their index and
        // position.
        m_rows.push_back(view);
    }
    // Views not taken again stay hidden until a later reload wants them.
    m_container->setMinimumHeight(count * m_rowHeight);
    layoutRows();
}

void TableView::layoutRows()
{
    const int width = std::max(viewport()->width(), 1);
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row] != nullptr) {
            m_rows[row]->setGeometry(0, static_cast<int>(row) * m_rowHeight, width, m_rowHeight);
        }
    }
}

void TableView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    layoutRows();
}

TableCellView* TableView::viewAtRow(int row) const
{
    return row >= 0 && row < numberOfRows() ? m_rows[static_cast<std::size_t>(row)] : nullptr;
}

int TableView::rowAt(int y) const
{
    // Tested before the division, which rounds toward zero: with height 20, -5 would give row 0. A
    // y of 45 gives row 2.
    if (y < 0) {
        return -1;
    }
    const int row = y / m_rowHeight;
    return row < numberOfRows() ? row : -1;
}

void TableView::clicked(int y)
{
    // Stored before the action runs, so that it can read the row. A press below the last row gives
    // -1 and still runs the action.
    m_clickedRow = rowAt(y);
    if (m_action) {
        m_action(m_clickedRow);
    }
}

} // namespace tessra::appkit
