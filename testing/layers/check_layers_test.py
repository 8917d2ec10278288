#!/usr/bin/python3
"""The floor check on small trees with one arrow each."""

import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layers  # noqa: E402

# Headers each small tree provides, one per floor.
HEADERS = {
    "platform/foundation/include/tessra/foundation/Value.h": "",
    "sdk/zvwsdk/include/tessra/zvwsdk/Client.h": "",
    "testing/support/include/tessra/testing/EventLoop.h": "",
    "classic/auth/include/tessra/classic_auth/Secret.h": "",
    "sync/host/include/tessra/sync_host/Host.h": "",
    "classic/CMakeLists.txt": "add_library(tessra_classic_auth STATIC a.cpp)\n"
    "add_library(tessra::classic_auth ALIAS tessra_classic_auth)\n",
    "sdk/zvwsdk/CMakeLists.txt": "add_library(tessra_zvwsdk STATIC a.cpp)\n",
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
    def test_arrows_up_are_reported_and_arrows_down_are_not(self):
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
            ("sdk/common/CMakeLists.txt", "target_link_libraries(tessra_common PUBLIC tessra::classic_auth)\n",
             "sdk/common/CMakeLists.txt: uses the program target tessra::classic_auth"),
            ("testing/support/CMakeLists.txt", "add_executable(t ${CMAKE_SOURCE_DIR}/sync/host/tests/Peer.cpp)\n",
             "testing/support/CMakeLists.txt: uses sync/host/tests/Peer.cpp of a program"),
            # Allowed: down or sideways, tests using testing/, programs using anything.
            ("platform/ipc/tests/bus_test.cpp", "#include <tessra/testing/EventLoop.h>\n", None),
            ("sdk/common/src/Records.cpp",
             "#include <tessra/foundation/Value.h>\n#include <tessra/zvwsdk/Client.h>\n#include <QString>\n", None),
            ("testing/fake-service/src/Fake.cpp", "#include <tessra/zvwsdk/Client.h>\n", None),
            ("classic/auth/src/Secret.cpp", "#include <tessra/sync_host/Host.h>\n#include <tessra/zvwsdk/Client.h>\n",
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
