/*
 * Shows an item's thumbnail, file name and comment count. The three start blank, and reloadContent
 * fills them on the main queue from copies of the URL and item made at the call, so a later change
 * to either appears only after another call.
 */
#include "tessra/classic_events/CommentHeaderViewController.h"

#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/foundation/DispatchQueue.h>

#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tessra::classic_events {

namespace L = classic_texts::LocalizedStrings;

CommentHeaderViewController::CommentHeaderViewController(zvwsdk::ZVWRestClient* client, QObject* parent)
    : ViewController(parent)
    , m_client(client)
{
}

std::unique_ptr<QWidget> CommentHeaderViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(view.get());
    m_thumbnailImageView = new classic_browser::ThumbnailImageView(view.get(), m_client);
    m_thumbnailImageView->setFixedSize(50, 50);
    layout->addWidget(m_thumbnailImageView);
    auto* texts = new QVBoxLayout;
    m_filenameLabel = new QLabel(view.get());
    m_descriptionLabel = new QLabel(view.get());
    // Left to detect the format, a label would render a file name such as "<b>a</b>.txt" as
    // markup.
    m_filenameLabel->setTextFormat(Qt::PlainText);
    m_descriptionLabel->setTextFormat(Qt::PlainText);
    texts->addWidget(m_filenameLabel);
    texts->addWidget(m_descriptionLabel);
    layout->addLayout(texts, 1);
    return view;
}

void CommentHeaderViewController::viewDidLoad()
{
    m_filenameLabel->setText(QString());
    m_descriptionLabel->setText(QString());
    m_thumbnailImageView->clear();
}

void CommentHeaderViewController::reloadContent()
{
    // Both are needed; with one missing, the labels and thumbnail keep what they show.
    if (!m_url || !m_item) {
        return;
    }
    view();
    QPointer<CommentHeaderViewController> weak(this);
    foundation::mainQueue().post([weak, url = *m_url, item = *m_item] {
        if (!weak) {
            return;
        }
        // The last part of the path: "/docs/a.pdf" gives "a.pdf", while a path ending in a slash
        // gives an empty name.
        const QString name = QFileInfo(url.path()).fileName();
        weak->m_filenameLabel->setText(name);
        weak->m_filenameLabel->setToolTip(name);
        // A missing list counts as 0. A count of 0 leaves the label empty, 1 takes the singular
        // text and 3 the plural one.
        const qint64 count = item.comments ? static_cast<qint64>(item.comments->size()) : 0;
        weak->m_descriptionLabel->setText(count == 0 ? QString()
                : count == 1                         ? L::commentWindowHeaderLabelComment(1)
                                                     : L::commentWindowHeaderLabelComments(count));
        weak->m_thumbnailImageView->setItemID(item.identifier.value_or(QString()));
        weak->m_thumbnailImageView->updateView();
    });
}

} // namespace tessra::classic_events
