"""The processes of the fault matrix: a ferrow-vboard server with its boards and its control,
and ferrow-cli runs whose outputs go to files, so that a run can be signalled or lose its
standard output while it works."""

import dataclasses
import os
import re
import signal
import subprocess
import time

from hexfile import APPLICATION, BOOT_BLOCK_END, MEMORIES, runs

CRASH_TEXTS = ("AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error", "Segmentation",
               "terminate called", "Assertion")
# Progress on stderr: "Erasing FLASH: 25% (7680/30720 bytes)", maybe with a board tag before and
# notes after a comma.
PROGRESS_LINE = re.compile(r"^(\[\d+\] )?.+: \d+% \(\d+/\d+ bytes\)(, .*)?$")


class CaseError(Exception):
    """A step of a case that is not under test (setting up, injecting, looking) failed."""


@dataclasses.dataclass
class Run:
    argv: list
    rc: int = 0
    out: str = ""
    err: str = ""
    seconds: float = 0.0
    killed: bool = False      # still running at its limit
    out_file: str = ""        # the output file the command was given (read)
    acted_at: float = None    # when it was signalled or its stdout closed, seconds after its start

    def lines(self):
        return self.out.splitlines()

    def warnings(self):
        return [line for line in self.lines() if re.match(r"^(\[\d+\] )?WARNING - ", line)]

    def error_lines(self):
        return [line for line in self.err.splitlines() if line.strip() and not PROGRESS_LINE.match(line)]

    def said(self):
        """The first line that tells why the command failed (or that it was aborted), or None."""
        aborted = [line for line in self.lines() if line.endswith("MESSAGE - Operation Aborted.")]
        said = self.warnings() + aborted + self.error_lines()
        return said[0] if said else None

    def crashes(self):
        return [t for t in CRASH_TEXTS if t in self.err]

    def after_act(self):
        """Seconds from the signal (or the closed stdout) to the end of the process."""
        return self.seconds - self.acted_at if self.acted_at is not None else None

    def summary(self):
        """How it ended and the first line that says why: "exit 1 after 1.0 s, said: ..."."""
        if self.killed:
            ended = "killed after %.1f s" % self.seconds
        elif self.rc < 0:
            ended = "ended by signal %d after %.1f s" % (-self.rc, self.seconds)
        else:
            ended = "exit %d after %.1f s" % (self.rc, self.seconds)
        if self.acted_at is not None:
            ended += " (%.2f s after the signal or the closed stdout)" % self.after_act()
        return "%s, said: %s" % (ended, self.said() or "nothing")


