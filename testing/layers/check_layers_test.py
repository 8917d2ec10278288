#!/usr/bin/python3
"""The floor check on small trees with one arrow each."""

import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layers  # noqa: E402

# Headers each small tree provides, one per floor and two programs.
HEADERS = {
    "platform/foundation/include/tessra/foundation/Value.h": "",
    "sdk/zvwsdk/include/tessra/zvwsdk/Client.h": "",
    "shared/texts/include/tessra/texts/Bundle.h": "",
    "testing/support/include/tessra/testing/EventLoop.h": "",
    "classic/auth/include/tessra/classic_auth/Secret.h": "",
    "classic/volumes/include/tessra/classic_volumes/Volume.h": "",
    "sync/host/include/tessra/sync_host/Host.h": "",
    "sync/windows/include/tessra/sync_windows/Window.h": "",
    "bench/BenchSupport.h": "",
    "classic/CMakeLists.txt": "add_library(tessra_classic_auth STATIC a.cpp)\n"
    "add_library(tessra::classic_auth ALIAS tessra_classic_auth)\n",
    "classic/volumes/CMakeLists.txt": "add_library(tessra_classic_volumes STATIC a.cpp)\n",
    "sdk/zvwsdk/CMakeLists.txt": "add_library(tessra_zvwsdk STATIC a.cpp)\n",
    "shared/texts/CMakeLists.txt": "add_library(tessra_texts STATIC a.cpp)\n",
    "testing/support/CMakeLists.txt": "add_library(tessra_testing_support STATIC a.cpp)\n",
    check_layers.ALLOWED_ARROWS.as_posix(): "# finder-sync on the volumes\n"
    "finder-sync -> classic/volumes: the extension serves the client's volumes\n",
    "finder-sync/src/Menu.cpp": "#include <tessra/classic_volumes/Volume.h>\n",
}


def tree_problems(files):
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        for name, text in {**HEADERS, **files}.items():
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        return check_layers.check(root)


