#pragma once

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_browser/DrawnViews.h>
#include <tessra/classic_records/QRVUser.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/classic_records/QRVVolume.h>

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QVBoxLayout>

#include <optional>
#include <variant>
#include <vector>

namespace tessra::zvwsdk {
class ZVWRestClient;
}

namespace tessra::classic_browser {

// Where a member row finds the account's users, groups and the client for
// the pictures. Defaults: the shared ones.
struct VolumeUsersServices {
    zvwsdk::ZVWRestClient* client = nullptr;
    const classic_records::QRVUsersManager* accounts = nullptr;
    const classic_records::GroupsManager* groups = nullptr;
};

// One member row's cell: picture, name (with the honorific when asked) and,
// in the variant with a group label, the group's common name.
class VolumeUserTableCellView : public QWidget {
    Q_OBJECT
public:
    struct RepresentedObject {
        qint64 userID = 0;
        QString userName;
        QString login;
        std::optional<qint64> groupID;
        bool showGroupIcon = false;
        bool showHonorific = false;
    };

    VolumeUserTableCellView(QString identifier, bool withGroupLabel, VolumeUsersServices services,
        QWidget* parent = nullptr);

    const QString& identifier() const { return m_identifier; }
    QLabel* imageView() const { return m_imageView; }
    QLabel* textField() const { return m_textField; }
    QLabel* groupLabel() const { return m_groupLabel; } // null without the label
    const std::optional<RepresentedObject>& representedObject() const { return m_representedObject; }
    // Setting a value configures the cell and requests its picture.
    void setRepresentedObject(std::optional<RepresentedObject> object);
    // The picture now shown: the placeholder until a download decoded.
    bool showsDownloadedImage() const { return m_showsDownloadedImage; }

    // Decodes and crops to a circle; none for bytes that are not an image.
    static std::optional<QImage> makeRoundImage(const QByteArray& bytes);

Q_SIGNALS:
    void imageShown();

private:
    void updateViews();
    void downloadAvatarImage(const RepresentedObject& object);
    void setImage(const QImage& image, bool downloaded);

    QString m_identifier;
    VolumeUsersServices m_services;
    std::optional<RepresentedObject> m_representedObject;
    quint64 m_generation = 0; // which configuration a picture belongs to
    bool m_showsDownloadedImage = false;
    QPointer<QLabel> m_imageView;
    QPointer<QLabel> m_textField;
    QPointer<QLabel> m_groupLabel;
};

// The members of the volume shown in the projects window, one section per
// listed role; for the personal folder a placeholder covers the list.
class VolumeUsersViewController : public appkit::ViewController {
    Q_OBJECT
public:
    // A section's title row, or a member.
    struct GroupRow {
        QString title;
    };
    using Row = std::variant<GroupRow, classic_records::QRVVolumeUser>;

    static constexpr int groupRowHeight = 20;
    static constexpr int memberRowHeight = 36;

    explicit VolumeUsersViewController(VolumeUsersServices services = {}, QObject* parent = nullptr);
    ~VolumeUsersViewController() override;

    bool home() const { return m_home; }
    void setHome(bool home) { m_home = home; }
    bool needsToShowHonorific() const { return m_needsToShowHonorific; }
    void setNeedsToShowHonorific(bool show) { m_needsToShowHonorific = show; }
    bool needsToShowGroupIcon() const { return m_needsToShowGroupIcon; }
    void setNeedsToShowGroupIcon(bool show) { m_needsToShowGroupIcon = show; }
    const std::optional<classic_records::QRVVolume>& volume() const { return m_volume; }
    // Takes the volume's home flag and rebuilds the rows, then updateViews().
    void setVolume(std::optional<classic_records::QRVVolume> volume);
    const std::vector<Row>& items() const { return m_items; }
    void setItems(std::vector<Row> items) { m_items = std::move(items); }

    // One section per listed role with members, members by membership number.
    static std::vector<Row> makeItems(const classic_records::QRVVolume& volume);

    // Rebuilds the rows and shows or removes the home placeholder.
    void updateViews();

    int numberOfRows() const { return m_home ? 0 : static_cast<int>(m_items.size()); }
    bool isGroupRow(int row) const;
    int heightOfRow(int row) const { return isGroupRow(row) ? groupRowHeight : memberRowHeight; }
    // The cell made for a row by the last updateViews(): a QLabel for a
    // section, a VolumeUserTableCellView for a member; null when none.
    QWidget* viewAtRow(int row) const;
    // The row view that holds that cell and draws the row's separator.
    VolumeUserTableRowView* rowViewAtRow(int row) const;
    // The cell of a row in a column (only "user" has member cells).
    std::unique_ptr<QWidget> makeView(int row, const std::optional<QString>& column);

    VolumeHomePlaceholderView* homePlaceholderView() const { return m_homePlaceholderView; }
    bool isHomePlaceholderShown() const;

protected:
    std::unique_ptr<QWidget> loadView() override;
    // Keeps the home placeholder on the table's geometry as the window is resized.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<QWidget> sectionHeaderCell(int row);
    std::unique_ptr<QWidget> userCell(int row);

    VolumeUsersServices m_services;
    bool m_home = false;
    bool m_needsToShowHonorific = false;
    bool m_needsToShowGroupIcon = false;
    std::optional<classic_records::QRVVolume> m_volume;
    std::vector<Row> m_items;
    std::vector<QPointer<QWidget>> m_rowViews;
    std::vector<QPointer<VolumeUserTableRowView>> m_rowContainers;
    QPointer<QScrollArea> m_tableView;
    QPointer<QWidget> m_rows;
    QPointer<QVBoxLayout> m_rowsLayout;
    QPointer<VolumeHomePlaceholderView> m_homePlaceholderView;
};

} // namespace tessra::classic_browser
