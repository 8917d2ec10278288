#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/logging/Logger.h>

#include <QObject>
#include <QString>

#include <functional>
#include <map>

class QProcess;

namespace tessra::file_provider_daemon {

// Shows the action program's sign-in view for a domain whose service no
// longer knows the user: one program per domain at a time, asked again
// only once it has ended. Main thread only.
class SignInPrompter : public QObject {
    Q_OBJECT
public:
    // How a request ended: the user signed in (the program completed it) or not.
    using Ended = std::function<void(const QString& domainIdentifier, bool signedIn)>;

    SignInPrompter(QString program, Ended ended, QObject* parent = nullptr);
    ~SignInPrompter() override;

    void request(const QString& domainIdentifier, const foundation::Error& error);
    bool isShowing(const QString& domainIdentifier) const { return running_.count(domainIdentifier) > 0; }

    // TessraFileProviderAction next to this program, else the one on PATH.
    static QString defaultProgram();

private:
    void finish(const QString& domainIdentifier, bool signedIn);

    QString program_;
    Ended ended_;
    logging::Logger logger_;
    std::map<QString, QProcess*> running_;
};

} // namespace tessra::file_provider_daemon
