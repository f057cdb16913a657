#!/usr/bin/env python3
"""Runs the commands of the two CI jobs in docs/authors.md ("In CI") as
written, apart from the CI systems' own syntax: on this machine, as the
jobs' Debian container would, with the package that the release case built
and a Windows sample module as the build's output. Each job must pass and
leave a JUnit report that reads back.

usage: ci_jobs.py SOURCE_DIR DEB SAMPLE_DLL WORK_DIR
Exit code 77 (skipped) where the machine cannot run them: they install
packages, which needs root.
"""
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

SKIP = 77


def jobs(text):
    """The yaml blocks of the section "In CI": the GitHub job, then the
    GitLab job."""
    section = text.split("\n## In CI\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```yaml\n(.*?)```", section, re.S)


def github_commands(block):
    """The lines of each step's `run: |` scalar, in order."""
    commands = []
    lines = block.splitlines()
    for n, line in enumerate(lines):
        match = re.match(r"^(\s*)(?:- )?run: \|$", line)
        if not match:
            continue
        indent = len(match.group(1))
        for body in lines[n + 1:]:
            if body.strip() and len(body) - len(body.lstrip()) <= indent:
                break
            if body.strip():
                commands.append(body.strip())
    return commands


def gitlab_commands(block):
    """The items of before_script and script, in order."""
    commands = []
    current = None
    for line in block.splitlines():
        key = re.match(r"^  (\w+):", line)
        if key:
            current = key.group(1)
            continue
        item = re.match(r"^    - (.*)$", line)
        if item and current in ("before_script", "script"):
            commands.append(item.group(1))
    return commands


def variable(block, name):
    match = re.search(rf"^\s*{name}: (\S+)$", block, re.M)
    return match.group(1) if match else None


def run_job(name, commands, deb, sample, work):
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "build"))
    os.makedirs(os.path.join(folder, "home"))
    shutil.copy(sample, os.path.join(folder, "build", "korvel.dll"))
    env = dict(os.environ)
    # What the CI system sets: the package's place (here the one just built)
    # and a home of the job's own.
    env.update({"TARNWHISTLE_DEB": "file://" + os.path.abspath(deb), "HOME": os.path.join(folder, "home"),
                "DEBIAN_FRONTEND": "noninteractive"})
    env.pop("XDG_DATA_HOME", None)
    script = "set -e\n" + "\n".join(commands) + "\n"
    print(f"== {name}:\n{script}", flush=True)
    done = subprocess.run(["bash", "-c", script], cwd=folder, env=env, timeout=1500)
    if done.returncode != 0:
        raise SystemExit(f"FAILED {name}: the job's commands ended with {done.returncode}")
    suite = ElementTree.parse(os.path.join(folder, "tarnwhistle-report.xml")).getroot()
    suite = suite if suite.tag == "testsuite" else suite.find("testsuite")
    counts = (int(suite.get("tests")), int(suite.get("failures")), int(suite.get("errors")))
    if counts[0] == 0 or counts[1:] != (0, 0):
        raise SystemExit(f"FAILED {name}: the report counts {counts} (tests, failures, errors)")
    print(f"{name}: passed, report {counts}")


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    source, deb, sample, work = argv[1:]
    if os.geteuid() != 0:
        print("skipped: the jobs install packages, which needs root")
        return SKIP
    with open(os.path.join(source, "docs", "authors.md"), encoding="utf-8") as f:
        github, gitlab = jobs(f.read())
    for name, block, commands in (("github", github, github_commands(github)),
                                  ("gitlab", gitlab, gitlab_commands(gitlab))):
        if not commands or variable(block, "TARNWHISTLE_DEB") is None:
            raise SystemExit(f"FAILED {name}: no commands or no TARNWHISTLE_DEB in the job")
        run_job(name, commands, deb, sample, work)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
