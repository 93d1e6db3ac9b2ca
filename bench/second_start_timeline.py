#!/usr/bin/env python3
"""Where a second start's time goes, step by step, measured on real processes.

Runs a main instance in a throw-away installation tree, then starts Corvane.exe with a
link again and again. Kernel probes (uprobes) on the entry of each step of the start,
and on the running instance's hand-over to the node window, stamp the time at which
each step begins; the kernel's own exec and exit events stamp the ends. Prints the
median of each stamp over all starts, counted from the exec of the second start.

Probes cost time: a trap at each hit (a few microseconds; some instructions cost a
probe about 20), and at each exec a private copy of every code page that holds one.
The steps' times include that cost. The same number of starts first runs without
probes, and both exec-to-exit medians are printed, so that its sum can be seen.

Needs root (tracefs and uprobes) and a built tree (ninja -C build). Usage:
    sudo bench/second_start_timeline.py [--build build] [--starts 200]
"""
import argparse
import os
import pwd
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TRACEFS = "/sys/kernel/tracing"
GROUP = "corvane_timeline"

# (label, binary, demangled name prefix, probe kind) in the order a second start meets
# them; "r" probes the return instead of the entry.
SECOND_START_STEPS = [
    ("static initialisation", "Corvane.exe", "_start", "p"),
    ("main: command line, program path", "Corvane.exe", "main", "p"),
    ("log file", "Corvane.exe", "InitFileLog()", "p"),
    ("start-memory record", "Corvane.exe", "WriteStartMemInfo(", "p"),
    ("load filter", "Corvane.exe", "InitLoadFilter()", "p"),
    ("crash reporter library", "Corvane.exe", "LoadBugHandlerLibrary()", "p"),
    ("peer id", "Corvane.exe", "zk::peer_id::get_peer_id", "p"),
    ("disk serial", "Corvane.exe", "zk::peer_id::read_disk_serial", "p"),
    ("peer id after the serial", "Corvane.exe", "zk::peer_id::read_disk_serial", "r"),
    ("crash reporter settings", "Corvane.exe", "ApplyCrashReportSettings(", "p"),
    # The end of the crash reporter's set-up rather than each of the nine preloads, so
    # that their probe hits do not add to the step.
    ("preloads", "Corvane.exe", "SetupCrashReportForRole(", "r"),
    ("instance tests", "Corvane.exe", "ForwardCommandLine(std::__cxx11::basic_string<char, "
     "std::char_traits<char>, std::allocator<char> > const&, std::__cxx11::basic_string<char, "
     "std::char_traits<char>, std::allocator<char> >*, ForwardingOptions const&)", "p"),
    ("serialised post", "Corvane.exe", "PostCommandLineSerialised(", "p"),
    ("post message", "Corvane.exe", "platform::PostMessage(", "p"),
    ("old logs", "Corvane.exe", "DeleteOldLogs(", "p"),
    ("log shut down", "Corvane.exe", "ShutdownFileLog()", "p"),
]
# The running instance, after the post: the item taken from the mailbox, the command
# line (type 8) and the link (type 1) sent to the node window, and their arrivals there.
HAND_OVER_STEPS = [
    ("instance takes the command", "Corvane.exe", "ZKShellCommandManager::OnShellCommand()", "p"),
    ("send to node window", "Corvane.exe", "CTaskDataSend::SendTaskData2Node(", "p"),
    ("node window receives", "KESTKernel.dll",
     "kest_kernel::(anonymous namespace)::NodeWindowProc(", "p"),
]


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout


def write_tracefs(name, text, append=False):
    # Plain write(2): tracefs refuses the seek that Python's append mode makes.
    flags = os.O_WRONLY | (os.O_APPEND if append else os.O_TRUNC)
    descriptor = os.open(os.path.join(TRACEFS, name), flags)
    try:
        os.write(descriptor, text.encode())
    finally:
        os.close(descriptor)


def file_offset(binary, address):
    """The file offset of a virtual address, as uprobes want it."""
    for line in run(["readelf", "-lW", binary]).splitlines():
        fields = line.split()
        if fields[:1] != ["LOAD"]:
            continue
        offset, vaddr, filesz = (int(fields[i], 16) for i in (1, 2, 4))
        if vaddr <= address < vaddr + filesz:
            return address - vaddr + offset
    raise ValueError(f"{address:#x} is in no loaded segment of {binary}")


