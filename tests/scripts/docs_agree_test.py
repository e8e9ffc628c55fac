#!/usr/bin/env python3
"""The man pages render without a warning, and what they share with the README and the programs'
--help says the same: the exit codes of both programs word for word, and the environment settings
of both programs.

    docs_agree_test.py SOURCE_FOLDER BUILD_FOLDER
"""
import os
import re
import subprocess
import sys

from script_checks import Checks

source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
checks = Checks("docs test")
failures = checks.failures


check = checks.check


def normal(text):
    """One line, single spaces, no Markdown code marks, no full stop at the end."""
    return re.sub(r"\s+", " ", text.replace("`", "")).strip().rstrip(".")


def rendered(page):
    """The page as man shows it (wide, so that no line wraps), and what man --warnings said."""
    env = dict(os.environ, MANWIDTH="400", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
    shown = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page], env=env,
                           capture_output=True, text=True)
    return shown.stdout, shown.stderr, shown.returncode


def sections(text):
    """The sections of a rendered page by their headings."""
    found, current = {}, None
    for line in text.splitlines():
        if re.match(r"^[A-Z][A-Z ]+$", line):
            current = line.strip()
            found[current] = []
        elif current:
            found[current].append(line)
    return found


def man_entries(lines):
    """The tagged paragraphs of a section: tag -> text."""
    entries, tag = {}, None
    for line in lines:
        m = re.match(r"^ {7}(\S+)(?: {2,}(.*))?$", line)
        if m:
            tag = m.group(1)
            entries[tag] = m.group(2) or ""
        elif tag and line.startswith(" " * 14):
            entries[tag] += " " + line.strip()
        elif not line.strip():
            tag = None
    return {k: normal(v) for k, v in entries.items()}


pages = {}
for name in ("trzint", "trzint-db"):
    path = os.path.join(build, "man", name + ".1")
    text, warnings, code = rendered(path)
    check(code == 0, f"man {name}.1 ended with {code}")
    check(warnings == "", f"man --warnings on {name}.1 said:\n{warnings}")
    pages[name] = sections(text)
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "ENVIRONMENT",
                    "EXIT STATUS", "EXAMPLES", "SEE ALSO"):
        check(heading in pages[name], f"{name}.1 has no section {heading}")

# The exit codes of both programs: each --help prints its program's one table; the man page and
# the README say the same, word for word.
def help_exit_codes(helptext):
    codes, tag = {}, None
    for line in helptext.split("Exit status:\n", 1)[1].splitlines():
        m = re.match(r"^  (\d+(?:\+N)?) +(.*)$", line)
        if m:
            tag = m.group(1)
            codes[tag] = m.group(2)
        elif tag and line.startswith("         "):
            codes[tag] += " " + line.strip()
        else:
            tag = None
    return {k: normal(v) for k, v in codes.items()}


def readme_exit_codes(section):
    return {normal(m.group(1)).replace(" ", ""): normal(m.group(2))
            for m in re.finditer(r"^\| ([0-9N+ ]+) \| (.*) \|$", section, re.M)}


readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
tool_section = readme.split("## Database tool", 1)[1].split("\n## ", 1)[0]
importer_section = readme.split("## Exit status", 1)[1].split("\n## ", 1)[0]
expected_codes = {"trzint-db": {"0", "1", "2", "3", "4", "64", "128+N"},
                  "trzint": {"0", "1", "2", "3", "4", "5", "64", "100", "101", "128+N"}}
helptexts = {}
for name, section in (("trzint-db", tool_section), ("trzint", importer_section)):
    helptexts[name] = subprocess.run([os.path.join(build, name), "--help"], capture_output=True,
                                     text=True).stdout
    help_codes = help_exit_codes(helptexts[name])
    check(set(help_codes) == expected_codes[name],
          f"{name} --help lists the codes {sorted(help_codes)}")
    man_codes = man_entries(pages[name].get("EXIT STATUS", []))
    man_codes = {k: v for k, v in man_codes.items() if re.fullmatch(r"\d+(\+N)?", k)}
    check(man_codes == help_codes,
          f"{name}.1's exit codes\n{man_codes}\ndiffer from --help's\n{help_codes}")
    readme_codes = readme_exit_codes(section)
    check(readme_codes == help_codes,
          f"the README's exit codes of {name}\n{readme_codes}\ndiffer from --help's\n{help_codes}")
# The usage code is the same in both programs.
check(help_exit_codes(helptexts["trzint"])["64"].startswith("a wrong command line") and
      help_exit_codes(helptexts["trzint-db"])["64"].startswith("a wrong command line"),
      "64 is not the usage code of both programs")
helptext = helptexts["trzint-db"]

# The environment settings.
def settings(text):
    return set(re.findall(r"\b(TRZINT_[A-Z_]+|ESCDELAY|NO_COLOR)\b", text))

db_settings = {"TRZINT_STATION", "TRZINT_DRIVE_X", "TRZINT_HEAP_BYTES", "TRZINT_LOCK_SHARE"}
check(settings(helptext) >= db_settings, f"--help names {settings(helptext)}")
db_man = set(man_entries(pages["trzint-db"].get("ENVIRONMENT", [])))
check(db_man == db_settings, f"trzint-db.1's ENVIRONMENT names {db_man}")
environment = tool_section.split("**Environment.**", 1)[1].split("\n\n", 1)[0]
check(settings(environment) == db_settings, f"the README's tool environment names {settings(environment)}")
# Every setting that the programs' sources name ("TRZINT_DRIVE_" followed by the letter) has its
# entry in trzint.1, and no entry names a setting that nothing reads.
read = set()
for layer in ("platform", "ui", "engine", "board", "importer", "dbtool"):
    for root, _, names in os.walk(os.path.join(source, layer)):
        for name in names:
            if name.endswith((".cc", ".h")):
                text = open(os.path.join(root, name), encoding="utf-8", errors="replace").read()
                for found in re.findall(r'"(TRZINT_[A-Z_]*|ESCDELAY|NO_COLOR)"', text):
                    read.add(found + "X" if found.endswith("_") else found)
check({"TRZINT_DRIVE_X", "TRZINT_STATION", "TRZINT_HEAP_BYTES", "ESCDELAY", "NO_COLOR"} <= read,
      f"the sources name only the settings {sorted(read)}")
importer_man = set(man_entries(pages["trzint"].get("ENVIRONMENT", [])))
check(importer_man == read,
      f"trzint.1's ENVIRONMENT names {sorted(importer_man)}, the sources {sorted(read)}")

checks.finish()
