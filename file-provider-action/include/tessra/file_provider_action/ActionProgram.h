#pragma once

#include <tessra/fileprovider_ui/ActionExtensionPresentation.h>

#include <QObject>

#include <memory>

namespace tessra::file_provider_action {

// The program's run for one request named on its command line (see
// fileprovider::action_program): shows the sign-in window and tells the exit
// status when the request ends: Cancelled when the user cancelled, with the
// cancelling error written to standard output as "<domain> <code>".
class ActionProgram : public QObject {
    Q_OBJECT

public:
    static foundation::Result<std::unique_ptr<ActionProgram>> start(const QStringList& arguments);

    fileprovider::ActionExtensionPresentation& presentation() const { return *presentation_; }

Q_SIGNALS:
    void finished(int exitStatus);

private:
    explicit ActionProgram(std::unique_ptr<fileprovider::ActionExtensionPresentation> presentation);

    std::unique_ptr<fileprovider::ActionExtensionPresentation> presentation_;
};

} // namespace tessra::file_provider_action
