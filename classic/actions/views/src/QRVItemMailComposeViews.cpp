/*
 * Provides three small view controllers for writing a mail about items: one edits subject and
 * message, one sums up a set of URLs with a picture and their names, and one lists such items row
 * by row. The first starts from the enterprise's default texts and gives the edited ones back as a
 * dictionary. The summary shows what is in m_urls and reports a click on its button to a delegate.
 * The list is fed with dictionaries, which itemsForURLs() can make from URLs. Each of them
 * requests its view before filling widgets, since the widgets are created in loadView().
 */
#include <tessra/classic_actions_views/QRVItemMailComposeViews.h>

#include <tessra/classic_records/QRVEnterprise.h>
#include <tessra/classic_texts/LocalizedStrings.h>

#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QTextDocument>
#include <QVBoxLayout>

namespace tessra::classic_actions_views {

namespace LS = classic_texts::LocalizedStrings;
using foundation::Dictionary;
using foundation::Value;

// A null cache is allowed: updateViews() then asks the shared users manager for the current
// enterprise.
QRVItemMailMessageComposeViewController::QRVItemMailMessageComposeViewController(
    const classic_records::QRVUsersManager* cache, QObject* parent)
    : appkit::ViewController(parent)
    , m_cache(cache)
{
}

std::unique_ptr<QWidget> QRVItemMailMessageComposeViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QGridLayout(view.get());
    m_subjectTitleLabel = new QLabel(LS::itemMailLabelSubject(), view.get());
    m_subjectTitleLabel->setObjectName(QStringLiteral("subjectTitleLabel"));
    layout->addWidget(m_subjectTitleLabel, 0, 0);
    m_subjectTextField = new QLineEdit(view.get());
    m_subjectTextField->setObjectName(QStringLiteral("subjectTextField"));
    layout->addWidget(m_subjectTextField, 0, 1);
    // Line breaks are part of the message.
    m_messageTextField = new classic_controls::MultiLineMessageTextField(view.get());
    m_messageTextField->setObjectName(QStringLiteral("messageTextField"));
    m_messageTextField->setPlaceholderText(LS::itemMailTextfieldMessagePlaceholder());
    layout->addWidget(m_messageTextField, 1, 0, 1, 2);
    return view;
}

// Puts the default texts back each time it runs, so whatever has been typed into the two fields by
// then is lost.
void QRVItemMailMessageComposeViewController::updateViews()
{
    view();
    const auto enterprise
        = (m_cache != nullptr ? *m_cache : classic_records::QRVUsersManager::sharedManager()).currentEnterprise();
    // Without an enterprise, or with one that has no settings, a default-constructed settings
    // object supplies the title and the message, so the code below needs no second path.
    const classic_records::QRVEnterpriseSettings settings
        = enterprise && enterprise->settings ? *enterprise->settings : classic_records::QRVEnterpriseSettings {};
    m_subjectTextField->setText(settings.defaultItemMailTitle());
    m_messageTextField->setText(settings.defaultItemMailMessage());
}

// Reads the widgets without requesting the view, so the view has to be loaded first. A key is
// present just when its field has text, which means that two empty fields give an empty
// dictionary. The text is not trimmed: a single blank counts as a subject.
Dictionary QRVItemMailMessageComposeViewController::settings() const
{
    Dictionary::Storage values;
    if (!m_subjectTextField->text().isEmpty()) {
        values.emplace(QStringLiteral("title"), Value(m_subjectTextField->text()));
    }
    if (!m_messageTextField->text().isEmpty()) {
        values.emplace(QStringLiteral("message"), Value(m_messageTextField->text()));
    }
    return Dictionary(std::move(values));
}

QRVItemSummaryViewController::QRVItemSummaryViewController(zvwsdk::ZVWRestClient* client, QObject* parent)
    : appkit::ViewController(parent)
    , m_client(client)
{
}

QRVItemSummaryViewController::~QRVItemSummaryViewController()
{
    // The picture view does not exist until loadView() has run, and a controller may be destroyed
    // before that.
    if (m_thumbnailImageView) {
        m_thumbnailImageView->cancelDownload();
    }
}

