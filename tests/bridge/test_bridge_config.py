"""tessor-bridge started from a configuration file alone: the file's port,
origins and log folder take effect, a malformed file stops it before it
listens, and its standard error carries syslog priorities only when the
journal reads it (JOURNAL_STREAM naming that very stream).

    TESSOR_BRIDGE=path/to/tessor-bridge python3 test_bridge_config.py
"""
import base64
import glob
import json
import os
import pwd
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest

BRIDGE = os.environ.get("TESSOR_BRIDGE", "tessor-bridge")
DEADLINE = 20.0  # seconds; only bounds a failure
DESK = "https://desk.example.com"


def http_get(port, path, headers):
    with socket.create_connection(("127.0.0.1", port), timeout=DEADLINE) as s:
        lines = ["GET %s HTTP/1.1" % path, "Host: 127.0.0.1:%d" % port, "Connection: close"]
        lines += ["%s: %s" % kv for kv in headers.items()]
        s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return int(data.split(b" ", 2)[1]) if data else 0


class WebSocket:
    """Just enough of a client: the handshake, masked text frames out,
    unmasked text frames in."""

    def __init__(self, port, origin):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
        key = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall(("GET /v1 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: tessor.v1\r\n"
                        "Origin: %s\r\n\r\n" % (port, key, origin)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.s.recv(1)
            if not chunk:
                raise AssertionError("no handshake answer")
            head += chunk
        self.status = int(head.split(b" ", 2)[1])

    def _exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.s.recv(n - len(data))
            if not chunk:
                raise AssertionError("connection closed")
            data += chunk
        return data

    def receive(self):
        b0, b1 = self._exact(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", self._exact(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", self._exact(8))[0]
        return json.loads(self._exact(n))

    def send(self, obj):
        payload = json.dumps(obj).encode()
        mask = os.urandom(4)
        head = bytes([0x81])
        head += bytes([0x80 | len(payload)]) if len(payload) < 126 else bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        self.s.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def request(self, obj):
        self.send(obj)
        while True:
            msg = self.receive()
            if msg.get("id") == obj["id"]:
                return msg

    def close(self):
        self.s.close()


class BridgeConfigTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tessor-bridge-config-")
        # Nothing of the machine's or the user's own settings may leak in.
        self.env = {k: v for k, v in os.environ.items() if k not in ("TESSOR_LOG_DIR", "JOURNAL_STREAM")}
        self.env["HOME"] = self.tmp
        self.env["TMPDIR"] = self.tmp
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def write(self, name, text):
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def start(self, args, stderr_path, journal=False):
        env = dict(self.env)
        err = open(stderr_path, "wb")
        if journal:
            st = os.fstat(err.fileno())
            env["JOURNAL_STREAM"] = "%d:%d" % (st.st_dev, st.st_ino)
        p = subprocess.Popen([BRIDGE] + args, stdout=subprocess.PIPE, stderr=err, env=env)
        err.close()
        self.procs.append(p)
        return p

    def read(self, path):
        with open(path) as f:
            return f.read()

    def wait_for(self, what, check):
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            if check():
                return
            time.sleep(0.02)
        self.fail("no %s within %s s" % (what, DEADLINE))

    def test_starts_from_the_file_alone(self):
        # The origin as an operator may type it (a browser sends it in lower
        # case, without the default port); one log folder name for every
        # user of the machine.
        log_dir = os.path.join(self.tmp, "seat-log-" + pwd.getpwuid(os.geteuid()).pw_name)
        conf = self.write("bridge.conf", "# the seat\nport = 0\norigin = HTTPS://Desk.Example.COM:443\nlog_dir = %s\n"
                          % os.path.join(self.tmp, "seat-log-%u"))
        err = os.path.join(self.tmp, "err")
        p = self.start(["--config", conf], err, journal=True)
        line = p.stdout.readline().decode()
        self.assertRegex(line, r"^listening http://127\.0\.0\.1:\d+/$")
        port = int(line.rsplit(":", 1)[1].rstrip("/\n"))
        self.assertNotEqual(port, 5180)  # the file's 0 took a free port

        # The file's origin is admitted; others are refused with a warning
        # that the journal files as one.
        self.assertEqual(http_get(port, "/", {"Origin": DESK}), 200)
        self.assertEqual(http_get(port, "/", {"Origin": "https://other.example"}), 403)
        self.wait_for("refusal line", lambda: "refused" in self.read(err))
        refusals = [l for l in self.read(err).splitlines() if "refused" in l]
        self.assertTrue(refusals[0].startswith("<4>tessor-bridge: refused "), refusals)

        # The file's log folder holds the control's lines.
        ws = WebSocket(port, DESK)
        self.assertEqual(ws.status, 101)
        self.assertIn("hello", ws.receive())
        self.assertEqual(ws.request({"id": 1, "call": "GetVersion", "args": []})["result"], "1.0.0.28")
        ws.close()
        p.terminate()
        self.assertEqual(p.wait(timeout=DEADLINE), 0)
        # The library's last line, at unload, went to the file's folder.
        logs = glob.glob(os.path.join(log_dir, "RECClient-*.log"))
        self.assertEqual(len(logs), 1, os.listdir(self.tmp))
        self.assertIn("ExitInstance", open(logs[0], encoding="latin-1").read())
        self.assertEqual(glob.glob(os.path.join(self.tmp, "Tessor-*")), [])  # not the default folder

    def test_a_malformed_file_stops_it_before_it_listens(self):
        conf = self.write("bridge.conf", "port = 0\norigin = %s\norigin = desk.example.com\n" % DESK)
        for journal, prefix in ((False, ""), (True, "<3>")):
            with self.subTest(journal=journal):
                err = os.path.join(self.tmp, "err-%d" % journal)
                p = self.start(["--config", conf], err, journal)
                out = p.stdout.read().decode()
                self.assertEqual(p.wait(timeout=DEADLINE), 2)
                self.assertEqual(out, "")
                self.assertTrue(self.read(err).startswith(prefix + "tessor-bridge: %s:3: origin = desk.example.com: "
                                                          % conf), self.read(err))
        # A journal stream that is not this process's standard error (a
        # child of the service writing elsewhere) means plain lines.
        err = os.path.join(self.tmp, "err-other")
        env = dict(self.env, JOURNAL_STREAM="1:1")
        r = subprocess.run([BRIDGE, "--config", conf], env=env, capture_output=True, timeout=DEADLINE)
        self.assertTrue(r.stderr.decode().startswith("tessor-bridge: "), r.stderr)
        # A --config file that does not exist is an error, not the defaults.
        r = subprocess.run([BRIDGE, "--config", os.path.join(self.tmp, "none.conf")], env=self.env,
                           capture_output=True, timeout=DEADLINE)
        self.assertEqual(r.returncode, 2)
        self.assertIn("none.conf: cannot be read", r.stderr.decode())

    def test_the_users_file_comes_after_the_machines_and_before_the_command_line(self):
        os.makedirs(os.path.join(self.tmp, ".config", "tessor"))
        self.write(".config/tessor/bridge.conf", "port = 0\norigin = https://user.example\n")
        err = os.path.join(self.tmp, "err")
        p = self.start(["--origin", DESK], err)
        line = p.stdout.readline().decode()
        self.assertTrue(line.startswith("listening http://127.0.0.1:"), line)
        port = int(line.rsplit(":", 1)[1].rstrip("/\n"))
        # The command line's origins replace the file's list.
        self.assertEqual(http_get(port, "/", {"Origin": DESK}), 200)
        self.assertEqual(http_get(port, "/", {"Origin": "https://user.example"}), 403)

    def test_version_and_browser_policy(self):
        r = subprocess.run([BRIDGE, "--version"], capture_output=True, timeout=DEADLINE, env=self.env)
        self.assertEqual(r.stdout.decode(), "tessor-bridge 1.0.0.28\n")
        # ORIGIN... after one option, as the help says, normalised as the
        # browser will match them.
        r = subprocess.run([BRIDGE, "--print-browser-policy", DESK, "HTTP://10.0.0.2:8080"], capture_output=True,
                           timeout=DEADLINE, env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        both = [DESK, "http://10.0.0.2:8080"]
        self.assertEqual(json.loads(r.stdout), {"LoopbackNetworkAllowedForUrls": both,
                                                "LocalNetworkAccessAllowedForUrls": both})


if __name__ == "__main__":
    unittest.main()