def symbol_address(binary, prefix):
    for line in run(["nm", "--defined-only", "--demangle", binary]).splitlines():
        fields = line.split(" ", 2)
        if len(fields) == 3 and fields[1] in "Tt" and fields[2].startswith(prefix):
            if "[clone" not in fields[2]:
                return int(fields[0], 16)
    raise ValueError(f"no function {prefix} in {binary}")


def add_probes(program_folder):
    """Registers one probe per step; returns the event name of each step's label."""
    write_tracefs("uprobe_events", "")
    names = {}
    for number, (label, binary, prefix, kind) in enumerate(
            SECOND_START_STEPS + HAND_OVER_STEPS):
        path = os.path.join(program_folder, binary)
        offset = file_offset(path, symbol_address(path, prefix))
        event = f"step{number}"
        write_tracefs("uprobe_events", f"{kind}:{GROUP}/{event} {path}:{offset:#x}\n", True)
        names[event] = label
    return names


def is_probe(event):
    return re.fullmatch(r"step\d+", event) is not None


def switch_probes(on):
    write_tracefs(f"events/{GROUP}/enable", "1" if on else "0")


def start_tracing():
    """Returns whether recording was on before: an earlier tool may have left it off."""
    with open(os.path.join(TRACEFS, "tracing_on")) as switch:
        was_on = switch.read().strip() == "1"
    write_tracefs("buffer_size_kb", "16384")
    write_tracefs("trace_clock", "mono")  # one clock for every processor
    write_tracefs("trace", "")
    for event in ("sched_process_exec", "sched_process_exit"):
        write_tracefs(f"events/sched/{event}/enable", "1")
    write_tracefs("tracing_on", "1")
    return was_on


def stop_tracing(was_on):
    write_tracefs("tracing_on", "1" if was_on else "0")
    for event in ("sched_process_exec", "sched_process_exit"):
        write_tracefs(f"events/sched/{event}/enable", "0")
    if os.path.exists(os.path.join(TRACEFS, "events", GROUP)):
        switch_probes(False)
    write_tracefs("uprobe_events", "")


TRACE_LINE = re.compile(r"^\s*(.*)-(\d+)\s+\[\d+\]\s+\S+\s+([\d.]+):\s+(\w+):")


def read_trace():
    """(command, thread id, seconds, event) of each line of the trace buffer, in order."""
    events = []
    with open(os.path.join(TRACEFS, "trace")) as f:
        for line in f:
            match = TRACE_LINE.match(line)
            if match:
                command, thread, seconds, event = match.groups()
                events.append((command.strip(), int(thread), float(seconds), event))
    return events


