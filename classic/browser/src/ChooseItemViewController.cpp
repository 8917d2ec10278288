/*
 * Shows the user's folders and projects as a tree whose folders are fetched when opened, and hands
 * the chosen node to an upload or a download. Each folder starts with one loading placeholder in
 * the children cache; opening it starts a delayed request, whose answer is filtered off the main
 * thread and enters the cache inside a model reset. The transfer button follows the selection.
 * Uploading a local folder first creates it on the service, and a name conflict there leads to a
 * sheet with a suggested name and another try. Answers return to the main queue before they touch
 * widgets.
 */
#include "tessra/classic_browser/ChooseItemViewController.h"

#include "BrowserImages.h"
#include "BrowserLog.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/appkit/Modal.h>
#include <tessra/classic_controls/QRVImageProcessing.h>
#include <tessra/classic_download/FileDownloadJob.h>
#include <tessra/classic_download/FolderDownloadJob.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/classic_upload/File.h>
#include <tessra/classic_upload/FileUploadJob.h>
#include <tessra/classic_upload/FolderUploadJob.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/ElasticPool.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/zvwsdk/ZVWErrors.h>
#include <tessra/zvwsdk/ZVWRestClient.h>

#include <QAbstractItemModel>
#include <QDialog>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QSize>
#include <QVBoxLayout>

namespace tessra::classic_browser {

namespace L = classic_texts::LocalizedStrings;
using classic_records::QRVNode;
using foundation::Error;

// The IDs of the two roots. They key the children cache and are sent unchanged when a root's
// contents are fetched; precheckUploading, however, replaces "01" by "0" before it creates a
// folder there.
const QString ChooseItemViewController::nodeMyFolderID = QStringLiteral("01");
const QString ChooseItemViewController::nodeProjectsID = QStringLiteral("02");
// The preference through which the folder choice reaches transfer(): viewDidLoad and
// chooseDownloadFolder write it, and transfer() reads it back rather than the pop-up's text.
const QString ChooseItemViewController::defaultDownloadFolderPathKey = QStringLiteral("DefaultDownloadFolderPathKey");

namespace {

const QString kLayout = QStringLiteral("Downloader");
const QString kWindowIdentifier = QStringLiteral("ChooseItemWindowController");
// Item data role of the pop-up's tags: 0 for the row that shows the current folder, 1 for the row
// that opens the folder panel.
constexpr int kTagRole = Qt::UserRole + 1;

// Makes a new node at each call. The tree model maps a node's address to a single parent, so one
// placeholder shared by several folders would be attributed to the wrong one.
std::shared_ptr<Node> makePlaceholder()
{
    return std::make_shared<Node>(Node::loadingPlaceholder());
}

// Asks through a window-modal dialog that does not block: chooseFolder returns at once, and the
// completion runs when the dialog finishes. The dialog deletes itself on closing.
class FileDialogFolderPanel final : public DownloadFolderPanel {
public:
    void chooseFolder(QWidget* window, std::function<void(std::optional<QString>)> completion) override
    {
        auto* dialog = new QFileDialog(window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setWindowModality(Qt::WindowModal);
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion](int result) {
            const QStringList chosen = dialog->selectedFiles();
            // The result is checked as well as the list, because a rejected dialog can still
            // report a selection. Cancelling therefore gives none.
            completion(result == QDialog::Accepted && !chosen.isEmpty() ? std::optional(chosen.first()) : std::nullopt);
        });
        dialog->open();
    }
};

// A text that a log line or alert can carry: the error's text, with the
// service's code in parentheses when it has one.
QString describedWithCode(const Error& error, const QString& code)
{
    // For example "Name in use (item_exists_error)".
    return error.localizedDescription() + QStringLiteral(" (") + code + QLatin1Char(')');
}

} // namespace

QString transferBehaviorRawValue(TransferBehavior behavior)
{
    return behavior == TransferBehavior::upload ? QStringLiteral("upload") : QStringLiteral("download");
}

std::unique_ptr<DownloadFolderPanel> makeFileDialogFolderPanel()
{
    return std::make_unique<FileDialogFolderPanel>();
}

// Returns the first row with this tag, or -1. A row without a tag also matches 0, since an empty
// QVariant converts to 0, so a new row needs a tag of its own.
int DownloadFolderPopUpButton::indexOfTag(int tag) const
{
    for (int i = 0; i < count(); ++i) {
        if (itemData(i, kTagRole).toInt() == tag) {
            return i;
        }
    }
    return -1;
}

// A combo box has no switch for a single row, so this goes through the standard item model it uses
// by default. With another kind of model, or an index out of range, nothing changes.
void DownloadFolderPopUpButton::setItemEnabled(int index, bool enabled)
{
    if (auto* items = qobject_cast<QStandardItemModel*>(model())) {
        if (QStandardItem* item = items->item(index)) {
            item->setEnabled(enabled);
        }
    }
}

// False also for an index out of range or a model that is not a standard item model.
bool DownloadFolderPopUpButton::isItemEnabled(int index) const
{
    auto* items = qobject_cast<QStandardItemModel*>(model());
    QStandardItem* item = items != nullptr ? items->item(index) : nullptr;
    return item != nullptr && item->isEnabled();
}

void DownloadFolderPopUpButton::showPopup()
{
    // Runs before the list opens, so that changes to the rows already show in it.
    if (menuWillOpen) {
        menuWillOpen(*this);
    }
    QComboBox::showPopup();
}

// The outline's model over the controller's nodes: a row's internal pointer
// is its node, which the cache keeps alive until the next reload.
class ChooseItemViewController::TreeModel final : public QAbstractItemModel {
public:
    explicit TreeModel(ChooseItemViewController& controller)
        : m_controller(controller)
    {
    }