class Live:
    """A running process with stdout and stderr in files of folder, or stdout in a pipe that
    close_stdout closes as a reader that goes away does."""

    def __init__(self, argv, env, folder, tag, pipe_stdout=False, out_file=""):
        self.argv = list(argv)
        self.out_file = out_file
        self.err_path = os.path.join(folder, "%s.err" % tag)
        self.out_path = os.path.join(folder, "%s.out" % tag)
        self.read_end = None
        self.piped = b""
        with open(self.err_path, "wb") as err, open(self.out_path, "wb") as out:
            if pipe_stdout:
                self.read_end, write_end = os.pipe()
                stdout = write_end
            else:
                stdout = out
            self.started = time.monotonic()
            self.proc = subprocess.Popen(self.argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout, stderr=err)
            if pipe_stdout:
                os.close(write_end)
        self.acted_at = None

    def signal(self, sig):
        self.acted_at = time.monotonic()
        try:
            self.proc.send_signal(sig)
        except ProcessLookupError:
            pass

    def close_stdout(self):
        """Takes what the process wrote so far and closes the pipe's reading end."""
        self.acted_at = time.monotonic()
        os.set_blocking(self.read_end, False)
        try:
            while True:
                chunk = os.read(self.read_end, 65536)
                if not chunk:
                    break
                self.piped += chunk
        except BlockingIOError:
            pass
        os.close(self.read_end)
        self.read_end = None

    def finish(self, limit):
        """Waits for the end, at most limit seconds from the start, and kills it past that."""
        run = Run(argv=self.argv, out_file=self.out_file)
        try:
            self.proc.wait(timeout=max(0.0, self.started + limit - time.monotonic()))
        except subprocess.TimeoutExpired:
            run.killed = True
            self.proc.kill()
            self.proc.wait()
        run.seconds = time.monotonic() - self.started
        run.rc = self.proc.returncode
        if self.read_end is not None:
            self.close_stdout()
            self.acted_at = None
        if self.acted_at is not None:
            run.acted_at = self.acted_at - self.started
        with open(self.out_path, "rb") as f:
            out = self.piped + f.read()
        with open(self.err_path, "rb") as f:
            err = f.read()
        run.out = out.decode("utf-8", "replace")
        run.err = err.decode("utf-8", "replace")
        return run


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
    """One ferrow-vboard server in its own folder, with boards of the given kinds (numbered from
    1), at latency 0 ("l0") or on the timed full-speed bus ("fs"). ctl is the ferrow-vboard whose
    `ctl` works it (by default the server's own)."""

    def __init__(self, bindir, folder, kinds, timing, ctl=None):
        self.bindir = bindir
        self.ctl_program = ctl or os.path.join(bindir, "ferrow-vboard")
        self.folder = folder
        self.kinds = list(kinds)
        self.socket = os.path.join(folder, "vb.sock")
        self.log = open(os.path.join(folder, "server.log"), "wb")
        timing_args = ["--timing", "full-speed"] if timing == "fs" else ["--latency-us", "0"]
        self.proc = subprocess.Popen(
            [os.path.join(bindir, "ferrow-vboard"), "serve", "--socket", self.socket, "--boards", ",".join(kinds)]
            + timing_args, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                break
            if os.path.exists(self.socket) and self.ctl("list", check=False).rc == 0:
                return
            time.sleep(0.02)
        problems = self.stop()
        raise CaseError("ferrow-vboard did not start on %s %s" % (self.socket, "; ".join(problems)))

    @property
    def boards(self):
        return range(1, len(self.kinds) + 1)

    def ctl(self, *args, check=True):
        run = run_process([self.ctl_program, "ctl", "--socket", self.socket]
                          + [str(a) for a in args], os.environ.copy(), 10)
        if check and run.rc != 0:
            raise CaseError("ctl %s: %s %s" % (" ".join(map(str, args))[:80], run.summary(), run.err.strip()))
        return run

    def board_line(self, board):
        """The ctl list line of a board, or None when the board is not there."""
        for line in self.ctl("list").out.splitlines():
            words = line.split()
            if words and words[0] == str(board):
                return line
        return None

    def attached(self, board):
        line = self.board_line(board)
        return line is not None and " attached" in line

    def wait_attached(self, board, seconds=3.0):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.attached(board):
                return True
            time.sleep(0.02)
        return False

    def dump(self, board, memories=tuple(MEMORIES)):
        """The memories of the board as the server holds it: {address: value}."""
        data = {}
        for memory in memories:
            for line in self.ctl("dump", board, memory).out.splitlines():
                address, values = line.split(": ")
                for i, value in enumerate(bytes.fromhex(values)):
                    data[int(address, 16) + i] = value
        return data

    def poke(self, board, data):
        """Sets the bytes of an address map on the board, but those of the bootloader block,
        which no host can write. The application's bytes go in one run, its gaps erased (0xFF)."""
        flash = [a for a in data if a in APPLICATION]
        if flash:
            start, end = min(flash), max(flash) + 1
            self.ctl("poke", board, "0x%06X" % start, bytes(data.get(a, 0xFF) for a in range(start, end)).hex())
        for start, values in runs({a: v for a, v in data.items() if a >= BOOT_BLOCK_END and a not in APPLICATION}):
            self.ctl("poke", board, "0x%06X" % start, values.hex())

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
