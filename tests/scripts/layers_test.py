#!/usr/bin/env python3
"""The include roots keep the layers apart: a file of each layer, compiled as the build compiles
that layer's files, can include the headers of the layers below it and fails to build when it
reaches for a layer it must not see (the board's data reaching for either program, the database
tool for the importer, the engine for the board or the screen, the platform for the engine).

    layers_test.py SOURCE_FOLDER BUILD_FOLDER
"""
import json
import os
import shlex
import subprocess
import sys
import tempfile

from script_checks import Checks

source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
checks = Checks("layers test")

# For each layer: headers it sees, and headers of layers it must not see.
LAYERS = {
    "platform": (["platform/text.h"], ["engine/status.h", "ui/screen.h"]),
    "ui": (["platform/text.h"], ["engine/status.h", "board/keys.h"]),
    "engine": (["platform/text.h"], ["board/keys.h", "ui/screen.h", "importer/log.h"]),
    "board": (["engine/status.h", "platform/text.h"],
              ["importer/log.h", "importer/add_file.h", "dbtool/tool.h", "ui/screen.h"]),
    "dbtool": (["board/keys.h", "board/database.h", "engine/status.h", "ui/cp437.h"],
               ["importer/log.h", "importer/import_run.h", "importer/add_file.h"]),
    "importer": (["board/keys.h", "ui/window.h", "engine/status.h"], ["dbtool/tool.h"]),
}

with open(os.path.join(build, "compile_commands.json")) as f:
    commands = json.load(f)


def command_of(layer):
    """The compile command of a library source of `layer` (not a test's, not a main)."""
    folder = os.path.join(source, layer) + os.sep
    for entry in commands:
        file = os.path.abspath(os.path.join(entry["directory"], entry["file"]))
        if file.startswith(folder) and not file.endswith("main.cc"):
            return entry, file
    return None, None


def compiles(entry, file, header):
    """True when a file that includes `header` builds with the command of `file`."""
    with tempfile.NamedTemporaryFile("w", suffix=".cc", delete=False) as probe:
        probe.write(f'#include "{header}"\n')
    try:
        args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        args = [a for a in args]
        out = args.index("-o")
        del args[out:out + 2]
        for flag in ("-MD", "-MMD"):
            while flag in args:
                args.remove(flag)
        if "-MF" in args:
            at = args.index("-MF")
            del args[at:at + 2]
        if "-MT" in args:
            at = args.index("-MT")
            del args[at:at + 2]
        args = [probe.name if os.path.abspath(os.path.join(entry["directory"], a)) == file else a
                for a in args]
        args.append("-fsyntax-only")
        result = subprocess.run(args, cwd=entry["directory"], capture_output=True, text=True)
        return result.returncode == 0
    finally:
        os.unlink(probe.name)


for layer, (seen, unseen) in LAYERS.items():
    entry, file = command_of(layer)
    if entry is None:
        checks.fail(f"no compile command for a source of {layer}/")
        continue
    for header in seen:
        checks.check(compiles(entry, file, header),
                     f"{layer}/ cannot include {header}, a layer below it")
    for header in unseen:
        checks.check(not compiles(entry, file, header),
                     f"{layer}/ can include {header}, a layer it must not see")

checks.finish()