    // `change` alters the nodes while the view holds none of them.
    void reload(const std::function<void()>& change = {})
    {
        beginResetModel();
        if (change) {
            change();
        }
        // The keys are bare node addresses, and `change` may have freed some of those nodes.
        // Entries left behind could later match a new node at the same address.
        m_parents.clear();
        for (const auto& root : m_controller.m_initialNodes) {
            index(root.get());
        }
        endResetModel();
    }

    // Besides making the index, this records the child's parent, and parent() and indexOfNode()
    // rely on that record. A node whose index was not requested since the last reload cannot be
    // found below its folder.
    QModelIndex index(int row, int column, const QModelIndex& parent) const override
    {
        const auto* list = children(nodeOf(parent));
        if (column != 0 || list == nullptr || row < 0 || row >= static_cast<int>(list->size())) {
            return {};
        }
        Node* child = list->at(static_cast<std::size_t>(row)).get();
        m_parents.insert(child, nodeOf(parent));
        return createIndex(row, 0, child);
    }

    // A node with no recorded parent counts as a root and gets the invalid index.
    QModelIndex parent(const QModelIndex& child) const override
    {
        Node* parentNode = m_parents.value(nodeOf(child), nullptr);
        return parentNode != nullptr ? indexOfNode(parentNode) : QModelIndex();
    }

    int rowCount(const QModelIndex& parent) const override
    {
        // By Qt's convention only column 0 has children.
        if (parent.isValid() && parent.column() != 0) {
            return 0;
        }
        Node* node = nodeOf(parent);
        return node == nullptr ? static_cast<int>(m_controller.m_initialNodes.size()) : m_controller.numberOfChildren(node);
    }

    int columnCount(const QModelIndex&) const override { return 1; }

    // Answers from the node's type and not from the cache, so a folder shows its arrow before
    // anything was fetched and a file shows none, although applyNodes caches a placeholder for
    // files too.
    bool hasChildren(const QModelIndex& parent) const override
    {
        Node* node = nodeOf(parent);
        return node == nullptr ? !m_controller.m_initialNodes.empty() : m_controller.isItemExpandable(node);
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        const Node* node = nodeOf(index);
        if (node == nullptr) {
            return {};
        }
        if (role == Qt::DisplayRole) {
            return node->title();
        }
        // A placeholder shows its text without an icon.
        if (role == Qt::DecorationRole && !node->isLoading()) {
            return browserImage(node->type() == Node::Type::file ? QStringLiteral("file") : QStringLiteral("folder"));
        }
        return {};
    }

    QVariant headerData(int, Qt::Orientation, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(QStringLiteral("node")) : QVariant();
    }

    // Null stands for the invisible top of the tree, whose children are the two roots.
    Node* nodeOf(const QModelIndex& index) const
    {
        return index.isValid() ? static_cast<Node*>(index.internalPointer()) : nullptr;
    }

    // Finds the row by searching the list of the recorded parent: the third child of a folder
    // gives row 2. The result is invalid when the node has left that list, or when its parent was
    // not recorded since the last reload.
    QModelIndex indexOfNode(const Node* node) const
    {
        if (node == nullptr) {
            return {};
        }
        Node* parentNode = m_parents.value(node, nullptr);
        const auto* list = children(parentNode);
        if (list == nullptr) {
            return {};
        }
        for (std::size_t row = 0; row < list->size(); ++row) {
            if (list->at(row).get() == node) {
                return createIndex(static_cast<int>(row), 0, list->at(row).get());
            }
        }
        return {};
    }

private:
    // Records a root. The null parent makes indexOfNode() search the list of roots.
    void index(Node* root) { m_parents.insert(root, nullptr); }

    // Null for a folder without a cache entry. The pointer leads into the cache and must not be
    // kept across a change to it, since an insertion can move the lists.
    const std::vector<std::shared_ptr<Node>>* children(const Node* node) const
    {
        if (node == nullptr) {
            return &m_controller.m_initialNodes;
        }
        const auto found = m_controller.m_childrenCache.constFind(node->ID());
        return found != m_controller.m_childrenCache.constEnd() ? &found.value() : nullptr;
    }

    ChooseItemViewController& m_controller;
    // Mutable because index() is const in Qt's interface yet fills this map.
    mutable QHash<const Node*, Node*> m_parents;
};

// Whatever the environment leaves out gets a default: the shared client, the lists from
// makeChooseItemTransferLists(), the file dialog panel. m_alive points to this object from a
// shared block, and work posted to a queue asks it whether the controller still exists.
ChooseItemViewController::ChooseItemViewController(ChooseItemEnvironment environment, QObject* parent)
    : ViewController(parent)
    , m_environment(std::move(environment))
    , m_client(m_environment.client != nullptr ? *m_environment.client : zvwsdk::ZVWRestClient::sharedClient())
    , m_callbackQueue(QStringLiteral("ChooseItemViewController.callbackQueue"), foundation::QueueKind::Concurrent)
    , m_transferLists(m_environment.transferLists ? m_environment.transferLists() : makeChooseItemTransferLists())
    , m_suggestFolderNameViewController(SuggestFolderNameViewController::instantiate())
    , m_folderPanel(m_environment.folderPanel ? m_environment.folderPanel() : makeFileDialogFolderPanel())
    , m_alive(std::make_shared<ChooseItemViewController*>(this))
{
}

// Clears the shared pointer first, so that work still queued finds null and does nothing. The
// sheet belongs to the window and may outlive this object, so it is hidden here.
ChooseItemViewController::~ChooseItemViewController()
{
    *m_alive = nullptr;
    if (m_sheet) {
        m_sheet->hide();
    }
}

