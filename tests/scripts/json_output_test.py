#!/usr/bin/env python3
"""Every command of trzint-db with --json, on the demo board, parsed by Python's own json module
from strictly decoded UTF-8: one JSON object per run, with the command's name, ISO 8601 dates,
and a host path that is not UTF-8 shown without breaking the parse.

    json_output_test.py SOURCE_FOLDER BUILD_FOLDER
"""
import json
import os
import re
import shutil
import subprocess
import sys

from script_checks import Checks
import tempfile

source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
tool = os.path.join(build, "trzint-db")
checks = Checks("JSON test")
failures = checks.failures


def run_json(arguments, code, folder):
    """Runs trzint-db --json ARGUMENTS in FOLDER; the parsed object, None when it did not parse."""
    result = subprocess.run([tool, "--json"] + arguments, cwd=folder, capture_output=True,
                            stdin=subprocess.DEVNULL, timeout=60)
    shown = [os.fsdecode(a) for a in arguments]
    if result.returncode != code:
        failures.append(f"{shown} ended with {result.returncode}, not {code}: {result.stderr!r}")
    try:
        value = json.loads(result.stdout.decode("utf-8", errors="strict"))
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        failures.append(f"{shown}: not UTF-8 JSON ({error}): {result.stdout[:300]!r}")
        return None
    if not isinstance(value, dict):
        failures.append(f"{shown}: not one object")
        return None
    return value


def files_of(value, arguments):
    """The names of the listed files (check and stats use "files" for the sizes of theirs)."""
    files = value.get("files", [])
    if not isinstance(files, list):
        return []
    for file in files:
        if not re.fullmatch(r"\d{4}-\d{2}-\d{2}", file.get("date", "")):
            failures.append(f"{arguments}: date {file.get('date')!r} is not ISO 8601")
    return [file["name"] for file in files]


top = tempfile.mkdtemp(prefix="trz-json-")
try:
    board = os.path.join(top, "board")
    subprocess.run([os.path.join(build, "make-demo-board"), board], check=True,
                   capture_output=True)
    cases = [
        (["check"], 0, lambda v: v.get("sound") is True),
        (["stats"], 0, lambda v: len(v.get("keys", [])) == 6),
        (["list"], 0, lambda v: v.get("count") == 7),
        (["list", "--area", "12"], 0,
         lambda v: files_of(v, "list 12") == ["ATLAS.ZIP", "MATHQZ.ZIP", "PLANETS.ZIP"]),
        (["list", "--area", "99"], 1, lambda v: v.get("count") == 0),
        (["find", "GALAXY.ZIP"], 0,
         lambda v: v["files"][0]["date"] == "1994-03-17" and v["files"][0]["area"] == 2),
        (["find", "GA*"], 0, lambda v: files_of(v, "find GA*") == ["GALAXY.ZIP", "GAMEPAD.ZIP"]),
        (["find", "NOPE.ZIP"], 1, lambda v: v.get("files") == []),
        (["keyword", "arcade"], 0, lambda v: files_of(v, "keyword") == ["GALAXY.ZIP", "PINBAL.ZIP"]),
        (["uploader", "Tom", "Remote"], 0, lambda v: v.get("count") == 2),
        (["rebuild"], 0, lambda v: v.get("done") is True and v["entries"]["1"] == 7),
        (["remove", "--dry-run", "--area", "UTILS=1"], 0,
         lambda v: v.get("dryRun") is True and v["counts"]["notStored"] == len(v["files"]) > 0),
        (["remove", "--area", "UTILS=1", "--area", "GAMES=2"], 0,
         lambda v: v.get("done") is True and v["counts"]["done"] == 0),
        (["move", "--dir", "GAMES", "--from", "2", "--to", "3"], 0,
         lambda v: v.get("done") is True and v["files"][0]["newArea"] == 3),
        (["--db", "NOWHERE/ALLFILES", "list"], 2, lambda v: "error" in v),
    ]
    for arguments, code, holds in cases:
        value = run_json(arguments, code, board)
        if value is None:
            continue
        command = next(a for a in arguments if a in
                       ("check", "stats", "list", "find", "keyword", "uploader", "rebuild",
                        "remove", "move"))
        if value.get("command") != command:
            failures.append(f"{arguments}: command is {value.get('command')!r}")
        files_of(value, arguments)
        try:
            ok = holds(value)
        except (KeyError, IndexError, TypeError) as error:
            ok = False
            failures.append(f"{arguments}: {error!r} in {value}")
        if not ok:
            failures.append(f"{arguments}: unexpected {json.dumps(value)[:400]}")

    # A database below a folder whose name is not UTF-8 (Latin-1 bytes, and one byte no encoding
    # starts with): the path shows each such byte as its code-page-437 glyph (E9h theta, FFh blank).
    odd_name = b"caf\xe9-\xff"
    odd = os.path.join(os.fsencode(top), odd_name)
    os.mkdir(odd)
    for extension in (b".DAT", b".IX"):
        shutil.copy(os.path.join(os.fsencode(board), b"DB", b"ALLFILES" + extension),
                    os.path.join(odd, b"ALLFILES" + extension))
    spec = os.path.join(odd, b"ALLFILES")
    expected = os.fsdecode(os.fsencode(top)) + "/caf\u0398- /ALLFILES"  # FFh is blank on the PC
    for arguments, code in (([b"--db", spec, b"check"], 0), ([b"--db", spec, b"list"], 0),
                            ([b"--db", spec + b"X", b"find", b"A.ZIP"], 2)):
        value = run_json(arguments, code, top)
        if value is None:
            continue
        shown = value.get("database", value.get("error", ""))
        if expected not in shown:
            failures.append(f"the path shows as {shown!r}, not {expected!r}")
finally:
    shutil.rmtree(top)

checks.finish()
