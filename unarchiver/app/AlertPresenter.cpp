/*
 * Opens a heap-allocated warning box without blocking; closing it deletes it, and its finished
 * signal runs the completion.
 */
#include "AlertPresenter.h"

#include <QMessageBox>

namespace tessra::unarchiver {

void MessageBoxAlertPresenter::present(
    QWidget* window, const QString& message, const QString& informativeText, std::function<void()> completion)
{
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), message, QMessageBox::Ok, window);
    box->setInformativeText(informativeText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(box, &QMessageBox::finished, box, [completion = std::move(completion)](int) {
        // Calling an empty std::function would throw, so a caller may pass none.
        if (completion) {
            completion();
        }
    });
    box->open();
}

} // namespace tessra::unarchiver
