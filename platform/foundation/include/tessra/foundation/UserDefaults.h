#pragma once

#include <tessra/foundation/Error.h>
#include <tessra/foundation/Value.h>

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

namespace tessra::foundation {

// Persistent settings of one domain in an INI file, with registered defaults
// kept in memory (a stored value always wins over a registered one).
//
// Files: a program's domain in $XDG_CONFIG_HOME/harrowfield/<domain>.ini; an
// app-group suite in <app-group container>/Preferences/<group>.ini, which
// every program of the group (any process) reads and writes. Tests isolate
// themselves by pointing the XDG_* variables at temporary folders.
//
// Values keep their type (each is stored with a type tag). Typed getters
// answer their documented default when the key is missing or holds another
// type: false, 0, 0.0 or absent. Numbers and booleans are one kind, as on the
// platform: boolValue of the integer 2 is true, integer of true is 1. A
// value written by hand without a tag reads as a string.
//
// Every call reads or writes the file through its own short-lived QSettings,
// so writes are on disk when the setter returns, readers see what other
// processes wrote, and any thread may call any operation.
class UserDefaults {
public:
    // The process's own domain: BundleInfo::main()'s identifier, else the
    // application name. Created on first use.
    static UserDefaults& standard();
    static std::unique_ptr<UserDefaults> forDomain(const QString& domain);
    // The shared defaults of an app group; an error when the identifier is
    // not valid or its container cannot be created.
    static Result<std::unique_ptr<UserDefaults>> forSuite(const QString& groupIdentifier);

    explicit UserDefaults(const QString& iniFilePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    QString filePath() const;

    // Adds to the registered defaults; later registrations of a key win.
    void registerDefaults(const Dictionary& defaults);

    // The stored value, else the registered one, else absent.
    std::optional<Value> object(const QString& key) const;
    bool boolValue(const QString& key) const;
    qint64 integer(const QString& key) const;
    double real(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    // Absent unless the value is an array of strings only.
    std::optional<QStringList> stringList(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<Dictionary> dictionary(const QString& key) const;
    std::optional<Array> array(const QString& key) const;

    void setObject(const QString& key, const Value& value);
    void setBool(const QString& key, bool value) { setObject(key, Value::boolean(value)); }
    void setInteger(const QString& key, qint64 value) { setObject(key, Value::integer(value)); }
    void setReal(const QString& key, double value) { setObject(key, Value::real(value)); }
    void setString(const QString& key, const QString& value) { setObject(key, Value(value)); }
    void setStringList(const QString& key, const QStringList& value);
    void setData(const QString& key, const QByteArray& value) { setObject(key, Value(value)); }
    // Removes the stored value; a registered default shows through again.
    void remove(const QString& key);

    // Reports whether the file can be read and written, and whether the
    // latest write or removal reached it; writes are already on disk, so this
    // only checks.
    Result<void> synchronize();

private:
    void prepareWrite() const;
    void noteWrite(int status);

    QString path_;
    mutable std::mutex mutex_; // guards registered_ and lastWriteStatus_
    Dictionary registered_;
    int lastWriteStatus_ = 0; // QSettings::Status of the latest write
};

} // namespace tessra::foundation
