"""A real Prometheus scraping a running tessor-bridge, as its metrics reader.

Debian's prometheus runs as the `prometheus` user (created when missing)
with a throw-away configuration: scrape and rule evaluation every second,
the shipped rules file with each `for:` shortened to 1s (the rules' own
durations are tested by `promtool test rules`; here they would only make
the test wait). The bridge runs as the test's user with
`--metrics-reader prometheus`; orv-sim plays the recording server.

The session: connect, a wrong password, log in, take the server away with
the main link and bring it back so that the library reconnects, force a
log-out, log in again, and stop the bridge cleanly as at the end of a
shift. Through Prometheus's HTTP API the test sees tessor_link_up{slot="main"}
go 1 -> 0 -> 1, the seat stand in TessorSeatNotRecording while it is refused,
reconnecting and forced out (however long), no critical alert after the
clean stop, and a crash of the next bridge while it records page as critical. It also checks that the reader
user gets /metrics and nothing else, that another user gets nothing, and
that a real scrape passes `promtool check metrics` without a lint warning.

Needs root (to create the user and to run Prometheus as it): exit status
77 (skipped) otherwise.
"""
import base64
import json
import os
import pwd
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
import unittest
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
BRIDGE = os.environ.get("TESSOR_BRIDGE")
ORVSIM = os.environ.get("ORV_SIM")
RULES = os.environ.get("TESSOR_RULES") or os.path.join(HERE, "..", "..", "packaging", "prometheus", "tessor-rules.yml")
PROMETHEUS = shutil.which("prometheus") or "/usr/bin/prometheus"
PROMTOOL = shutil.which("promtool") or "/usr/bin/promtool"
READER = "prometheus"
SKIP = 77
DEADLINE = 30.0  # only bounds a failure


def wait_for(pred, what, timeout=DEADLINE):
    end = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def as_user(user):
    return ["setpriv", "--reuid=" + user, "--regid=" + str(pwd.getpwnam(user).pw_gid), "--clear-groups"]


