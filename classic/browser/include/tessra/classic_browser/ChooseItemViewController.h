#pragma once

#include <tessra/appkit/ViewController.h>
#include <tessra/classic_browser/ChooseItemTransferLists.h>
#include <tessra/classic_browser/Node.h>
#include <tessra/classic_browser/SuggestFolderNameViewController.h>
#include <tessra/appkit/WindowController.h>
#include <tessra/classic_records/QRVItemParts.h>
#include <tessra/foundation/DispatchQueue.h>
#include <tessra/foundation/Error.h>

#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTreeView>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessra::zvwsdk {
class ZVWRestClient;
}
namespace tessra::foundation {
class Clock;
}

namespace tessra::classic_browser {

// The mode of the choose-item window and of the transfer lists.
enum class TransferBehavior : unsigned char { download = 0, upload = 1 };
QString transferBehaviorRawValue(TransferBehavior behavior);

// Asks the user for the download folder, as a sheet of the window; the
// answer is the folder's path, none when cancelled. Tests put in their own.
class DownloadFolderPanel {
public:
    virtual ~DownloadFolderPanel() = default;
    virtual void chooseFolder(QWidget* window, std::function<void(std::optional<QString>)> completion) = 0;
};
// A directory-only file dialog, window-modal.
std::unique_ptr<DownloadFolderPanel> makeFileDialogFolderPanel();

// The pop-up of the download folder: its first item (tag 0) shows the folder,
// the second chooses another. Before its list opens it lets the delegate
// prepare the items.
class DownloadFolderPopUpButton : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    std::function<void(DownloadFolderPopUpButton&)> menuWillOpen;
    // The item with this tag, or -1.
    int indexOfTag(int tag) const;
    void setItemEnabled(int index, bool enabled);
    bool isItemEnabled(int index) const;
    void showPopup() override;
};

// What the window talks to; the shared ones when left out.
struct ChooseItemEnvironment {
    zvwsdk::ZVWRestClient* client = nullptr;
    foundation::Clock* clock = nullptr;
    std::function<std::unique_ptr<DownloadFolderPanel>()> folderPanel = {};
    std::function<std::unique_ptr<ChooseItemTransferLists>()> transferLists = {};
};

// The content of the choose-item window: a tree of the service's folders in
// which the user picks items to download or the folder that receives an
// upload, the download folder, and the transfer button. Main thread.
class ChooseItemViewController : public appkit::ViewController, public SuggestFolderNameViewControllerDelegate {
    Q_OBJECT
public:
    static const QString nodeMyFolderID; // "01"
    static const QString nodeProjectsID; // "02"
    static const QString defaultDownloadFolderPathKey; // "DefaultDownloadFolderPathKey"

    explicit ChooseItemViewController(ChooseItemEnvironment environment = {}, QObject* parent = nullptr);
    ~ChooseItemViewController() override;

    TransferBehavior behavior() const { return m_behavior; }
    void setBehavior(TransferBehavior behavior) { m_behavior = behavior; }
    const std::optional<QStringList>& uploadPaths() const { return m_uploadPaths; }
    void setUploadPaths(std::optional<QStringList> paths) { m_uploadPaths = std::move(paths); }

    // The tree: the two roots and the known children of each folder node.
    const std::vector<std::shared_ptr<Node>>& initialNodes() const { return m_initialNodes; }
    const QHash<QString, std::vector<std::shared_ptr<Node>>>& childrenCache() const { return m_childrenCache; }
    const std::optional<QString>& suggestedNameValue() const { return m_suggestedName; }
    SuggestFolderNameViewController& suggestFolderNameViewController() { return *m_suggestFolderNameViewController; }

