#pragma once

#include <QString>

namespace tessra::fileprovider {

// A uniform type, named by its identifier (what logs print). Only the types
// the file provider hands around are named here; any identifier can be made.
class UTType {
public:
    explicit UTType(QString identifier)
        : identifier_(std::move(identifier))
    {
    }

    static UTType folder() { return UTType(QStringLiteral("public.folder")); }
    static UTType item() { return UTType(QStringLiteral("public.item")); }
    static UTType data() { return UTType(QStringLiteral("public.data")); }
    static UTType symbolicLink() { return UTType(QStringLiteral("public.symlink")); }
    static UTType aliasFile() { return UTType(QStringLiteral("com.apple.alias-file")); }

    const QString& identifier() const { return identifier_; }
    friend bool operator==(const UTType&, const UTType&) = default;

private:
    QString identifier_;
};

} // namespace tessra::fileprovider
