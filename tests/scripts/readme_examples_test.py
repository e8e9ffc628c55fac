#!/usr/bin/env python3
"""The README's trzint-db examples, run as printed on the demo board that make demo lays out:
each one ends with exit code 0 and shows every file its comment names.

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
section = readme.split("## Database tool", 1)[1].split("\n## ", 1)[0]
block = section.split("**Examples**", 1)[1]
lines = [line[4:] for line in re.search(r"\n((?:    .*\n)+)", block).group(1).splitlines()]

checks = Checks("README examples")
failures = checks.failures
top = tempfile.mkdtemp(prefix="trz-readme-")
try:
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
    if ran < 5:
        failures.append(f"only {ran} examples found in the README")
finally:
    shutil.rmtree(top)

checks.finish()
