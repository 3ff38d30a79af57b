#!/usr/bin/env python3
"""The fault matrix: ferrow-cli's device commands against the faults the virtual board can
inject, the signals that end a command and a standard output that goes away, each followed by a
retry, and every result checked against what the board really holds (`ctl dump`) or the values
it was set to (`ctl set-pot`, `ctl set-temperature`), never against ferrow's own reading.

Settings. Every case gets its own ferrow-vboard server, at latency 0 ("l0") or on the timed
full-speed bus ("fs": 1 ms frames, processing times, OUT NAKed while the board is busy, one unread
answer). Boot commands work the sample (resources/samples/demo-app.hex) or a full image ("full":
random bytes from 0x0800 to 0x7FFF with a fixed seed, written by the script as Intel HEX). The
faults of `ctl` are drop, corrupt (the echoed command byte), corrupt-data (a data byte of a read
answer or of a demo reading: `corrupt N K INDEX`), stall and unplug-after, each at an exchange
of the command; "first, middle, last" below are its first, middle and last exchange (for
corrupt-data the first, middle and last that carries data, at its first, middle and last byte).
The groups of cases:

  core     program, read, verify, erase and each demo command with the sample. At latency 0
           every fault at the first, middle and last, a stuck flash byte at the first, middle
           and last address the command looks at, the board pulled before the command and
           between two exchanges. On the timed bus the same for the demo commands; a boot
           command meets the stall at the first, middle and last (what the bus changes is when
           answers come) and the others at the middle.
  full     program and verify of the full image on both timings: stall and drop at the first,
           middle and last, the others at the middle.
  fast     program --fast every fault everywhere on both timings; erase --fast so at latency 0
           and as in core on the timed bus; program --fast --pipeline of the full image at
           latency 0 (where the board takes a second packet) every fault everywhere, and drop
           and stall on the timed bus (where it does not, and the offer falls back).
  all      program --all on three boards with the fault on the second: drop (latency 0) or
           stall (timed bus) at the first, middle and last, the others and a pull at the
           middle; on the timed bus verify --all and erase --all with a drop and a corrupted
           data byte, and a Ctrl-C of program --all.
  signals  on the timed bus with the full image: SIGINT, SIGTERM and a closed stdout (the
           reader goes away) at the first, middle and last exchange of program, read, verify
           and erase, SIGHUP at the middle; SIGKILL during program (an answer left for the next
           host) and during program --fast (at its first erase: one still running when the next
           program connects); SIGINT while the board holds an answer back; demo temp --watch
           ended by each of SIGINT, SIGTERM and a closed stdout.
  changed  program --changed and program --changed --fast --pipeline with the sample, on a board
           that holds it but for three bytes changed behind the host's back: every fault
           everywhere at latency 0 (pipelined: drop everywhere, the rest at the middle), the
           stall everywhere and the rest at the middle on the timed bus.

Exchanges are counted in a clean run of each setting through a proxy that records the packets
the board took (tests/faults/proxy.py); the clean run must itself check out.

Judging. The faulty run must end within its exchange's time-out plus a margin and twice the
clean run's time, with no crash or sanitizer report, and:

  a detectable fault  a non-zero exit (3 for a board that is not there; 4 from verify only for
                      a difference that is there: the corrupted or stuck byte, named exactly),
                      a "WARNING - " or error line, no success message, no output file;
  undetectable        read with a data byte of a read answer corrupted, demo temp, demo pot and
                      demo log with a data byte of the reading corrupted: the protocol has no
                      checksum. Exit 0 is then right when the output is wrong by exactly the
                      corrupted byte, and the case is counted apart. A fault of any other class
                      that goes unnoticed is unclean;
  compared            program --changed with a data byte of its comparison read corrupted
                      (read before anything changes): exit 0 is right when the byte hid a change
                      made behind the host's back and the board differs from the image in that
                      byte alone (undetectable, counted apart), or when it made a row that held
                      its bytes look changed and the board holds the image (the row was written
                      again: harmless);
  harmless            a stuck byte during read (the board really holds it: the file must show
                      it), a corrupted byte of the device ID that read reads (no file holds
                      it), a corrupted answer to demo mode (not examined; the board must have
                      switched): exit 0 with the effect checked;
  SIGINT, SIGTERM,    exit 1 with "MESSAGE - Operation Aborted." within ABORT_LIMIT_S of the
  SIGHUP              signal, no success message, no output file (demo temp --watch: exit 0,
                      its readings right; program --all: its table shows which boards were
                      aborted, and the others hold the image);
  a closed stdout     the operation runs to its end (the board shows it), then "ferrow-cli:
                      cannot write standard output: Broken pipe" and exit 1; nothing on the
                      wire went wrong, so only a watch is tried again;
  SIGKILL             nothing to say; the retry shows what it left.

Then the fault is cleared (an unplugged board is plugged back in with its memories), and the same
command runs again: it must succeed, and what it did is checked against the board: a programmed
board holds the image, a verified board still does, an erased one is blank, a read file equals
the board's memories, an LED or mode shows on the board, a reading is the value set, and a demo
board then answers two more readings with the values set anew (host and board in step). On the
timed bus the retry starts at once, with a held answer still on its way; at latency 0 after the
held answer came. A program of the full image is retried with the sample: what the retry shows
is that the next program meets nothing the fault left behind, which the sample shows as well.

Usage: fault_matrix.py [--bin DIR] [--ctl FERROW_VBOARD] [--jobs N] [--only REGEX] [-v]
Exit status: 0 when every case ended cleanly (or FERROW_FAULTS_ALLOW_UNCLEAN=1), 1 when some did
not, 2 when the matrix could not run (programs missing, a clean run failed).
"""

import argparse
import collections
import concurrent.futures
import dataclasses
import os
import re
import shutil
import signal
import sys
import tempfile
import threading
import time

# The modules beside this script, imported without leaving compiled copies in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from hexfile import APPLICATION, DEVICE_ID, memory_of, read_hex, write_full_image  # noqa: E402
from proxy import CountingProxy  # noqa: E402
from vboard import CaseError, Live, Server  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE = os.path.join(ROOT, "resources", "samples", "demo-app.hex")
FULL_IMAGE_SEED = 20240615

