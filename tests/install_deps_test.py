#!/usr/bin/env python3
"""scripts/install-deps.sh as each kind of user runs it, with fakes of id,
dpkg-query, sudo and apt-get first on PATH (and nothing else of the
system's but a few plain tools): who gets the missing package installed,
and who is told what to run instead. Nothing is installed.

    install_deps_test.py scripts/install-deps.sh
"""

import os
import stat
import subprocess
import sys
import tempfile

MISSING = "zenity"  # of the set "run"; every other package is installed

FAKE_ID = """#!/bin/sh
[ "$1" = -u ] && echo "$FAKE_UID"
"""

FAKE_DPKG_QUERY = """#!/bin/sh
for last; do :; done
[ "$last" = "$FAKE_MISSING" ] && exit 1
printf 'install ok installed'
"""

# How sudo answers: "password", a rule that wants the user's password (it
# is typed); "nopasswd", the sudo group's rule (a password the user does not
# have) and a NOPASSWD: ALL rule, so that with verifypw=all sudo -v wants a
# password while running a command does not; "refuse", not in sudoers.
FAKE_SUDO = """#!/bin/sh
echo "sudo $*" >> "$FAKE_LOG"
case "$FAKE_SUDO:$1" in
  password:-v) exit 0 ;;
  nopasswd:-v) echo "Sorry, a password is required to run sudo" >&2; exit 1 ;;
  password:* | nopasswd:*) exec "$@" ;;
  *) echo "user is not in the sudoers file." >&2; exit 1 ;;
esac
"""

FAKE_APT_GET = """#!/bin/sh
echo "apt-get $* (DEBIAN_FRONTEND=$DEBIAN_FRONTEND)" >> "$FAKE_LOG"
"""

TOOLS = ["bash", "env", "dirname", "basename", "true"]


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def which(tool):
    for d in ("/usr/bin", "/bin"):
        if os.access(os.path.join(d, tool), os.X_OK):
            return os.path.join(d, tool)
    raise SystemExit(f"no {tool} on this system")


def run(script, root, uid, sudo, missing):
    fakes = os.path.join(root, "fakes")
    tools = os.path.join(root, "tools")
    os.makedirs(fakes)
    os.makedirs(tools)
    write(os.path.join(fakes, "id"), FAKE_ID)
    write(os.path.join(fakes, "dpkg-query"), FAKE_DPKG_QUERY)
    write(os.path.join(fakes, "apt-get"), FAKE_APT_GET)
    if sudo:
        write(os.path.join(fakes, "sudo"), FAKE_SUDO)
    for tool in TOOLS:
        os.symlink(which(tool), os.path.join(tools, tool))
    log = os.path.join(root, "log")
    open(log, "w").close()
    env = {
        "PATH": f"{fakes}:{tools}",
        "FAKE_UID": str(uid),
        "FAKE_SUDO": sudo or "",
        "FAKE_MISSING": missing,
        "FAKE_LOG": log,
    }
    done = subprocess.run(
        [which("bash"), script, "run"], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60
    )
    with open(log) as f:
        return done.returncode, done.stderr, [line for line in f.read().splitlines() if "apt-get" in line]


# What apt-get is asked, as root.
INSTALLS = [
    "apt-get update -q",
    f"apt-get install -y -q --no-install-recommends {MISSING}",
]
AS_ROOT = [f"{line} (DEBIAN_FRONTEND=noninteractive)" for line in INSTALLS]
THROUGH_SUDO = [
    logged
    for line in INSTALLS
    for logged in (f"sudo env DEBIAN_FRONTEND=noninteractive {line}", f"{line} (DEBIAN_FRONTEND=noninteractive)")
]
RUN_AS_ROOT = 'install-deps.sh run" as root (su -)'

# Who runs it, their uid, how sudo answers (None: no sudo), the package
# missing; then the exit code, what apt-get was asked and how (sudo's own
# questions left out: how it is asked is the script's to choose), and a
# text that standard error holds.
CASES = [
    ("root, sudo refusing", 0, "refuse", MISSING, 0, AS_ROOT, f"installing {MISSING}"),
    ("root, no sudo", 0, None, MISSING, 0, AS_ROOT, f"installing {MISSING}"),
    ("in sudoers, with a password", 1000, "password", MISSING, 0, THROUGH_SUDO, f"installing {MISSING}"),
    (
        "in the sudo group, and allowed anything without a password",
        1000,
        "nopasswd",
        MISSING,
        0,
        THROUGH_SUDO,
        f"installing {MISSING}",
    ),
    ("not in sudoers", 1000, "refuse", MISSING, 1, [], f"sudo refused to install them: {MISSING}. Run"),
    ("no sudo at all", 1000, None, MISSING, 1, [], f"sudo is not installed to install them: {MISSING}. Run"),
    ("nothing missing, no sudo at all", 1000, None, "", 0, [], ""),
]


def main():
    script = os.path.abspath(sys.argv[1])
    failures = 0
    for who, uid, sudo, missing, code, logged, said in CASES:
        with tempfile.TemporaryDirectory() as root:
            got_code, stderr, got_log = run(script, root, uid, sudo, missing)
        problems = []
        if got_code != code:
            problems.append(f"exit code {got_code}, not {code}")
        if got_log != logged:
            problems.append("logged:\n    " + "\n    ".join(got_log) + "\n  not:\n    " + "\n    ".join(logged))
        if said not in stderr:
            problems.append(f"standard error lacks {said!r}")
        if code == 1 and RUN_AS_ROOT not in stderr:
            problems.append("standard error does not ask for the script to be run as root")
        if problems:
            failures += 1
            print(f"FAILED: {who}:\n  " + "\n  ".join(problems) + f"\n  standard error:\n{stderr}")
        else:
            print(f"ok: {who}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