class Tree:
    """An installation tree with its own machine-wide, roaming, temporary and runtime
    folders, and the main instance running in it."""

    def __init__(self, build):
        self.root = tempfile.mkdtemp(prefix="corvane-timeline-")
        self.programs = os.path.join(self.root, "Corvane")
        env_root = os.path.join(self.root, "env")
        for folder in ("ProgramData/Corvane Network", "AppData", "tmp", "runtime"):
            os.makedirs(os.path.join(env_root, folder))
        os.makedirs(os.path.join(self.root, "Profiles"))
        os.chmod(os.path.join(env_root, "runtime"), 0o700)
        shutil.copytree(os.path.join(build, "bin"), self.programs,
                        ignore=lambda folder, names: [
                            n for n in names if not n.endswith((".exe", ".dll"))
                            and not os.path.isdir(os.path.join(folder, n))])
        self.env = dict(os.environ,
                        ProgramData=os.path.join(env_root, "ProgramData"),
                        APPDATA=os.path.join(env_root, "AppData"),
                        TMPDIR=os.path.join(env_root, "tmp"),
                        XDG_RUNTIME_DIR=os.path.join(env_root, "runtime"),
                        CORVANE_STANDIN_LOG=os.path.join(env_root, "standin.log"))
        # A login session names its user in USER; without it glog would look the name up
        # through NSS at every start, which no desktop start pays.
        self.env.setdefault("USER", pwd.getpwuid(os.geteuid()).pw_name)
        self.launcher = os.path.join(self.programs, "Corvane.exe")
        self.main = None

    def start(self, *arguments):
        return subprocess.run([self.launcher, *arguments], env=self.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

    def start_main_instance(self):
        self.main = subprocess.Popen([self.launcher], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        log = self.env["CORVANE_STANDIN_LOG"]
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if os.path.exists(log) and "NodeWindow\tcreated" in open(log).read():
                return
            time.sleep(0.01)
        raise RuntimeError("the main instance did not come up")

    def close(self):
        if self.main:
            self.start("-shell:exit")
            self.main.wait(timeout=10)
        shutil.rmtree(self.root, ignore_errors=True)


def run_starts(tree, count, probes_on):
    switch_probes(probes_on)
    for number in range(count):
        if tree.start(f"magnet:?xt=urn:btih:{probes_on:d}-{number}") != 0:
            raise RuntimeError("a second start failed")


def starts_of(events):
    """Per second start: its exec time, its own stamps, and the stamps of other threads
    (the running instance's) until the next start. A second start runs one thread."""
    starts = []
    for command, thread, seconds, event in events:
        if event == "sched_process_exec":
            if command == "Corvane.exe":
                starts.append({"pid": thread, "exec": seconds, "own": [], "instance": []})
        elif starts and thread == starts[-1]["pid"]:
            starts[-1]["own"].append((seconds, event))
        elif starts and is_probe(event):
            starts[-1]["instance"].append((seconds, event))
    return starts


def exit_time(start):
    exits = [s for s, e in start["own"] if e == "sched_process_exit"]
    return (exits[0] - start["exec"]) * 1e6 if exits else None


def own_rows(names, probed):
    """(label, median microseconds from exec) per stamp of the second start itself."""
    rows = [("exec: kernel and dynamic loader", 0.0)]
    events = [f"step{n}" for n in range(len(SECOND_START_STEPS))] + ["sched_process_exit"]
    for event in events:
        at = []
        for start in probed:
            first = next((s for s, e in start["own"] if e == event), None)
            if first is not None:
                at.append((first - start["exec"]) * 1e6)
        if at:
            rows.append((names.get(event, "exit"), statistics.median(at)))
    return rows


def hand_over_rows(probed):
    """(label, median microseconds from the second start's exec) per stamp of the running
    instance: its nth hit of a probe after the post."""
    base = len(SECOND_START_STEPS)
    take, send, arrive = (f"step{base + n}" for n in range(len(HAND_OVER_STEPS)))
    wanted = [("instance takes the command", take, 0), ("command line (type 8) sent", send, 0),
              ("command line arrives", arrive, 0), ("link (type 1) sent", send, 1),
              ("link arrives", arrive, 1)]
    rows = []
    for label, event, nth in wanted:
        at = []
        for start in probed:
            hits = [s for s, e in start["instance"] if e == event]
            if len(hits) > nth:
                at.append((hits[nth] - start["exec"]) * 1e6)
        if at:
            rows.append((label, statistics.median(at)))
    return rows


def report(names, plain, probed):
    plain_exit = statistics.median(t for t in map(exit_time, plain) if t)
    probed_exit = statistics.median(t for t in map(exit_time, probed) if t)
    hits = statistics.median(sum(1 for _, e in s["own"] if is_probe(e)) for s in probed)
    print(f"{len(probed)} second starts with probes, {len(plain)} without; exec to exit: "
          f"{probed_exit:.0f} us with {hits:.0f} probe hits, {plain_exit:.0f} us without")
    print(f"{'step':34} {'begins, us':>10} {'takes, us':>10}")
    rows = own_rows(names, probed)
    for (label, at), (_, next_at) in zip(rows, rows[1:]):
        print(f"{label:34} {at:10.0f} {next_at - at:10.0f}")
    print(f"{'exit':34} {rows[-1][1]:10.0f}")
    print("the running instance, after the post:")
    for label, at in hand_over_rows(probed):
        print(f"  {label:32} {at:10.0f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--starts", type=int, default=200)
    options = parser.parse_args()
    if not os.path.isdir(TRACEFS) or not os.access(TRACEFS, os.W_OK):
        sys.exit(f"needs root and tracefs at {TRACEFS}")

    tree = Tree(options.build)
    try:
        tree.start_main_instance()
        was_on = True
        try:
            names = add_probes(tree.programs)
            was_on = start_tracing()
            run_starts(tree, options.starts, probes_on=False)
            run_starts(tree, options.starts, probes_on=True)
            starts = starts_of(read_trace())  # read first: removing probes empties it
        finally:
            stop_tracing(was_on)
    finally:
        tree.close()
    probed = [start for start in starts if any(is_probe(e) for _, e in start["own"])]
    plain = [start for start in starts if start not in probed]
    report(names, plain, probed)


if __name__ == "__main__":
    main()
