/*
 * Provides the editors for one destination address of an item mail: a text cell with a delete
 * button, and two combo boxes for language and download limit. Each takes its state from an
 * address through configureViewsWithAddress and passes what the user does to a delegate, if one is
 * set. Filling a cell does not call the delegate, so a table can load its rows without seeing its
 * own values come back as edits.
 */
#include <tessra/classic_actions_views/ItemMailDestinationCells.h>

#include <tessra/classic_texts/LocalizedStrings.h>

#include <QHBoxLayout>
#include <QTextDocument>
#include <QVBoxLayout>

namespace tessra::classic_actions_views {

namespace LS = classic_texts::LocalizedStrings;

QRVItemMailDestinationCellView::QRVItemMailDestinationCellView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(cellID());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    const auto label = [this, texts](const char* name) {
        auto* made = new QLabel(this);
        made->setObjectName(QLatin1String(name));
        // Without this QLabel guesses the format, and a name such as <b>Ann</b> would turn bold
        // instead of showing its brackets.
        made->setTextFormat(Qt::PlainText);
        texts->addWidget(made);
        return made;
    };
    m_emailLabel = label("emailLabel");
    m_companyLabel = label("companyLabel");
    m_nameLabel = label("nameLabel");
    layout->addLayout(texts, 1);
    m_deleteButton = new QPushButton(QStringLiteral("×"), this);
    m_deleteButton->setObjectName(QStringLiteral("deleteButton"));
    m_deleteButton->setFlat(true);
    layout->addWidget(m_deleteButton);
    connect(m_deleteButton, &QPushButton::clicked, this, [this] {
        if (m_delegate != nullptr) {
            m_delegate->itemMailDestinationCellDidClickDeleteButton(this);
        }
    });
    resetValues();
}

void QRVItemMailDestinationCellView::resetValues()
{
    m_emailLabel->clear();
    m_companyLabel->clear();
    m_nameLabel->clear();
}

void QRVItemMailDestinationCellView::configureViewsWithAddress(
    const classic_actions::QRVItemMailDestinationAddress& address)
{
    m_emailLabel->setText(address.email.value_or(QString()));
    m_companyLabel->setText(address.commonPostName());
    m_nameLabel->setText(address.fullName());
    // Always rich text, so a name from the service cannot turn into markup.
    setToolTip(Qt::convertFromPlainText(address.toolTipString(), Qt::WhiteSpaceNormal));
}

QRVItemMailLangCellView::QRVItemMailLangCellView(QWidget* parent)
    : QComboBox(parent)
{
    setObjectName(cellID());
    addItem(LS::itemMailLanguageJa(), 0);
    addItem(LS::itemMailLanguageEn(), 1);
}

void QRVItemMailLangCellView::selectTag(int tag)
{
    // findData gives -1 for a tag that is not in the menu, so selectTag(7) falls back to index 0,
    // the "ja" entry.
    setCurrentIndex(std::max(0, findData(tag)));
}

void QRVItemMailLangCellView::configureViewsWithAddress(const classic_actions::QRVItemMailDestinationAddress& address)
{
    selectTag(address.lang == QLatin1String("en") ? 1 : 0);
}

void QRVItemMailLangCellView::hidePopup()
{
    QComboBox::hidePopup();
    menuDidClose();
}

// Runs each time the popup closes and does not compare with the earlier value, so the delegate
// must accept the same language twice.
void QRVItemMailLangCellView::menuDidClose()
{
    m_selectedValue = currentData().toInt() == 1 ? QStringLiteral("en") : QStringLiteral("ja");
    if (m_delegate != nullptr) {
        m_delegate->itemMailLangCellDidChangeValue(this, m_selectedValue);
    }
}

QRVItemMailDownloadLimitCellView::QRVItemMailDownloadLimitCellView(QWidget* parent)
    : QComboBox(parent)
{
    setObjectName(cellID());
    addItem(classic_actions::downloadLimitLabel(std::nullopt), classic_actions::kUnlimitedDownloadLimitTag);
    addItem(classic_actions::downloadLimitLabel(1), 1);
    addItem(classic_actions::downloadLimitLabel(0), 0);
    // activated comes from a choice by the user, not from setCurrentIndex, which is why
    // configureViewsWithAddress stays silent.
    connect(this, &QComboBox::activated, this, [this](int) { selectItemAction(); });
}

void QRVItemMailDownloadLimitCellView::configureViewsWithAddress(
    const classic_actions::QRVItemMailDestinationAddress& address)
{
    if (const std::optional<int> tag = classic_actions::downloadLimitMenuTag(address.downloadLimit)) {
        setCurrentIndex(findData(*tag));
    }
}

// Acts like a choice by the user: the delegate is told, unlike in configureViewsWithAddress. A tag
// without an entry changes nothing and tells nobody.
void QRVItemMailDownloadLimitCellView::selectTag(int tag)
{
    const int index = findData(tag);
    if (index >= 0) {
        setCurrentIndex(index);
        selectItemAction();
    }
}

void QRVItemMailDownloadLimitCellView::selectItemAction()
{
    m_selectedValue = classic_actions::downloadLimitForMenuTag(selectedTag());
    if (m_delegate != nullptr) {
        m_delegate->itemMailDownloadLimitCellDidChangeValue(this, m_selectedValue);
    }
}

} // namespace tessra::classic_actions_views
