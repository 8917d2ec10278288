#pragma once

#include <QObject>
#include <QString>

namespace tessra::unarchiver {

// Receives the documents the program is asked to open and passes on the archives.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QString ext = QStringLiteral(".tessrazip");

    // True and "application opened file" for an archive; false and nothing else otherwise.
    bool openFile(const QString& fileName);

Q_SIGNALS:
    void applicationOpenedFile(const QString& path);
};

} // namespace tessra::unarchiver
