#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <QString>
#include <QStringList>

#include <optional>

namespace tessra::foundation {

// A program's information property list, kept as a JSON object with the
// platform's keys (CFBundleIdentifier, CFBundleShortVersionString,
// CFBundleVersion, CFBundleURLTypes, ...). Each program embeds its own as the
// Qt resource ":/bundle/Info.json"; tests install their own with setMain().
class BundleInfo {
public:
    static inline const QString mainResourcePath = QStringLiteral(":/bundle/Info.json");

    BundleInfo() = default;
    explicit BundleInfo(Dictionary info)
        : info_(std::move(info))
    {
    }

    // A file path or a Qt resource path (":/...").
    static Result<BundleInfo> fromFile(const QString& path);
    static Result<BundleInfo> fromJson(const QByteArray& text);

    // The process's bundle: what setMain() installed, else the main resource,
    // else an empty bundle. Safe from any thread.
    static BundleInfo main();
    static void setMain(BundleInfo info);

    const Dictionary& info() const { return info_; }
    std::optional<Value> object(const QString& key) const { return info_.value(key); }
    // The string under `key`; absent when missing or not a string.
    std::optional<QString> string(const QString& key) const;

    std::optional<QString> identifier() const { return string(QStringLiteral("CFBundleIdentifier")); }
    std::optional<QString> name() const { return string(QStringLiteral("CFBundleName")); }
    std::optional<QString> shortVersion() const { return string(QStringLiteral("CFBundleShortVersionString")); }
    std::optional<QString> version() const { return string(QStringLiteral("CFBundleVersion")); }
    // Every scheme of every entry of CFBundleURLTypes, in order.
    QStringList urlSchemes() const;
    // "AppIdentifierPrefix" (the team identifier and a dot that the suite's
    // app groups and shared keychain group begin with); empty when missing or
    // not a string.
    QString appIdentifierPrefix() const { return string(QStringLiteral("AppIdentifierPrefix")).value_or(QString()); }

private:
    Dictionary info_;
};

} // namespace tessra::foundation
