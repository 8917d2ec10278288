#pragma once

#include <tessra/appkit/TableView.h>
#include <tessra/appkit/ViewController.h>
#include <tessra/appkit/WindowController.h>
#include <tessra/classic_download/FolderDownloadJob.h>

#include <QLabel>

#include <memory>
#include <vector>

namespace tessra::classic_download_windows {

// One file step of a folder download: its path and, once carried out,
// "Completed" or the error that made it fail.
class FolderDownloadDetailCellView final : public appkit::TableCellView {
public:
    static inline const QString identifier = QStringLiteral("FolderDownloadDetailCellView");

    explicit FolderDownloadDetailCellView(QWidget* parent = nullptr);
    void configure(const classic_download::FolderDownloadStep& step);
    void prepareForReuse() override;

    QLabel& filePathLabel() const { return *m_filePathLabel; }
    QLabel& statusLabel() const { return *m_statusLabel; }

private:
    QLabel* m_iconImageView;
    QLabel* m_filePathLabel;
    QLabel* m_statusLabel;
};

// The list of a folder download's file steps, a snapshot taken when shown.
class FolderDownloadDetailViewController final : public appkit::ViewController,
                                                 private appkit::TableViewDataSource,
                                                 private appkit::TableViewDelegate {
    Q_OBJECT
public:
    FolderDownloadDetailViewController();
    ~FolderDownloadDetailViewController() override;

    const std::vector<classic_download::FolderDownloadStep>& steps() const { return m_steps; }
    void setSteps(std::vector<classic_download::FolderDownloadStep> steps) { m_steps = std::move(steps); }
    appkit::TableView* tableView() const { return m_tableView; }
    // Registers the row and reloads, as when the view loads.
    void reloadSteps();

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    int numberOfRows(const appkit::TableView& table) const override;
    appkit::TableCellView* viewForRow(appkit::TableView& table, int row) override;

    appkit::TableView* m_tableView = nullptr;
    std::vector<classic_download::FolderDownloadStep> m_steps;
};

class FolderDownloadDetailWindowController final : public appkit::WindowController {
    Q_OBJECT
public:
    static inline const QString layoutIdentifier = QStringLiteral("FolderDownloadDetailWindowController");

    // From the "Downloader" layout; none (logged) when it gives something else.
    static std::unique_ptr<FolderDownloadDetailWindowController> instantiate();

    FolderDownloadDetailWindowController();
    ~FolderDownloadDetailWindowController() override;

    using appkit::WindowController::showWindow;
    // Shows the file steps of `steps` (directory steps left out), in place of
    // whatever the window showed.
    void showWindow(const std::vector<classic_download::FolderDownloadStep>& steps);

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;
};

} // namespace tessra::classic_download_windows