def http_get_as(user, port, path):
    """The status of GET path on the bridge, sent by a process of user."""
    code = ("import http.client,sys\n"
            "c=http.client.HTTPConnection('127.0.0.1',%d,timeout=10)\n"
            "c.request('GET',%r)\n"
            "r=c.getresponse();sys.stdout.write(str(r.status));sys.stdout.write('\\n');"
            "sys.stdout.write(r.read().decode('utf-8','replace'))\n") % (port, path)
    r = subprocess.run(as_user(user) + [sys.executable, "-c", code], capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        raise AssertionError("GET %s as %s failed: %s" % (path, user, r.stderr))
    status, _, body = r.stdout.partition("\n")
    return int(status), body


class CProcess:
    """A child whose output lines are collected by a thread."""

    def __init__(self, args, **kw):
        self.lines = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, bufsize=1, **kw)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def wait_line(self, regex, timeout=DEADLINE):
        pattern = re.compile(regex)
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines:
                    m = pattern.search(line)
                    if m:
                        return m
                left = end - time.monotonic()
                if left <= 0:
                    raise AssertionError("no line like %r in:\n%s" % (regex, "\n".join(self.lines[-40:])))
                self.cond.wait(min(left, 0.5))

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class CWs:
    """A WebSocket client of the bridge, from a program (no Origin). Boxes
    are answered with OK as they come, as an agent would."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /v1 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n"
                           "Sec-WebSocket-Protocol: tessor.v1\r\n\r\n" % (port, key)).encode())
        buf = b""
        while b"\r\n\r\n" not in buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError("the bridge closed the handshake")
            buf += chunk
        head, _, self.rest = buf.partition(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 101"):
            raise AssertionError("no upgrade: " + head.decode(errors="replace"))
        self.frames = []
        self.cond = threading.Condition()
        self.next_id = 0
        self.lock = threading.Lock()
        self.sock.settimeout(None)
        threading.Thread(target=self._read, daemon=True).start()

    def _recv(self, n):
        while len(self.rest) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.rest += chunk
        out, self.rest = self.rest[:n], self.rest[n:]
        return out

    def _read(self):
        try:
            while True:
                b0, b1 = self._recv(2)
                n = b1 & 0x7F
                if n == 126:
                    n = struct.unpack(">H", self._recv(2))[0]
                elif n == 127:
                    n = struct.unpack(">Q", self._recv(8))[0]
                payload = self._recv(n)
                op = b0 & 0x0F
                if op == 9:
                    self._send(10, payload)
                elif op == 1:
                    frame = json.loads(payload)
                    if "msgbox" in frame and "caption" in frame:
                        self.send({"msgbox": frame["msgbox"], "button": 1})
                    with self.cond:
                        self.frames.append(frame)
                        self.cond.notify_all()
                elif op == 8:
                    return
        except (EOFError, OSError):
            return

    def _send(self, op, data):
        mask = os.urandom(4)
        n = len(data)
        head = bytes([0x80 | op])
        if n < 126:
            head += bytes([0x80 | n])
        else:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        with self.lock:
            self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def send(self, obj):
        self._send(1, json.dumps(obj).encode())

    def wait(self, pred, what, timeout=DEADLINE):
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for f in self.frames:
                    if pred(f):
                        return f
                left = end - time.monotonic()
                if left <= 0:
                    raise AssertionError("timed out waiting for " + what)
                self.cond.wait(left)

    def call(self, method, *args):
        self.next_id += 1
        n = self.next_id
        self.send({"id": n, "call": method, "args": list(args)})
        return self.wait(lambda f: f.get("id") == n, "the answer to " + method).get("result")

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class PrometheusLive(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tessor-prometheus-")
        os.chmod(self.tmp, 0o755)
        self.procs = []
        self.ws = None

    def tearDown(self):
        if self.ws:
            self.ws.close()
        for p in reversed(self.procs):
            p.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, args, **kw):
        p = CProcess(args, **kw)
        self.procs.append(p)
        return p

    def query(self, expr):
        url = "http://127.0.0.1:%d/api/v1/query?%s" % (self.prom_port, urllib.parse.urlencode({"query": expr}))
        with urllib.request.urlopen(url, timeout=10) as r:
            body = json.load(r)
        self.assertEqual(body["status"], "success", body)
        return body["data"]["result"]

    def value(self, expr):
        """The single value of expr now, or None when it has none."""
        result = self.query(expr)
        return float(result[0]["value"][1]) if len(result) == 1 else None

    def wait_value(self, expr, want):
        def check():
            if self.prom.proc.poll() is not None:
                raise AssertionError("prometheus ended:\n" + "\n".join(self.prom.lines[-20:]))
            try:
                return self.value(expr) == want
            except OSError:  # not listening yet
                return False
        return wait_for(check, "%s == %s in Prometheus" % (expr, want))

    def firing(self, alert):
        return self.query('ALERTS{alertname="%s",alertstate="firing"}' % alert)

    def test_seat_seen_through_prometheus(self):
        # The recording server and the bridge.
        sim = self.start([ORVSIM, "--port", "0"])
        sim_port = int(sim.wait_line(r'"event":"listening".*"port":(\d+)').group(1))
        env = dict(os.environ, TESSOR_LOG_DIR=os.path.join(self.tmp, "log"))
        bridge = self.start([BRIDGE, "--port", "0", "--metrics-reader", READER], env=env)
        port = int(bridge.wait_line(r"listening http://127\.0\.0\.1:(\d+)/").group(1))

        # Who may read what: the reader gets /metrics only; anyone else nothing.
        status, body = http_get_as(READER, port, "/metrics")
        self.assertEqual(status, 200)
        self.assertIn('tessor_link_up{slot="main"} 0', body)
        for path in ("/", "/tessor.js", "/v1"):
            self.assertEqual(http_get_as(READER, port, path)[0], 403, path)
        self.assertEqual(http_get_as("nobody", port, "/metrics")[0], 403)

        # Prometheus, as the reader, scraping every second.
        self.prom_port = free_port()
        with open(RULES) as f:
            rules = re.sub(r"(?m)^(\s+for:)\s*\S+", r"\1 1s", f.read())
        with open(os.path.join(self.tmp, "rules.yml"), "w") as f:
            f.write(rules)
        with open(os.path.join(self.tmp, "prometheus.yml"), "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
                    "rule_files:\n  - %s/rules.yml\n"
                    "scrape_configs:\n  - job_name: tessor\n    static_configs:\n"
                    "      - targets: ['127.0.0.1:%d']\n" % (self.tmp, port))
        data = os.path.join(self.tmp, "data")
        os.mkdir(data)
        shutil.chown(data, READER)
        self.prom = self.start(as_user(READER) + [PROMETHEUS, "--config.file=" + os.path.join(self.tmp, "prometheus.yml"),
                                      "--storage.tsdb.path=" + data,
                                      "--web.listen-address=127.0.0.1:%d" % self.prom_port])
        self.wait_value('up{job="tessor"}', 1)

        # A wrong password first: refused, and that alert fires.
        self.ws = CWs(port)
        self.ws.wait(lambda f: "hello" in f, "the hello")
        signed_port = sim_port - 65536 if sim_port > 32767 else sim_port
        self.assertEqual(self.ws.call("ConnectToORV", "127.0.0.1", signed_port), 1)
        self.assertEqual(self.ws.call("LoginToORV", "2001", "A100", "wrong", "T1"), 1)
        self.wait_value('tessor_login_refusals_total{reason="wrong_password"}', 1)
        self.wait_value('tessor_session_state{state="refused"}', 1)
        self.wait_value("tessor_agent_expects_recording", 1)
        alert = wait_for(lambda: self.firing("TessorSeatNotRecording"), "TessorSeatNotRecording firing")
        self.assertEqual(alert[0]["metric"]["instance"], "127.0.0.1:%d" % port)

        # Log in: the main link receives.
        self.assertEqual(self.ws.call("LoginToORV", "2001", "A100", "1234", "T1"), 1)
        self.ws.wait(lambda f: f.get("event") == "LoginSuccess", "LoginSuccess")
        self.wait_value('tessor_link_up{slot="main"}', 1)
        self.wait_value('tessor_session_state{state="logged_in"}', 1)
        self.wait_value("tessor:seat_recording", 1)
        wait_for(lambda: not self.firing("TessorSeatNotRecording"), "TessorSeatNotRecording resolved")
        self.assertEqual(self.value("tessor_logins_sent_total"), 2)
        self.assertEqual(self.value('tessor_forced_logouts_total'), 0)

        # A real scrape, with calls in its histogram, passes the linter.
        with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port, timeout=10) as r:
            self.assertEqual(r.headers["Content-Type"], "text/plain; version=0.0.4; charset=utf-8")
            scrape = r.read()
        lint = subprocess.run([PROMTOOL, "check", "metrics"], input=scrape, capture_output=True, timeout=30)
        self.assertEqual(lint.returncode, 0, lint.stdout + lint.stderr)
        self.assertEqual(lint.stdout + lint.stderr, b"")
        self.assertIn(b'tessor_calls_total{method="LoginToORV",outcome="answered"} 2', scrape)

        # The server goes away with the main link: logged in and not
        # receiving, so that alert fires. The server comes back and the
        # library reconnects the link and logs in again by itself.
        sim.command("stop")
        sim.command("drop all")
        self.wait_value('tessor_link_up{slot="main"}', 0)
        self.wait_value('tessor_session_state{state="reconnecting"}', 1)
        wait_for(lambda: self.firing("TessorSeatNotRecording"), "TessorSeatNotRecording firing")
        sim.command("start")
        self.wait_value('tessor_link_up{slot="main"}', 1)
        self.wait_value('tessor_link_reconnections_total{slot="main"}', 1)
        self.wait_value('tessor_session_state{state="logged_in"}', 1)
        wait_for(lambda: not self.firing("TessorSeatNotRecording"), "TessorSeatNotRecording resolved")
        seen = self.query('tessor_link_up{slot="main"}[5m]')[0]["values"]
        steps = [v for i, (_, v) in enumerate(seen) if i == 0 or seen[i - 1][1] != v]
        self.assertEqual(steps, ["0", "1", "0", "1"], "before the login, logged in, dropped, reconnected")

        # A forced log-out: the counter rises once, and the seat stands in the
        # alert, scrape after scrape, until the agent logs in again.
        sim.command("alarm 2001 A100")
        self.ws.wait(lambda f: f.get("event") == "Disconnected" and f.get("args") == [9], "Disconnected(9)")
        self.wait_value("tessor_forced_logouts_total", 1)
        self.wait_value('tessor_session_state{state="forced_out"}', 1)
        wait_for(lambda: self.firing("TessorSeatNotRecording"), "TessorSeatNotRecording firing")
        forced_at = self.value('ALERTS_FOR_STATE{alertname="TessorSeatNotRecording"}')
        time.sleep(5)  # five scrapes and evaluations: nothing is to happen
        self.assertTrue(self.firing("TessorSeatNotRecording"), "a forced-out seat stays in the alert")
        self.assertEqual(self.value('ALERTS_FOR_STATE{alertname="TessorSeatNotRecording"}'), forced_at)
        self.assertEqual(self.value("tessor_forced_logouts_total"), 1)
        self.assertEqual(self.firing("TessorLinkFlapping"), [])
        # The library drops the links after a forced log-out: the agent
        # connects and logs in again.
        self.ws.call("DisconnectFromORV")
        self.assertEqual(self.ws.call("ConnectToORV", "127.0.0.1", signed_port), 1)
        self.assertEqual(self.ws.call("LoginToORV", "2001", "A100", "1234", "T1"), 1)
        self.wait_value("tessor:seat_recording", 1)
        wait_for(lambda: not self.firing("TessorSeatNotRecording"), "TessorSeatNotRecording resolved")

        # The end of the shift: the agent leaves the desktop without logging
        # off, and the bridge stops cleanly. Its last scrape says so, and no
        # critical alert fires, then or later.
        self.ws.close()
        self.ws = None
        bridge.stop()
        self.assertEqual(bridge.proc.returncode, 0, "\n".join(bridge.lines[-30:]))
        self.wait_value('up{job="tessor"}', 0)
        self.assertEqual(self.value('last_over_time(tessor_bridge_stopping[5m])'), 1,
                         "the collector read the clean stop before the bridge went")
        time.sleep(5)
        self.assertEqual(self.query('ALERTS{severity="critical"}'), [])
        self.assertIsNone(self.value("tessor:seat_not_recording"))

        # The next shift's bridge on the same port records, and crashes: that
        # is critical, and the seat stands in the not-recording alert too.
        bridge = self.start([BRIDGE, "--port", str(port), "--metrics-reader", READER], env=env)
        bridge.wait_line(r"listening http://127\.0\.0\.1:(\d+)/")
        self.ws = CWs(port)
        self.ws.wait(lambda f: "hello" in f, "the hello")
        self.assertEqual(self.ws.call("ConnectToORV", "127.0.0.1", signed_port), 1)
        self.assertEqual(self.ws.call("LoginToORV", "2001", "A100", "1234", "T1"), 1)
        self.wait_value("tessor:seat_recording", 1)
        self.ws.close()
        self.ws = None
        bridge.proc.kill()
        bridge.proc.wait()
        alert = wait_for(lambda: self.firing("TessorBridgeLostWhileRecording"), "TessorBridgeLostWhileRecording firing")
        self.assertEqual(alert[0]["metric"]["severity"], "critical")
        wait_for(lambda: self.firing("TessorSeatNotRecording"), "TessorSeatNotRecording firing after the crash")


def ensure_reader():
    try:
        pwd.getpwnam(READER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", READER], check=True)


if __name__ == "__main__":
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        print("skipped: needs root and setpriv to run Prometheus as its own user")
        sys.exit(SKIP)
    for tool in (PROMETHEUS, PROMTOOL):
        if not os.access(tool, os.X_OK):
            sys.exit("%s is missing: scripts/ensure-tools.sh installs Debian's prometheus" % tool)
    if not BRIDGE or not ORVSIM:
        sys.exit("TESSOR_BRIDGE and ORV_SIM name the programs")
    ensure_reader()
    unittest.main()
