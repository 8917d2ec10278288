#pragma once

#include <QUrl>

#include <vector>

namespace tessra::system {

// Opens pages in the user's default browser (and other URLs in their default
// handlers). Main thread only.
class URLOpener {
public:
    virtual ~URLOpener() = default;
    // False when no handler took the URL.
    virtual bool open(const QUrl& url) = 0;
};

// The opener in use: the desktop's (QDesktopServices), unless a test put its
// own in place.
URLOpener& urlOpener();

// Puts an opener in place while alive.
class ScopedURLOpener {
public:
    explicit ScopedURLOpener(URLOpener& opener);
    ~ScopedURLOpener();
    ScopedURLOpener(const ScopedURLOpener&) = delete;
    ScopedURLOpener& operator=(const ScopedURLOpener&) = delete;

private:
    URLOpener* previous_;
};

// Records the URLs instead of opening them.
class RecordingURLOpener final : public URLOpener {
public:
    bool open(const QUrl& url) override
    {
        opened.push_back(url);
        return true;
    }
    std::vector<QUrl> opened;
};

} // namespace tessra::system
