#!/usr/bin/env python3
"""Time and place, with the real program: tessor-cli and its embedded
simulator, driven by a script, while this harness steps the wall clock
(libfaketime), changes the time zone, fills the disk, makes the log folder
read-only or deletes it. Each case checks the daily files afterwards: every
line whole (stamp ... CR LF) and in the file of its own stamp's day.

    time_and_place.py TESSOR_CLI CASE [--sanitized]

Cases: clock-steps, daylight-saving, midnight (need libfaketime; skipped in
a sanitizer build, which faketime clashes with), time-zone, full-disk,
read-only-folder (need root for a mount namespace of their own),
deleted-folder. Exit 77 is a skip.
"""
import datetime
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zoneinfo

SKIP = 77
LINE = re.compile(rb"^\[(\d\d)/(\d\d)-(\d\d):(\d\d):(\d\d)\.(\d{3})\] (.*)$", re.S)
KEEP_ALIVE = '"code":72,'


class Failed(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failed(what)


def faketime_library():
    found = sorted(glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1"))
    return found[0] if found else None


class Session:
    """One run of tessor-cli --sim 0 --sim-log --script SCRIPT. on_line(n, line)
    is called for every output line as it comes, n counting the lines that
    start with the same text so far (markers)."""

    def __init__(self, cli, work, script, env, on_line=None, timeout=60):
        self.lines = []  # (monotonic seconds, real seconds, text)
        self.stderr = ""
        self.timed_out = False
        path = os.path.join(work, "session.tessor")
        with open(path, "w") as f:
            f.write(script)
        proc = subprocess.Popen([cli, "--sim", "0", "--sim-log", "--script", path], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env, text=True, bufsize=1)
        err = []
        reader = threading.Thread(target=lambda: err.append(proc.stderr.read()))
        reader.start()

        def kill():
            self.timed_out = True
            proc.kill()

        watchdog = threading.Timer(timeout, kill)
        watchdog.start()
        counts = {}
        for text in proc.stdout:
            text = text.rstrip("\n")
            self.lines.append((time.monotonic(), time.time(), text))
            key = text.split(" -> ")[0] if " -> " in text else text
            counts[key] = counts.get(key, 0) + 1
            if on_line is not None:
                on_line(key, counts[key], text)
        self.status = proc.wait()
        watchdog.cancel()
        reader.join()
        self.stderr = err[0] if err else ""

    def first(self, text):
        for m, r, t in self.lines:
            if t == text:
                return m, r
        raise Failed("no line %r in the output" % text)


def day_files(folder):
    """{file name: [(datetime without year, message bytes)]}, checking every line whole and in its day's file."""
    out = {}
    for path in sorted(glob.glob(os.path.join(folder, "RECClient-*.log"))):
        name = os.path.basename(path)
        data = open(path, "rb").read()
        check(data.endswith(b"\r\n"), "%s ends in a cut line: %r" % (name, data[-60:]))
        lines = []
        for raw in data[:-2].split(b"\r\n"):
            m = LINE.match(raw)
            check(m is not None, "%s holds a line that is not whole: %r" % (name, raw))
            mo, d, h, mi, s, ms = (int(x) for x in m.groups()[:6])
            check(name == "RECClient-%02d%02d.log" % (mo, d), "%s holds a line of %02d/%02d: %r" % (name, mo, d, raw))
            lines.append(((mo, d, h, mi, s, ms), m.group(7)))
        out[name] = lines
    return out


def find(files, message):
    """[(file, stamp)] of the lines whose message is exactly message."""
    return [(f, st) for f, lines in files.items() for st, msg in lines if msg == message.encode()]


def near(stamp, expected, what, slack=3.0):
    """stamp (mo, d, h, mi, s, ms) within slack seconds of the naive datetime expected."""
    mo, d, h, mi, s, ms = stamp
    got = datetime.datetime(expected.year, mo, d, h, mi, s, ms * 1000)
    if abs((got - expected).total_seconds()) > 86400 * 300:  # across a new year
        got = got.replace(year=expected.year + (1 if got < expected else -1))
    check(abs((got - expected).total_seconds()) <= slack, "%s stamped %s, expected about %s" % (what, got, expected))


def base_env(work, extra=None, logs=None):
    env = dict(os.environ)
    for k in ("LD_PRELOAD", "FAKETIME", "FAKETIME_TIMESTAMP_FILE", "TZ"):
        env.pop(k, None)
    env["TESSOR_LOG_DIR"] = logs or os.path.join(work, "logs")
    env.update(extra or {})
    return env


def faketime_env(work, offset_file, fake_monotonic):
    lib = faketime_library()
    env = base_env(work, {
        "LD_PRELOAD": lib,
        "FAKETIME_TIMESTAMP_FILE": offset_file,
        "FAKETIME_NO_CACHE": "1",
        "TZ": "UTC",
        # The log writer's fstat at exit would run into libfaketime's own
        # lock after libfaketime's destructor freed it (a crash in
        # lock_for_stat); file times are not what these cases look at.
        "NO_FAKE_STAT": "1",
    })
    # Timers, keep-alives and waits run on the monotonic clock: a step of
    # the wall clock must leave it alone (the control run fakes it too).
    if not fake_monotonic:
        env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1"
    return env


def set_offset(path, offset):
    """Writes faketime's offset ("+0", "-1h", "+86400.000") into its file."""
    with open(path + ".new", "w") as f:
        f.write(offset + "\n")
    os.replace(path + ".new", path)


# ---- the wall clock steps back an hour, then forward a day -----------------


def clock_steps(cli, work, fake_monotonic):
    """Raises Failed unless the keep-alive keeps its 10 s beat on the
    monotonic clock while the stamps and the day's file follow the stepped
    wall clock."""
    os.makedirs(work)
    offset_file = os.path.join(work, "faketime")
    set_offset(offset_file, "+0")
    offsets = {1: 0.0, 2: -3600.0, 3: 23 * 3600.0}
    seen = {}

    def on_line(key, n, text):
        if key == "SetInterval":
            seen[n] = time.time()
            if n == 1:
                set_offset(offset_file, "-1h")  # back an hour
            elif n == 2:
                set_offset(offset_file, "+23h")  # then forward a day

    script = "\n".join([
        'ConnectToORV "127.0.0.1" $SIMPORT',
        "LoginToORV 2001 A100 1234 T1",
        "wait LoginSuccess",
        "SetInterval 1", "pump 1500",
        "SetInterval 2", "pump 1500",
        "SetInterval 3", "pump 9000",
        "SetInterval 4", "quit", ""])
    s = Session(cli, work, script, faketime_env(work, offset_file, fake_monotonic), on_line, timeout=25 if fake_monotonic else 60)
    check(not s.timed_out, "the session did not end (a wait ran on the stepped clock)")
    check(s.status == 0, "tessor-cli answered %d: %s" % (s.status, s.stderr))
    start, _ = s.first("ConnectToORV -> 1")
    beats = [m - start for m, _, t in s.lines if KEEP_ALIVE in t and '"dir":"in"' in t]
    # The keep-alive timer runs from the activation, just before the first line.
    check(beats and 8.0 <= beats[0] <= 14.0 and len(beats) == 1,
          "keep-alives at %s s, expected one at about 10 s" % [round(b, 1) for b in beats])
    check(not any(t.startswith("event Disconnected") or '"event":"close"' in t
                  for _, _, t in s.lines[:-3]), "the link was lost: %s" % [t for _, _, t in s.lines])
    files = day_files(os.path.join(work, "logs"))
    for n in (1, 2, 3):
        where = find(files, "SetInterval - %d" % n)
        check(len(where) == 1, "SetInterval - %d is in %d files" % (n, len(where)))
        expected = datetime.datetime.utcfromtimestamp(seen[n] + offsets[n])
        near(where[0][1], expected, "SetInterval - %d" % n)


def case_clock_steps(cli, work):
    clock_steps(cli, os.path.join(work, "real"), fake_monotonic=False)
    print("the wall clock stepped back an hour and forward a day: keep-alive on time, stamps follow")
    # The control: the same steps applied to the monotonic clock too must be seen.
    try:
        clock_steps(cli, os.path.join(work, "control"), fake_monotonic=True)
    except Failed as e:
        print("control run with the monotonic clock faked fails as it must: %s" % e)
        return
    raise Failed("the control run with the monotonic clock faked passed: the test does not see the difference")


# ---- the time zone and daylight saving time change while running -----------


def case_time_zone(cli, work):
    r = in_namespace(work)
    if r is not None:
        return r
    # The machine's zone (/etc/localtime, no TZ) changes while the program
    # runs, as an administrator's tool does: here a copy of UTC bound over
    # it in this mount namespace, rewritten in place with Tokyo's.
    zone = os.path.join(work, "zone")
    shutil.copyfile("/usr/share/zoneinfo/UTC", zone)
    os.utime(zone, (time.time() - 60, time.time() - 60))
    subprocess.check_call(["mount", "--bind", zone, "/etc/localtime"])
    seen = {}

    def on_line(key, n, text):
        if key == "SetInterval":
            seen[n] = time.time()
            if n == 1:
                with open(zone, "r+b") as f:
                    f.write(open("/usr/share/zoneinfo/Asia/Tokyo", "rb").read())
                    f.truncate()

    script = "SetInterval 1\npump 1500\nSetInterval 2\nquit\n"
    s = Session(cli, work, script, base_env(work), on_line)
    check(s.status == 0 and not s.timed_out, "tessor-cli answered %s (timed out: %s): %s" % (s.status, s.timed_out, s.stderr))
    files = day_files(os.path.join(work, "logs"))
    tokyo = zoneinfo.ZoneInfo("Asia/Tokyo")
    near(find(files, "SetInterval - 1")[0][1], datetime.datetime.utcfromtimestamp(seen[1]), "before the change")
    near(find(files, "SetInterval - 2")[0][1],
         datetime.datetime.fromtimestamp(seen[2], tokyo).replace(tzinfo=None), "after the change to Tokyo")
    print("a zone file replaced while running: stamps and the day's file follow")


def case_daylight_saving(cli, work):
    """Daylight saving time begins, then ends, in Berlin while the program runs."""
    seen = {}
    offset_file = os.path.join(work, "faketime")
    berlin = zoneinfo.ZoneInfo("Europe/Berlin")
    spring = datetime.datetime(2026, 3, 29, 0, 59, 58, tzinfo=datetime.timezone.utc).timestamp()
    autumn = datetime.datetime(2026, 10, 25, 0, 59, 58, tzinfo=datetime.timezone.utc).timestamp()
    offset = {"now": spring - time.time()}
    set_offset(offset_file, "%+.3f" % offset["now"])
    offsets = {}

    def on_dst_line(key, n, text):
        if key == "SetInterval":
            seen[n] = time.time()
            offsets[n] = offset["now"]
            if n == 2:
                offset["now"] = autumn - time.time()
                set_offset(offset_file, "%+.3f" % offset["now"])

    script = "SetInterval 1\npump 3000\nSetInterval 2\npump 1000\nSetInterval 3\npump 3000\nSetInterval 4\nquit\n"
    env = faketime_env(work, offset_file, fake_monotonic=False)
    env["TZ"] = "Europe/Berlin"
    s = Session(cli, work, script, env, on_dst_line)
    check(s.status == 0 and not s.timed_out, "tessor-cli answered %s (timed out: %s): %s" % (s.status, s.timed_out, s.stderr))
    files = day_files(os.path.join(work, "logs"))
    for n, hour in ((1, 1), (2, 3), (3, 2), (4, 2)):
        offsets.setdefault(n, offset["now"])
        (f, stamp), = find(files, "SetInterval - %d" % n)
        expected = datetime.datetime.fromtimestamp(seen[n] + offsets[n], berlin).replace(tzinfo=None)
        near(stamp, expected, "SetInterval - %d in Berlin" % n)
        check(stamp[2] == hour, "SetInterval - %d at hour %d, expected %d" % (n, stamp[2], hour))
    print("daylight saving time begins and ends while running: stamps follow")


# ---- midnight during a session ------------------------------------------------


def case_midnight(cli, work):
    offset_file = os.path.join(work, "faketime")
    # A session from 23:59:57 on New Year's Eve: a new day, month and year.
    target = datetime.datetime(2026, 12, 31, 23, 59, 57, tzinfo=datetime.timezone.utc).timestamp()
    set_offset(offset_file, "%+.3f" % (target - time.time()))
    count = 120
    script = "".join("SetInterval %d\npump 40\n" % k for k in range(1, count + 1)) + "quit\n"
    s = Session(cli, work, script, faketime_env(work, offset_file, fake_monotonic=False))
    check(s.status == 0 and not s.timed_out, "tessor-cli answered %s (timed out: %s): %s" % (s.status, s.timed_out, s.stderr))
    files = day_files(os.path.join(work, "logs"))
    check(sorted(files) == ["RECClient-0101.log", "RECClient-1231.log"], "files %s" % sorted(files))
    order = []
    for name in ("RECClient-1231.log", "RECClient-0101.log"):
        for stamp, msg in files[name]:
            m = re.match(rb"SetInterval - (\d+)$", msg)
            if m:
                order.append(int(m.group(1)))
    check(order == list(range(1, count + 1)), "lines lost, doubled or out of order across midnight: %s" % order)
    check(any(msg.startswith(b"SetInterval") for _, msg in files["RECClient-0101.log"]) and
          any(msg.startswith(b"SetInterval") for _, msg in files["RECClient-1231.log"]),
          "the session did not cross midnight")
    print("midnight: %d lines, none lost or split, each in its day's file" % count)


# ---- the disk fills, the folder turns read-only, the folder is deleted -----------


def in_namespace(work, tmpfs_size=None):
    """Re-runs this case inside a mount namespace of its own (root only)."""
    if os.environ.get("TESSOR_TIME_PLACE_NS") == "1":
        return None
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("needs root and unshare for a mount namespace")
        return SKIP
    env = dict(os.environ, TESSOR_TIME_PLACE_NS="1")
    return subprocess.call(["unshare", "-m", "--propagation", "private", sys.executable] + sys.argv, env=env)


def dropped_and_resumed(cli, work, logs, break_it, mend_it, count=20):
    """Lines 2..count+1 are logged while the log cannot be written; the
    calls go on, the user is told once, and writing resumes after mending."""
    seen = {}

    def on_line(key, n, text):
        if key == "SetInterval":
            seen[n] = time.monotonic()
            if n == 1:
                break_it()
            elif n == count + 1:
                mend_it()

    script = ("SetInterval 1\npump 1100\n" + "".join("SetInterval %d\n" % k for k in range(2, count + 2)) +
              "pump 1100\nSetInterval %d\nquit\n" % (count + 2))
    s = Session(cli, work, script, base_env(work, logs=logs), on_line)
    check(s.status == 0 and not s.timed_out, "tessor-cli answered %s (timed out: %s): %s" % (s.status, s.timed_out, s.stderr))
    check(len(seen) == count + 2, "%d of %d calls answered" % (len(seen), count + 2))
    check(seen[count + 1] - seen[2] < 5.0, "calls blocked: %.1f s for %d lines" % (seen[count + 1] - seen[2], count))
    warnings = [l for l in s.stderr.splitlines() if l.startswith("tessor: log lines are dropped: ")]
    return s, warnings


def case_full_disk(cli, work):
    r = in_namespace(work)
    if r is not None:
        return r
    disk = os.path.join(work, "disk")
    os.makedirs(disk)
    subprocess.check_call(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs", disk])
    logs = os.path.join(disk, "logs")
    filler = os.path.join(disk, "filler")

    def fill():
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while True:
                os.write(fd, b"x" * 512)
        except OSError:
            pass
        finally:
            os.close(fd)

    # The day's file fills the rest of its last block first: enough lines
    # to go beyond it, one of them cut by the disk.
    count = 200
    s, warnings = dropped_and_resumed(cli, work, logs, fill, lambda: os.remove(filler), count)
    check(len(warnings) == 1 and warnings[0].endswith(": No space left on device"),
          "expected one warning, got %s" % warnings)
    files = day_files(logs)  # no line cut by the full disk
    msgs = [m for lines in files.values() for _, m in lines]
    check(b"SetInterval - 1" in msgs and b"SetInterval - %d" % (count + 2) in msgs, "lines before or after are missing")
    check(sum(m.startswith(b"SetInterval - ") for m in msgs) < count + 2, "no line was dropped: the disk was not full")
    subprocess.call(["umount", disk])
    print("full disk: lines dropped whole, one warning, no call blocked, writing resumed")


def case_read_only_folder(cli, work):
    r = in_namespace(work)
    if r is not None:
        return r
    parent = os.path.join(work, "ro")
    os.makedirs(parent)
    subprocess.check_call(["mount", "--bind", parent, parent])  # a mount of its own, to turn read-only
    logs = os.path.join(parent, "logs")
    s, warnings = dropped_and_resumed(
        cli, work, logs, lambda: subprocess.check_call(["mount", "-o", "remount,bind,ro", parent]),
        lambda: subprocess.check_call(["mount", "-o", "remount,bind,rw", parent]))
    check(len(warnings) == 1 and warnings[0].endswith(": Read-only file system"), "expected one warning, got %s" % warnings)
    msgs = [m for lines in day_files(logs).values() for _, m in lines]
    check(b"SetInterval - 1" in msgs and b"SetInterval - 22" in msgs, "lines before or after are missing")
    check(not any(m == b"SetInterval - %d" % k for k in range(2, 22) for m in msgs), "a line went to a read-only folder")
    subprocess.call(["umount", parent])
    print("read-only folder: lines dropped, one warning, no call blocked, writing resumed")


def case_deleted_folder(cli, work):
    logs = os.path.join(work, "logs")
    s, warnings = dropped_and_resumed(cli, work, logs, lambda: shutil.rmtree(logs), lambda: None)
    check(warnings == [], "a folder deleted is made again, no line lost: %s" % warnings)
    msgs = [m for lines in day_files(logs).values() for _, m in lines]
    check(all(b"SetInterval - %d" % k in msgs for k in range(2, 23)), "lines lost after the folder was deleted")
    check(b"SetInterval - 1" not in msgs, "the folder was not deleted")
    print("deleted folder: made again at the next line, no call blocked, no line lost")


CASES = {
    "clock-steps": (case_clock_steps, True),
    "time-zone": (case_time_zone, False),
    "daylight-saving": (case_daylight_saving, True),
    "midnight": (case_midnight, True),
    "full-disk": (case_full_disk, False),
    "read-only-folder": (case_read_only_folder, False),
    "deleted-folder": (case_deleted_folder, False),
}


def main():
    cli, case = sys.argv[1], sys.argv[2]
    fn, needs_faketime = CASES[case]
    if needs_faketime:
        if "--sanitized" in sys.argv[3:]:
            print("libfaketime clashes with the sanitizers' runtime: run in the default build")
            return SKIP
        if faketime_library() is None:
            print("needs libfaketime (scripts/ensure-tools.sh installs it)")
            return SKIP
    # A folder every user may enter, outside the build tree.
    work = os.environ.get("TESSOR_TIME_PLACE_WORK") or tempfile.mkdtemp(prefix="tessor-%s." % case)
    os.environ["TESSOR_TIME_PLACE_WORK"] = work
    nested = os.environ.get("TESSOR_TIME_PLACE_NS") == "1"
    try:
        r = fn(cli, work)
        return r if r is not None else 0
    except Failed as e:
        print("FAIL: %s" % e, file=sys.stderr)
        return 1
    finally:
        if not nested:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
