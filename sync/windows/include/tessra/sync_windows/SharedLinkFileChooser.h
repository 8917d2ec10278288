#pragma once

#include <QUrl>
#include <QWidget>

#include <optional>

namespace tessra::sync_windows {

// Asks the user for one file (no folder), starting in `startFolder`; none
// when the user gives up. Main thread only.
class SharedLinkFileChooser {
public:
    virtual ~SharedLinkFileChooser() = default;
    virtual std::optional<QUrl> chooseFile(QWidget* parent, const QUrl& startFolder) = 0;
};

// The desktop's open dialog.
class DialogFileChooser final : public SharedLinkFileChooser {
public:
    std::optional<QUrl> chooseFile(QWidget* parent, const QUrl& startFolder) override;
};

} // namespace tessra::sync_windows
