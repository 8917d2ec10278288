/*
 * Asks for a folder name in a field with a cancel and a create button and reports the choice to a
 * delegate. The delegate may supply a suggestion when the view appears; later cancel() or create()
 * stores the outcome in m_name and then calls the delegate with this controller. Neither of them
 * closes the prompt.
 */
#include "tessra/classic_browser/SuggestFolderNameViewController.h"

#include <tessra/appkit/LayoutRegistry.h>
#include <tessra/classic_texts/LocalizedStrings.h>

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessra::classic_browser {

namespace L = classic_texts::LocalizedStrings;

namespace {

const QString kLayout = QStringLiteral("Downloader");
const QString kIdentifier = QStringLiteral("SuggestFolderNameViewController");

} // namespace

SuggestFolderNameViewController::SuggestFolderNameViewController(QObject* parent)
    : ViewController(parent)
{
}

std::unique_ptr<SuggestFolderNameViewController> SuggestFolderNameViewController::instantiate()
{
    auto& registry = appkit::LayoutRegistry::shared();
    // The factory is registered only if the registry lacks it, so instantiate() can be called
    // repeatedly.
    if (!registry.contains(kLayout, kIdentifier)) {
        registry.registerViewController(
            kLayout, kIdentifier, [] { return std::make_unique<SuggestFolderNameViewController>(); });
    }
    auto controller = registry.instantiateViewController<SuggestFolderNameViewController>(kLayout, kIdentifier);
    Q_ASSERT_X(controller, "SuggestFolderNameViewController::instantiate", "unexpected instance of the controller");
    return controller;
}

std::unique_ptr<QWidget> SuggestFolderNameViewController::loadView()
{
    auto view = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(view.get());
    m_nameField = new QLineEdit(view.get());
    layout->addWidget(m_nameField);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancelButton = new QPushButton(L::cancel(), view.get());
    m_createButton = new QPushButton(view.get());
    m_createButton->setText(QStringLiteral("Create"));
    m_createButton->setDefault(true);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_createButton);
    layout->addLayout(buttons);
    QObject::connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    QObject::connect(m_createButton, &QPushButton::clicked, this, [this] { create(); });
    QObject::connect(m_nameField, &QLineEdit::returnPressed, this, [this] { create(); });
    return view;
}

void SuggestFolderNameViewController::viewDidAppear()
{
    if (auto* prompt = delegate()) {
        // A suggestion overwrites the field whenever the view appears; without one the text stays
        // as it was.
        if (auto suggestion = prompt->suggestedName()) {
            m_nameField->setText(*suggestion);
        }
    }
}

SuggestFolderNameViewControllerDelegate* SuggestFolderNameViewController::delegate() const
{
    // Gives null both when there is no object and when the object does not implement the delegate
    // interface, so callers check before using it.
    return dynamic_cast<SuggestFolderNameViewControllerDelegate*>(m_delegate.data());
}

void SuggestFolderNameViewController::cancel()
{
    // Set before the delegate is told, since it receives this controller: no value means
    // cancelled, while create() stores the text even when it is empty.
    m_name = std::nullopt;
    if (auto* prompt = delegate()) {
        prompt->cancelButtonClick(*this);
    }
}

void SuggestFolderNameViewController::create()
{
    view();
    m_name = m_nameField->text();
    if (auto* prompt = delegate()) {
        prompt->createButtonClick(*this);
    }
}

} // namespace tessra::classic_browser
