#pragma once

#include <QString>

#include <vector>

namespace tessra::appkit {

// The desktop's general clipboard as the suite writes to it. Main thread
// only.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual void clearContents() = 0;
    virtual void setString(const QString& text) = 0;
};

// The pasteboard in use: the desktop's (QClipboard), unless a test put its
// own in place.
Pasteboard& generalPasteboard();

// Puts a pasteboard in place while alive.
class ScopedPasteboard {
public:
    explicit ScopedPasteboard(Pasteboard& pasteboard);
    ~ScopedPasteboard();
    ScopedPasteboard(const ScopedPasteboard&) = delete;
    ScopedPasteboard& operator=(const ScopedPasteboard&) = delete;

private:
    Pasteboard* m_previous;
};

// Records what is written instead of touching the clipboard.
class RecordingPasteboard final : public Pasteboard {
public:
    void clearContents() override
    {
        ++clears;
        strings.clear();
    }
    void setString(const QString& text) override { strings.push_back(text); }

    int clears = 0;
    std::vector<QString> strings;
};

} // namespace tessra::appkit
