#pragma once

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_records/QRVItem.h>

#include <QPointer>
#include <QSize>
#include <QString>
#include <QTableWidget>

#include <memory>
#include <ostream>
#include <vector>

namespace tessra::classic_actions_views {

// A two-column table of facts about one item (uploader, modification day,
// size, media and document details) that sizes itself to its values. Sizes
// are in points: device-independent pixels, the text measured in the
// application font at 13 px.
class QRVItemInfoViewController : public appkit::ViewController {
    Q_OBJECT
public:
    struct Row {
        QString title;
        QString value;
        bool operator==(const Row&) const = default;
        friend void PrintTo(const Row& row, std::ostream* out)
        {
            *out << row.title.toStdString() << ": " << row.value.toStdString();
        }
    };

    explicit QRVItemInfoViewController(QObject* parent = nullptr);

    static QString nibName() { return QStringLiteral("QRVItemInfoViewController"); }
    static std::unique_ptr<QRVItemInfoViewController> instantiate();

    const classic_records::QRVItem& item() const { return item_; }
    void setItem(classic_records::QRVItem item) { item_ = std::move(item); }

    // Builds the rows, sizes the content and fills the table.
    void updateViews();
    const std::vector<Row>& infoItems() const { return infoItems_; }
    QSize preferredContentSize() const { return preferredContentSize_; }
    double valueColumnWidth() const { return valueColumnWidth_; }
    QTableWidget* tableView() const { return tableView_; }

    // The rows of the item, each only where its value exists.
    static std::vector<Row> prepareInfoItems(const classic_records::QRVItem& item);

protected:
    std::unique_ptr<QWidget> loadView() override;

private:
    QSize computeContentSize();

    classic_records::QRVItem item_;
    std::vector<Row> infoItems_;
    QSize preferredContentSize_;
    double valueColumnWidth_ = 160;
    QPointer<QTableWidget> tableView_;
};

} // namespace tessra::classic_actions_views
