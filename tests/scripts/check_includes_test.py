#!/usr/bin/env python3
"""Runs scripts/check-includes over scratch trees: each case writes a few
files, a compile_commands.json naming one unit, and checks what the strict
check answers."""
import json
import os
import subprocess
import sys
import tempfile

TOP = os.path.abspath(sys.argv[1])
SCRIPT = os.path.join(TOP, "scripts", "check-includes")

# (name, files {path: text}, the unit, include folders, expected exit code,
#  a text the report must hold)
CASES = [
    ("a group includes another group's face",
     {"infrastructure/alpha/One/one.cpp": '#include "two.h"\n',
      "infrastructure/beta/Two/include/two.h": "",
      "infrastructure/beta/Two/CMakeLists.txt": "qv_library(two STATIC SOURCES two.cpp PUBLIC_INCLUDE include)\n"},
     "infrastructure/alpha/One/one.cpp", ["infrastructure/beta/Two/include"], 1, "alpha may not include beta"),
    ("a group includes another group's contract",
     {"infrastructure/alpha/One/one.cpp": '#include "two.h"\n', "contracts/beta/two.h": ""},
     "infrastructure/alpha/One/one.cpp", ["contracts/beta"], 0, "runs downward"),
    ("a group includes its own group's face",
     {"infrastructure/alpha/One/one.cpp": '#include "other.h"\n',
      "infrastructure/alpha/Other/include/other.h": "",
      "infrastructure/alpha/Other/CMakeLists.txt": "qv_library(other STATIC SOURCES o.cpp PUBLIC_INCLUDE include)\n"},
     "infrastructure/alpha/One/one.cpp", ["infrastructure/alpha/Other/include"], 0, "runs downward"),
    ("a group includes a private header of its own group",
     {"infrastructure/alpha/One/one.cpp": '#include "other.h"\n', "infrastructure/alpha/Other/other.h": "",
      "infrastructure/alpha/Other/CMakeLists.txt": "qv_library(other STATIC SOURCES o.cpp)\n"},
     "infrastructure/alpha/One/one.cpp", ["infrastructure/alpha/Other"], 1, "private to infrastructure/alpha/Other"),
    ("a tool includes a group's face",
     {"tools/Probe/probe.cpp": '#include "two.h"\n', "infrastructure/beta/Two/include/two.h": ""},
     "tools/Probe/probe.cpp", ["infrastructure/beta/Two/include"], 1, "tools may not include beta"),
    ("the framework includes a group",
     {"framework/Base/base.cpp": '#include "two.h"\n', "infrastructure/beta/Two/include/two.h": ""},
     "framework/Base/base.cpp", ["infrastructure/beta/Two/include"], 1, "framework may not include beta"),
    ("a contract includes the framework",
     {"contracts/beta/two.cpp": '#include "base.h"\n', "framework/Base/base.h": ""},
     "contracts/beta/two.cpp", ["framework/Base"], 1, "contracts may not include framework"),
    ("the foundation includes a contract",
     {"common/helper.cpp": '#include "two.h"\n', "contracts/beta/two.h": ""},
     "common/helper.cpp", ["contracts/beta"], 1, "common may not include contracts"),
    ("a group includes a header generated from another group's declaration",
     {"infrastructure/alpha/One/one.cpp": '#include "Two.h"\n', "infrastructure/beta/Two/Two.idl": "",
      "<build>/gen/Two/Two.h": ""},
     "infrastructure/alpha/One/one.cpp", ["<build>/gen/Two"], 1, "alpha may not include beta"),
    ("a group includes a header generated from a contract",
     {"infrastructure/alpha/One/one.cpp": '#include "Two.h"\n', "contracts/beta/Two.idl": "",
      "<build>/gen/Two/Two.h": ""},
     "infrastructure/alpha/One/one.cpp", ["<build>/gen/Two"], 0, "runs downward"),
    ("a user-interface project includes another's face",
     {"ui/Alpha/one.cpp": '#include "two.h"\n', "ui/Beta/include/two.h": "",
      "ui/Beta/CMakeLists.txt": "qv_library(two STATIC SOURCES two.cpp PUBLIC_INCLUDE include)\n"},
     "ui/Alpha/one.cpp", ["ui/Beta/include"], 1, "ui/Alpha may not include ui/Beta"),
    ("a program includes a header generated from a user-interface project's declaration",
     {"programs/Start/start.cpp": '#include "Two.h"\n', "ui/Beta/Two.idl": "", "<build>/gen/Two/Two.h": ""},
     "programs/Start/start.cpp", ["<build>/gen/Two"], 1, "programs/Start may not include ui/Beta"),
    ("a user-interface project includes its own face and a contract of the user interface",
     {"ui/Alpha/one.cpp": '#include "own.h"\n#include "Two.h"\n', "ui/Alpha/include/own.h": "",
      "ui/Alpha/CMakeLists.txt": "qv_library(own STATIC SOURCES o.cpp PUBLIC_INCLUDE include)\n",
      "contracts/ui/Two.idl": "", "<build>/gen/Two/Two.h": ""},
     "ui/Alpha/one.cpp", ["ui/Alpha/include", "<build>/gen/Two"], 0, "runs downward"),
    ("a test includes another group's face and fixtures",
     {"tests/alpha/One/one_test.cpp": '#include "two.h"\n#include "fixture.h"\n',
      "infrastructure/beta/Two/include/two.h": "", "tests/beta/Two/fixture.h": ""},
     "tests/alpha/One/one_test.cpp", ["infrastructure/beta/Two/include", "tests/beta/Two"], 0, "runs downward"),
]


def run(case):
    name, files, unit, includes, want_rc, want_text = case
    with tempfile.TemporaryDirectory() as tmp:
        top = os.path.join(tmp, "src")
        build = os.path.join(top, "build")
        os.makedirs(build)
        # The platform's public-header list is checked against the real tree.
        os.symlink(os.path.join(TOP, "platform"), os.path.join(top, "platform"))

        def where(p):
            return os.path.join(build, p[len("<build>/"):]) if p.startswith("<build>/") else os.path.join(top, p)

        for path, text in files.items():
            os.makedirs(os.path.dirname(where(path)), exist_ok=True)
            with open(where(path), "w") as f:
                f.write(text)
        args = ["c++"] + ["-I" + where(d) for d in includes] + ["-c", where(unit)]
        with open(os.path.join(build, "compile_commands.json"), "w") as f:
            json.dump([{"directory": build, "file": where(unit), "arguments": args}], f)
        env = dict(os.environ, QV_INCLUDES_STRICT="1", QV_INCLUDES_TOP=top)
        p = subprocess.run(["perl", SCRIPT, build], env=env, capture_output=True, text=True)
        out = p.stdout + p.stderr
        ok = p.returncode == want_rc and want_text in out
        return ok, f"{name}: exit {p.returncode} (want {want_rc}), want {want_text!r} in:\n{out}"


failures = []
for c in CASES:
    ok, text = run(c)
    if not ok:
        failures.append(text)
for f in failures:
    print("FAILED " + f)
print(f"{len(CASES) - len(failures)} of {len(CASES)} cases passed")
sys.exit(1 if failures else 0)
