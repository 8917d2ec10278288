#pragma once

#include <tessra/foundation/UserDefaults.h>

#include <QObject>

namespace tessra::classic_app {

// Remembers the size and place of each named window of the program (the
// windows that window controllers load and name with their objectName) in
// the program's defaults, under "WindowGeometry <name>": put back when the
// window is first shown, written when it is hidden or closed and by
// saveAll(), before the program ends. Main thread.
class WindowGeometries : public QObject {
    Q_OBJECT
public:
    explicit WindowGeometries(foundation::UserDefaults& defaults, QObject* parent = nullptr);
    ~WindowGeometries() override;

    static QString key(const QString& windowName);
    // Writes the geometry of every named window on screen now.
    void saveAll();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void save(QWidget& window);

    foundation::UserDefaults& m_defaults;
};

} // namespace tessra::classic_app
