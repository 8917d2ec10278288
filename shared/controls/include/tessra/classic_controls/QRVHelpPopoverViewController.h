#pragma once

#include <tessra/appkit/ViewController.h>

#include <QLabel>
#include <QPointer>
#include <QSize>
#include <QString>

#include <memory>

namespace tessra::classic_controls {

// The content of a popover showing a help title and message next to a control.
// Order of use: instantiate, set the texts, show it in a Popover of
// contentSize(), then updateViews (which loads the view).
class QRVHelpPopoverViewController : public appkit::ViewController {
    Q_OBJECT
public:
    explicit QRVHelpPopoverViewController(QObject* parent = nullptr);

    // The layout the controller is made from.
    static QString nibName() { return QStringLiteral("QRVHelpPopoverViewController"); }
    static std::unique_ptr<QRVHelpPopoverViewController> instantiate();

    QString helpTitle() const { return helpTitle_; }
    void setHelpTitle(const QString& title) { helpTitle_ = title; }
    QString helpMessage() const { return helpMessage_; }
    void setHelpMessage(const QString& message) { helpMessage_ = message; }

    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* messageLabel() const { return messageLabel_; }

    // Puts the texts into the labels.
    void updateViews();
    // At least 250×77, taller when the texts need more lines at that width.
    QSize contentSize() const;

protected:
    std::unique_ptr<QWidget> loadView() override;

private:
    QString helpTitle_;
    QString helpMessage_;
    QPointer<QLabel> titleLabel_;
    QPointer<QLabel> messageLabel_;
};

} // namespace tessra::classic_controls