# The margin on top of an exchange's time-out and twice the clean run's time within which a
# faulty command must end.
MARGIN_S = 3.0
# A retry meets no fault: it gets the clean run's time plus a generous margin.
RETRY_MARGIN_S = 10.0
# A stalled answer comes this much after the host's time-out for it ran out.
STALL_PAST_TIMEOUT_S = 0.5
# A signal takes effect within a second; the process then needs a moment to end.
ABORT_LIMIT_S = 1.5
# SIGINT while an answer is held back: the hold-back, and when the signal comes after the packet.
HELD_STALL_MS = 3000
HELD_SIGNAL_S = 0.3
# The demo board logs one point a second.
LOG_POINT_S = 1.2
# What a demo board is set to before a case, and anew for the check that host and board are in
# step afterwards. Both temperatures are whole sixteenths, so the board's word is exact.
TEMPERATURE = 25.5
POT = 700
STEP_TEMPERATURE = -12.25
STEP_POT = 300
ABORTED = "MESSAGE - Operation Aborted."
LOST_STDOUT = "ferrow-cli: cannot write standard output: Broken pipe"


class MatrixError(Exception):
    """The matrix itself cannot run: a program is missing or a clean run fails."""


# ---------------------------------------------------------------------------------------------
# The board's answers as the host reads them


def exchange_timeout_s(kind, packet):
    """The host's time-out for the answer to a packet: 3 s for a flash read (the guard's too),
    5 s for an erase and 20 ms a row more for a multi-row one (a little over for a single row),
    1 s for the rest."""
    if kind == "boot" and packet[:1] == b"\x01":
        return 3.0
    if kind == "boot" and packet[:1] == b"\x03":
        return 5.0 + 0.02 * (packet[1] if len(packet) > 1 else 0)
    return 1.0


def read_address(packet):
    """The address in the one map of the first byte a boot read request asks for."""
    address = packet[2] | (packet[3] << 8) | (packet[4] << 16)
    return 0xF00000 + (address & 0xFF) if packet[0] == 0x04 else address


def is_data_read(kind, packet):
    if kind == "boot":
        return len(packet) >= 5 and packet[0] in (0x01, 0x04, 0x06) and packet[1] > 0
    return packet[:1] in (b"\x34", b"\x36", b"\x37")


def temperature_word(celsius):
    return ((round(celsius * 16)) & 0x1FFF) << 3


def temperature_text(word):
    """A temperature word as ferrow-cli prints it, e.g. "+25.5°C"."""
    v = word >> 3
    negative = (v & 0x1000) != 0
    tenths = (8192 - v if negative else v) * 10 // 16
    celsius = -(tenths / 10.0) if negative else tenths / 10.0
    return "%c%.1f°C" % ("-" if negative else "+", abs(celsius))


def pot_text(word):
    return "%d Ohm" % int(word / 1023.0 * 10000.0)


def inverted(word, byte):
    return word ^ (0xFF << (8 * byte))


# ---------------------------------------------------------------------------------------------
# The commands, the settings they run in, and the cases


@dataclasses.dataclass
class Command:
    name: str              # as cases are named: "program --fast", "demo temp"
    kind: str              # the firmware of its board: boot or demo
    args: list             # ferrow-cli arguments; "{image}" the image file, "{out}" a fresh output file
    effect: str            # what it does, as checked: program, verify, erase, read, temp, pot, led, mode,
                           # log, watch
    success: list = dataclasses.field(default_factory=list)  # patterns of its success lines

    @property
    def gang(self):
        return "--all" in self.args

    def successes(self, run):
        return [line for line in run.lines() if any(re.search(p, line) for p in self.success)]


def boot(name, args, effect, success):
    return Command(name, "boot", args, effect, success)


PROGRAMMED = r"^MESSAGE - Programming successful!"
VERIFIED = r"^MESSAGE - Verify successful!"
ERASED = r"^MESSAGE - Erase Completed and Verified\."
COMMANDS = {c.name: c for c in [
    boot("program", ["program", "{image}"], "program", [PROGRAMMED]),
    boot("program --fast", ["program", "--fast", "{image}"], "program", [PROGRAMMED]),
    boot("program --fast --pipeline", ["program", "--fast", "--pipeline", "{image}"], "program", [PROGRAMMED]),
    boot("program --all", ["program", "--all", "{image}"], "program", []),
    boot("program --changed", ["program", "--changed", "{image}"], "program", [PROGRAMMED]),
    boot("program --changed --fast --pipeline", ["program", "--changed", "--fast", "--pipeline", "{image}"],
         "program", [PROGRAMMED]),
    boot("read", ["read", "{out}"], "read", [r"^MESSAGE - Read Completed", r"^Saved "]),
    boot("verify", ["verify", "{image}"], "verify", [VERIFIED]),
    boot("verify --all", ["verify", "--all", "{image}"], "verify", []),
    boot("erase", ["erase"], "erase", [ERASED]),
    boot("erase --fast", ["erase", "--fast"], "erase", [ERASED]),
    boot("erase --all", ["erase", "--all"], "erase", []),
    Command("demo temp", "demo", ["demo", "temp"], "temp", [r"^[+-]?\d+(\.\d+)?°[CF]$"]),
    Command("demo temp --watch", "demo", ["demo", "temp", "--watch"], "watch"),
    Command("demo pot", "demo", ["demo", "pot"], "pot", [r"^\d+ Ohm$"]),
    Command("demo led", "demo", ["demo", "led", "3", "on"], "led"),
    Command("demo mode", "demo", ["demo", "mode", "logging"], "mode"),
    Command("demo log", "demo", ["demo", "log"], "log", [r"^MESSAGE - Temperature Point "]),
]}
CORE = ["program", "read", "verify", "erase", "demo temp", "demo pot", "demo led", "demo mode", "demo log"]
GANG_BOARDS = 3
GANG_TARGET = 2


