#pragma once

#include <tessra/appkit/ViewController.h>

#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

#include <QLineEdit>
#include <QPushButton>

namespace tessra::classic_browser {

class SuggestFolderNameViewController;

class SuggestFolderNameViewControllerDelegate {
public:
    virtual ~SuggestFolderNameViewControllerDelegate() = default;
    // The name put into the field when the prompt comes on screen.
    virtual std::optional<QString> suggestedName() const = 0;
    virtual void cancelButtonClick(SuggestFolderNameViewController& prompt) = 0;
    virtual void createButtonClick(SuggestFolderNameViewController& prompt) = 0;
};

// Asks for another folder name when an upload's name is taken. It validates
// nothing and never dismisses itself: the delegate does, in both callbacks.
class SuggestFolderNameViewController : public appkit::ViewController {
    Q_OBJECT
public:
    explicit SuggestFolderNameViewController(QObject* parent = nullptr);

    // From the layout "Downloader", identifier "SuggestFolderNameViewController".
    static std::unique_ptr<SuggestFolderNameViewController> instantiate();

    // Any QObject implementing SuggestFolderNameViewControllerDelegate; held weakly.
    void setDelegate(QObject* delegate) { m_delegate = delegate; }
    // The answer: the field's text after Create or Return, none after Cancel.
    const std::optional<QString>& name() const { return m_name; }
    const std::optional<QString>& parentID() const { return m_parentID; }
    void setParentID(std::optional<QString> parentID) { m_parentID = std::move(parentID); }
    const std::optional<QUrl>& url() const { return m_url; }
    void setURL(std::optional<QUrl> url) { m_url = std::move(url); }

    QLineEdit* nameField() const { return m_nameField; }
    QPushButton* createButton() const { return m_createButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

    void cancel();
    void create();

protected:
    std::unique_ptr<QWidget> loadView() override;
    void viewDidAppear() override;

private:
    SuggestFolderNameViewControllerDelegate* delegate() const;

    QPointer<QObject> m_delegate;
    std::optional<QString> m_name;
    std::optional<QString> m_parentID;
    std::optional<QUrl> m_url;
    QPointer<QLineEdit> m_nameField;
    QPointer<QPushButton> m_createButton;
    QPushButton* m_cancelButton = nullptr;
};

} // namespace tessra::classic_browser
