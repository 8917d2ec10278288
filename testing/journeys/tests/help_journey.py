"""Each of the nine programs, as a newcomer first meets it on a terminal:
--help and --version answer on standard output with status 0, without a
display and without starting anything."""
import os
import subprocess

from tessra_journey import check, program_path

PROGRAMS = ["TessraOSX", "TessraFinderSync", "TessraOSXLauncher", "Tessra", "TessraFileProvider",
            "TessraFileProviderAction", "TessraUnarchiveService", "TessraUnarchiver", "TessraAuthenticator"]

headless = {key: value for key, value in os.environ.items()
            if key not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
for program in PROGRAMS:
    for option, starts in (("--help", program + ": "), ("--version", program + " ")):
        run = subprocess.run([program_path(program), option], env=headless, capture_output=True, text=True,
                             timeout=60)
        check(run.returncode == 0, "%s %s ends with status 0 (%s): %s" % (program, option, run.returncode, run.stderr))
        check(run.stdout.startswith(starts), "%s %s says what it is: %r" % (program, option, run.stdout[:200]))
        if option == "--help":
            check("--version" in run.stdout, "%s --help names --version: %r" % (program, run.stdout))
print("1 passed, 0 failed")