std::unique_ptr<QWidget> QRVItemSummaryViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QGridLayout(view.get());
    m_thumbnailImageView = new classic_browser::ThumbnailImageView(view.get(), m_client);
    m_thumbnailImageView->setObjectName(QStringLiteral("thumbnailImageView"));
    m_thumbnailImageView->setFixedSize(fileIconSize, fileIconSize);
    layout->addWidget(m_thumbnailImageView, 0, 0, 2, 1);
    m_filenameLabel = new QLabel(view.get());
    m_filenameLabel->setObjectName(QStringLiteral("filenameLabel"));
    // File names can contain characters that look like markup. Plain text format shows them as
    // they are, where the label's automatic detection could render them as rich text.
    m_filenameLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(m_filenameLabel, 0, 1);
    m_descriptionLabel = new QLabel(view.get());
    m_descriptionLabel->setObjectName(QStringLiteral("descriptionLabel"));
    m_descriptionLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(m_descriptionLabel, 1, 1);
    m_showItemsButton = new QPushButton(QStringLiteral("…"), view.get());
    m_showItemsButton->setObjectName(QStringLiteral("showItemsButton"));
    layout->addWidget(m_showItemsButton, 1, 2);
    connect(m_showItemsButton, &QPushButton::clicked, this, [this] { showItemsAction(); });
    return view;
}

// Returns early when there are no URLs, which leaves the labels and the picture as they were. The
// early return also protects updatePicture(), which takes the first URL without checking.
void QRVItemSummaryViewController::updateViews()
{
    view();
    if (m_urls.empty()) {
        return;
    }
    QStringList names;
    for (const QUrl& url : m_urls) {
        names.append(url.fileName());
    }
    m_filenameLabel->setText(names.join(QStringLiteral(", ")));
    // Fixed, not localized.
    m_descriptionLabel->setText(
        m_urls.size() >= 2 ? QStringLiteral("%1 個のアイテム").arg(static_cast<qint64>(m_urls.size())) : QString());
    // A single item needs no list, as its name is already in the label.
    m_showItemsButton->setHidden(m_urls.size() == 1);
    updatePicture();
}

// Expects m_urls to have at least one entry, and shows the picture of the first one whatever the
// number of items.
void QRVItemSummaryViewController::updatePicture()
{
    const QFileInfo file(m_urls.front().toLocalFile());
    // Not every Linux file system records a birth time: the status change
    // time stands in for it there.
    const bool dated = file.exists() && (file.birthTime().isValid() || file.metadataChangeTime().isValid());
    // A local file that exists and has a usable time gets the icon of its file type, without going
    // through the thumbnail view's own loading. A remote URL, or a local path where nothing
    // exists, falls through to that loading, here without an item ID.
    if (m_urls.front().isLocalFile() && dated) {
        const QFileIconProvider icons;
        m_thumbnailImageView->setPixmap(icons.icon(file).pixmap(fileIconSize, fileIconSize));
        return;
    }
    m_thumbnailImageView->setItemID(QString());
    m_thumbnailImageView->updateView();
}

// The button is passed along with the controller. With no delegate set, the click has no effect.
void QRVItemSummaryViewController::showItemsAction()
{
    if (m_delegate != nullptr) {
        m_delegate->itemSummaryViewControllerDidClickShowItemsButton(this, m_showItemsButton);
    }
}

std::unique_ptr<QRVItemsViewController> QRVItemsViewController::itemsViewController()
{
    auto controller = std::make_unique<QRVItemsViewController>();
    controller->setObjectName(nibName());
    return controller;
}

// The keys "filename" and "url" are the ones fill() looks up, so a change here has to be made
// there too. Order and duplicates of the URLs are kept.
std::vector<Dictionary> QRVItemsViewController::itemsForURLs(const std::vector<QUrl>& urls)
{
    std::vector<Dictionary> items;
    for (const QUrl& url : urls) {
        items.push_back(Dictionary({ { QStringLiteral("filename"), Value(url.fileName()) },
            { QStringLiteral("url"), Value(url.toString()) } }));
    }
    return items;
}

// Replaces the whole list and redraws at once, which also requests the view if that has not
// happened yet.
void QRVItemsViewController::setItems(std::vector<Dictionary> items)
{
    m_items = std::move(items);
    fill();
}

std::unique_ptr<QWidget> QRVItemsViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    m_listView = new QListWidget(view.get());
    m_listView->setObjectName(QStringLiteral("listView"));
    layout->addWidget(m_listView);
    return view;
}

// Rebuilds the rows from m_items. Clearing first deletes the old rows, so repeated calls do not
// pile up entries.
void QRVItemsViewController::fill()
{
    view();
    m_listView->clear();
    for (const Dictionary& item : m_items) {
        const Value* name = item.find(QStringLiteral("filename"));
        const Value* url = item.find(QStringLiteral("url"));
        // Giving the list as parent already appends the row; no separate add call follows. A
        // missing name, or one that is not a string, leaves the row blank but still present, so
        // rows and m_items keep the same positions.
        auto* row = new QListWidgetItem(name != nullptr && name->asString() ? *name->asString() : QString(), m_listView);
        // Tooltips detect rich text by themselves. Converting from plain text escapes the URL, so
        // markup characters in it appear literally.
        row->setToolTip(url != nullptr && url->asString() ? Qt::convertFromPlainText(*url->asString()) : QString());
    }
}

} // namespace tessra::classic_actions_views
