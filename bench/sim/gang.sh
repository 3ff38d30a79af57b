#!/usr/bin/env bash
# Eight boards at once against one virtual board server: eight `ferrow-cli program` processes,
# one per board (-d @N), and one `ferrow-cli program --all` process, each against one process
# programming one board, with a full 30 KB application image. Whole process against whole
# process, at latency 0 and at the server's default latency; five runs of each figure in turns,
# their medians, and the ratios eight / one (1.0 means the boards are served fully in parallel),
# each beside its goal: <= 1.10 at the default latency, and for --all <= 1.45 at latency 0 (eight
# processes have none there: they compete for the cores). The exit status is 1 when a goal is
# missed.
# Usage: bench/sim/gang.sh [BUILD_DIR]   (default build/release; ferrow-cli and ferrow-vboard built)
# FERROW_VBOARD may name another ferrow-vboard to measure (an older build, say).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
for program in ferrow-cli ferrow-vboard; do
  [ -x "$build/bin/$program" ] || { echo "build $build/bin/$program first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

/usr/bin/python3 - "$build/bin" "$work" "${FERROW_VBOARD:-$build/bin/ferrow-vboard}" <<'PY'
import os, signal, statistics, subprocess, sys, time

bin_dir, work, vboard = sys.argv[1:4]
boards, runs = 8, 5
# Goals of the ratios eight / one: (processes, --all) per latency; None: no goal.
goals = {0: (None, 1.45), 1000: (1.10, 1.10)}
missed = False

# Program memory 0x0800..0x7FFF in 16-byte records, no configuration bytes (nothing to ask).
image = os.path.join(work, "image.hex")
with open(image, "w") as f:
    f.write(":020000040000FA\n")
    for address in range(0x0800, 0x8000, 16):
        data = bytes((address + i * 7) & 0xFF for i in range(16))
        record = bytes([16, address >> 8, address & 0xFF, 0]) + data
        f.write(":" + record.hex().upper() + "%02X\n" % (-sum(record) & 0xFF))
    f.write(":00000001FF\n")

def serve(latency):
    socket = os.path.join(work, "vboard-%d.sock" % latency)
    server = subprocess.Popen([vboard, "serve", "--socket", socket,
                               "--boards", ",".join(["boot"] * boards), "--latency-us", str(latency)],
                              stderr=subprocess.DEVNULL)
    for _ in range(500):
        if os.path.exists(socket):
            break
        time.sleep(0.01)
    return server, socket

def server_cpu(server):
    with open("/proc/%d/stat" % server.pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

def program(socket, devices):
    env = dict(os.environ, KORVAAPI_VIRTUAL=socket)
    cli = [os.path.join(bin_dir, "ferrow-cli"), "program", "-q"]
    # devices None: every board from one process.
    commands = [cli + ["--all", image]] if devices is None else [cli + ["-d", "@%d" % d, image] for d in devices]
    start = time.perf_counter()
    procs = [subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
             for command in commands]
    for p in procs:
        _, err = p.communicate(timeout=600)
        if p.returncode != 0:
            sys.exit("ferrow-cli program failed (%d): %s" % (p.returncode, err.decode(errors="replace")))
    return time.perf_counter() - start

print("load average: %.2f %.2f %.2f" % os.getloadavg())
for latency in (0, 1000):
    server, socket = serve(latency)
    try:
        ways = (("one", range(1)), ("procs", range(boards)), ("all", None))
        times, cpu = {k: [] for k, _ in ways}, {k: 0.0 for k, _ in ways}
        for _ in range(runs):
            for key, devices in ways:
                before = os.times().children_user + os.times().children_system + server_cpu(server)
                times[key].append(program(socket, devices))
                cpu[key] += os.times().children_user + os.times().children_system + server_cpu(server) - before
        m = {k: statistics.median(v) for k, v in times.items()}
        # CPU time (clients and server) per board programmed: when it stays the same for eight
        # boards, what the ratio adds over 1.0 is the machine's lack of free cores.
        print("latency %4d us: one board %.3f s; %d processes %.3f s, ratio %.2f; --all %.3f s, ratio %.2f; "
              "CPU per board %.3f s alone, %.3f s of %d processes, %.3f s of --all"
              % (latency, m["one"], boards, m["procs"], m["procs"] / m["one"], m["all"], m["all"] / m["one"],
                 cpu["one"] / runs, cpu["procs"] / runs / boards, boards, cpu["all"] / runs / boards))
        for way, goal in zip(("procs", "all"), goals[latency]):
            if goal is not None:
                ratio = m[way] / m["one"]
                met = ratio <= goal
                missed = missed or not met
                print("latency %4d us, %s / one board: %.2f (goal <= %.2f: %s)"
                      % (latency, "%d processes" % boards if way == "procs" else "--all", ratio, goal,
                         "met" if met else "MISSED"))
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=10)
sys.exit(1 if missed else 0)
PY