// Builds the widgets and their connections without data; viewDidLoad and viewWillAppear fill them
// in. The caller owns the returned view, which owns the widgets.
std::unique_ptr<QWidget> ChooseItemViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    m_outlineView = new QTreeView(view.get());
    m_outlineView->setHeaderHidden(true);
    m_outlineView->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_outlineView, 1);
    auto* folderRow = new QHBoxLayout;
    m_popUpLabel = new QLabel(view.get());
    m_popUpLabel->setTextFormat(Qt::PlainText);
    m_popUp = new DownloadFolderPopUpButton(view.get());
    folderRow->addWidget(m_popUpLabel);
    folderRow->addWidget(m_popUp, 1);
    layout->addLayout(folderRow);
    auto* buttons = new QHBoxLayout;
    m_loadingIndicator = new QProgressBar(view.get());
    m_loadingIndicator->setTextVisible(false);
    // With the range 0 to 1 the bar stands still; startLoading() sets 0 to 0, which Qt draws as a
    // busy bar.
    m_loadingIndicator->setRange(0, 1);
    m_loadingIndicator->setMaximumWidth(80);
    m_loadingIndicator->setVisible(false);
    buttons->addWidget(m_loadingIndicator);
    buttons->addStretch(1);
    m_cancelButton = new QPushButton(view.get());
    m_transferButton = new QPushButton(view.get());
    m_transferButton->setDefault(true);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_transferButton);
    layout->addLayout(buttons);

    // The first item shows the folder (tag 0); the second chooses another.
    m_popUp->addItem(QString());
    m_popUp->setItemData(0, 0, kTagRole);
    m_popUp->addItem(L::downloadChooseMenuOtherFolder());
    m_popUp->setItemData(1, 1, kTagRole);
    // The first row only displays the current folder. Disabled, it cannot be picked, yet it stays
    // the row shown when the list is closed.
    m_popUp->menuWillOpen = [](DownloadFolderPopUpButton& button) {
        const int first = button.indexOfTag(0);
        if (first >= 0) {
            button.setItemEnabled(first, false);
        }
    };
    // `activated` is sent for the user's choices and not for setCurrentIndex(), so returning to
    // row 0 from code does not come back here.
    QObject::connect(m_popUp, &QComboBox::activated, this, [this](int index) {
        if (m_popUp->itemData(index, kTagRole).toInt() == 1) {
            chooseDownloadFolder();
        }
    });
    QObject::connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    QObject::connect(m_transferButton, &QPushButton::clicked, this, [this] { transfer(); });
    return view;
}

namespace {

// The desktop's download folder (XDG_DOWNLOAD_DIR).
QString standardDownloadFolderPath()
{
    // The path can be empty when the desktop reports no such place; then it is "Downloads" in the
    // home folder, for example /home/user/Downloads.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return downloads.isEmpty() ? QDir::homePath() + QStringLiteral("/Downloads") : downloads;
}

// Made when it is missing: a fresh account may have none, and every download
// into it would fail.
QString standardDownloadFolder()
{
    const QString downloads = standardDownloadFolderPath();
    if (!QFileInfo(downloads).isDir()) {
        if (QDir().mkpath(downloads)) {
            TESSRA_LOG_INFO(browserLogger(), "viewDidLoad", QStringLiteral("Created the download folder ") + downloads);
        } else {
            TESSRA_LOG_ERROR(browserLogger(), "viewDidLoad", QStringLiteral("Cannot create the download folder ") + downloads);
        }
    }
    // Returned even when the folder could not be made; that failure is only logged.
    return downloads;
}

} // namespace

// Runs after loadView(), whose widgets it fills. Each load puts the desktop's download folder in
// the pop-up and in the stored preference, over a folder chosen in an earlier window.
void ChooseItemViewController::viewDidLoad()
{
    TESSRA_LOG_INFO(browserLogger(), "viewDidLoad", QString());
    const QString downloads = standardDownloadFolder();
    showDownloadFolder(downloads);
    foundation::UserDefaults::standard().setString(defaultDownloadFolderPathKey, downloads);
    m_popUp->setEnabled(false);
    setUpTree();
    m_transferButton->setEnabled(false);
    m_cancelButton->setText(L::downloadChooseButtonCancel());
    m_popUpLabel->setText(L::downloadChooseLabelDefaultDownloadFolder());
}

// Adapts the window to the current behavior each time it appears, so the behavior has to be set
// before.
void ChooseItemViewController::viewWillAppear()
{
    TESSRA_LOG_INFO(browserLogger(), "viewWillAppear", QString());
    // The cached lists were filtered for the behavior in force when they were fetched. Dropping
    // them keeps files, or folders without the needed permission, from carrying over when the
    // behavior changes.
    resetTree();
    if (m_behavior == TransferBehavior::upload) {
        m_transferButton->setText(L::chooseTransferTargetButtonUpload());
        m_transferButton->setEnabled(false);
        m_popUp->setVisible(false);
        m_popUpLabel->setVisible(false);
    } else {
        m_transferButton->setText(L::chooseTransferTargetButtonDownload());
        m_popUp->setVisible(true);
        m_popUpLabel->setVisible(true);
    }
}

// Shows the folder's icon and last path component in row 0, so "/home/user/Downloads" reads
// "Downloads". It does not store the path; callers do that themselves.
void ChooseItemViewController::showDownloadFolder(const QString& path)
{
    const QFileInfo info(path);
    const QIcon icon = QFileIconProvider().icon(info);
    const auto small = classic_controls::rasterizedCopy(icon.pixmap(32, 32).toImage());
    m_popUp->setItemIcon(0, small ? QIcon(QPixmap::fromImage(*small)) : QIcon());
    m_popUp->setItemText(0, info.fileName());
    m_popUp->setCurrentIndex(0);
}

