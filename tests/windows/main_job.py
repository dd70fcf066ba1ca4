#!/usr/bin/env python3
"""The main job across two machines' worth of programs: tessor-cli and a
stand-alone orv-sim in separate processes over 127.0.0.1, one of them under
Wine. The script is the main job's (examples/agent-session.tessor); its
`sim` lines go to orv-sim's standard input, everything else to tessor-cli's.
The transcript must equal the one the Linux tessor-cli gives with the
simulator embedded (--sim 0), and the simulator must have received the
Korean texts of the session intact.

  main_job.py --reference CLI --cli CMD... --sim CMD...  (see cli-main-job.sh)
"""
import argparse
import json
import os
import queue
import re
import shlex
import signal
import subprocess
import sys
import threading
import time

DEADLINE_S = 120  # per step; Wine's first start in a fresh prefix is slow
CALL_ID = re.compile(r"[0-9]{8}-[0-9]+-[0-9]{4}")
KOREAN = ["요금제 변경 문의", "홍길동"]  # sent by SendPostInfo and SendExtendInfo


class Lines:
    """A process's standard output, line by line, read on a thread."""

    def __init__(self, proc, name):
        self.proc, self.name, self.all = proc, name, []
        self.q = queue.Queue()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            self.all.append(line)
            self.q.put(line)
        self.q.put(None)

    def until(self, pred, what):
        end = time.monotonic() + DEADLINE_S
        while True:
            left = end - time.monotonic()
            try:
                line = self.q.get(timeout=max(left, 0.01))
            except queue.Empty:
                line = "<timeout>"
            if line is None or line == "<timeout>":
                sys.exit(f"FAIL: {self.name}: no {what} ({'ended' if line is None else 'timed out'});"
                         f" its output:\n" + "\n".join(self.all))
            if pred(line):
                return line


def script_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                yield line


def normalised(lines):
    return [CALL_ID.sub("CALLID", l) for l in lines]


def run_reference(cli, script, log_dir):
    env = dict(os.environ, TESSOR_LOG_DIR=log_dir)
    out = subprocess.run([cli, "--script", script, "--sim", "0"], env=env, capture_output=True,
                         timeout=DEADLINE_S)
    if out.returncode != 0:
        sys.exit(f"FAIL: the reference run exited with {out.returncode}:\n{out.stderr.decode()}")
    return normalised(out.stdout.decode("utf-8").replace("\r", "").splitlines())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reference", required=True, help="the Linux tessor-cli")
    ap.add_argument("--cli", required=True, help="tessor-cli command line (shell words)")
    ap.add_argument("--sim", required=True, help="orv-sim command line (shell words), --port 0 is added")
    ap.add_argument("--script", required=True)
    ap.add_argument("--work", required=True, help="a folder for logs")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)

    expected = run_reference(args.reference, args.script, os.path.join(args.work, "reference-log"))

    sim = subprocess.Popen(shlex.split(args.sim) + ["--port", "0"], stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE)
    sim_out = Lines(sim, "orv-sim")
    listening = json.loads(sim_out.until(lambda l: '"listening"' in l, "listening line"))
    port = int(listening["port"])
    simport = str(port - 65536 if port > 32767 else port)  # the I2 that ConnectToORV takes

    cli = subprocess.Popen(shlex.split(args.cli), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           env=dict(os.environ, TESSOR_LOG_DIR=os.path.join(args.work, "cli-log")))
    cli_out = Lines(cli, "tessor-cli")
    barrier = 0
    transcript = []

    def send(proc, line):
        proc.stdin.write((line + "\n").encode("utf-8"))
        proc.stdin.flush()

    lines = list(script_lines(args.script))
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if not line.startswith("sim "):
            send(cli, line.replace("$SIMPORT", simport))
            continue
        # tessor-cli runs its lines in order: once it has answered a line of
        # its own (an unknown event, answered at once), every line before
        # has run. The `wait` that expects what the command causes goes in
        # the same write, so tessor-cli takes it from its buffer and starts
        # waiting without pumping in between: the event cannot slip past it.
        barrier += 1
        mark = f"barrier_{barrier}"
        batch = f"wait {mark} 0"
        if i < len(lines) and lines[i].startswith("wait "):
            batch += "\n" + lines[i]
            i += 1
        send(cli, batch)
        cli_out.until(lambda l: mark in l, f"answer to the {mark} line")
        command = line[4:]
        send(sim, command)
        result = json.loads(sim_out.until(
            lambda l: '"result"' in l and json.loads(l).get("command") == command, f"result of {command}"))
        transcript.append(("sim", "sim: " + result["result"]))
    cli.stdin.close()
    try:
        rc = cli.wait(timeout=DEADLINE_S)
    except subprocess.TimeoutExpired:
        cli.kill()
        sys.exit("FAIL: tessor-cli did not end after quit:\n" + "\n".join(cli_out.all))
    cli_out.thread.join(DEADLINE_S)  # the last lines are read

    # Merge: the sim lines sit after the CLI lines that came before their barrier.
    got, marks = [], 0
    sim_lines = [t for _, t in transcript]
    for l in cli_out.all:
        if "barrier_" in l:
            got.append(sim_lines[marks])
            marks += 1
        else:
            got.append(l)
    got = normalised(got)

    # The simulator stops on a termination request.
    sim.stdin.close()
    sim.send_signal(signal.SIGINT)
    try:
        sim_rc = sim.wait(timeout=DEADLINE_S)
    except subprocess.TimeoutExpired:
        sim.kill()
        sim_rc = "none (killed)"

    failures = []
    if rc != 0:
        failures.append(f"tessor-cli exited with {rc}")
    if got != expected:
        failures.append("transcripts differ:\n--- expected (Linux, embedded simulator)\n" + "\n".join(expected) +
                        "\n--- got\n" + "\n".join(got))
    sim_text = "\n".join(sim_out.all)
    for text in KOREAN:
        if json.dumps(text, ensure_ascii=False) not in sim_text:
            failures.append(f"orv-sim did not receive {text!r} intact")
    log_dir = os.path.join(args.work, "cli-log")
    if not any(n.startswith("RECClient-") for n in (os.listdir(log_dir) if os.path.isdir(log_dir) else [])):
        failures.append(f"no RECClient-MMDD.log in {log_dir}")
    if sim_rc != 0:
        failures.append(f"orv-sim did not stop on SIGINT with 0: {sim_rc}")
    if failures:
        sys.exit("FAIL: " + "\n".join(failures) + "\n--- orv-sim's output\n" + sim_text)
    print(f"ok: {len(got)} lines as on Linux; Korean texts intact; a log written; orv-sim stopped on SIGINT")


if __name__ == "__main__":
    main()
