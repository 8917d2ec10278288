#pragma once

#include <QTableWidget>

#include <optional>

namespace tessra::classic_actions_views {

// The row whose widget in `column` is `cell`; none without a table or such a row.
inline std::optional<int> rowOfCellWidget(const QTableWidget* table, std::optional<int> column, const QWidget* cell)
{
    if (!column || table == nullptr) {
        return std::nullopt;
    }
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->cellWidget(row, *column) == cell) {
            return row;
        }
    }
    return std::nullopt;
}

} // namespace tessra::classic_actions_views
