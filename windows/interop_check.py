#!/usr/bin/env python3
"""The Linux and the Windows programs working together over the virtual board's TCP transport, both
ways: the Linux ferrow-vboard serving ferrow-cli.exe under wine, and ferrow-vboard.exe under wine
serving the Linux ferrow-cli. Each way runs the same commands (list, program, verify and read back
the sample, the demo readings after a ctl command of the other system) as the Linux programs run
them among themselves, and must give the same exit statuses and the same standard output, once
line ends are LF and file paths are a placeholder, and the same file read back.

    interop_check.py LINUX_BIN WINDOWS_FOLDER SOURCE_DIR [SCRATCH]

WINDOWS_FOLDER holds ferrow-cli.exe, ferrow-vboard.exe and korvaapi.dll; WINEPREFIX and the other
wine settings come from the environment. SCRATCH (made when missing; a fresh temporary folder by
default) gets the key, the files read back and the servers' logs. Exit status 0 when every way
agrees and the Linux programs among themselves succeed at every step, 1 otherwise.
"""

import os
import secrets
import select
import subprocess
import sys
import tempfile

TIMEOUT = 60
SERVER_START = 30


def windows_path(path):
    """The path of a file of the Linux side as a program under wine names it (drive Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Side:
    """The programs of one system: how to run them and how they name files."""

    def __init__(self, name, folder, suffix, wine):
        self.name = name
        self.folder = folder
        self.suffix = suffix
        self.wine = wine

    def command(self, program, args):
        path = os.path.join(self.folder, program + self.suffix)
        return (["wine", path] if self.wine else [path]) + args

    def file(self, path):
        return windows_path(path) if self.wine else path


def run(side, program, args, env, stdin=subprocess.DEVNULL):
    result = subprocess.run(side.command(program, args), env=env, stdin=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=TIMEOUT)
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def start_server(side, env, scratch):
    """ferrow-vboard serve on a free port; its address (tcp:127.0.0.1:N) and the process."""
    log = open(os.path.join(scratch, side.name + "-server.log"), "w")
    server = subprocess.Popen(side.command("ferrow-vboard", ["serve", "--socket", "tcp:127.0.0.1:0",
                                                             "--boards", "boot,demo"]),
                              env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log)
    # Its first line, waited for at most SERVER_START seconds (a first start of wine is slow).
    ready, _, _ = select.select([server.stdout], [], [], SERVER_START)
    address = server.stdout.readline().decode("ascii", "replace").strip() if ready else ""
    if not address.startswith("tcp:127.0.0.1:"):
        server.kill()
        server.wait()
        raise RuntimeError("%s ferrow-vboard gave no address (%r); see %s" % (side.name, address, log.name))
    return address, server


def stop_server(side, address, server, env):
    code, _, errors = run(side, "ferrow-vboard", ["ctl", "--socket", address, "shutdown"], env)
    try:
        server.wait(timeout=SERVER_START)
    except subprocess.TimeoutExpired:
        server.kill()
        raise RuntimeError("%s ferrow-vboard did not end on ctl shutdown: %s" % (side.name, errors))
    if code != 0:
        raise RuntimeError("%s ferrow-vboard ctl shutdown: %s" % (side.name, errors))


def session(server_side, client_side, ctl_side, sample, scratch, key, label):
    """The commands of one way; a list of (what, exit status, stdout made comparable) and the bytes
    read back."""
    env = dict(os.environ)
    address, server = start_server(server_side, dict(env, FERROW_VBOARD_KEY=server_side.file(key)), scratch)
    back = os.path.join(scratch, label + "-back.hex")
    outcomes = []
    try:
        client_env = dict(env, KORVAAPI_VIRTUAL=address, FERROW_VBOARD_KEY=client_side.file(key))
        ctl_env = dict(env, FERROW_VBOARD_KEY=ctl_side.file(key))
        steps = [
            ("cli", ["list"]),
            ("cli", ["program", client_side.file(sample)]),
            ("cli", ["verify", client_side.file(sample)]),
            ("cli", ["read", client_side.file(back)]),
            # Both temperatures held, so that ctl list shows no drift.
            ("ctl", ["set-temperature", "1", "22"]),
            ("ctl", ["set-temperature", "2", "31.5"]),
            ("ctl", ["set-pot", "2", "700"]),
            ("cli", ["demo", "led", "3", "on"]),
            ("cli", ["demo", "temp"]),
            ("cli", ["demo", "pot"]),
            ("ctl", ["list"]),
        ]
        for kind, args in steps:
            if kind == "cli":
                code, out, _ = run(client_side, "ferrow-cli", args, client_env)
                paths = [client_side.file(sample), client_side.file(back)]
            else:
                code, out, _ = run(ctl_side, "ferrow-vboard", ["ctl", "--socket", address] + args, ctl_env)
                paths = []
            out = out.replace("\r\n", "\n")
            for path in paths:
                out = out.replace(path, "<FILE>")
            outcomes.append((kind + " " + " ".join(args[:2]), code, out))
    finally:
        stop_server(server_side, address, server, dict(env, FERROW_VBOARD_KEY=server_side.file(key)))
    with open(back, "rb") as f:
        return outcomes, f.read()


def main():
    if len(sys.argv) not in (4, 5):
        print(__doc__, file=sys.stderr)
        return 2
    linux = Side("linux", sys.argv[1], "", False)
    windows = Side("windows", sys.argv[2], ".exe", True)
    sample = os.path.join(sys.argv[3], "resources", "samples", "demo-app.hex")
    if len(sys.argv) == 5:
        scratch = os.path.abspath(sys.argv[4])
        os.makedirs(scratch, exist_ok=True)
    else:
        scratch = tempfile.mkdtemp(prefix="ferrow-interop-")
    key = os.path.join(scratch, "vboard.key")
    if os.path.exists(key):
        os.unlink(key)
    with open(os.open(key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
        f.write(secrets.token_hex(32) + "\n")

    reference, reference_back = session(linux, linux, linux, sample, scratch, key, "linux-linux")
    # Agreeing on failures would prove nothing: among themselves the Linux programs must succeed.
    failed = False
    for what, code, out in reference:
        if code != 0:
            failed = True
            print("interop: Linux alone: %s gave %d:\n%s" % (what, code, out))
    if not reference_back.startswith(b":"):
        failed = True
        print("interop: Linux alone read back no HEX file")
    for server, client in ((linux, windows), (windows, linux)):
        label = "%s ferrow-vboard serving %s ferrow-cli" % (server.name, client.name)
        outcomes, back = session(server, client, client, sample, scratch, key, server.name + "-" + client.name)
        differs = False
        for (what, code, out), (_, want_code, want_out) in zip(outcomes, reference):
            if (code, out) != (want_code, want_out):
                differs = True
                print("interop: %s: %s gave %d:\n%s\nwhere Linux alone gives %d:\n%s" %
                      (label, what, code, out, want_code, want_out))
        if back != reference_back:
            differs = True
            print("interop: %s: the image read back differs from the one Linux alone reads" % label)
        if not differs:
            print("interop: %s: %d commands as on Linux alone" % (label, len(outcomes)))
        failed = failed or differs
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
