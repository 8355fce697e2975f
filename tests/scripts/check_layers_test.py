#!/usr/bin/python3
"""scripts/check-layers on small trees of its own: what it passes, what it
names, and the exit status CI reads."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers")

TABLE = """\
# level library folders
0 kovra_low     media/low
1 kovra_mid     media/mid media/mid_b
1 kovra_room    engine/room_a engine/room_b
2 kovra_room    engine/room_top
2 kovra_high    media/high
"""

CMAKE = """\
kovra_add_library(kovra_low media/low)
kovra_add_library(kovra_mid media/mid)
target_link_libraries(kovra_mid PUBLIC kovra_low Threads::Threads)  # kovra_high in a comment
target_link_libraries(kovra_high
  PUBLIC kovra_mid
  PRIVATE kovra_low PkgConfig::X)
"""


class Tree:
    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        self.write("cmake/layers.txt", TABLE)
        self.write("CMakeLists.txt", CMAKE)
        for d in ("media/low", "media/mid", "media/mid_b", "media/high",
                  "engine/room_a", "engine/room_b", "engine/room_top"):
            self.write(d + "/x.h", "#pragma once\n")

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(textwrap.dedent(text))

    def run(self):
        r = subprocess.run([sys.executable, SCRIPT, "--root", self.root],
                           capture_output=True, text=True)
        return r.returncode, r.stdout


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()

    def tearDown(self):
        self.tree.dir.cleanup()

    def test_downward_includes_and_links_pass(self):
        self.tree.write("media/high/a.cc", '#include "media/mid/x.h"\n#include "media/low/x.h"\n'
                        '#include <vector>\n#include "gen/made.h"\n')
        self.tree.write("engine/room_top/a.cc", '#include "engine/room_a/x.h"\n')
        code, out = self.tree.run()
        self.assertEqual(code, 0, out)
        self.assertIn("check-layers: includes and links run down cmake/layers.txt", out)

    def test_each_offence_is_named_with_its_line(self):
        cases = [
            # (source, text, the line expected)
            ("media/low/up.cc", '// one\n#include "media/high/x.h"\n',
             "media/low/up.cc:2: kovra_low includes kovra_high above it (media/high/x.h)"),
            ("media/mid/side.h", '#include "engine/room_a/x.h"\n',
             "media/mid/side.h:1: kovra_mid includes kovra_room beside it (engine/room_a/x.h)"),
            # A lower room of one library may not reach its higher room.
            ("engine/room_b/up.cc", '#include "engine/room_top/x.h"\n',
             "engine/room_b/up.cc:1: kovra_room includes kovra_room above it (engine/room_top/x.h)"),
        ]
        for rel, text, expected in cases:
            with self.subTest(rel=rel):
                tree = Tree()
                tree.write(rel, text)
                code, out = tree.run()
                tree.dir.cleanup()
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out.splitlines())
                self.assertIn("check-layers: 1 offence(s)", out)

    def test_rooms_of_one_library_on_one_level_and_neighbours(self):
        self.tree.write("engine/room_a/a.cc", '#include "engine/room_b/x.h"\n')
        self.tree.write("media/mid/b.cc", '#include "x.h"\n#include "media/mid_b/x.h"\n')
        code, out = self.tree.run()
        self.assertEqual(code, 0, out)

    def test_links_up_the_table_fail(self):
        self.tree.write("CMakeLists.txt", CMAKE + "target_link_libraries(kovra_low\n"
                        "  # kovra_mid is fine in a comment\n  PUBLIC kovra_high)\n"
                        "target_link_libraries(kovra_high PRIVATE kovra_mid)\n"
                        "target_link_libraries(some_tool PRIVATE kovra_high)\n")
        code, out = self.tree.run()
        self.assertEqual(code, 1, out)
        self.assertEqual([l for l in out.splitlines() if "links" in l],
                         ["CMakeLists.txt:7: kovra_low links kovra_high above it"])

    def test_tests_and_tools_may_include_anything(self):
        self.tree.write("tests/media/low/a_test.cc", '#include "media/high/x.h"\n')
        self.tree.write("tools/t/t.cc", '#include "media/high/x.h"\n')
        code, out = self.tree.run()
        self.assertEqual(code, 0, out)

    def test_a_source_outside_the_table_fails(self):
        self.tree.write("media/nowhere/a.cc", "int a;\n")
        code, out = self.tree.run()
        self.assertEqual(code, 1, out)
        self.assertIn("media/nowhere/a.cc:1: not in any row of cmake/layers.txt", out)

    def test_pending_offences_pass_until_mended(self):
        self.tree.write("media/low/up.cc", '#include "media/high/x.h"\n')
        self.tree.write("cmake/layers-pending.txt", "media/low/up.cc media/high/x.h\n")
        code, out = self.tree.run()
        self.assertEqual(code, 0, out)
        self.assertIn("(1 pending in cmake/layers-pending.txt)", out)
        # Mended: the entry must go too.
        self.tree.write("media/low/up.cc", '#include "media/low/x.h"\n')
        code, out = self.tree.run()
        self.assertEqual(code, 1, out)
        self.assertIn("cmake/layers-pending.txt:1: no longer occurs, remove it: "
                      "media/low/up.cc media/high/x.h", out)

    def test_a_bad_table_is_refused(self):
        for table, expected in [
            ("0 kovra_low media/low\n1 kovra_mid media/low\n", "media/low is already in the row of line 1"),
            ("0 kovra_low media/missing\n", "media/missing is not a folder"),
            ("low kovra_low media/low\n", "expected: <level> <library> <folder>..."),
        ]:
            with self.subTest(table=table):
                self.tree.write("cmake/layers.txt", table)
                code, out = self.tree.run()
                self.assertEqual(code, 2, out)
                self.assertIn(expected, out)


if __name__ == "__main__":
    unittest.main()