class FloorCheck(unittest.TestCase):
    def test_arrows_up_or_between_programs_are_reported_and_others_are_not(self):
        arrows = str(check_layers.ALLOWED_ARROWS)
        cases = [
            # (file, its text, the problem's start or None when allowed)
            ("sdk/common/include/tessra/common/Records.h", "#include <tessra/classic_auth/Secret.h>\n",
             "sdk/common/include/tessra/common/Records.h: includes <tessra/classic_auth/Secret.h> of a program"),
            ("sdk/common/src/Records.cpp", '#include "tessra/sync_host/Host.h"\n',
             "sdk/common/src/Records.cpp: includes <tessra/sync_host/Host.h> of a program"),
            ("sdk/common/tests/records_test.cpp", "#include <tessra/classic_auth/Secret.h>\n",
             "sdk/common/tests/records_test.cpp: includes <tessra/classic_auth/Secret.h> of a program"),
            ("testing/fake-service/src/Fake.cpp", "#include <tessra/sync_host/Host.h>\n",
             "testing/fake-service/src/Fake.cpp: includes <tessra/sync_host/Host.h> of a program"),
            ("platform/ipc/src/Bus.cpp", "#include <tessra/zvwsdk/Client.h>\n",
             "platform/ipc/src/Bus.cpp: includes <tessra/zvwsdk/Client.h> of sdk"),
            ("platform/ipc/tests/bus_test.cpp", "#include <tessra/zvwsdk/Client.h>\n",
             "platform/ipc/tests/bus_test.cpp: includes <tessra/zvwsdk/Client.h> of sdk"),
            ("platform/ipc/src/Bus.cpp", "#include <tessra/testing/EventLoop.h>\n",
             "platform/ipc/src/Bus.cpp: includes <tessra/testing/EventLoop.h> of testing"),
            ("sdk/common/src/Records.cpp", "#include <tessra/texts/Bundle.h>\n",
             "sdk/common/src/Records.cpp: includes <tessra/texts/Bundle.h> of shared"),
            ("shared/texts/src/Bundle.cpp", "#include <tessra/classic_auth/Secret.h>\n",
             "shared/texts/src/Bundle.cpp: includes <tessra/classic_auth/Secret.h> of a program"),
            ("shared/texts/src/Bundle.cpp", "#include <tessra/testing/EventLoop.h>\n",
             "shared/texts/src/Bundle.cpp: includes <tessra/testing/EventLoop.h> of testing"),
            ("sdk/common/CMakeLists.txt", "target_link_libraries(tessra_common PUBLIC tessra::classic_auth)\n",
             "sdk/common/CMakeLists.txt: uses the target tessra::classic_auth of a program"),
            ("shared/texts/CMakeLists.txt", "add_library(tessra_texts STATIC a.cpp)\n"
             "target_link_libraries(tessra_texts PRIVATE tessra_classic_volumes)\n",
             "shared/texts/CMakeLists.txt: uses the target tessra_classic_volumes of a program"),
            ("testing/support/CMakeLists.txt", "add_library(tessra_testing_support STATIC a.cpp)\n"
             "add_executable(t ${CMAKE_SOURCE_DIR}/sync/host/tests/Peer.cpp)\n",
             "testing/support/CMakeLists.txt: uses sync/host/tests/Peer.cpp of a program"),
            # One program into another, by an include, a target or a path, tests too.
            ("sync/host/src/Host.cpp", "#include <tessra/classic_auth/Secret.h>\n",
             "sync/host/src/Host.cpp: includes <tessra/classic_auth/Secret.h> of another program"),
            ("classic/app/tests/app_test.cpp", "#include <tessra/sync_host/Host.h>\n",
             "classic/app/tests/app_test.cpp: includes <tessra/sync_host/Host.h> of another program"),
            ("sync/host/CMakeLists.txt", "target_link_libraries(tessra_sync_host PRIVATE tessra::classic_auth)\n",
             "sync/host/CMakeLists.txt: uses the target tessra::classic_auth of another program"),
            ("launcher/CMakeLists.txt", "add_library(l ${PROJECT_SOURCE_DIR}/finder-sync/src/Presence.cpp)\n",
             "launcher/CMakeLists.txt: uses finder-sync/src/Presence.cpp of another program"),
            ("finder-sync/src/Upload.cpp", "#include <tessra/classic_auth/Secret.h>\n",
             "finder-sync/src/Upload.cpp: includes <tessra/classic_auth/Secret.h> of another program"),
            # The list of allowed arrows keeps to arrows between programs, each with its reason, each used.
            (arrows, "finder-sync -> classic/volumes: the volumes\nlauncher -> finder-sync: gone\n",
             f"{arrows}:2: nothing uses launcher -> finder-sync any more"),
            (arrows, "finder-sync -> classic/volumes: the volumes\nsync/host -> shared/texts: texts\n",
             f"{arrows}:2: sync/host -> shared/texts is no arrow between two programs"),
            (arrows, "finder-sync -> classic/volumes: the volumes\nsync/host -> sync/windows: one program\n",
             f"{arrows}:2: sync/host -> sync/windows is no arrow between two programs"),
            (arrows, "finder-sync -> classic/volumes: the volumes\nsync/host -> classic/auth\n",
             f"{arrows}:2: not `<from> -> <to>: <why>`"),
            # Allowed: down or sideways, tests using testing/, programs using lower floors, their own
            # folders and the allowed arrows, bench using anything.
            ("platform/ipc/tests/bus_test.cpp", "#include <tessra/testing/EventLoop.h>\n", None),
            ("shared/texts/tests/bundle_test.cpp", "#include <tessra/testing/EventLoop.h>\n", None),
            ("shared/texts/CMakeLists.txt", "add_library(tessra_texts STATIC a.cpp)\n"
             "target_link_libraries(texts_test tessra_testing_support tessra_zvwsdk)\n", None),
            ("sdk/common/src/Records.cpp",
             "#include <tessra/foundation/Value.h>\n#include <tessra/zvwsdk/Client.h>\n#include <QString>\n", None),
            ("testing/fake-service/src/Fake.cpp", "#include <tessra/zvwsdk/Client.h>\n", None),
            ("testing/fake-service/src/Fake.cpp", "#include <tessra/texts/Bundle.h>\n", None),
            ("classic/auth/src/Secret.cpp", "#include <tessra/texts/Bundle.h>\n#include <tessra/zvwsdk/Client.h>\n",
             None),
            ("sync/host/src/Host.cpp", "#include <tessra/sync_windows/Window.h>\n#include <tessra/texts/Bundle.h>\n",
             None),
            ("sync/host/CMakeLists.txt", "target_link_libraries(tessra_sync_host PRIVATE tessra_texts)\n", None),
            ("finder-sync/CMakeLists.txt", "target_link_libraries(f PRIVATE tessra_classic_volumes)\n", None),
            ("bench/host_bench.cpp", "#include <tessra/sync_host/Host.h>\n#include <tessra/classic_auth/Secret.h>\n",
             None),
            ("sdk/common/CMakeLists.txt", "target_link_libraries(tessra_common PUBLIC tessra_zvwsdk)\n"
             "# once linked tessra::classic_auth\n", None),
        ]
        for name, text, expected in cases:
            with self.subTest(file=name, text=text):
                problems = tree_problems({name: text})
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertEqual(len(problems), 1, problems)
                    self.assertTrue(problems[0].startswith(expected), problems)


if __name__ == "__main__":
    unittest.main()
