#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <mutex>

namespace tessra::classic_util {

// The transfers that have begun and not ended, kept in a small owner-only
// file so that the next start can tell the user which ones a crash, a kill
// or a power cut left unfinished. No job outlives its process, so whatever
// the file holds at a start did not finish. Does nothing until opened: the
// engines record into it whether or not a program keeps one. Thread-safe.
class TransferJournal {
public:
    struct Unfinished {
        QStringList texts; // what the user is told, each once
        QStringList folders; // local folders those transfers made
    };

    static TransferJournal& shared();

    // Reads what the last run left and starts a new record in `path`.
    Unfinished open(const QString& path);

    // `key` names one transfer for this run; `text` is what the user is told.
    void began(const QString& key, const QString& text);
    // A local folder the transfer made (a folder download's own), which the
    // next start tidies when the transfer did not end.
    void madeFolder(const QString& key, const QString& path);
    void ended(const QString& key);
    // Every transfer whose key starts with `prefix` (a list emptied at once).
    void endedAll(const QString& prefix);

private:
    void writeLocked();

    std::mutex mutex_;
    QString path_;
    struct Entry {
        QString text;
        QStringList folders;
    };
    std::map<QString, Entry> open_;
};

} // namespace tessra::classic_util
