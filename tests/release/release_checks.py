"""What a release must be: scripts/release run from two clones of the same
commit, at two times, in two folders, gives the same bytes; SHA256SUMS holds;
each zip holds exactly its five files with the version in the executables'
version resource; the Debian package passes lintian and hardening-check."""

import filecmp
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "windows"))
from check_package import check_zip  # noqa: E402

SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))


class ReleaseFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise ReleaseFailure(message)


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(tarnwhistle VERSION ([0-9.]+)", f.read()).group(1)


def release_names(version):
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()
    return [f"tarnwhistle-{version}-win32.zip", f"tarnwhistle-{version}-win64.zip",
            f"tarnwhistle_{version}_{arch}.deb", "SHA256SUMS"]


def build_release(scratch, name, log):
    """Clones the source's last commit into scratch/name and runs its
    scripts/release; the clone's folder."""
    clone = os.path.join(scratch, name)
    shutil.rmtree(clone, ignore_errors=True)
    subprocess.run(["git", "clone", "-q", SOURCE, clone], check=True, timeout=300)
    with open(log, "wb") as out:
        done = subprocess.run([os.path.join(clone, "scripts", "release")], cwd=clone, stdout=out,
                              stderr=subprocess.STDOUT, timeout=1500)
    with open(log, "rb") as f:
        tail = f.read()[-1500:].decode("utf-8", "replace")
    check(done.returncode == 0, f"scripts/release in {clone} ended with {done.returncode}:\n{tail}")
    return clone


def compare_dists(first, second, names):
    """The two dist/ folders hold the same files with the same bytes; on a
    difference both are kept and the file is named."""
    a, b = os.path.join(first, "dist"), os.path.join(second, "dist")
    check(sorted(os.listdir(a)) == sorted(names), f"{a} holds {sorted(os.listdir(a))}, not {sorted(names)}")
    check(sorted(os.listdir(b)) == sorted(names), f"{b} holds {sorted(os.listdir(b))}, not {sorted(names)}")
    differing = [n for n in names if not filecmp.cmp(os.path.join(a, n), os.path.join(b, n), shallow=False)]
    check(not differing, f"the two releases differ in {', '.join(differing)}; both are kept: {a} and {b}")


def check_sums(dist):
    done = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=dist, capture_output=True, text=True)
    check(done.returncode == 0, f"sha256sum -c SHA256SUMS failed:\n{done.stdout}{done.stderr}")
    return {line.split()[1]: line.split()[0] for line in open(os.path.join(dist, "SHA256SUMS"))}


def check_zips(clone, version):
    for name in ("win32", "win64"):
        path = os.path.join(clone, "dist", f"tarnwhistle-{version}-{name}.zip")
        failures = check_zip(os.path.join(clone, "build", "release", name), path, version)
        check(not failures, f"{os.path.basename(path)}: " + "; ".join(failures))


# lintian's hardening tags, which are notes ("I:") but must not show.
HARDENING_TAG = re.compile(r"hardening|fortify|relro|bindnow|pie|stack-prot", re.I)


def check_lintian(deb):
    done = subprocess.run(["lintian", "--info", "--display-info", deb], capture_output=True, text=True,
                          timeout=600)
    bad = [line for line in done.stdout.splitlines()
           if line.startswith(("E:", "W:")) or (line.startswith("I:") and HARDENING_TAG.search(line))]
    check(not bad, "lintian: " + "; ".join(bad))


def check_hardening(root):
    """hardening-check on each ELF file: it passes, and every line says yes,
    but for its own two verdicts that say nothing is wrong: a shared library
    is no position independent executable, and a stack clash check that
    knows only the probing loop of frames above four pages ("unknown") where
    the binary probes its large frames one page at a time."""
    allowed = {"Position Independent Executable: no, regular shared library (ignored)",
               "Stack clash protection: unknown, no -fstack-clash-protection instructions found"}
    checked = []
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            path = os.path.join(folder, name)
            if os.path.islink(path):
                continue
            with open(path, "rb") as f:
                if f.read(4) != b"\x7fELF":
                    continue
            done = subprocess.run(["hardening-check", path], capture_output=True, text=True)
            lines = [line.strip() for line in done.stdout.splitlines()[1:] if line.strip()]
            bad = [line for line in lines if not line.partition(": ")[2].startswith("yes") and line not in allowed]
            check(done.returncode == 0 and not bad,
                  f"hardening-check {path} ended with {done.returncode}: {bad or done.stdout}")
            checked.append(os.path.relpath(path, root))
    check(len(checked) == 3, f"hardening-check saw {checked}, not the program, the checker and the sample")
    return checked
