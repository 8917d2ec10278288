#pragma once

#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tessra::appkit {

// One row's view. A view taken again for another row is told first.
class TableCellView : public QWidget {
public:
    explicit TableCellView(QWidget* parent = nullptr)
        : QWidget(parent)
    {
    }
    const QString& identifier() const { return m_identifier; }
    virtual void prepareForReuse() { }

private:
    friend class TableView;
    QString m_identifier;
};

class TableView;

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfRows(const TableView& table) const = 0;
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    // The row's view, usually `table.makeView(identifier)` filled in; none
    // leaves the row empty.
    virtual TableCellView* viewForRow(TableView& table, int row) = 0;
};

// A list of rows of one fixed height, each a live widget of its own (rows
// never vanish by scrolling: their views keep observing their models), made
// by factories registered by identifier and reused on reloadData().
class TableView final : public QScrollArea {
public:
    using Factory = std::function<std::unique_ptr<TableCellView>()>;

    explicit TableView(QWidget* parent = nullptr);
    ~TableView() override;

    void setDataSource(TableViewDataSource* dataSource) { m_dataSource = dataSource; }
    void setDelegate(TableViewDelegate* delegate) { m_delegate = delegate; }
    void registerRowFactory(const QString& identifier, Factory factory);
    // A view of that identifier: one set aside by the last reload (after its
    // prepareForReuse()), else a new one; none for an unknown identifier.
    TableCellView* makeView(const QString& identifier);

    void setRowHeight(int height);
    int rowHeight() const { return m_rowHeight; }
    void reloadData();
    int numberOfRows() const { return static_cast<int>(m_rows.size()); }
    // The view of a row, none past the end or for an empty row.
    TableCellView* viewAtRow(int row) const;

    // The row of the last click; -1 when it was below the last row.
    int clickedRow() const { return m_clickedRow; }
    // Called after each click on the rows' area (buttons in a row keep theirs).
    void setAction(std::function<void(int clickedRow)> action) { m_action = std::move(action); }
    // What a click at `y` (in the rows' coordinates) hits, as clickedRow() reports it.
    int rowAt(int y) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Container;
    void clicked(int y);
    void layoutRows();

    Container* m_container;
    TableViewDataSource* m_dataSource = nullptr;
    TableViewDelegate* m_delegate = nullptr;
    std::map<QString, Factory> m_factories;
    std::map<QString, std::vector<TableCellView*>> m_reusable;
    std::vector<TableCellView*> m_rows;
    int m_rowHeight = 44;
    int m_clickedRow = -1;
    std::function<void(int)> m_action;
};

} // namespace tessra::appkit