@dataclasses.dataclass
class Subject:
    """A command in one setting: its timing, its image, and (calibrated) the packets its board
    took in a clean run."""
    command: Command
    timing: str                 # l0 or fs
    image: str = ""             # sample or full; none for demo commands
    packets: list = dataclasses.field(default_factory=list)
    clean_s: float = 0.0

    @property
    def name(self):
        return " ".join(w for w in (self.timing, self.image, self.command.name) if w)

    @property
    def kind(self):
        return self.command.kind

    @property
    def boards(self):
        return GANG_BOARDS if self.command.gang else 1

    @property
    def target(self):
        return GANG_TARGET if self.command.gang else 1

    @property
    def exchanges(self):
        return len(self.packets)

    @property
    def endless(self):
        return self.command.effect == "watch"


@dataclasses.dataclass
class Case:
    subject: Subject
    group: str
    fault: str     # drop, corrupt, corrupt-data, stall, unplug-after, stuck-byte, unplug-before, unplug,
                   # sigint, sigterm, sighup, sigkill, stdout, stall+sigint
    k: int = 0     # the exchange the fault meets (the flash address of a stuck byte)
    index: int = 0  # corrupt-data: the answer byte

    @property
    def name(self):
        s = self.subject.name
        if self.fault == "stuck-byte":
            return "%s stuck-byte 0x%04X" % (s, self.k)
        if self.fault == "unplug-before":
            return "%s unplug before the command" % s
        if self.fault == "unplug":
            return "%s unplug before exchange %d" % (s, self.k)
        if self.fault == "corrupt-data":
            return "%s corrupt-data k=%d byte %d" % (s, self.k, self.index)
        return "%s %s k=%d" % (s, self.fault, self.k)

    @property
    def packet(self):
        """The packet of the exchange the fault meets, as the clean run sent it."""
        packets = self.subject.packets
        if self.fault in ("stuck-byte", "unplug-before") or not 0 < self.k <= len(packets):
            return b""
        return packets[self.k - 1]

    @property
    def verdict(self):
        """What the faulty run should come to: detectable, undetectable, harmless, abort,
        watch-end, lost-stdout or killed."""
        effect = self.subject.command.effect
        if self.fault in ("sigint", "sigterm", "sighup", "stall+sigint"):
            return "watch-end" if effect == "watch" else "abort"
        if self.fault == "stdout":
            return "lost-stdout"
        if self.fault == "sigkill":
            return "killed"
        if self.fault == "corrupt-data" and effect == "read" and self.corrupted_address() in DEVICE_ID:
            return "harmless"
        if self.fault == "corrupt-data" and effect in ("read", "temp", "pot", "log"):
            return "undetectable"
        if self.fault == "stuck-byte" and effect == "read":
            return "harmless"
        if self.fault == "corrupt" and effect == "mode" and self.packet[:1] == b"\x35":
            return "harmless"
        if self.fault == "corrupt-data" and self.in_comparison():
            return "compared"
        return "detectable"

    def in_comparison(self):
        """program --changed's comparison: the reads before its first erase or write, whose data
        the protocol cannot check. A corrupted byte there either makes a row that holds its bytes
        look changed (it is written again: harmless) or hides a change (undetectable)."""
        if "--changed" not in self.subject.command.args:
            return False
        first_change = next((i for i, p in enumerate(self.subject.packets) if p[:1] in (b"\x02", b"\x03",
                                                                                        b"\x05", b"\x07")),
                            len(self.subject.packets))
        return self.k - 1 < first_change

    @property
    def timeout_s(self):
        return exchange_timeout_s(self.subject.kind, self.packet) if self.packet else 5.0

    @property
    def exit_status(self):
        """The exit status a detectable fault must end with, where it is known: 3 for no board,
        4 for a difference that is there, 1 for --all with a board that failed."""
        effect = self.subject.command.effect
        if self.fault == "unplug-before":
            return 3
        if effect == "verify" and self.fault in ("corrupt-data", "stuck-byte"):
            return 4
        return 1 if self.subject.command.gang else None

    def corrupted_address(self):
        """corrupt-data of a boot read: the address whose byte the host gets inverted."""
        return read_address(self.packet) + self.index - 5


