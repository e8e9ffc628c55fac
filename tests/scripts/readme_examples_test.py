#!/usr/bin/env python3
"""The README's examples of trzint-db and of the unattended import, each block run as printed on
a demo board of its own as make demo lays it out: each one ends with exit code 0 and shows every
file its comment names, and a comment's "N files to add" is what it prints.

    readme_examples_test.py SOURCE_FOLDER BUILD_FOLDER
"""
import os
import re
import shutil
import subprocess
import sys

from script_checks import Checks
import tempfile

source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()


def examples(heading):
    section = readme.split(heading, 1)[1].split("\n## ", 1)[0]
    block = section.split("**Examples**", 1)[1]
    return [line[4:] for line in re.search(r"\n((?:    .*\n)+)", block).group(1).splitlines()]


checks = Checks("README examples")
failures = checks.failures


def run_block(lines, least):
    top = tempfile.mkdtemp(prefix="trz-readme-")
    try:
        run_lines(top, lines, least)
    finally:
        shutil.rmtree(top)


def run_lines(top, lines, least):
    # What make demo does before it starts trzint: the demo board in build/demo.
    made = subprocess.run([os.path.join(build, "make-demo-board"), "build/demo"], cwd=top,
                          capture_output=True, text=True)
    if made.returncode != 0:
        failures.append(f"make-demo-board failed: {made.stderr}")
    env = dict(os.environ, PATH=os.path.abspath(build) + os.pathsep + os.environ["PATH"],
               LC_ALL="C.UTF-8")
    env.pop("TRZINT_STATION", None)
    folder = top
    ran = 0
    for line in lines:
        command, _, comment = line.partition("#")
        command = command.strip()
        cd = re.fullmatch(r"cd (\S+)", command)
        if cd:
            folder = os.path.join(folder, cd.group(1))
            continue
        result = subprocess.run(["bash", "-c", command], cwd=folder, env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=60)
        ran += 1
        if result.returncode != 0:
            failures.append(f"{command!r} ended with {result.returncode}:\n{result.stdout}{result.stderr}")
        for name in re.findall(r"\b[A-Z0-9]+\.[A-Z]{3}\b", comment):
            if name not in result.stdout:
                failures.append(f"{command!r} does not show {name}:\n{result.stdout}")
        to_add = re.search(r"(\d+) files to add", comment)
        if to_add and f"Files added               : {to_add.group(1)}" not in result.stdout:
            failures.append(f"{command!r} does not add {to_add.group(1)} files:\n{result.stdout}")
    if ran < least:
        failures.append(f"only {ran} examples found in the README")


run_block(examples("## Database tool"), 5)
run_block(examples("## Unattended import"), 4)
checks.finish()
