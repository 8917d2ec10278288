#pragma once

#include <tessra/foundation/UserDefaults.h>
#include <tessra/system/CommandLineUsage.h>

#include <QString>
#include <QStringList>

#include <optional>

namespace tessra::sync_host {

// What the program's command line asks for.
struct HostLaunch {
    // Set (to any value): the program runs under a test harness.
    static inline const char testHarnessVariable[] = "TESSRA_TEST_HARNESS";

    // The first "--environment=" argument, every occurrence of the prefix removed.
    std::optional<QString> environmentID;
    // "--action=<name>": a desktop entry's action.
    std::optional<QString> action;
    // "-TESSRA" as a whole argument.
    bool dependent = false;
    // "--publish-file-link": the URLs are local files to share.
    bool publishFileLink = false;
    // Every other argument not starting with "-": URLs, a local path as a file URL.
    QStringList urls;

    // `arguments` begins with the program's name.
    static HostLaunch parse(const QStringList& arguments);
    static std::optional<QString> environmentIdentifier(const QStringList& arguments);

    // The desktop actions the program runs (the status menu's commands, "menu").
    static const QStringList& knownActions();
    // Why the command line is refused (an unknown action), for standard error; none when it is not.
    std::optional<QString> refusal() const;
    // What --help says.
    static system::ProgramUsage usage();

    // Writes the domain of the environment's backend ("public": production,
    // anything else: staging) as the initial domain and synchronises.
    static QString writeInitialDomain(foundation::UserDefaults& defaults, const QString& environmentID);
};

} // namespace tessra::sync_host