def spread(values):
    """The first, middle and last of a sorted list, without repeats."""
    return sorted({values[0], values[(len(values) - 1) // 2], values[-1]}) if values else []


EVERY = ("drop", "corrupt", "stall", "unplug-after")
# The faults that ctl leaves with the board until they come (or are cleared).
INJECTED = EVERY + ("corrupt-data", "stuck-byte", "stall+sigint")


def positions(subject):
    """The first, middle and last exchange."""
    return spread(list(range(1, subject.exchanges + 1)))


def middle(subject):
    return [(subject.exchanges + 1) // 2]


def data_faults(subject):
    """corrupt-data at the first, middle and last exchange that carries data to the result: its
    first, middle and last data byte; for a demo reading each byte of the word (of the first
    point of logged data)."""
    data = [k for k, p in enumerate(subject.packets, 1) if k > 1 and is_data_read(subject.kind, p)]
    if subject.kind == "demo":
        indexes = (2, 3) if subject.command.effect == "log" else (1, 2)
        return [(data[0], i) for i in indexes] if data else []
    picked = spread(data)
    result = []
    for k, offset in zip(picked, ("first", "middle", "last")):
        length = subject.packets[k - 1][1]
        result.append((k, 5 + {"first": 0, "middle": length // 2, "last": length - 1}[offset]))
    return result


class Plan:
    """The settings and the cases of the matrix."""

    def __init__(self):
        self.subjects = {}

    def subject(self, timing, command, image=None):
        c = COMMANDS[command]
        image = image if image is not None else ("sample" if c.kind == "boot" else "")
        key = (timing, image, command)
        if key not in self.subjects:
            self.subjects[key] = Subject(c, timing, image)
        return self.subjects[key]

    def settings(self):
        """Every setting a case needs, so that each is calibrated once before the cases are made:
        those that making the cases asks for (before calibration, with no exchanges, it makes
        none that count)."""
        self.cases()
        return list(self.subjects.values())

    def cases(self):
        cases = []

        def at(group, subject, faults, ks):
            cases.extend(Case(subject, group, f, k) for f in faults for k in ks)

        def everywhere(group, s):
            """Every fault at the first, middle and last exchange, and every data fault."""
            at(group, s, EVERY, positions(s))
            cases.extend(Case(s, group, "corrupt-data", k, i) for k, i in data_faults(s))

        def mostly_middle(group, s, spread_faults):
            """spread_faults at the first, middle and last exchange; the other faults, and a data
            fault, at the middle one."""
            at(group, s, spread_faults, positions(s))
            at(group, s, [f for f in EVERY if f not in spread_faults], middle(s))
            data = data_faults(s)
            cases.extend(Case(s, group, "corrupt-data", k, i) for k, i in data[len(data) // 2:][:1])

        for timing in ("l0", "fs"):
            for name in CORE:
                s = self.subject(timing, name)
                if timing == "l0" or s.kind == "demo":
                    everywhere("core", s)
                else:
                    mostly_middle("core", s, ["stall"])
                at("core", s, ["unplug"], middle(s))
                if timing == "l0":
                    cases.extend(Case(s, "core", "stuck-byte", a) for a in self.stuck_addresses(s))
                    cases.append(Case(s, "core", "unplug-before"))
            for name in ("program", "verify"):
                mostly_middle("full", self.subject(timing, name, "full"), ["stall", "drop"])
            everywhere("fast", self.subject(timing, "program --fast"))
            erase = self.subject(timing, "erase --fast")
            if timing == "l0":
                everywhere("fast", erase)
            else:
                mostly_middle("fast", erase, ["stall"])
            gang = self.subject(timing, "program --all")
            mostly_middle("all", gang, ["drop"] if timing == "l0" else ["stall"])
            at("all", gang, ["unplug"], middle(gang))

        # program --changed on a board that holds the image but for a few bytes changed behind the
        # host's back: its comparison read, and then the erases and writes of what differs.
        everywhere("changed", self.subject("l0", "program --changed"))
        mostly_middle("changed", self.subject("l0", "program --changed --fast --pipeline"), ["drop"])
        mostly_middle("changed", self.subject("fs", "program --changed"), ["stall"])

        everywhere("fast", self.subject("l0", "program --fast --pipeline", "full"))
        at("fast", self.subject("fs", "program --fast --pipeline"), ("drop", "stall"),
           middle(self.subject("fs", "program --fast --pipeline")))
        for name in ("verify --all", "erase --all"):
            s = self.subject("fs", name)
            at("all", s, ["drop"], middle(s))
            cases.extend(Case(s, "all", "corrupt-data", k, i) for k, i in data_faults(s)[1:2])
        at("all", self.subject("fs", "program --all"), ["sigint"], middle(self.subject("fs", "program --all")))

        for name in ("program", "read", "verify", "erase"):
            s = self.subject("fs", name, "full")
            at("signals", s, ("sigint", "sigterm", "stdout"), positions(s))
            at("signals", s, ["sighup"], middle(s))
        full = self.subject("fs", "program", "full")
        at("signals", full, ["sigkill"], positions(full))
        fast = self.subject("fs", "program --fast")
        at("signals", fast, ["sigkill"], [2] + middle(fast) + [fast.exchanges])
        for s in (full, self.subject("fs", "erase", "full"), self.subject("fs", "demo temp")):
            at("signals", s, ["stall+sigint"], [max(2, middle(s)[0])])
        at("signals", self.subject("fs", "demo temp --watch"), ("sigint", "sigterm", "stdout"), [3])
        return cases

    @staticmethod
    def stuck_addresses(subject):
        # Where the command looks: the erased area, or the sample's data (bytes that are neither
        # 0x00 nor 0xFF, so that sticking at 0x00 shows).
        if subject.kind != "boot":
            return []
        if subject.command.effect == "erase":
            return [0x0800, 0x4000, 0x7FFF]
        return spread(sorted(a for a, v in read_hex(SAMPLE).items() if a in APPLICATION and v not in (0x00, 0xFF)))


# ---------------------------------------------------------------------------------------------
# Running and judging


@dataclasses.dataclass
class Result:
    case: Case
    reasons: list
    notes: list
    seconds: float
    undetected: bool = False


class Matrix:
    def __init__(self, bindir, workdir, ctl=None):
        self.bindir = bindir
        self.ctl = ctl
        self.workdir = workdir
        self.counter = 0
        self.lock = threading.Lock()
        full = os.path.join(workdir, "full.hex")
        self.images = {"sample": (SAMPLE, read_hex(SAMPLE)),
                       "full": (full, write_full_image(full, FULL_IMAGE_SEED))}

    def folder(self, tag):
        with self.lock:
            self.counter += 1
            path = os.path.join(self.workdir, "%s%d" % (tag, self.counter))
        os.mkdir(path)
        return path

    def server(self, folder, subject):
        return Server(self.bindir, folder, [subject.kind] * subject.boards, subject.timing, self.ctl)

    def image(self, subject):
        return self.images[subject.image][1] if subject.image else {}

    def argv(self, subject, out):
        image = self.images[subject.image][0] if subject.image else ""
        return [os.path.join(self.bindir, "ferrow-cli")] + [a.replace("{image}", image).replace("{out}", out)
                                                             for a in subject.command.args]

    def start(self, server, subject, folder, tag, socket_path=None, pipe_stdout=False):
        out = os.path.join(folder, "%s.hex" % tag)
        return Live(self.argv(subject, out), server.env(socket_path), folder, tag, pipe_stdout, out)

    def cli(self, server, args, folder, tag, limit=30):
        live = Live([os.path.join(self.bindir, "ferrow-cli")] + args, server.env(), folder, tag)
        return live.finish(limit)

    # -- preparing a board -------------------------------------------------------------------

    def prepare(self, server, subject, folder):
        """Puts the boards in the state the command needs: the image on them for the commands
        that look at it (poked, behind the host's back), a demo board's readings held at known
        values and, for demo log, points logged."""
        effect = subject.command.effect
        changed = "--changed" in subject.command.args
        for board in server.boards:
            if effect in ("read", "verify", "erase") or changed:
                server.poke(board, self.image(subject))
            if changed:
                # One byte at a time: a poke of several fills the gaps between them with 0xFF.
                for address, value in self.changed_behind_the_back(subject).items():
                    server.poke(board, {address: value})
            if subject.kind == "demo":
                self.set_readings(server, board, TEMPERATURE, POT)
        if effect == "log":
            self.start_logging(server, subject, folder)
            time.sleep(LOG_POINT_S)

    def compared_problems(self, case, run, server):
        """A corrupted byte of program --changed's comparison read, and a run that succeeded: when
        the byte was one of those changed behind the host's back, its row was taken for unchanged
        and left as it was (undetectable: the board differs from the image in that byte alone);
        otherwise its row was written again, and the board holds the image (harmless)."""
        subject = case.subject
        address = case.corrupted_address()
        changes = self.changed_behind_the_back(subject)
        problems = [p for p in self.success_problems(subject, run, server) if address not in changes]
        if address not in changes:
            return problems, False
        image = self.image(subject)
        dump = server.dump(subject.target, sorted({"flash"} | {memory_of(a) for a in list(image) + list(changes)}
                                                  - {None}))
        want = {a: image.get(a, 0xFF) for a in APPLICATION}
        want.update({a: v for a, v in image.items() if memory_of(a) in ("eeprom", "id", "config")})
        want[address] = changes[address]
        wrong = [a for a in sorted(want) if dump.get(a) != want[a]]
        if wrong:
            return ["the board should differ from the image at 0x%06X alone; it differs at %d bytes, the first "
                    "0x%06X = 0x%02X" % (address, len(wrong), wrong[0], dump.get(wrong[0], -1))], False
        return [], True

    def changed_behind_the_back(self, subject):
        """For program --changed: a byte of the image's first row inverted, a byte that the image
        does not cover set to 0x00 (program leaves it erased) and, where the image has EEPROM, its
        first byte inverted."""
        image = self.image(subject)
        flash = sorted(a for a in image if a in APPLICATION)
        outside = next(a for a in reversed(APPLICATION) if a not in image)
        changes = {flash[0]: image[flash[0]] ^ 0xFF, outside: 0x00}
        eeprom = sorted(a for a in image if memory_of(a) == "eeprom")
        if eeprom:
            changes[eeprom[0]] = image[eeprom[0]] ^ 0xFF
        return changes

    @staticmethod
    def set_readings(server, board, celsius, pot):
        server.ctl("set-temperature", board, celsius)
        server.ctl("set-pot", board, pot)

    def start_logging(self, server, subject, folder):
        run = self.cli(server, ["demo", "mode", "logging"], folder, "logging")
        if run.rc != 0:
            raise CaseError("demo mode logging first: %s" % run.summary())

    # -- counting a setting's exchanges ------------------------------------------------------

    def calibrate(self, subject):
        folder = self.folder("c")
        try:
            server = self.server(folder, subject)
        except CaseError as e:
            raise MatrixError("the clean run of %s: %s" % (subject.name, e))
        try:
            self.prepare(server, subject, folder)
            # A watch reads until a signal: its clean run ends with SIGINT at its fourth packet.
            trigger_at = 4 if subject.endless else 0
            live_box = []
            proxy = CountingProxy(server.socket, os.path.join(folder, "count.sock"),
                                  (subject.target, trigger_at, lambda: live_box[0].signal(signal.SIGINT))
                                  if trigger_at else None)
            try:
                live_box.append(self.start(server, subject, folder, "clean", proxy.path))
                run = live_box[0].finish(120)
            finally:
                proxy.close()
            problems = self.success_problems(subject, run, server)
            if problems:
                raise MatrixError("the clean run of %s failed: %s: %s\n%s%s" % (
                    subject.name, run.summary(), "; ".join(problems), run.out[-2000:], run.err[-2000:]))
            subject.packets = proxy.packets(subject.target)
            subject.clean_s = run.seconds
        except CaseError as e:
            raise MatrixError("preparing the clean run of %s: %s" % (subject.name, e))
        finally:
            problems = server.stop()
        if problems:
            raise MatrixError("the clean run of %s: %s" % (subject.name, "; ".join(problems)))
        if not subject.packets:
            raise MatrixError("the clean run of %s sent no packet" % subject.name)

    # -- the cases ---------------------------------------------------------------------------

    def run_case(self, case):
        start = time.monotonic()
        folder = self.folder("k")
        subject = case.subject
        reasons, notes = [], []
        undetected = False
        try:
            server = self.server(folder, subject)
        except CaseError as e:
            return Result(case, [str(e)], notes, time.monotonic() - start)
        try:
            self.prepare(server, subject, folder)
            faulty = self.faulty_run(server, case, folder)
            notes.append(faulty.summary())
            problems, undetected = self.judge_faulty(case, faulty, server)
            reasons += ["faulty run: " + r for r in problems]
            if case.fault == "stall" and subject.timing == "l0":
                # Let the held answer arrive, so that the retry finds it waiting. (On the timed
                # bus the retry starts at once and meets it on its way.)
                time.sleep(STALL_PAST_TIMEOUT_S + 0.3)
            self.restore(server, case, folder)
            if case.verdict != "lost-stdout" or subject.endless:
                reasons += ["retry: " + r for r in self.retry(server, case, folder)]
        except CaseError as e:
            reasons.append(str(e))
        except Exception as e:  # a fault of this script: the case shows it rather than ending the matrix
            reasons.append("the fault matrix failed: %s: %s" % (type(e).__name__, e))
        finally:
            reasons += server.stop()
        return Result(case, reasons, notes, time.monotonic() - start, undetected and not reasons)

    def inject(self, server, case):
        b = case.subject.target
        if case.fault == "drop":
            server.ctl("drop", b, case.k)
        elif case.fault == "corrupt":
            server.ctl("corrupt", b, case.k)
        elif case.fault == "corrupt-data":
            server.ctl("corrupt", b, case.k, case.index)
        elif case.fault == "stall":
            server.ctl("stall", b, case.k, int((case.timeout_s + STALL_PAST_TIMEOUT_S) * 1000))
        elif case.fault == "stall+sigint":
            server.ctl("stall", b, case.k, HELD_STALL_MS)
        elif case.fault == "unplug-after":
            server.ctl("unplug-after", b, case.k)
        elif case.fault == "stuck-byte":
            server.ctl("stuck-byte", b, "0x%04X" % case.k, "0x00")
        elif case.fault == "unplug-before":
            server.ctl("unplug", b)

    def faulty_run(self, server, case, folder):
        """Runs the command with the fault; faults that come at a packet (a pull, a signal, a
        closed stdout) are done by the proxy when the board's k-th packet arrives."""
        subject = case.subject
        self.inject(server, case)
        limit = 2 * subject.clean_s + case.timeout_s + MARGIN_S
        actions = {
            "unplug": lambda live: server.ctl("unplug", subject.target, check=False),
            "sigint": lambda live: live.signal(signal.SIGINT),
            "sigterm": lambda live: live.signal(signal.SIGTERM),
            "sighup": lambda live: live.signal(signal.SIGHUP),
            "sigkill": lambda live: live.signal(signal.SIGKILL),
            "stdout": lambda live: live.close_stdout(),
            "stall+sigint": lambda live: threading.Timer(HELD_SIGNAL_S, live.signal, (signal.SIGINT,)).start(),
        }
        if case.fault not in actions:
            return self.start(server, subject, folder, "faulty").finish(limit)
        if subject.endless:
            limit = case.k + MARGIN_S
        live_box = []
        proxy = CountingProxy(server.socket, os.path.join(folder, "at.sock"),
                              (subject.target, case.k, lambda: actions[case.fault](live_box[0])))
        try:
            live_box.append(self.start(server, subject, folder, "faulty", proxy.path,
                                       pipe_stdout=case.fault == "stdout"))
            run = live_box[0].finish(limit)
        finally:
            proxy.close()
        if not proxy.fired:
            raise CaseError("the command's board took %d packets; the fault was to come at packet %d" % (
                len(proxy.packets(subject.target)), case.k))
        return run

    def judge_faulty(self, case, run, server):
        """What is wrong with the faulty run, and whether it went undetected as it may."""
        subject = case.subject
        command = subject.command
        verdict = case.verdict
        reasons = []
        if run.killed:
            return ["still running after %.1f s (killed)" % run.seconds], False
        if run.crashes() or (run.rc < 0 and verdict != "killed"):
            return ["crashed (%s)" % (", ".join(run.crashes()) or "signal %d" % -run.rc)], False
        if verdict == "killed":
            return ([] if run.rc == -signal.SIGKILL else ["ended before SIGKILL came: %s" % run.summary()]), False
        if verdict in ("abort", "watch-end", "lost-stdout"):
            return self.judge_ending(case, run, server), False
        if verdict in ("undetectable", "harmless") and run.rc == 0:
            problems = self.success_problems(subject, run, server, case if verdict == "undetectable" else None)
            return problems, verdict == "undetectable" and not problems
        if verdict == "compared" and run.rc == 0:
            return self.compared_problems(case, run, server)
        want_rc = case.exit_status
        if run.rc == 0:
            reasons.append("exit 0: the fault went unnoticed")
        elif want_rc and run.rc != want_rc:
            reasons.append("exit %d, not %d" % (run.rc, want_rc))
        elif run.rc == 4 and want_rc != 4:
            reasons.append("exit 4: reported a difference that is not there")
        if run.rc != 0 and not run.said():
            reasons.append("exit %d without a word of why" % run.rc)
        reasons += self.located_problems(case, run)
        if command.gang:
            reasons += self.gang_problems(case, run, server)
        for line in command.successes(run):
            reasons.append("printed success: %r" % line)
        if command.effect == "read" and os.path.exists(run.out_file):
            reasons.append("left an output file behind")
        return reasons, False

    def judge_ending(self, case, run, server):
        """A run ended by a signal or that lost its stdout."""
        subject = case.subject
        reasons = []
        if run.acted_at is None:
            return ["the signal was not sent"]
        took = run.after_act()
        if case.verdict == "lost-stdout":
            if run.rc != 1 or LOST_STDOUT not in run.err:
                reasons.append("%s; wanted exit 1 and %r" % (run.summary(), LOST_STDOUT))
            if subject.endless:
                if took > ABORT_LIMIT_S:
                    reasons.append("went on %.1f s after its stdout closed" % took)
            else:
                # The operation ran to its end: its result is there, though not its report.
                reasons += self.effect_problems(subject, run, server)
            return reasons
        if took > ABORT_LIMIT_S:
            reasons.append("ended %.1f s after the signal" % took)
        if case.verdict == "watch-end":
            if run.rc != 0:
                reasons.append("%s; a watch ends with 0 on a signal" % run.summary())
            return reasons + self.effect_problems(subject, run, server)
        if run.rc != 1 or not any(line.endswith(ABORTED) for line in run.lines()):
            reasons.append("%s; wanted exit 1 and %r" % (run.summary(), ABORTED))
        if subject.command.gang:
            rows = self.gang_rows(run)
            if not rows or any(r not in ("ok", "aborted") for r in rows.values()) or "aborted" not in rows.values():
                reasons.append("the summary does not show the abort: %s" % rows)
            for board, result in rows.items():
                if result == "ok":
                    reasons += ["board %d: %s" % (board, p) for p in self.board_problems(subject, server, board)]
        for line in subject.command.successes(run):
            reasons.append("printed success: %r" % line)
        if subject.command.effect == "read" and os.path.exists(run.out_file):
            reasons.append("left an output file behind")
        return reasons

    def located_problems(self, case, run):
        """A byte that reads wrong (corrupted on its way, or stuck in flash) is named by its
        address: program's read-back, erase's blank check and verify's difference."""
        effect = case.subject.command.effect
        if case.fault not in ("corrupt-data", "stuck-byte") or effect not in ("program", "verify", "erase"):
            return []
        address = case.k if case.fault == "stuck-byte" else case.corrupted_address()
        expected = 0xFF if effect == "erase" else self.image(case.subject).get(address, 0xFF)
        actual = 0x00 if case.fault == "stuck-byte" else expected ^ 0xFF
        values = "Expected(0x%02X) Actual(0x%02X)" % (expected, actual)
        # The writers name an EEPROM byte by its address in the EEPROM, as they send it.
        written = address & 0xFF if memory_of(address) == "eeprom" else address
        want = {"program": "Verify failed at 0x%06X" % written,
                "verify": "Verify failed at 0x%06X: %s" % (address, values),
                "erase": "Failed at Address 0x%06X: %s" % (address, values)}[effect]
        if not any(want in line for line in run.warnings()):
            return ["no warning names the byte (%r): %s" % (want, run.said())]
        return []

    # -- what a run did, against the board ----------------------------------------------------

    def success_problems(self, subject, run, server, corrupted=None):
        """What is wrong with a run that should have succeeded: its exit, its report, and what it
        did (with corrupted: the case whose corrupted byte the output must show, and only it)."""
        if run.killed or run.rc != 0:
            return [run.summary()]
        if run.crashes():
            return ["crash report on stderr"]
        command = subject.command
        if command.success and not command.successes(run):
            return ["exit 0 without its success message"]
        if command.gang:
            rows = self.gang_rows(run)
            if set(rows.values()) != {"ok"} or len(rows) != subject.boards:
                return ["the summary is not all ok: %s" % rows]
            if "%d of %d boards succeeded." % (subject.boards, subject.boards) not in run.lines():
                return ["no summary line %d of %d" % (subject.boards, subject.boards)]
        return self.effect_problems(subject, run, server, corrupted)

    def effect_problems(self, subject, run, server, corrupted=None):
        effect = subject.command.effect
        if effect in ("program", "verify", "erase"):
            problems = []
            for board in server.boards:
                problems += ["board %d: %s" % (board, p) if subject.boards > 1 else p
                             for p in self.board_problems(subject, server, board)]
            return problems
        if effect == "read":
            return self.file_problems(run.out_file, server.dump(subject.target), corrupted)
        if effect in ("temp", "pot", "watch"):
            word = temperature_word(TEMPERATURE) if effect != "pot" else POT
            if corrupted:
                word = inverted(word, corrupted.index - 1)
            want = pot_text(word) if effect == "pot" else temperature_text(word)
            got = [line for line in run.lines() if line.strip()]
            if not got or any(line != want for line in got):
                return ["printed %r, the board holds %r" % (got[:3], want)]
            return []
        if effect == "log":
            points = [line.split(" : ", 1)[1] for line in run.lines()
                      if line.startswith("MESSAGE - Temperature Point ")]
            want = [temperature_text(temperature_word(TEMPERATURE))] * len(points)
            if corrupted and points:
                want[0] = temperature_text(inverted(temperature_word(TEMPERATURE), corrupted.index - 2))
            if not points or points != want:
                return ["logged %r, the board logged %r" % (points[:3], want[:3] or "a point")]
            return []
        line = server.board_line(subject.target) or ""
        if effect == "led" and "led3=on" not in line:
            return ["LED D3 is not on: %s" % line]
        if effect == "mode" and "mode=logging" not in line:
            return ["the board is not logging: %s" % line]
        return []

    def board_problems(self, subject, server, board):
        """A board after program or verify holds the image; after erase its application area
        is blank."""
        image = self.image(subject)
        if subject.command.effect == "erase":
            dump = server.dump(board, ["flash"])
            wrong = [a for a in APPLICATION if dump.get(a) != 0xFF]
            return ["not erased: %d bytes, the first 0x%04X = 0x%02X" % (len(wrong), wrong[0], dump[wrong[0]])] \
                if wrong else []
        dump = server.dump(board, sorted({"flash"} | {memory_of(a) for a in image} - {None}))
        want = {a: image.get(a, 0xFF) for a in APPLICATION}
        want.update({a: v for a, v in image.items() if a not in APPLICATION and a >= APPLICATION.start})
        wrong = [a for a in sorted(want) if dump.get(a) != want[a]]
        if wrong:
            a = wrong[0]
            return ["the board does not hold the image: %d bytes differ, the first 0x%06X = 0x%02X, not 0x%02X"
                    % (len(wrong), a, dump.get(a, -1), want[a])]
        return []

    @staticmethod
    def file_problems(path, dump, corrupted):
        if not os.path.exists(path):
            return ["no file was written"]
        data = read_hex(path)
        want = dict(dump)
        if corrupted:
            address = corrupted.corrupted_address()
            want[address] ^= 0xFF
        wrong = sorted(set(data) ^ set(want)) or [a for a in sorted(want) if data[a] != want[a]]
        if wrong:
            a = wrong[0]
            return ["the file differs from %s at %d addresses, the first 0x%06X: %s, not %s" % (
                "the board with the corrupted byte" if corrupted else "the board", len(wrong), a,
                "0x%02X" % data[a] if a in data else "missing", "0x%02X" % want[a] if a in want else "nothing")]
        return []

    @staticmethod
    def gang_rows(run):
        """The summary table of a --all run: {board number: result}."""
        rows = {}
        for line in run.lines() + run.err.splitlines():
            m = re.match(r"^TESMAR FS USB \d+ \(Boot\)\s+vboard:(\d+)\s+(\w+)\s+[\d.]+$", line)
            if m:
                rows[int(m.group(1))] = m.group(2)
        return rows

    def gang_problems(self, case, run, server):
        """A fault on one board of --all: that board failed, the others succeeded and did their
        work, and the summary counts it so."""
        subject = case.subject
        rows = self.gang_rows(run)
        bad = "differs" if case.exit_status == 4 else "failed"
        want = {b: bad if b == subject.target else "ok" for b in server.boards}
        reasons = []
        if rows != want:
            reasons.append("the summary says %s, not %s" % (rows, want))
        line = "%d of %d boards succeeded." % (subject.boards - 1, subject.boards)
        if line not in run.lines():
            reasons.append("no summary line %r" % line)
        for board in server.boards:
            if board != subject.target:
                reasons += ["board %d: %s" % (board, p) for p in self.board_problems(subject, server, board)]
        return reasons

    # -- clearing the fault and trying again -------------------------------------------------

    def restore(self, server, case, folder):
        subject = case.subject
        board = subject.target
        if case.fault in ("unplug-after", "unplug", "unplug-before") and not server.attached(board):
            server.ctl("replug", board)
            if not server.wait_attached(board):
                raise CaseError("the board did not come back")
            if subject.command.effect == "log":
                # A board plugged back in starts in real-time mode, as after any power-up.
                self.start_logging(server, subject, folder)
        if case.fault in INJECTED:
            server.ctl("clear-faults", board)
        if case.fault == "stuck-byte" and subject.command.effect == "verify":
            # The stuck byte changed the board for good: put the image back.
            server.poke(board, self.image(subject))

    def retry(self, server, case, folder):
        subject = case.subject
        if subject.command.effect == "log":
            time.sleep(LOG_POINT_S)
        if subject.endless:
            subject = Subject(COMMANDS["demo temp"], subject.timing)
        elif subject.image == "full" and subject.command.effect == "program":
            # What the retry shows is that the next program meets nothing the fault left
            # behind; the sample shows it as well, in a fifth of the time.
            subject = Subject(subject.command, subject.timing, "sample")
        live = self.start(server, subject, folder, "retry")
        run = live.finish(subject.clean_s + RETRY_MARGIN_S)
        problems = self.success_problems(subject, run, server)
        if problems or subject.kind != "demo":
            return problems
        return self.in_step(server, subject, folder)

    def in_step(self, server, subject, folder):
        """A demo board answers the next two readings with their own answers: with the readings
        set anew, demo pot and demo temp show the new values. An answer left over from an
        earlier request (of another command, or with the old values) shows as a failure or as
        a wrong value."""
        board = subject.target
        self.set_readings(server, board, STEP_TEMPERATURE, STEP_POT)
        pot = self.cli(server, ["demo", "pot"], folder, "step-pot")
        temp = self.cli(server, ["demo", "temp"], folder, "step-temp")
        for run, want in ((pot, pot_text(STEP_POT)), (temp, temperature_text(temperature_word(STEP_TEMPERATURE)))):
            if run.rc != 0 or run.out.strip() != want:
                return ["out of step afterwards: %s printed %r, the board holds %r (%s)" % (
                    " ".join(run.argv[1:]), run.out.strip(), want, run.summary())]
        return []


# ---------------------------------------------------------------------------------------------


def counts(results, key):
    tally = collections.Counter(key(r) for r in results)
    return ", ".join("%s %d" % (k, n) for k, n in sorted(tally.items()))


def commands_get_signals():
    """A matrix started in the background by a shell, or under nohup, inherits SIGINT or SIGHUP
    ignored, and ferrow-cli keeps a signal that came ignored: the cases' signals would then never
    arrive. A handler of this process's own is reset to the default in every program it starts."""
    signal.signal(signal.SIGINT, signal.default_int_handler)
    for number in (signal.SIGHUP, signal.SIGTERM):
        if signal.getsignal(number) == signal.SIG_IGN:
            signal.signal(number, lambda *_: None)


def main():
    commands_get_signals()
    parser = argparse.ArgumentParser(description="Runs ferrow-cli's device commands against every fault of "
                                                 "the virtual board.")
    parser.add_argument("--bin", default=os.environ.get("FERROW_BIN", os.path.join(ROOT, "build", "release", "bin")),
                        help="folder of ferrow-cli, ferrow-vboard and libkorvaapi.so (default: build/release/bin)")
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("FERROW_FAULTS_JOBS", "0")) or
                        min(12, 6 * len(os.sched_getaffinity(0))),
                        help="cases run at once (one server each; most of a case is waiting for time-outs)")
    parser.add_argument("--ctl", help="the ferrow-vboard whose ctl sets up, injects and looks (default: the one in "
                                      "--bin); a release build's spares a sanitizer run the sanitizers' start-up "
                                      "in every step that is not under test")
    parser.add_argument("--only", help="run only the cases whose name matches this regular expression")
    parser.add_argument("-v", "--verbose", action="store_true", help="print every case")
    args = parser.parse_args()
    allow_unclean = os.environ.get("FERROW_FAULTS_ALLOW_UNCLEAN") == "1"

    for program in [os.path.join(args.bin, p) for p in ("ferrow-cli", "ferrow-vboard")] + [args.ctl or ""]:
        if program and not os.access(program, os.X_OK):
            print("fault matrix: %s not found (build first)" % program, file=sys.stderr)
            return 2

    started = time.monotonic()
    workdir = tempfile.mkdtemp(prefix="ferrow-faults-")
    try:
        matrix = Matrix(args.bin, workdir, args.ctl)
        plan = Plan()
        subjects = plan.settings()
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            list(pool.map(matrix.calibrate, subjects))
        for s in subjects:
            print("fault matrix: %-32s %4d exchanges, %5.2f s clean" % (s.name, s.exchanges, s.clean_s))
        print("fault matrix: %d settings counted in %.0f s" % (len(subjects), time.monotonic() - started))
        cases = plan.cases()
        if args.only:
            cases = [c for c in cases if re.search(args.only, c.name)]
        # The longest first, so that the pool does not end on one of them.
        cases.sort(key=lambda c: -(c.subject.clean_s * 2 + c.timeout_s))
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            results = list(pool.map(matrix.run_case, cases))
    except MatrixError as e:
        print("fault matrix: %s" % e, file=sys.stderr)
        return 2
    finally:
        shutil.rmtree(workdir, ignore_errors=True)

    results.sort(key=lambda r: r.case.name)
    clean = sum(1 for r in results if not r.reasons)
    undetected = sum(1 for r in results if r.undetected)
    for result in results:
        if result.reasons:
            print("unclean: %s: %s" % (result.case.name, "; ".join(result.reasons)))
        elif args.verbose:
            print("clean: %s%s" % (result.case.name, " (undetectable by the protocol)" if result.undetected else ""))
        if args.verbose or result.reasons:
            print("    %.1f s; faulty run %s" % (result.seconds, "; ".join(result.notes)))
    print("fault matrix: by group: %s" % counts(results, lambda r: r.case.group))
    print("fault matrix: by fault: %s" % counts(results, lambda r: r.case.fault))
    print("fault matrix: by timing: %s" % counts(results, lambda r: r.case.subject.timing))
    print("fault matrix: %d cases in %.0f s" % (len(results), time.monotonic() - started))
    if clean != len(results) and allow_unclean:
        print("fault matrix: FERROW_FAULTS_ALLOW_UNCLEAN=1: unclean cases do not fail the run")
    print("fault matrix: %d of %d ended cleanly, %d undetectable by the protocol" % (clean, len(results), undetected))
    return 0 if clean == len(results) or allow_unclean else 1


if __name__ == "__main__":
    sys.exit(main())
