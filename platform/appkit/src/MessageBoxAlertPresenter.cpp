#include "tessra/appkit/MessageBoxAlertPresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

namespace tessra::appkit {

namespace {

const char* const responseProperty = "tessraAlertResponse";

QMessageBox::Icon iconFor(AlertStyle style)
{
    switch (style) {
    case AlertStyle::Informational:
        return QMessageBox::Information;
    case AlertStyle::Critical:
        return QMessageBox::Critical;
    case AlertStyle::Warning:
        break;
    }
    return QMessageBox::Warning;
}

AlertResult resultOf(const QMessageBox& box)
{
    AlertResult result;
    result.shown = true;
    if (const QAbstractButton* clicked = box.clickedButton()) {
        const QVariant response = clicked->property(responseProperty);
        if (response.isValid()) {
            result.response = response.toInt();
        }
    }
    result.suppressionChecked = box.checkBox() && box.checkBox()->isChecked();
    return result;
}

} // namespace

std::unique_ptr<QMessageBox> MessageBoxAlertPresenter::makeMessageBox(const Alert& alert, QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(parent);
    // Never "Untitled": the program's name, as the desktop shows it.
    box->setWindowTitle(QGuiApplication::applicationDisplayName());
    box->setIcon(iconFor(alert.style));
    box->setText(alert.messageText);
    box->setInformativeText(alert.informativeText);
    const QStringList titles = alert.effectiveButtonTitles();
    for (int index = 0; index < titles.size(); ++index) {
        // One role for all keeps the buttons in the alert's order.
        QPushButton* button = box->addButton(titles.at(index), QMessageBox::ActionRole);
        button->setProperty(responseProperty, Alert::responseForButton(index));
        if (index == 0) {
            box->setDefaultButton(button);
        }
    }
    if (alert.showsSuppressionButton) {
        box->setCheckBox(new QCheckBox(alert.effectiveSuppressionButtonTitle(), box.get()));
    }
    return box;
}

void MessageBoxAlertPresenter::presentSheet(const Alert& alert, QWidget& window, AlertCompletion completion)
{
    QMessageBox* box = makeMessageBox(alert, &window).release(); // owned by the window until it finishes
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QMessageBox::finished, box, [box, completion]() {
        completion(resultOf(*box));
        box->deleteLater();
    });
    // The window may be destroyed with the sheet still open: the caller still hears once.
    QObject::connect(box, &QObject::destroyed, [completion]() {
        completion(AlertResult { true, ModalResponse::Abort, false });
    });
    box->open();
}

AlertResult MessageBoxAlertPresenter::runModal(const Alert& alert)
{
    // Over the window the user works in: a window manager keeps a dialog
    // above its parent, so the alert cannot open behind it and block it.
    QWidget* const active = QApplication::activeWindow();
    const std::unique_ptr<QMessageBox> box = makeMessageBox(alert, active);
    box->setWindowModality(Qt::ApplicationModal);
    if (active && active->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
    }
    QTimer::singleShot(0, box.get(), [shown = box.get()] {
        shown->raise();
        shown->activateWindow();
    });
    box->exec();
    return resultOf(*box);
}

} // namespace tessra::appkit
