#!/usr/bin/env python3
"""The fault matrix: every device command of ferrow-cli against every fault the virtual board
can inject, and a retry after each.

Commands: program, read, verify, erase; demo temp, pot, led, mode and log. Faults: drop,
corrupt (the echoed command byte), stall and unplug-after at the first, middle and last
exchange of the command (counted from a clean run through a small counting proxy in front of
the server); a stuck flash byte at the first, middle and last address the command looks at
(boot commands); the board pulled before the command, and between two exchanges in its middle.

Each case gets its own ferrow-vboard server (latency 0) with one board. The case prepares the
board, injects the fault, runs the command, clears the fault (an unplugged board is plugged back
in where it left, with its memories; a stalled answer is let arrive first, so that the retry
meets it as a late answer), runs the same command again and judges both runs:

  faulty run  ends within the longest exchange time-out plus a margin, exits non-zero (3 for a
              board that is not there; verify not 4, a difference that is not there) with a
              "WARNING - " line or an error line on stderr, prints no success message, leaves
              no output file behind, and shows no crash or sanitizer report;
  retry       succeeds, and what it did is checked: a programmed board verifies, a read equals
              a clean read, an LED or mode shows on the board, and a demo board answers the
              next requests with their own answers (host and board are in step).

Two faults cannot be noticed, and there exit status 0 is clean when the board shows what the
command did: a stuck byte during `read` (the board really holds that value; the file must show
it), and a corrupted answer to `demo mode` (its answer is not examined; the board must have
switched). A stuck byte stays in flash after the faults are cleared, so verify's retry programs
the board first.

Usage: fault_matrix.py [--bin DIR] [--jobs N] [--only REGEX] [-v]
Exit status: 0 when every case ended cleanly (or FERROW_FAULTS_ALLOW_UNCLEAN=1), 1 when some did
not, 2 when the matrix could not run (programs missing, a clean run failed).
"""

import argparse
import concurrent.futures
import dataclasses
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE = os.path.join(ROOT, "resources", "samples", "demo-app.hex")

# The longest and shortest time-outs of one exchange that the host uses (the slow bootloader
# commands; every other one), and the margin on top of the longest and twice the clean run's
# time within which a faulty command must end.
LONGEST_EXCHANGE_S = 5.0
SHORTEST_EXCHANGE_S = 1.0
MARGIN_S = 3.0
# A retry meets no fault: it gets the clean run's time plus a generous margin.
RETRY_MARGIN_S = 10.0
# A stalled answer is held back this long (the server's default: past every host time-out).
STALL_MS = 6000
# The demo board logs one point a second.
LOG_POINT_S = 1.2

CRASH_TEXTS = ("AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error", "Segmentation",
               "terminate called", "Assertion")
# Progress on stderr: "Erasing FLASH: 25% (7680/30720 bytes)", maybe with notes after a comma.
PROGRESS_LINE = re.compile(r"^.+: \d+% \(\d+/\d+ bytes\)(, .*)?$")


class MatrixError(Exception):
    """The matrix itself cannot run: a program is missing or a clean run fails."""


class CaseError(Exception):
    """A step of a case that is not under test (setting up, injecting) failed."""


# ---------------------------------------------------------------------------------------------
# Processes


@dataclasses.dataclass
class Run:
    argv: list
    rc: int = 0
    out: str = ""
    err: str = ""
    seconds: float = 0.0
    killed: bool = False
    out_file: str = ""  # the output file the command was given (read)

    def lines(self):
        return self.out.splitlines()

    def warnings(self):
        return [line for line in self.lines() if line.startswith("WARNING - ")]

    def error_lines(self):
        return [line for line in self.err.splitlines() if line.strip() and not PROGRESS_LINE.match(line)]

    def said(self):
        """The first line that tells why the command failed, or None."""
        said = self.warnings() + self.error_lines()
        return said[0] if said else None

    def summary(self):
        """How it ended and the first line that says why: "exit 1 after 1.0 s, said: ..."."""
        ended = "killed after %.1f s" % self.seconds if self.killed else "exit %d after %.1f s" % (self.rc,
                                                                                                   self.seconds)
        return "%s, said: %s" % (ended, self.said() or "nothing")