// Makes the two roots and, at the first call, the model and its connections. Called again, it
// gives the tree new roots but keeps the model, so the signals are not connected twice.
void ChooseItemViewController::setUpTree()
{
    m_initialNodes = {
        std::make_shared<Node>(nodeMyFolderID, L::itemTreeRootNodeNameMyFolder(), Node::Type::folder, false),
        std::make_shared<Node>(nodeProjectsID, L::itemTreeRootNodeNameProjects(), Node::Type::folder, false),
    };
    m_childrenCache.clear();
    // The placeholder gives a root one child, which shouldExpandItem() needs to let it open and
    // itemWillExpand() needs to start a fetch.
    m_childrenCache.insert(nodeMyFolderID, { makePlaceholder() });
    m_childrenCache.insert(nodeProjectsID, { makePlaceholder() });
    if (m_model == nullptr) {
        m_model = new TreeModel(*this);
        // The view owns the model, and m_model only refers to it.
        m_model->setParent(m_outlineView);
        m_outlineView->setModel(m_model);
        QObject::connect(m_outlineView, &QTreeView::expanded, this, [this](const QModelIndex& index) {
            // reloadOutline() reopens folders that were open already. Without this check a folder
            // still showing its placeholder would be requested a second time.
            if (m_restoringExpansion) {
                return;
            }
            Node* node = nodeAt(index);
            // The signal arrives after the view has opened the row, so a refusal has to close it
            // again.
            if (!shouldExpandItem(node)) {
                m_outlineView->collapse(index);
                return;
            }
            itemWillExpand(sharedNode(node));
        });
        // This has to follow setModel(), which gives the view a new selection model; connections
        // to an earlier one would not see the tree's selection.
        QObject::connect(m_outlineView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { selectionIsChanging(); });
        // A click moves the current row before it selects it: the keys
        // select first. The check follows the selection either way.
        QObject::connect(m_outlineView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionIsChanging(); });
    }
    m_model->reload();
    m_outlineView->collapseAll();
}

// Forgets everything fetched and closes the tree. The two root nodes stay the same objects and
// each gets a new placeholder, so opening one fetches again.
void ChooseItemViewController::resetTree()
{
    m_model->reload([this] {
        m_childrenCache.clear();
        m_childrenCache.insert(nodeMyFolderID, { makePlaceholder() });
        m_childrenCache.insert(nodeProjectsID, { makePlaceholder() });
    });
    m_outlineView->collapseAll();
}

