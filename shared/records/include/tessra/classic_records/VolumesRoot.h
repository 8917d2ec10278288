#pragma once

#include <QString>

#include <optional>

// Where the service's volumes are mounted: the folder that stands for
// "/Volumes" on the original platform. Every module that builds or mounts a
// volume path reads it here, so that one setting moves them all.
namespace tessra::classic_records {

// The current volumes root, without a trailing "/". Until one is set it is
// "$XDG_RUNTIME_DIR/tessra/Volumes" (Qt's runtime location when the variable
// is not set). Thread-safe.
QString volumesRoot();

// Replaces the volumes root (a trailing "/" is dropped); an empty text
// restores the default.
void setVolumesRoot(const QString& root);

// A local path as the volume mappings take it: absolute, without empty or
// "." components or a trailing "/". None for a relative path, one holding
// NUL, or one with a ".." component: such a path says one folder and names
// another, so it is refused rather than resolved.
std::optional<QString> normalizedLocalPath(const QString& path);

// Whether a path normalizes to one strictly below the volumes root.
bool isBelowVolumesRoot(const QString& path);

// Sets the volumes root for a scope (tests), restoring the previous one.
class ScopedVolumesRoot {
public:
    explicit ScopedVolumesRoot(const QString& root);
    ~ScopedVolumesRoot();
    ScopedVolumesRoot(const ScopedVolumesRoot&) = delete;
    ScopedVolumesRoot& operator=(const ScopedVolumesRoot&) = delete;

private:
    QString previous_;
};

} // namespace tessra::classic_records