def run_process(argv, env, limit):
    """Runs argv with both outputs captured; kills it past limit seconds."""
    run = Run(argv=list(argv))
    start = time.monotonic()
    try:
        done = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=limit)
        run.rc, out, err = done.returncode, done.stdout, done.stderr
    except subprocess.TimeoutExpired as e:
        run.killed, run.rc, out, err = True, -signal.SIGKILL, e.stdout or b"", e.stderr or b""
    run.seconds = time.monotonic() - start
    run.out = out.decode("utf-8", "replace")
    run.err = err.decode("utf-8", "replace")
    return run


class Server:
    """One ferrow-vboard server with one board, in its own folder."""

    def __init__(self, bindir, folder, kind):
        self.bindir = bindir
        self.folder = folder
        self.kind = kind
        self.board = 1
        self.socket = os.path.join(folder, "vb.sock")
        self.log = open(os.path.join(folder, "server.log"), "wb")
        self.proc = subprocess.Popen(
            [os.path.join(bindir, "ferrow-vboard"), "serve", "--socket", self.socket, "--boards", kind,
             "--latency-us", "0"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                break
            if os.path.exists(self.socket) and self.ctl("list", check=False).rc == 0:
                return
            time.sleep(0.02)
        problems = self.stop()
        raise CaseError("ferrow-vboard did not start on %s %s" % (self.socket, "; ".join(problems)))

    def ctl(self, *args, check=True):
        run = run_process([os.path.join(self.bindir, "ferrow-vboard"), "ctl", "--socket", self.socket]
                          + [str(a) for a in args], os.environ.copy(), 10)
        if check and run.rc != 0:
            raise CaseError("ctl %s: %s %s" % (" ".join(map(str, args)), run.summary(), run.err.strip()))
        return run

    def board_line(self):
        """The ctl list line of the case's board, or None when the board is not there."""
        for line in self.ctl("list").out.splitlines():
            words = line.split()
            if words and words[0] == str(self.board):
                return line
        return None

    def attached(self):
        line = self.board_line()
        return line is not None and " attached" in line

    def wait_attached(self, seconds=3.0):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.attached():
                return True
            time.sleep(0.02)
        return False

    def env(self, socket_path=None):
        env = os.environ.copy()
        env["KORVAAPI_VIRTUAL"] = socket_path or self.socket
        return env

    def stop(self):
        """Stops the server; returns what went wrong with it: it died on its own, did not stop
        on SIGTERM, or its log shows a crash or sanitizer report."""
        problems = []
        if self.proc.poll() is not None:
            problems.append("the server died (exit %d)" % self.proc.returncode)
        else:
            self.proc.terminate()
            try:
                if self.proc.wait(timeout=5) != 0:
                    problems.append("the server stopped with exit %d" % self.proc.returncode)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                problems.append("the server did not stop on SIGTERM")
        self.log.close()
        with open(self.log.name, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        problems += ["server log: %s" % t for t in CRASH_TEXTS if t in text]
        return problems


class CountingProxy:
    """Stands between the clients and a server on a socket of its own and counts the packets
    written to a board's OUT pipe (Write, StampedWrite and CarryWrite frames of the wire
    protocol). With a trigger (n, action), action runs when the n-th packet has come and before
    it goes on."""

    WRITE_OPS = (0x11, 0x14, 0x15)

    def __init__(self, upstream, path, trigger=None):
        self.upstream = upstream
        self.path = path
        self.trigger = trigger
        self.writes = 0
        self.lock = threading.Lock()
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(16)
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                server.connect(self.upstream)
            except OSError:
                client.close()
                server.close()
                continue
            threading.Thread(target=self.forward, args=(client, server, True), daemon=True).start()
            threading.Thread(target=self.forward, args=(server, client, False), daemon=True).start()

    def forward(self, source, sink, count):
        pending = b""
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if count:
                    pending = self.count_frames(pending + data)
                sink.sendall(data)
        except OSError:
            pass
        for s in (sink, source):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def count_frames(self, data):
        while len(data) >= 5:
            (length,) = struct.unpack_from("<I", data)
            if len(data) < 4 + length:
                break
            if data[4] in self.WRITE_OPS:
                with self.lock:
                    self.writes += 1
                    fire = self.trigger and self.writes == self.trigger[0]
                if fire:
                    self.trigger[1]()
            data = data[4 + length:]
        return data

    def close(self):
        # Shutting the listener down wakes the accept that waits on it.
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()


# ---------------------------------------------------------------------------------------------
# The commands and what each one's success looks like


@dataclasses.dataclass
class Command:
    name: str                 # as cases are named: "program", "demo temp"
    kind: str                 # the board it needs: boot or demo
    args: list                # ferrow-cli arguments; "{out}" is a fresh output file
    success: list             # patterns of the lines that announce success
    reads_file: bool = False  # writes its output file (read)
    prepared: bool = False    # needs the sample programmed first
    logging: bool = False     # needs logged points on the board (demo log)
    exchanges: int = 0        # counted from a clean run
    clean_s: float = 0.0
    reference: bytes = b""    # the clean read's file

    def argv(self, bindir, out):
        return [os.path.join(bindir, "ferrow-cli")] + [a.replace("{out}", out) for a in self.args]

    def successes(self, run):
        return [line for line in run.lines() if any(re.search(p, line) for p in self.success)]


COMMANDS = [
    Command("program", "boot", ["program", SAMPLE], [r"^MESSAGE - Programming successful!"]),
    Command("read", "boot", ["read", "{out}"], [r"^MESSAGE - Read Completed", r"^Saved "],
            reads_file=True, prepared=True),
    Command("verify", "boot", ["verify", SAMPLE], [r"^MESSAGE - Verify successful!"], prepared=True),
    Command("erase", "boot", ["erase"], [r"^MESSAGE - Erase Completed and Verified\."], prepared=True),
    Command("demo temp", "demo", ["demo", "temp"], [r"^[+-]?\d+(\.\d+)?°[CF]$"]),
    Command("demo pot", "demo", ["demo", "pot"], [r"^\d+ Ohm$"]),
    Command("demo led", "demo", ["demo", "led", "3", "on"], []),
    Command("demo mode", "demo", ["demo", "mode", "logging"], []),
    Command("demo log", "demo", ["demo", "log"], [r"^MESSAGE - Temperature Point "], logging=True),
]


def program_memory_bytes(path):
    """Program memory bytes (address below 0x8000) of an Intel HEX file: {address: value}."""
    data = {}
    upper = 0
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line.startswith(":"):
                continue
            raw = bytes.fromhex(line[1:])
            count, address, kind = raw[0], (raw[1] << 8) | raw[2], raw[3]
            if kind == 4:
                upper = (raw[4] << 8) | raw[5]
            elif kind == 0 and upper == 0:
                for i in range(count):
                    data[address + i] = raw[4 + i]
    return data


def spread(values):
    """The first, middle and last of a sorted list, without repeats."""
    return sorted({values[0], values[(len(values) - 1) // 2], values[-1]})


# ---------------------------------------------------------------------------------------------
# Cases


@dataclasses.dataclass
class Case:
    command: Command
    fault: str          # drop, corrupt, stall, unplug-after, stuck-byte, unplug
    k: int = 0          # the exchange, or the flash address of a stuck byte
    when: str = ""      # unplug: before, or during (then k is the exchange it comes before)

    @property
    def name(self):
        if self.fault == "stuck-byte":
            return "%s stuck-byte 0x%04X" % (self.command.name, self.k)
        if self.fault == "unplug" and self.when == "during":
            return "%s unplug before exchange %d" % (self.command.name, self.k)
        if self.fault == "unplug":
            return "%s unplug before the command" % self.command.name
        return "%s %s k=%d" % (self.command.name, self.fault, self.k)

    @property
    def unnoticeable(self):
        # A read has nothing to notice in a stuck byte: the board really holds that value. A
        # mode switch does not examine its answer, so a corrupted one goes unseen; the board
        # did switch.
        return ((self.fault == "stuck-byte" and self.command.reads_file) or
                (self.fault == "corrupt" and self.command.name == "demo mode"))


@dataclasses.dataclass
class Result:
    case: Case
    reasons: list
    notes: list
    seconds: float


class Matrix:
    def __init__(self, bindir, workdir):
        self.bindir = bindir
        self.workdir = workdir
        self.replug = "replug" in run_process(
            [os.path.join(bindir, "ferrow-vboard"), "ctl", "--help"], os.environ.copy(), 10).out
        self.counter = 0
        self.lock = threading.Lock()

    def folder(self, tag):
        with self.lock:
            self.counter += 1
            path = os.path.join(self.workdir, "%s%d" % (tag, self.counter))
        os.mkdir(path)
        return path

    def cli(self, server, command, folder, limit, socket_path=None):
        out = os.path.join(folder, "out-%d.hex" % time.monotonic_ns())
        run = run_process(command.argv(self.bindir, out), server.env(socket_path), limit)
        run.out_file = out
        return run

    def cli_args(self, server, args, limit=30):
        return run_process([os.path.join(self.bindir, "ferrow-cli")] + args, server.env(), limit)

    # -- preparing a board -------------------------------------------------------------------

    def prepare(self, server, command):
        if command.prepared:
            run = self.cli_args(server, ["program", SAMPLE])
            if run.rc != 0:
                raise CaseError("programming the sample first: %s" % run.summary())
        if command.logging:
            self.start_logging(server)
            time.sleep(LOG_POINT_S)

    def start_logging(self, server):
        run = self.cli_args(server, ["demo", "mode", "logging"])
        if run.rc != 0:
            raise CaseError("demo mode logging first: %s" % run.summary())

    # -- counting a command's exchanges ------------------------------------------------------

    def calibrate(self, command):
        folder = self.folder("c")
        try:
            server = Server(self.bindir, folder, command.kind)
        except CaseError as e:
            raise MatrixError("the clean run of %s: %s" % (command.name, e))
        try:
            self.prepare(server, command)
            proxy = CountingProxy(server.socket, os.path.join(folder, "count.sock"))
            try:
                run = self.cli(server, command, folder, 60, socket_path=proxy.path)
            finally:
                proxy.close()
            if run.rc != 0 or (command.success and not command.successes(run)):
                raise MatrixError("the clean run of %s failed: %s\n%s%s" % (command.name, run.summary(), run.out,
                                                                             run.err))
            command.exchanges = proxy.writes
            command.clean_s = run.seconds
            if command.reads_file:
                with open(run.out_file, "rb") as f:
                    command.reference = f.read()
        except CaseError as e:
            raise MatrixError("preparing the clean run of %s: %s" % (command.name, e))
        finally:
            problems = server.stop()
        if problems:
            raise MatrixError("the clean run of %s: %s" % (command.name, "; ".join(problems)))
        if command.exchanges == 0:
            raise MatrixError("the clean run of %s sent no packet" % command.name)

    # -- the cases ---------------------------------------------------------------------------

    def cases(self):
        cases = []
        flash = sorted(a for a, v in program_memory_bytes(SAMPLE).items() if a >= 0x0800 and v not in (0x00, 0xFF))
        for command in COMMANDS:
            for fault in ("drop", "corrupt", "stall", "unplug-after"):
                for k in spread(list(range(1, command.exchanges + 1))):
                    cases.append(Case(command, fault, k))
            if command.kind == "boot":
                # Stuck bytes where the command looks: the erased area, or the sample's data
                # (bytes that are neither 0x00 nor 0xFF, so that sticking at 0x00 shows).
                where = [0x0800, 0x4000, 0x7FFF] if command.name == "erase" else spread(flash)
                cases += [Case(command, "stuck-byte", a) for a in where]
            cases.append(Case(command, "unplug", when="before"))
            cases.append(Case(command, "unplug", (command.exchanges + 1) // 2, when="during"))
        return cases

    def run_case(self, case):
        start = time.monotonic()
        folder = self.folder("k")
        command = case.command
        reasons, notes = [], []
        try:
            server = Server(self.bindir, folder, command.kind)
        except CaseError as e:
            return Result(case, [str(e)], notes, time.monotonic() - start)
        try:
            self.prepare(server, command)
            faulty = self.faulty_run(server, case, folder)
            notes.append(faulty.summary())
            reasons += ["faulty run: " + r for r in self.judge_faulty(case, faulty, server)]
            if case.fault == "stall":
                # Let the held answer arrive, so that the retry meets it as a late answer. The
                # host gave up on it one exchange time-out (at least a second) after sending.
                time.sleep(max(0.0, STALL_MS / 1000.0 - SHORTEST_EXCHANGE_S + 0.3))
            self.restore(server, case, notes)
            reasons += ["retry: " + r for r in self.retry(server, case, faulty, folder)]
        except CaseError as e:
            reasons.append(str(e))
        except Exception as e:  # a fault of this script: the case shows it rather than ending the matrix
            reasons.append("the fault matrix failed: %s: %s" % (type(e).__name__, e))
        finally:
            reasons += server.stop()
        return Result(case, reasons, notes, time.monotonic() - start)

    def inject(self, server, case):
        b = server.board
        if case.fault == "drop":
            server.ctl("drop", b, case.k)
        elif case.fault == "corrupt":
            server.ctl("corrupt", b, case.k)
        elif case.fault == "stall":
            server.ctl("stall", b, case.k, STALL_MS)
        elif case.fault == "unplug-after":
            server.ctl("unplug-after", b, case.k)
        elif case.fault == "stuck-byte":
            server.ctl("stuck-byte", b, "0x%04X" % case.k, "0x00")
        elif case.fault == "unplug" and case.when == "before":
            server.ctl("unplug", b)

    def faulty_run(self, server, case, folder):
        self.inject(server, case)
        limit = LONGEST_EXCHANGE_S + MARGIN_S + 2 * case.command.clean_s
        if case.fault != "unplug" or case.when != "during":
            return self.cli(server, case.command, folder, limit)
        # The board goes between two exchanges: after the host's k-th packet was sent and
        # before the board takes it.
        proxy = CountingProxy(server.socket, os.path.join(folder, "pull.sock"),
                              (case.k, lambda: server.ctl("unplug", server.board, check=False)))
        try:
            run = self.cli(server, case.command, folder, limit, socket_path=proxy.path)
        finally:
            proxy.close()
        if proxy.writes < case.k:
            raise CaseError("the command sent %d packets, the board was to go at packet %d" % (proxy.writes, case.k))
        return run

    def judge_faulty(self, case, run, server):
        command = case.command
        reasons = []
        if run.killed:
            reasons.append("still running after %.1f s (killed)" % run.seconds)
        crashes = [t for t in CRASH_TEXTS if t in run.err]
        if crashes or (run.rc < 0 and not run.killed):
            reasons.append("crashed (%s)" % (", ".join(crashes) or "signal %d" % -run.rc))
        if case.unnoticeable and run.rc == 0:
            if command.reads_file:
                if not os.path.exists(run.out_file):
                    reasons.append("exit 0 but no file was written")
                else:
                    with open(run.out_file, "rb") as f:
                        if f.read() == command.reference:
                            reasons.append("the file does not show the stuck byte")
            elif "mode=logging" not in (server.board_line() or ""):
                reasons.append("exit 0 but the board is not logging")
            return reasons
        if run.killed:
            return reasons
        if run.rc == 0:
            reasons.append("exit 0")
        elif case.fault == "unplug" and case.when == "before" and run.rc != 3:
            reasons.append("exit %d, not 3 (no board)" % run.rc)
        elif command.name == "verify" and case.fault != "stuck-byte" and run.rc == 4:
            reasons.append("exit 4: reported a difference that is not there")
        if run.rc != 0 and not run.said():
            reasons.append("exit %d without a word of why" % run.rc)
        for line in command.successes(run):
            reasons.append("printed success: %r" % line)
        if command.reads_file and os.path.exists(run.out_file):
            reasons.append("left an output file behind")
        return reasons

    def restore(self, server, case, notes):
        if not server.attached():
            if self.replug:
                server.ctl("replug", server.board)
            else:
                run = server.ctl("plug", server.kind)
                server.board = int(run.out.split()[0])
                notes.append("no ctl replug: a new board was plugged and prepared")
            if not server.wait_attached():
                raise CaseError("the board did not come back")
            if not self.replug:
                self.prepare(server, case.command)
            elif case.command.logging:
                # A board plugged back in starts in real-time mode, as after any power-up.
                self.start_logging(server)
        server.ctl("clear-faults", server.board)

    def retry(self, server, case, faulty, folder):
        command = case.command
        limit = command.clean_s + RETRY_MARGIN_S
        if case.fault == "stuck-byte" and command.name == "verify":
            # The stuck byte changed the board for good: program it again first.
            run = self.cli_args(server, ["program", SAMPLE])
            if run.rc != 0:
                return ["program before verify: %s" % run.summary()]
        if command.logging:
            time.sleep(LOG_POINT_S)
        run = self.cli(server, command, folder, limit)
        if run.rc != 0 or run.killed:
            return [run.summary()]
        if any(t in run.err for t in CRASH_TEXTS):
            return ["crash report on stderr"]
        if command.success and not command.successes(run):
            return ["exit 0 without its success message"]
        if command.name == "program":
            check = self.cli_args(server, ["verify", SAMPLE])
            if check.rc != 0:
                return ["the programmed board does not verify: %s" % check.summary()]
        if command.reads_file:
            with open(run.out_file, "rb") as f:
                got = f.read()
            if case.unnoticeable and os.path.exists(faulty.out_file):
                with open(faulty.out_file, "rb") as f:
                    expected = f.read()
            else:
                expected = command.reference
            if got != expected:
                return ["the file differs from what the board holds"]
        if command.name == "demo led" and "led3=on" not in (server.board_line() or ""):
            return ["LED D3 is not on"]
        if command.name == "demo mode" and "mode=logging" not in (server.board_line() or ""):
            return ["the board is not logging"]
        if command.kind == "demo":
            return self.in_step(server)
        return []

    def in_step(self, server):
        """A demo board answers the next two requests with their own answers: with the
        potentiometer turned to a new value, two readings agree. An answer left over from an
        earlier request (of another command, or with the old value) shows as a failure or as
        two different readings."""
        server.ctl("set-pot", server.board, 700)
        first, second = (self.cli_args(server, ["demo", "pot"]) for _ in range(2))
        for run in (first, second):
            if run.rc != 0:
                return ["out of step afterwards: demo pot %s" % run.summary()]
        if first.out != second.out:
            return ["out of step afterwards: demo pot read %s, then %s" % (first.out.strip(), second.out.strip())]
        return []


# ---------------------------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description="Runs ferrow-cli's device commands against every fault of "
                                                 "the virtual board.")
    parser.add_argument("--bin", default=os.environ.get("FERROW_BIN", os.path.join(ROOT, "build", "release", "bin")),
                        help="folder of ferrow-cli, ferrow-vboard and libkorvaapi.so (default: build/release/bin)")
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("FERROW_FAULTS_JOBS", "0")) or
                        min(12, 3 * len(os.sched_getaffinity(0))), help="cases run at once (one server each)")
    parser.add_argument("--only", help="run only the cases whose name matches this regular expression")
    parser.add_argument("-v", "--verbose", action="store_true", help="print every case")
    args = parser.parse_args()
    allow_unclean = os.environ.get("FERROW_FAULTS_ALLOW_UNCLEAN") == "1"

    for program in ("ferrow-cli", "ferrow-vboard"):
        if not os.access(os.path.join(args.bin, program), os.X_OK):
            print("fault matrix: %s not found in %s (build first)" % (program, args.bin), file=sys.stderr)
            return 2

    started = time.monotonic()
    workdir = tempfile.mkdtemp(prefix="ferrow-faults-")
    try:
        matrix = Matrix(args.bin, workdir)
        if not matrix.replug:
            print("fault matrix: ferrow-vboard ctl has no replug; an unplugged board is replaced by a new one "
                  "(plug), prepared afresh")
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            list(pool.map(matrix.calibrate, COMMANDS))
        for command in COMMANDS:
            print("fault matrix: %-9s %4d exchanges, %.2f s clean" % (command.name, command.exchanges,
                                                                      command.clean_s))
        cases = matrix.cases()
        if args.only:
            cases = [c for c in cases if re.search(args.only, c.name)]
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            results = list(pool.map(matrix.run_case, cases))
    except MatrixError as e:
        print("fault matrix: %s" % e, file=sys.stderr)
        return 2
    finally:
        shutil.rmtree(workdir, ignore_errors=True)

    clean = 0
    for result in results:
        if not result.reasons:
            clean += 1
        if result.reasons:
            print("unclean: %s: %s" % (result.case.name, "; ".join(result.reasons)))
        elif args.verbose:
            print("clean: %s" % result.case.name)
        if args.verbose or result.reasons:
            print("    %.1f s; faulty run %s" % (result.seconds, "; ".join(result.notes)))
    print("fault matrix: %d cases in %.0f s" % (len(results), time.monotonic() - started))
    if clean != len(results) and allow_unclean:
        print("fault matrix: FERROW_FAULTS_ALLOW_UNCLEAN=1: unclean cases do not fail the run")
    print("fault matrix: %d of %d ended cleanly" % (clean, len(results)))
    return 0 if clean == len(results) or allow_unclean else 1


if __name__ == "__main__":
    sys.exit(main())
