#!/usr/bin/env python3
"""Runs the README's walkthroughs of the virtual board, command by command and in order, as a
reader would type them, so that a step that stops working fails.

A walkthrough is a ```sh block right after a line "<!-- walkthrough ... -->". The commands run in
one scratch folder in which build/release/bin is the build's programs and resources/ the
source's; /tmp/ in a command is the scratch folder's own tmp/. `export NAME=VALUE` sets the
environment of the commands after it, a command that ends in "&" runs in the background until
the end, and a `--watch` is ended with SIGINT after two readings, as Ctrl-C ends it. Every other
command must exit with status 0 within a minute.

    readme_walkthrough.py README.md BUILD_BIN_DIR SOURCE_DIR
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time

COMMAND_TIMEOUT = 60
WATCH_READINGS = 2


def walkthroughs(readme):
    """The commands of every marked block, in order."""
    commands = []
    lines = open(readme, encoding="utf-8").read().splitlines()
    marked = False
    inside = False
    for line in lines:
        if inside:
            if line.startswith("```"):
                inside = False
            elif line.strip() and not line.strip().startswith("#"):
                commands.append(line.strip())
        elif line.startswith("<!-- walkthrough"):
            marked = True
        elif marked and line.startswith("```sh"):
            inside = True
            marked = False
        elif line.strip():
            marked = False
    return commands


def default_signals():
    # A test runner may have been started with SIGINT ignored, which ferrow-cli keeps.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def shell(command, env, folder, **kwargs):
    return subprocess.Popen(["bash", "-c", command], cwd=folder, env=env, preexec_fn=default_signals, **kwargs)


def run_watch(command, env, folder):
    """Starts the watch, takes two readings, then Ctrl-C; True when it ended with status 0."""
    process = shell("exec " + command, env, folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    readings = []
    deadline = time.monotonic() + COMMAND_TIMEOUT
    while len(readings) < WATCH_READINGS and time.monotonic() < deadline:
        line = process.stdout.readline()
        if not line:
            break
        readings.append(line.rstrip("\n"))
    process.send_signal(signal.SIGINT)
    try:
        out, err = process.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        return False, "did not end after SIGINT"
    said = "readings %s, then %s%s" % (readings, out, err)
    return len(readings) == WATCH_READINGS and process.returncode == 0, said


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    readme, bin_dir, source = sys.argv[1:]
    commands = walkthroughs(readme)
    if len(commands) < 5:
        print("readme walkthrough: found %d commands in marked blocks; are the blocks marked?" % len(commands))
        return 1
    passed = failed = 0
    background = []
    with tempfile.TemporaryDirectory(prefix="ferrow-readme-") as folder:
        os.makedirs(os.path.join(folder, "build", "release"))
        os.symlink(os.path.abspath(bin_dir), os.path.join(folder, "build", "release", "bin"))
        os.symlink(os.path.join(os.path.abspath(source), "resources"), os.path.join(folder, "resources"))
        os.makedirs(os.path.join(folder, "tmp"))
        env = dict(os.environ)
        env.pop("KORVAAPI_VIRTUAL", None)
        try:
            for command in commands:
                command = command.replace("/tmp/", folder + "/tmp/")
                print("$ " + command, flush=True)
                exported = re.match(r"export (\w+)=(.*?)(\s+#.*)?$", command)
                if exported:
                    value = subprocess.run(["bash", "-c", "printf %s " + exported.group(2)], env=env,
                                           capture_output=True, text=True).stdout
                    env[exported.group(1)] = value
                    passed += 1
                    continue
                stripped = re.sub(r"\s+#.*$", "", command)
                if stripped.endswith("&"):
                    background.append(shell("exec " + stripped[:-1], env, folder,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
                    passed += 1
                    continue
                if "--watch" in stripped:
                    ok, said = run_watch(stripped, env, folder)
                else:
                    try:
                        done = subprocess.run(["bash", "-c", stripped], cwd=folder, env=env, capture_output=True,
                                              text=True, timeout=COMMAND_TIMEOUT, preexec_fn=default_signals)
                        ok, said = done.returncode == 0, "exit status %d\n%s%s" % (done.returncode, done.stdout,
                                                                                   done.stderr)
                    except subprocess.TimeoutExpired:
                        ok, said = False, "ran past %d s" % COMMAND_TIMEOUT
                if not ok:
                    # The steps after a failed one build on it: the walkthrough ends here.
                    print("  failed: " + said)
                    failed += 1
                    break
                passed += 1
        finally:
            for process in background:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
    print("readme walkthrough: %d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