void ChooseItemViewController::reloadOutline(const std::function<void()>& change)
{
    // A reset loses the view's expansion; the loaded folders stay open, as
    // the nodes are the same objects.
    std::vector<std::shared_ptr<Node>> expanded;
    // Goes down into open folders only: a folder left open inside a closed one is not noted and
    // comes back closed.
    std::function<void(const std::vector<std::shared_ptr<Node>>&)> collect
        = [&](const std::vector<std::shared_ptr<Node>>& nodes) {
              for (const auto& node : nodes) {
                  const QModelIndex index = m_model->indexOfNode(node.get());
                  if (index.isValid() && m_outlineView->isExpanded(index)) {
                      expanded.push_back(node);
                      const auto found = m_childrenCache.constFind(node->ID());
                      if (found != m_childrenCache.constEnd()) {
                          collect(found.value());
                      }
                  }
              }
          };
    collect(m_initialNodes);
    // Taken before the reload, while the view still has its selection. The shared pointer keeps
    // the node alive even if the change drops it from the cache.
    const std::shared_ptr<Node> selected = selectedNode();
    m_model->reload(change);
    // Keeps the `expanded` handler from treating the reopening below as a request by the user.
    m_restoringExpansion = true;
    std::function<void(const std::vector<std::shared_ptr<Node>>&)> restore
        = [&](const std::vector<std::shared_ptr<Node>>& nodes) {
              for (const auto& node : nodes) {
                  if (std::find(expanded.begin(), expanded.end(), node) == expanded.end()) {
                      continue;
                  }
                  const QModelIndex index = m_model->indexOfNode(node.get());
                  m_outlineView->expand(index);
                  const auto found = m_childrenCache.constFind(node->ID());
                  if (found != m_childrenCache.constEnd()) {
                      for (const auto& child : found.value()) {
                          // The reload cleared the parent records. Asking for each child's index
                          // records its parent again, without which indexOfNode() could not find
                          // the child in the nested restore() call. The row is the child's offset
                          // in the list.
                          m_model->index(static_cast<int>(&child - found.value().data()), 0, index);
                      }
                      restore(found.value());
                  }
              }
          };
    for (std::size_t row = 0; row < m_initialNodes.size(); ++row) {
        m_model->index(static_cast<int>(row), 0, QModelIndex());
    }
    restore(m_initialNodes);
    m_restoringExpansion = false;
    // The chosen folder stays chosen while another one's contents arrive.
    if (selected) {
        // A selected placeholder that the answer replaced has no index any more, and then nothing
        // is selected.
        if (const QModelIndex index = m_model->indexOfNode(selected.get()); index.isValid()) {
            m_outlineView->selectionModel()->setCurrentIndex(
                index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
    }
    // A model reset clears the selection without a signal, so the transfer button has to be
    // updated by hand.
    selectionIsChanging();
}

Node* ChooseItemViewController::nodeAt(const QModelIndex& index) const
{
    return m_model != nullptr ? m_model->nodeOf(index) : nullptr;
}

QModelIndex ChooseItemViewController::indexOf(const Node& node) const
{
    return m_model != nullptr ? m_model->indexOfNode(&node) : QModelIndex();
}

// Turns the model's bare pointer into an owning one by searching the roots and then each cached
// list. Null means that the node is no longer in the tree.
std::shared_ptr<Node> ChooseItemViewController::sharedNode(const Node* node) const
{
    if (node == nullptr) {
        return nullptr;
    }
    for (const auto& root : m_initialNodes) {
        if (root.get() == node) {
            return root;
        }
    }
    for (const auto& list : m_childrenCache) {
        for (const auto& child : list) {
            if (child.get() == node) {
                return child;
            }
        }
    }
    return nullptr;
}

// Counts what is cached now: 1 for a folder that still has its placeholder, 0 for an ID that is
// not in the cache. Null asks for the number of roots.
int ChooseItemViewController::numberOfChildren(const Node* node) const
{
    if (node == nullptr) {
        return static_cast<int>(m_initialNodes.size());
    }
    const auto found = m_childrenCache.constFind(node->ID());
    return found != m_childrenCache.constEnd() ? static_cast<int>(found->size()) : 0;
}

bool ChooseItemViewController::isItemExpandable(const Node* node) const
{
    return node != nullptr && node->type() == Node::Type::folder && !node->isLoading();
}

// Holds for an unfetched folder too, as its placeholder counts as a child. A folder without a
// cache entry cannot open.
bool ChooseItemViewController::shouldExpandItem(const Node* node) const
{
    return node != nullptr && numberOfChildren(node) > 0;
}

// Starts a fetch when the folder's first child is still the placeholder. The request goes out one
// second after the expansion, measured by the environment's clock if there is one, and ends in
// applyNodes() or applyFailure(). The captured node stays alive meanwhile, even if the tree is
// reset.
void ChooseItemViewController::itemWillExpand(const std::shared_ptr<Node>& node)
{
    if (!node) {
        return;
    }
    const auto found = m_childrenCache.constFind(node->ID());
    // A real first child means the folder was fetched before, and it opens from the cache.
    if (found == m_childrenCache.constEnd() || found->empty() || !found->front()->isLoading()) {
        return;
    }
    QPointer<ChooseItemViewController> self(this);
    foundation::Clock& clock = m_environment.clock != nullptr ? *m_environment.clock : foundation::defaultClock();
    foundation::after(
        std::chrono::seconds(1), foundation::globalQueue(),
        [self, node] {
            // Back on the main queue: the controller is a Qt object of the main thread.
            foundation::mainQueue().post([self, node] {
                if (!self) {
                    return;
                }
                TESSRA_LOG_DEBUG(browserLogger(), "outlineViewItemWillExpand", QStringLiteral("start fetching from web server"));
                self->fetchNodes(
                    node->ID(),
                    [self, node](std::vector<QRVNode> nodes) {
                        if (self) {
                            self->applyNodes(node, nodes);
                        }
                    },
                    [self, node](const Error& error) {
                        if (self) {
                            self->applyFailure(node, error);
                        }
                    });
            });
        },
        clock);
}

// Requests a folder's entries and passes on those that suit the behavior. Both callbacks run on
// the main queue; reading and filtering happen on the global queue given as the last argument.
void ChooseItemViewController::fetchNodes(const QString& folderID, std::function<void(std::vector<QRVNode>)> success,
    std::function<void(const Error&)> failure)
{
    // Copied here, on the main thread, because the filter runs on another one, where m_behavior
    // could change under it.
    const TransferBehavior behavior = m_behavior;
    m_client.folderNodesWithID(
        folderID,
        [behavior, success, failure](const foundation::Array& entries) {
            // On the pool: the entries are read and filtered off the main thread.
            for (const foundation::Value& entry : entries) {
                // One entry that is not a dictionary fails the whole answer as a bad server
                // response, so the user gets an error and not a list with silent gaps.
                if (entry.asDictionary() == nullptr) {
                    Error malformed = zvwsdk::makeURLError(zvwsdk::URLErrorBadServerResponse);
                    foundation::mainQueue().post([failure, malformed] { failure(malformed); });
                    return;
                }
            }
            std::vector<QRVNode> kept;
            for (QRVNode& node : QRVNode::nodesWithEntries(entries)) {
                // An upload needs a folder as its target, so files are left out.
                if (behavior == TransferBehavior::upload && node.type == QRVNode::file) {
                    continue;
                }
                // Entries without permission data are kept. For an upload, a folder with canUpload
                // false is dropped even if canDownload is true; for a download it is the other way
                // round.
                if (node.myPermissions
                    && !(behavior == TransferBehavior::upload ? node.myPermissions->canUpload
                                                              : node.myPermissions->canDownload)) {
                    continue;
                }
                kept.push_back(std::move(node));
            }
            foundation::mainQueue().post([success, kept = std::move(kept)]() mutable { success(std::move(kept)); });
        },
        [failure](const Error& error) { foundation::mainQueue().post([failure, error] { failure(error); }); },
        &foundation::globalQueue());
}

void ChooseItemViewController::applyNodes(const std::shared_ptr<Node>& folder, const std::vector<QRVNode>& nodes)
{
    // An empty folder closes on a later turn and keeps its placeholder, so opening it again asks
    // the service again.
    if (nodes.empty()) {
        QPointer<ChooseItemViewController> self(this);
        foundation::mainQueue().post([self, folder] {
            if (self) {
                self->collapse(folder);
            }
        });
        return;
    }
    std::vector<std::shared_ptr<Node>> children;
    children.reserve(nodes.size());
    for (const QRVNode& node : nodes) {
        children.push_back(std::make_shared<Node>(node.identifier.value_or(QString()), node.name.value_or(QString()),
            node.type == QRVNode::file ? Node::Type::file : Node::Type::folder, false));
    }
    // The cache changes inside the reload, so the view never holds a node
    // that is gone.
    reloadOutline([this, folder, children = std::move(children)]() mutable {
        // Each child gets a placeholder of its own, which lets a subfolder open and be fetched
        // later. For a file the entry has no effect, since isItemExpandable() refuses files.
        for (const auto& item : children) {
            m_childrenCache.insert(item->ID(), { makePlaceholder() });
        }
        // Moved last, because the loop above still reads the list. It replaces the folder's
        // placeholder, so the next expansion finds a real first child and does not fetch.
        m_childrenCache.insert(folder->ID(), std::move(children));
    });
}

// Logs at once, then closes the folder and shows the alert on a later turn. The folder is closed
// before the modal alert starts, and because its placeholder stays, opening it again retries.
void ChooseItemViewController::applyFailure(const std::shared_ptr<Node>& folder, const Error& error)
{
    TESSRA_LOG_ERROR(browserLogger(), "outlineViewItemWillExpand", error.localizedDescription());
    QPointer<ChooseItemViewController> self(this);
    foundation::mainQueue().post([self, folder, error] {
        if (!self) {
            return;
        }
        self->collapse(folder);
        appkit::Alert alert = appkit::Alert::standard(error.localizedDescription(), appkit::AlertStyle::Critical);
        alert.informativeText = L::itemTreeRetryAfterConnecting();
        appkit::alertPresenter().runModal(alert);
    });
}

// Does nothing for a node that a reset has removed from the tree in the meantime.
void ChooseItemViewController::collapse(const std::shared_ptr<Node>& node)
{
    const QModelIndex index = m_model->indexOfNode(node.get());
    if (index.isValid()) {
        m_outlineView->collapse(index);
    }
}

// Returns an owning pointer, so the caller can keep the node across a reload that drops it.
std::shared_ptr<Node> ChooseItemViewController::selectedNode() const
{
    if (!m_outlineView || m_outlineView->selectionModel() == nullptr) {
        return nullptr;
    }
    const QModelIndexList rows = m_outlineView->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : sharedNode(nodeAt(rows.first()));
}

// Enables the transfer button for a usable target. The projects root is never one, and neither is
// a placeholder; the personal root is one for uploads but not for downloads; other nodes are one
// in both cases.
void ChooseItemViewController::selectionIsChanging()
{
    const auto node = selectedNode();
    bool enabled = false;
    if (node && !node->isLoading()) {
        if (node->ID() == nodeMyFolderID) {
            enabled = m_behavior == TransferBehavior::upload;
        } else {
            enabled = node->ID() != nodeProjectsID;
        }
    }
    m_transferButton->setEnabled(enabled);
}

// A maximum of 0 is the busy state set by startLoading(). Since isVisible() also depends on the
// parents, this is false while the window is hidden.
bool ChooseItemViewController::isLoadingIndicatorAnimating() const
{
    return m_loadingIndicator && m_loadingIndicator->isVisible() && m_loadingIndicator->maximum() == 0;
}

// Only posts the change, so the controls are still enabled when this returns. The posted work
// shares m_alive and does nothing once the controller is gone.
void ChooseItemViewController::startLoading()
{
    auto alive = m_alive;
    foundation::mainQueue().post([alive] {
        if (ChooseItemViewController* self = *alive) {
            self->m_outlineView->setEnabled(false);
            self->m_cancelButton->setEnabled(false);
            self->m_transferButton->setEnabled(false);
            self->m_loadingIndicator->setRange(0, 0);
            self->m_loadingIndicator->setVisible(true);
        }
    });
}

// Posted like startLoading(), so the two take effect in the order of their calls. Work that needs
// the controls restored has to be posted after this call.
void ChooseItemViewController::stopLoading()
{
    auto alive = m_alive;
    foundation::mainQueue().post([alive] {
        if (ChooseItemViewController* self = *alive) {
            self->m_outlineView->setEnabled(true);
            self->m_cancelButton->setEnabled(true);
            self->m_transferButton->setEnabled(true);
            self->m_loadingIndicator->setRange(0, 1);
            self->m_loadingIndicator->setVisible(false);
        }
    });
}

// Takes along only the text and not the controller, so the alert still appears if the window is
// gone by then.
void ChooseItemViewController::showErrorAlert(const Error& error)
{
    const QString message = error.localizedDescription();
    foundation::mainQueue().post([message] {
        appkit::Alert alert = appkit::Alert::standard(message, appkit::AlertStyle::Critical);
        alert.informativeText = L::itemTreeRetryAfterConnecting();
        appkit::alertPresenter().runModal(alert);
    });
}

// Opens the panel over the window and stores the answer. Without a window there is nothing to
// attach it to, and the pop-up just returns to row 0.
void ChooseItemViewController::chooseDownloadFolder()
{
    QWidget* window = viewWindow();
    if (window == nullptr) {
        m_popUp->setCurrentIndex(0);
        return;
    }
    QPointer<ChooseItemViewController> self(this);
    m_folderPanel->chooseFolder(window, [self](std::optional<QString> path) {
        if (!self) {
            return;
        }
        if (path) {
            self->showDownloadFolder(*path);
            foundation::UserDefaults::standard().setString(defaultDownloadFolderPathKey, *path);
        }
        // Also after a cancelled panel: the user's pick left the pop-up on the "other folder" row,
        // and this shows the current folder again.
        self->m_popUp->setCurrentIndex(0);
    });
}

// Sends the chosen node to the transfer lists. An upload closes the window once its job is handed
// over, while a download leaves it open for further choices. Without a usable selection or upload
// path it does nothing.
void ChooseItemViewController::transfer()
{
    const auto node = selectedNode();
    if (!node || node->isLoading()) {
        return;
    }
    if (m_behavior == TransferBehavior::upload) {
        if (!m_uploadPaths || m_uploadPaths->isEmpty()) {
            return;
        }
        // Only the first path is uploaded; others in the list are ignored.
        const QString path = m_uploadPaths->first();
        const QFileInfo info(path);
        // A folder has to exist on the service before its contents can go there, so it takes the
        // longer way through precheckUploading(), which also closes the window later.
        if (info.isDir()) {
            precheckUploading(info.fileName(), node->ID(), QUrl::fromLocalFile(path));
            return;
        }
        auto file = classic_upload::File::create(path);
        std::optional<Error> failure;
        if (file.ok()) {
            auto job = classic_upload::FileUploadJob::create(file.value(), node->ID());
            if (job.ok()) {
                m_transferLists->showUploadList(job.value());
                closeWindow();
                return;
            }
            // Either step can fail, and each failing branch sets `failure`, so it holds a value
            // when it is read below.
            failure = job.error();
        } else {
            failure = file.error();
        }
        TESSRA_LOG_ERROR(browserLogger(), "transfer", failure->localizedDescription());
        showErrorAlert(*failure);
        return;
    }
    const auto destination = foundation::UserDefaults::standard().string(defaultDownloadFolderPathKey);
    if (!destination) {
        return;
    }
    // Removed since the window opened: the desktop's own folder is made again.
    if (!QFileInfo(*destination).isDir() && *destination == standardDownloadFolderPath()) {
        standardDownloadFolder();
    }
    std::shared_ptr<classic_download::DownloadJob> job;
    if (node->type() == Node::Type::file) {
        job = classic_download::FileDownloadJob::create(node->ID(), node->title(), *destination);
    } else {
        job = classic_download::FolderDownloadJob::create(node->ID(), node->title(), *destination);
    }
    // The lists made by makeQueueTransferLists() ignore a null job.
    m_transferLists->registerDownload(job);
}

void ChooseItemViewController::cancel()
{
    TESSRA_LOG_INFO(browserLogger(), "cancel", QString());
    closeWindow();
}

// Closes through the window's controller when it has one, and otherwise closes the bare widget.
void ChooseItemViewController::closeWindow()
{
    if (QWidget* window = viewWindow()) {
        if (auto* controller = appkit::WindowController::controllerOf(window)) {
            controller->close();
        } else {
            window->close();
        }
    }
}

// Creates the folder `name` under the parent and, on success, starts the upload of `url` into it.
// It returns at once with the controls locked; the success callback or creationFailed() unlocks
// them. A retry from the name sheet enters here again with the new name.
void ChooseItemViewController::precheckUploading(const QString& name, const QString& parentID, const QUrl& url)
{
    TESSRA_LOG_INFO(browserLogger(), "precheckUploading", QStringLiteral("begin"));
    startLoading();
    // The request names the personal root "0" where the tree uses "01"; other IDs pass unchanged.
    const QString mapped = parentID == nodeMyFolderID ? QStringLiteral("0") : parentID;
    // Held weakly, so a request still under way does not keep the block alive. An expired block
    // and a null pointer in it both mean that the controller is gone.
    auto alive = std::weak_ptr<ChooseItemViewController*>(m_alive);
    m_client.createFolderWithParentID(
        mapped, name,
        [alive, url, name](const QString& folderID) {
            // On the callback queue: everything that touches the window hops to the main queue.
            foundation::mainQueue().post([alive, url, name, folderID] {
                auto holder = alive.lock();
                ChooseItemViewController* self = holder ? *holder : nullptr;
                if (self == nullptr) {
                    return;
                }
                self->stopLoading();
                // Posted again so that it runs after the work queued by stopLoading(): the
                // controls are restored before the window closes. The controller may go away
                // between the two turns, hence the second check.
                foundation::mainQueue().post([alive, url, name, folderID] {
                    auto holder = alive.lock();
                    ChooseItemViewController* self = holder ? *holder : nullptr;
                    if (self == nullptr) {
                        return;
                    }
                    // The job targets the folder just created. After a retry `name` is the one
                    // from the sheet, while the path still leads to the local folder under its old
                    // name.
                    auto job = classic_upload::FolderUploadJob::create(
                        folderID, std::filesystem::path(url.toLocalFile().toStdString()), name);
                    self->m_transferLists->showUploadList(job);
                    self->closeWindow();
                });
            });
        },
        [alive, url, parentID](const Error& error) {
            // Passes on the tree's parentID and not the mapped one, because a retry goes through
            // the mapping again.
            foundation::mainQueue().post([alive, url, parentID, error] {
                auto holder = alive.lock();
                if (ChooseItemViewController* self = holder ? *holder : nullptr) {
                    self->creationFailed(error, parentID, url);
                }
            });
        },
        &m_callbackQueue);
    TESSRA_LOG_INFO(browserLogger(), "precheckUploading", QStringLiteral("end"));
}

// Sorts a failed creation into three cases: an error without a service code, a name conflict for
// which the service offers another name, and other coded errors. The conflict opens the name
// sheet; the other two unlock the window and show an alert.
void ChooseItemViewController::creationFailed(const Error& error, const QString& parentID, const QUrl& url)
{
    const foundation::Value* code = error.userInfo().find(QStringLiteral("code"));
    if (code == nullptr || code->asString() == nullptr) {
        TESSRA_LOG_ERROR(browserLogger(), "precheckUploading", error.localizedDescription());
        stopLoading();
        showErrorAlert(error);
        return;
    }
    if (*code->asString() == QLatin1String("item_exists_error")) {
        // A conflict without a usable suggestion falls through to the alert below.
        if (auto suggestion = retrieveSuggestedName(error)) {
            m_suggestedName = suggestion;
            m_suggestFolderNameViewController->setDelegate(this);
            // The prompt carries the parent and the local folder until createButtonClick() reads
            // them back, so both are set before it is shown.
            m_suggestFolderNameViewController->setParentID(parentID);
            m_suggestFolderNameViewController->setURL(url);
            stopLoading();
            presentSuggestFolderNameViewController();
            return;
        }
    }
    TESSRA_LOG_ERROR(browserLogger(), "precheckUploading", describedWithCode(error, *code->asString()));
    stopLoading();
    showErrorAlert(error);
}

// Reads the text at info, new_name in the error's user info: { info: { new_name: "Photos (1)" } }
// gives "Photos (1)". A missing level or a value of another type gives none.
std::optional<QString> ChooseItemViewController::retrieveSuggestedName(const Error& error)
{
    TESSRA_LOG_INFO(browserLogger(), "retrieveSuggestedName", QStringLiteral("begin"));
    std::optional<QString> name;
    const foundation::Value* info = error.userInfo().find(QStringLiteral("info"));
    if (info != nullptr && info->asDictionary() != nullptr) {
        const foundation::Value* newName = info->asDictionary()->find(QStringLiteral("new_name"));
        if (newName != nullptr && newName->asString() != nullptr) {
            name = *newName->asString();
        }
    }
    TESSRA_LOG_INFO(browserLogger(), "retrieveSuggestedName", QStringLiteral("end"));
    return name;
}

// Posted, so the sheet appears after the unlocking that creationFailed() queued before it. The
// sheet is made at the first use and serves later conflicts too.
void ChooseItemViewController::presentSuggestFolderNameViewController()
{
    TESSRA_LOG_INFO(browserLogger(), "presentSuggestFolderNameViewController", QStringLiteral("begin"));
    auto alive = m_alive;
    foundation::mainQueue().post([alive] {
        ChooseItemViewController* self = *alive;
        QWidget* window = self != nullptr ? self->viewWindow() : nullptr;
        if (window == nullptr) {
            return;
        }
        if (!self->m_sheet) {
            auto* sheet = new QDialog(window, Qt::Sheet);
            sheet->setWindowModality(Qt::WindowModal);
            auto* layout = new QVBoxLayout(sheet);
            layout->setContentsMargins(0, 0, 0, 0);
            self->m_sheet = sheet;
            // Escape or the title bar: the prompt's own Cancel.
            QObject::connect(sheet, &QDialog::rejected, self, [self] {
                if (self->m_sheet && self->m_sheet->isVisible()) {
                    self->m_suggestFolderNameViewController->cancel();
                }
            });
        }
        QWidget* content = self->m_suggestFolderNameViewController->view();
        // Puts the prompt's view back into the sheet each time, since dismissing takes it out.
        self->m_sheet->layout()->addWidget(content);
        // Needed because dismissing hides the view explicitly, and Qt does not show such a child
        // along with its parent.
        content->show();
        self->m_sheet->show();
    });
    TESSRA_LOG_INFO(browserLogger(), "presentSuggestFolderNameViewController", QStringLiteral("end"));
}

void ChooseItemViewController::dismissSuggestFolderNameViewController()
{
    if (m_sheet) {
        QWidget* content = m_suggestFolderNameViewController->view();
        content->hide();
        m_sheet->hide();
        // The view stays the prompt's: out of the sheet until shown again.
        content->setParent(nullptr);
    }
}

bool ChooseItemViewController::isSuggestionSheetShown() const
{
    return m_sheet && m_sheet->isVisible();
}

void ChooseItemViewController::cancelButtonClick(SuggestFolderNameViewController& prompt)
{
    TESSRA_LOG_INFO(browserLogger(), "cancelButtonClick", QStringLiteral("begin"));
    if (&prompt == m_suggestFolderNameViewController.get()) {
        dismissSuggestFolderNameViewController();
    }
    TESSRA_LOG_INFO(browserLogger(), "cancelButtonClick", QStringLiteral("end"));
}

// Takes the sheet away, then starts the creation again with the prompt's name. If that name is
// taken as well, creationFailed() brings the sheet back with a new suggestion.
void ChooseItemViewController::createButtonClick(SuggestFolderNameViewController& prompt)
{
    TESSRA_LOG_INFO(browserLogger(), "createButtonClick", QStringLiteral("begin"));
    if (&prompt == m_suggestFolderNameViewController.get()) {
        dismissSuggestFolderNameViewController();
        // If one of the three values is missing, the sheet closes and no upload starts.
        if (prompt.name() && prompt.parentID() && prompt.url()) {
            precheckUploading(*prompt.name(), *prompt.parentID(), *prompt.url());
        }
    }
    TESSRA_LOG_INFO(browserLogger(), "createButtonClick", QStringLiteral("end"));
}

// The environment is kept until windowDidLoad() makes the content, which happens after
// construction.
ChooseItemWindowController::ChooseItemWindowController(ChooseItemEnvironment environment, QObject* parent)
    : WindowController(parent)
    , m_environment(std::move(environment))
{
}

// Builds the controller through the layout registry and may return null, which is logged; callers
// have to check.
std::unique_ptr<ChooseItemWindowController> ChooseItemWindowController::instantiate()
{
    TESSRA_LOG_DEBUG(browserLogger(), "instantiate", QString());
    auto& registry = appkit::LayoutRegistry::shared();
    // Registers the default maker only if the name is still free, so one registered earlier stays
    // in force.
    if (!registry.contains(kLayout, kWindowIdentifier)) {
        registry.registerWindowController(
            kLayout, kWindowIdentifier, [] { return std::make_unique<ChooseItemWindowController>(); });
    }
    auto controller = registry.instantiateWindowController<ChooseItemWindowController>(kLayout, kWindowIdentifier);
    if (!controller) {
        TESSRA_LOG_ERROR(browserLogger(), "instantiate", QStringLiteral("unexpected instance of the controller"));
    }
    return controller;
}

// Null until windowDidLoad() has set the content, or if the content is of another type.
ChooseItemViewController* ChooseItemWindowController::chooseItemViewController() const
{
    return dynamic_cast<ChooseItemViewController*>(contentViewController());
}

std::unique_ptr<QWidget> ChooseItemWindowController::loadWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("ChooseItemWindow")); // the saved geometry's name
    window->setLayout(new QVBoxLayout);
    window->layout()->setContentsMargins(0, 0, 0, 0);
    return window;
}

void ChooseItemWindowController::windowDidLoad()
{
    TESSRA_LOG_DEBUG(browserLogger(), "windowDidLoad", QString());
    setContentViewController(std::make_unique<ChooseItemViewController>(m_environment));
    // After the content, which sizes the window to its hint: room for the tree the first time.
    window()->resize(window()->sizeHint().expandedTo(QSize(480, 520)));
    window()->setWindowTitle(L::downloadChooseWindowTitle());
}

void ChooseItemWindowController::dismiss()
{
    close();
}

void ChooseItemWindowController::closeWindowAction()
{
    close();
}

// Clears the upload paths here and in the content, so that a window shown again does not upload
// the previous selection. The stopModal() call comes last, after that cleanup.
void ChooseItemWindowController::windowWillClose()
{
    TESSRA_LOG_INFO(browserLogger(), "windowWillClose", QString());
    m_uploadPaths = std::nullopt;
    if (auto* content = chooseItemViewController()) {
        content->setUploadPaths(std::nullopt);
    }
    appkit::stopModal();
}

} // namespace tessra::classic_browser
