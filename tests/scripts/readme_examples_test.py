#!/usr/bin/env python3
"""The trzint-db examples of the README and of the man page trzint-db(1), and the README's
examples of the unattended import, each block run as printed on a new demo board as make demo lays
it out: each one ends with exit code 0; a trzint-db example shows exactly the files its comment
names, in the comment's order (an example whose comment names no file only has to succeed); an
unattended one shows every file its comment names, and a comment's "N files to add" is what it
prints.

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
FILE_NAME = re.compile(r"\b[A-Z0-9_$~!-]+\.[A-Z]{3}\b")


def readme_examples(heading="## Database tool"):
    """The indented block after **Examples** in the README's section `heading`."""
    readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    section = readme.split(heading, 1)[1].split("\n## ", 1)[0]
    block = section.split("**Examples**", 1)[1]
    return [line[4:] for line in re.search(r"\n((?:    .*\n)+)", block).group(1).splitlines()]


def man_examples():
    """The .EX block of the man page's EXAMPLES section, with roff's escapes undone; they run in
    the demo board's folder."""
    page = open(os.path.join(source, "man", "trzint-db.1.in"), encoding="utf-8").read()
    section = page.split(".SH EXAMPLES", 1)[1].split("\n.SH ", 1)[0]
    block = section.split(".EX\n", 1)[1].split(".EE", 1)[0]
    lines = [line.replace("\\-", "-").replace("\\e", "\\") for line in block.splitlines()]
    return ["cd build/demo"] + lines


def shown_names(output):
    """The file names an output shows, each once, in the order they first appear."""
    names = []
    for name in FILE_NAME.findall(output):
        if name not in names:
            names.append(name)
    return names


checks = Checks("README examples")
failures = checks.failures


def run_examples(where, lines, exact=True, least=5):
    top = tempfile.mkdtemp(prefix="trz-examples-")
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
            if not command:
                continue
            result = subprocess.run(["bash", "-c", command], cwd=folder, env=env,
                                    stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                    timeout=60)
            ran += 1
            if result.returncode != 0:
                failures.append(f"{where}: {command!r} ended with {result.returncode}:\n"
                                f"{result.stdout}{result.stderr}")
            named = FILE_NAME.findall(comment)
            if exact and named and shown_names(result.stdout) != named:
                failures.append(f"{where}: {command!r} shows {shown_names(result.stdout)}, its "
                                f"comment names {named}:\n{result.stdout}")
            for name in [] if exact else named:
                if name not in result.stdout:
                    failures.append(f"{where}: {command!r} does not show {name}:\n{result.stdout}")
            to_add = re.search(r"(\d+) files to add", comment)
            if to_add and f"Files added               : {to_add.group(1)}" not in result.stdout:
                failures.append(f"{where}: {command!r} does not add {to_add.group(1)} files:\n"
                                f"{result.stdout}")
        if ran < least:
            failures.append(f"{where}: only {ran} examples found")
    finally:
        shutil.rmtree(top)


run_examples("README", readme_examples())
run_examples("README, unattended import", readme_examples("## Unattended import"), False, 4)
run_examples("trzint-db(1)", man_examples())
checks.finish()
