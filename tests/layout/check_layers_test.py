#!/usr/bin/env python3
"""check_layers.py on small trees made for each case: every kind of breach is found, and what
the rule allows is not reported."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402


def make_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def inc(*paths):
    return "".join(f'#include "{p}"\n' for p in paths)


# A tree that keeps the rule: each case adds to it or replaces one of its files.
BASE = {
    "platform/base/parse_decimal.h": "#pragma once\n",
    "platform/base/parse_decimal.cpp": inc("platform/base/parse_decimal.h"),
    "platform/console/console.h": "#pragma once\n",
    "platform/console/console.cpp": inc("platform/console/console.h", "platform/base/parse_decimal.h"),
    "platform/devices/devices.h": "#pragma once\n",
    "platform/testing/fake_devices.h": inc("platform/devices/devices.h"),
    "trovik/morse/send.h": inc("platform/console/console.h", "platform/devices/devices.h"),
    "trovik/morse/send.cpp": inc("trovik/morse/send.h"),
    "trovik/keyer/config.h": inc("trovik/morse/send.h"),
    "trovik/ui/key_loop.h": inc("trovik/keyer/config.h"),
    "trovik/ui/key_loop.cpp": inc("trovik/ui/key_loop.h", "platform/base/parse_decimal.h"),
    "trovik/ui/key_loop_test.cpp": inc("trovik/ui/key_loop.h", "platform/testing/fake_devices.h"),
    "tools/bench.cpp": inc("trovik/ui/key_loop.h", "platform/testing/fake_devices.h"),
    "platform/base/CMakeLists.txt": "add_library(platform_base parse_decimal.cpp)\n",
    "platform/console/CMakeLists.txt": "add_library(platform_console console.cpp)\n"
                                       "target_link_libraries(platform_console PUBLIC platform_base)\n",
    "platform/testing/CMakeLists.txt": "add_library(platform_testing x.cpp)\n",
    "trovik/morse/CMakeLists.txt": "add_library(morse send.cpp)\n"
                                   "target_link_libraries(morse PUBLIC platform_console)\n"
                                   "add_executable(morse_tests t.cpp)\n"
                                   "target_link_libraries(morse_tests PRIVATE morse platform_testing)\n",
    "trovik/net/CMakeLists.txt": "add_library(keyer_net listen.cpp)\n"
                                 "target_link_libraries(keyer_net PUBLIC platform_base)\n",
}


class CheckLayers(unittest.TestCase):
    def run_case(self, changes):
        with tempfile.TemporaryDirectory() as root:
            files = dict(BASE)
            files.update(changes)
            make_tree(root, files)
            return check_layers.check(root)

    def test_a_tree_that_keeps_the_rule_has_no_breach(self):
        self.assertEqual(self.run_case({}), [])

    def test_each_breach_is_found(self):
        cases = [
            ("a lower layer includes a higher one",
             {"trovik/morse/send.cpp": inc("trovik/morse/send.h", "trovik/ui/boxes.h"),
              "trovik/ui/boxes.h": "#pragma once\n"},
             "trovik/morse/send.cpp: includes trovik/ui/boxes.h, which trovik/morse/ may not use"),
            ("two folders of one layer",
             {"platform/console/console.cpp": inc("platform/devices/devices.h")},
             "platform/console/console.cpp: includes platform/devices/devices.h, which platform/console/ may not use"),
            ("a program source includes a stand-in",
             {"trovik/ui/key_loop.cpp": inc("platform/testing/fake_devices.h")},
             "trovik/ui/key_loop.cpp: includes platform/testing/fake_devices.h, which trovik/ui/ may not use"),
            ("a program source includes a test helper",
             {"trovik/ui/key_loop.cpp": inc("trovik/ui/keyer_test_support.h"),
              "trovik/ui/keyer_test_support.h": "#pragma once\n"},
             "trovik/ui/key_loop.cpp: includes the test file trovik/ui/keyer_test_support.h"),
            ("two units that use each other",
             {"trovik/ui/beacon.h": inc("trovik/ui/key_loop.h"),
              "trovik/ui/beacon.cpp": inc("trovik/ui/beacon.h"),
              "trovik/ui/key_loop.cpp": inc("trovik/ui/key_loop.h", "trovik/ui/beacon.h")},
             "include cycle: trovik/ui/beacon <-> trovik/ui/key_loop"),
            ("a loop round three units",
             {"trovik/ui/a.h": inc("trovik/ui/b.h"), "trovik/ui/b.h": inc("trovik/ui/c.h"),
              "trovik/ui/c.h": "#pragma once\n", "trovik/ui/c.cpp": inc("trovik/ui/c.h", "trovik/ui/a.h")},
             "include cycle: trovik/ui/a <-> trovik/ui/b <-> trovik/ui/c"),
            ("a library links one of its own layer",
             {"trovik/net/CMakeLists.txt": "add_library(keyer_net listen.cpp)\n"
                                           "target_link_libraries(keyer_net PUBLIC morse)\n"},
             "trovik/net/CMakeLists.txt: keyer_net links morse, which trovik/net/ may not use"),
            ("a library links the stand-ins",
             {"trovik/morse/CMakeLists.txt": "add_library(morse send.cpp)\n"
                                             "target_link_libraries(morse PUBLIC platform_testing)\n"},
             "trovik/morse/CMakeLists.txt: morse links platform_testing, which trovik/morse/ may not use"),
        ]
        for what, changes, expected in cases:
            with self.subTest(what):
                self.assertEqual(self.run_case(changes), [expected])


if __name__ == "__main__":
    unittest.main()