    QTreeView* outlineView() const { return m_outlineView; }
    DownloadFolderPopUpButton* defaultDownloadFolderPopUpButton() const { return m_popUp; }
    QLabel* defaultDownloadFolderLabel() const { return m_popUpLabel; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QPushButton* transferButton() const { return m_transferButton; }
    QProgressBar* loadingIndicator() const { return m_loadingIndicator; }
    bool isLoadingIndicatorAnimating() const;

    // The node of a row of the outline view; null for none.
    Node* nodeAt(const QModelIndex& index) const;
    QModelIndex indexOf(const Node& node) const;

    void chooseDownloadFolder();
    void transfer();
    void cancel();

    // The window's loading state; from any thread, applied on the main queue
    // in the order called.
    void startLoading();
    void stopLoading();
    // The critical alert with the error's text and "Please try again after a
    // while.", application-modal on the main queue; the caller goes on.
    void showErrorAlert(const foundation::Error& error);

    // Creates the remote folder `name` in `parentID` ("01" is sent as "0")
    // and, once created, uploads the local folder at `url` into it.
    void precheckUploading(const QString& name, const QString& parentID, const QUrl& url);
    // The service's free name in a failed creation's "info", or none.
    static std::optional<QString> retrieveSuggestedName(const foundation::Error& error);

    // SuggestFolderNameViewControllerDelegate
    std::optional<QString> suggestedName() const override { return m_suggestedName; }
    void cancelButtonClick(SuggestFolderNameViewController& prompt) override;
    void createButtonClick(SuggestFolderNameViewController& prompt) override;
    bool isSuggestionSheetShown() const;

    // The tree's answers, as the outline asks them.
    int numberOfChildren(const Node* node) const;
    bool isItemExpandable(const Node* node) const;
    bool shouldExpandItem(const Node* node) const;
    // Updates the transfer button from the selected row.
    void selectionIsChanging();

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    class TreeModel;
    friend class TreeModel;

    void setUpTree();
    void resetTree();
    void reloadOutline(const std::function<void()>& change = {});
    void itemWillExpand(const std::shared_ptr<Node>& node);
    void fetchNodes(const QString& folderID, std::function<void(std::vector<classic_records::QRVNode>)> success,
        std::function<void(const foundation::Error&)> failure);
    void applyNodes(const std::shared_ptr<Node>& folder, const std::vector<classic_records::QRVNode>& nodes);
    void applyFailure(const std::shared_ptr<Node>& folder, const foundation::Error& error);
    void collapse(const std::shared_ptr<Node>& node);
    std::shared_ptr<Node> selectedNode() const;
    std::shared_ptr<Node> sharedNode(const Node* node) const;
    void showDownloadFolder(const QString& path);
    void presentSuggestFolderNameViewController();
    void dismissSuggestFolderNameViewController();
    void creationFailed(const foundation::Error& error, const QString& parentID, const QUrl& url);
    void closeWindow();

    ChooseItemEnvironment m_environment;
    zvwsdk::ZVWRestClient& m_client;
    foundation::DispatchQueue m_callbackQueue;
    TransferBehavior m_behavior = TransferBehavior::download;
    std::optional<QStringList> m_uploadPaths;
    std::vector<std::shared_ptr<Node>> m_initialNodes;
    QHash<QString, std::vector<std::shared_ptr<Node>>> m_childrenCache;
    std::unique_ptr<ChooseItemTransferLists> m_transferLists;
    std::optional<QString> m_suggestedName;
    std::unique_ptr<SuggestFolderNameViewController> m_suggestFolderNameViewController;
    std::unique_ptr<DownloadFolderPanel> m_folderPanel;

    TreeModel* m_model = nullptr;
    QPointer<QTreeView> m_outlineView;
    QPointer<DownloadFolderPopUpButton> m_popUp;
    QPointer<QLabel> m_popUpLabel;
    QPointer<QPushButton> m_cancelButton;
    QPointer<QPushButton> m_transferButton;
    QPointer<QProgressBar> m_loadingIndicator;
    QPointer<QWidget> m_sheet;
    bool m_restoringExpansion = false;
    std::shared_ptr<ChooseItemViewController*> m_alive;
};

// The choose-item window ("Select a target"). Main thread.
class ChooseItemWindowController : public appkit::WindowController, public appkit::Dismissible {
    Q_OBJECT
public:
    explicit ChooseItemWindowController(ChooseItemEnvironment environment = {}, QObject* parent = nullptr);

    // From the layout "Downloader", identifier "ChooseItemWindowController";
    // none (logged) when the layout gives another type.
    static std::unique_ptr<ChooseItemWindowController> instantiate();

    TransferBehavior behavior() const { return m_behavior; }
    void setBehavior(TransferBehavior behavior) { m_behavior = behavior; }
    const std::optional<QStringList>& uploadPaths() const { return m_uploadPaths; }
    void setUploadPaths(std::optional<QStringList> paths) { m_uploadPaths = std::move(paths); }

    ChooseItemViewController* chooseItemViewController() const;

    void dismiss() override;
    void closeWindowAction();

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    void windowDidLoad() override;
    void windowWillClose() override;

private:
    ChooseItemEnvironment m_environment;
    TransferBehavior m_behavior = TransferBehavior::download;
    std::optional<QStringList> m_uploadPaths;
};

} // namespace tessra::classic_browser
