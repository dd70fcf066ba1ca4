"""The Python binding (python/tessor) against a loopback peer.

The peer is orv-sim when the build has it (env ORV_SIM), started as a
subprocess on a free port; otherwise a small socket peer in this file that
answers the login and the call-id request. Only 127.0.0.1 is used.
"""
import ctypes
import gc
import json
import os
import select
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

# An instrumented library cannot be loaded into an uninstrumented python3
# (the sanitizer runtime must come first): then every test is skipped.
SANITIZED = os.environ.get("TESSOR_SANITIZE")
if not SANITIZED:
    import tessor

WAIT_MS = 10000
HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "python", "examples", "session.py")


def setUpModule():
    if SANITIZED:
        raise unittest.SkipTest("under sanitizers: an instrumented libtessor.so cannot be loaded into an "
                                "uninstrumented python3")
    tmp = os.environ.get("TESSOR_TEST_TMP") or "/tmp"
    os.makedirs(tmp, exist_ok=True)
    os.environ["TESSOR_LOG_DIR"] = os.path.join(tmp, "python-log-%d" % os.getpid())


def as_i2(port):
    """The control takes the port as an I2: its low 16 bits, signed."""
    return port - 65536 if port > 32767 else port


class SmallPeer:
    """Answers C_LOGIN (49) with C_LOGIN_RESULT and C_GET_RECORD_CALLID (67)
    with a call id; the layouts are written out here from the wire format."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.stop = threading.Event()
        self.calls = 0
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    @staticmethod
    def packet(code, total, fill):
        buf = bytearray(total)
        struct.pack_into("<HHHH", buf, 0, 0x0101, code, 16, total - 16)
        fill(buf)
        return bytes(buf)

    def answer(self, code, body):
        if code == 49:  # C_LOGIN: DN at 16, tenant at 40, AID at 72, PWD at 104 (of the packet)
            field = lambda at, w: body[at - 16:at - 16 + w].split(b"\0")[0]
            ok = field(16, 24) == b"2001" and field(72, 32) == b"A100" and field(104, 32) == b"1234"

            def fill(b):
                struct.pack_into("<H", b, 16, 3 if ok else 0)
                struct.pack_into("<H", b, 203, 2 if ok else 0)
            return self.packet(50, 213, fill)
        if code == 67:  # C_GET_RECORD_CALLID -> C_GET_RECORD_CALLID_RESPONSE, id at 80
            self.calls += 1
            cid = ("20240305-%04d" % self.calls).encode()
            return self.packet(68, 240, lambda b: b.__setitem__(slice(80, 80 + len(cid)), cid))
        return None

    def serve(self):
        conns = {}
        while not self.stop.is_set():
            r, _, _ = select.select([self.sock] + list(conns), [], [], 0.05)
            for s in r:
                if s is self.sock:
                    c, _ = self.sock.accept()
                    conns[c] = b""
                    continue
                data = s.recv(65536)
                if not data:
                    del conns[s]
                    s.close()
                    continue
                buf = conns[s] + data
                while len(buf) >= 16:
                    code, hl, bl = struct.unpack_from("<HHH", buf, 2)
                    if len(buf) < 16 + bl:
                        break
                    reply = self.answer(code, buf[16:16 + bl])
                    buf = buf[16 + bl:]
                    if reply:
                        s.sendall(reply)
                conns[s] = buf
        for c in conns:
            c.close()
        self.sock.close()

    def close(self):
        self.stop.set()
        self.thread.join(5)


class SimPeer:
    """orv-sim as a subprocess on a free port."""

    def __init__(self, path):
        self.proc = subprocess.Popen([path, "--port", "0"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.port = None
        deadline = time.monotonic() + WAIT_MS / 1000
        while time.monotonic() < deadline:
            r, _, _ = select.select([self.proc.stdout], [], [], 0.1)
            if not r:
                continue
            line = self.proc.stdout.readline()
            if not line:
                break
            try:
                msg = json.loads(line)
            except ValueError:
                continue
            if msg.get("event") == "listening":
                self.port = int(msg["port"])
                break
        if self.port is None:
            self.close()
            raise RuntimeError("orv-sim did not report listening")
        # Keep reading its output so that it never blocks on a full pipe;
        # the commands' results are kept for command().
        self.results = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            if '"result"' not in line:
                continue
            try:
                msg = json.loads(line)
            except ValueError:
                continue
            with self.cond:
                self.results.append(msg)
                self.cond.notify_all()

    def command(self, line):
        """Runs one simulator command; answers its result ("ok ...")."""
        with self.cond:
            seen = len(self.results)
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        with self.cond:
            ok = self.cond.wait_for(lambda: any(r.get("command") == line for r in self.results[seen:]), WAIT_MS / 1000)
            if not ok:
                raise RuntimeError("orv-sim did not answer %r" % line)
            return next(r["result"] for r in self.results[seen:] if r.get("command") == line)

    def link_ids(self):
        """The ids of the links the simulator holds, in accept order."""
        answer = self.command("links")  # "ok 2 links", then "ID PEER:PORT ..." per link
        return [int(line.split()[0]) for line in answer.splitlines()[1:]]

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()


def make_peer():
    sim = os.environ.get("ORV_SIM")
    if sim and os.path.exists(sim):
        return SimPeer(sim)
    return SmallPeer()


class PythonSession(unittest.TestCase):
    def setUp(self):
        self.peer = make_peer()
        self.ctl = tessor.Control()
        self.seen = []
        self.ctl.on("*", lambda name, *args: self.seen.append((name, args)))

    def tearDown(self):
        tessor.set_msgbox_presenter(None)
        self.ctl.close()
        self.peer.close()

    def wait_event(self, name):
        ok = tessor.run_until(lambda: any(n == name for n, _ in self.seen), WAIT_MS)
        self.assertTrue(ok, "no %s; seen %r" % (name, self.seen))
        return [a for n, a in self.seen if n == name][-1]

    def test_connect_login_callid_disconnect(self):
        self.assertEqual(self.ctl.ConnectToORV("127.0.0.1", as_i2(self.peer.port)), 1)
        logins = []
        self.ctl.LoginSuccess = logins.append  # attribute assignment registers a handler too
        self.assertEqual(self.ctl.LoginToORV("2001", "A100", "1234", "T1"), 1)
        self.assertEqual(self.wait_event("LoginSuccess"), (2,))
        self.assertEqual(logins, [2])
        self.assertEqual((self.ctl.AStatus, self.ctl.RType), (3, 2))
        self.assertIsNone(self.ctl.GetCallID("2001", "A100", "T1"))
        (call_id,) = self.wait_event("SetCurrentCallID")
        self.assertIsInstance(call_id, str)
        self.assertNotEqual(call_id, "")
        self.assertEqual(self.ctl.CallID, call_id)
        names = [n for n, _ in self.seen]
        self.assertEqual(names[names.index("SetCallID") + 1], "SetCurrentCallID")
        self.assertEqual(self.seen[names.index("SetCallID")][1], ())
        self.assertIs(self.ctl.DisconnectFromORV(), True)

    def test_failed_login_opens_a_box_in_utf8(self):
        boxes = []
        got = threading.Event()

        def presenter(caption, text, style):
            boxes.append((caption, text, style))
            got.set()
            return 1

        tessor.set_msgbox_presenter(presenter)
        self.assertEqual(self.ctl.ConnectToORV("127.0.0.1", as_i2(self.peer.port)), 1)
        self.assertEqual(self.ctl.LoginToORV("2001", "NOBODY", "1234", "T1"), 1)
        self.assertTrue(tessor.run_until(got.is_set, WAIT_MS))
        caption, text, style = boxes[0]
        self.assertTrue(caption)
        self.assertTrue(any("\uac00" <= ch <= "\ud7a3" for ch in text), text)  # Korean, decoded
        self.assertNotIn("LoginSuccess", [n for n, _ in self.seen])
        self.ctl.DisconnectFromORV()

    def test_login_results_say_which_refusal(self):
        tessor.set_msgbox_presenter(lambda caption, text, style: 1)
        results = []
        self.ctl.on_login_result(lambda slot, result: results.append((slot, result)))
        self.assertEqual(self.ctl.ConnectToORV("127.0.0.1", as_i2(self.peer.port)), 1)
        self.assertEqual(self.ctl.LoginToORV("2001", "NOBODY", "1234", "T1"), 1)
        self.assertTrue(tessor.run_until(lambda: len(results) == 1, WAIT_MS))
        self.assertEqual(results, [("main", tessor.LOGIN_UNKNOWN_AGENT)])
        self.assertEqual(self.ctl.LoginToORV("2001", "A100", "1234", "T1"), 1)
        self.assertTrue(tessor.run_until(lambda: len(results) == 2, WAIT_MS))
        self.assertEqual(results[1], ("main", tessor.LOGIN_ACCEPTED))
        self.assertIn("LoginSuccess", [n for n, _ in self.seen], "the event came first")
        self.ctl.on_login_result(None)
        self.ctl.DisconnectFromORV()


@unittest.skipUnless(os.environ.get("ORV_SIM") and os.path.exists(os.environ.get("ORV_SIM", "")),
                     "needs orv-sim (its stall and drop commands)")
class PythonSessionRecord(unittest.TestCase):
    """The seat's session through the binding, against orv-sim: sequences
    in which a session derived from the events went wrong."""

    def setUp(self):
        self.peer = SimPeer(os.environ["ORV_SIM"])
        tessor.set_msgbox_presenter(lambda caption, text, style: 1)
        self.ctl = tessor.Control()
        self.seen = []
        self.ctl.on_session(self.seen.append)
        self.disconnects = []
        self.ctl.on("Disconnected", self.disconnects.append)

    def tearDown(self):
        self.ctl.close()
        tessor.set_msgbox_presenter(None)
        self.peer.close()

    def states(self):
        return [s.state for s in self.seen]

    def connect(self, sub):
        """Connects main (and sub); answers the simulator's link ids."""
        port = as_i2(self.peer.port)
        self.assertEqual(self.ctl.ConnectToORV("127.0.0.1", port), 1)
        if sub:
            self.assertEqual(self.ctl.ConnectToORV2("127.0.0.1", port), 1)
        ids = []
        deadline = time.monotonic() + WAIT_MS / 1000
        while len(ids) < (2 if sub else 1) and time.monotonic() < deadline:
            ids = self.peer.link_ids()
        self.assertEqual(len(ids), 2 if sub else 1, ids)
        return ids

    def run_until_state(self, state, ms=WAIT_MS):
        ok = tessor.run_until(lambda: self.seen and self.seen[-1].state == state, ms)
        self.assertTrue(ok, "no %s; seen %r" % (state, self.states()))

    def test_both_links_record_and_a_sub_not_logged_in_is_degraded(self):
        self.connect(sub=True)
        self.ctl.LoginToORV("2001", "A100", "1234", "T1")
        # The sub link is not logged in, or, after an earlier test's login
        # in this process, it logs in by itself (the last login is the
        # process's, and ConnectToORV2 sends it): either way one recording
        # link is degraded, and logged_in needs both.
        tessor.run_until(lambda: self.ctl.session().slots["main"].recording, WAIT_MS)
        degraded = [s for s in self.seen if s.state == "degraded"]
        self.assertTrue(degraded, self.states())
        for x in degraded:
            self.assertEqual(sorted(slot.recording for slot in x.slots.values()), [False, True], x)
        self.ctl.LoginToORV2("2001", "A100", "1234", "T1")
        self.run_until_state("logged_in")
        for x in self.seen:
            if x.state == "logged_in":
                self.assertTrue(x.slots["main"].recording and x.slots["sub"].recording, x)
        s = self.ctl.session()
        self.assertEqual(s, self.seen[-1])
        self.assertIsNone(s.reason)
        self.assertEqual(s.agent, {"ext": "2001", "aid": "A100", "tenant": "T1"})
        self.assertLessEqual(abs(s.since - time.time() * 1000), 60000)
        for name in ("main", "sub"):
            self.assertEqual(s.slots[name], (("receiving", "127.0.0.1", self.peer.port), "accepted", -1))
            self.assertTrue(s.slots[name].recording)
        self.assertNotIn("1234", repr(s))
        self.ctl.DisconnectFromORV()
        self.run_until_state("unconnected")

    def test_logged_off_both_links_stays_logged_out_when_a_stale_acceptance_arrives(self):
        _, sub = self.connect(sub=True)
        self.peer.command("stall %d" % sub)  # the sub's login waits in its socket
        self.ctl.LoginToORV("2001", "A100", "1234", "T1")
        self.ctl.LoginToORV2("2001", "A100", "1234", "T1")
        self.run_until_state("degraded")
        self.ctl.LogOffFromORV("2001", "A100", "T1")
        self.ctl.LogOffFromORV2("2001", "A100", "T1")
        self.assertTrue(tessor.run_until(lambda: len(self.disconnects) == 1, WAIT_MS))
        self.assertEqual(self.ctl.session().state, "logged_out")
        before = len(self.seen)
        self.peer.command("unstall %d" % sub)  # the sub's acceptance, then its log-off answer
        self.assertTrue(tessor.run_until(lambda: len(self.disconnects) == 2, WAIT_MS), self.disconnects)
        s = self.ctl.session()
        self.assertEqual(s.state, "logged_out", self.states())
        self.assertEqual((s.slots["main"].login, s.slots["sub"].login), ("off", "off"))
        self.assertFalse([x for x in self.seen[before:] if x.recording], self.states())

    def test_a_log_off_on_a_lost_link_is_undone_by_the_reconnections_login(self):
        (main,) = self.connect(sub=False)
        self.ctl.LoginToORV("2001", "A100", "1234", "T1")
        self.run_until_state("logged_in")
        self.peer.command("drop %d" % main)
        self.run_until_state("reconnecting")
        self.assertEqual(self.ctl.LogOffFromORV("2001", "A100", "T1"), 1)  # no link carries it
        self.run_until_state("logged_out")
        # The library reconnects within 5 s and logs in with the kept login data.
        self.run_until_state("logged_in", 30000)
        self.assertEqual(self.ctl.session().slots["main"].login, "accepted")

    def test_a_handler_exception_is_raised_from_the_call_that_ran_it(self):
        def fail(session):
            raise LookupError(session.state)

        self.ctl.on_session(fail)
        with self.assertRaises(LookupError):
            self.ctl.ConnectToORV("127.0.0.1", as_i2(self.peer.port))
            tessor.run_for(WAIT_MS)  # or the loop call, when it runs between handlers
        self.ctl.on_session(None)
        self.ctl.DisconnectFromORV()
        tessor.run_for(50)
        self.assertEqual(self.ctl.session().state, "unconnected")


class PythonSurface(unittest.TestCase):
    def setUp(self):
        self.ctl = tessor.Control()

    def tearDown(self):
        self.ctl.close()

    def test_module_data(self):
        self.assertEqual(tessor.version(), "1.0.0.28")
        info = tessor.registration_info()
        self.assertEqual(info["control.progid"], "TESSOR.TessorCtrl.1")
        self.assertEqual(info["control.threading"], "Apartment")
        self.assertEqual(info["proppage.caption"], "일반")
        kinds = [m.kind for m in tessor.members()]
        first_event = kinds.index(tessor.KIND_EVENT)
        self.assertEqual(kinds[first_event:], [tessor.KIND_EVENT] * (len(kinds) - first_event))
        self.assertEqual([m.name for m in tessor.members() if m.read_only and m.kind != tessor.KIND_PROPERTY], [])
        self.assertIn("ConnectToORV", [m.name for m in tessor.members() if m.original])
        self.assertEqual(self.ctl.GetVersion(), "1.0.0.28")
        self.assertIn("ConnectToORV", Control_doc())

    def test_properties_and_texts(self):
        self.assertEqual((self.ctl.CallID, self.ctl.AStatus, self.ctl.RType), ("", 0, 0))
        self.assertEqual(self.ctl.OcxVersion, "1.0.0.28")
        self.ctl.CallID = "상담-7"
        self.assertEqual(self.ctl.CallID, "상담-7")
        self.ctl.CallID = b"a\xffb"  # invalid UTF-8 becomes '?'
        self.assertEqual(self.ctl.CallID, "a?b")
        self.ctl.AStatus = 65535
        self.assertEqual(self.ctl.AStatus, 65535)

    def test_refusals_raise_with_the_status(self):
        cases = [
            (lambda: self.ctl.ConnectToORV("127.0.0.1"), tessor.E_ARG_COUNT),
            (lambda: self.ctl.SetInterval(40000), tessor.E_OUT_OF_RANGE),
            (lambda: self.ctl.SetInterval(2 ** 40), tessor.E_OUT_OF_RANGE),
            (lambda: self.ctl.SetInterval("1"), tessor.E_ARG_TYPE),
            (lambda: setattr(self.ctl, "AStatus", -1), tessor.E_OUT_OF_RANGE),
            (lambda: self.ctl.invoke("NoSuch"), tessor.E_UNKNOWN_NAME),
            (lambda: self.ctl.on("NoSuchEvent", print), tessor.E_UNKNOWN_NAME),
            (lambda: self.ctl.activate(), tessor.E_STATE),
            (lambda: tessor.Control(tessor.PROGID_PROPPAGE), tessor.E_UNKNOWN_PROGID),
        ]
        for call, status in cases:
            with self.assertRaises(tessor.TessorError) as cm:
                call()
            self.assertEqual(cm.exception.status, status)
        self.assertIsNone(self.ctl.SetInterval(interval=0))
        with self.assertRaises(TypeError):
            self.ctl.SetInterval(seconds=1)

    def test_other_threads_are_refused(self):
        got = []
        t = threading.Thread(target=lambda: got.append(self.catch(self.ctl.GetVersion)))
        t.start()
        t.join()
        self.assertEqual(got, [tessor.E_WRONG_THREAD])

    @staticmethod
    def catch(fn):
        try:
            fn()
        except tessor.TessorError as e:
            return e.status
        return tessor.OK

    def test_window_messages_from_a_thread_fire_events(self):
        seen = []
        self.ctl.on("LoginSuccess", seen.append)
        t = threading.Thread(target=self.ctl.send_window_message, args=(tessor.WM_LOGIN_SUCCESS, 0xFFFF))
        t.start()
        self.assertTrue(tessor.run_until(lambda: seen, WAIT_MS))
        t.join()
        self.assertEqual(seen, [-1])
        self.assertEqual((self.ctl.AStatus, self.ctl.RType), (3, 65535))

    def send_from_thread(self, msg, lparam):
        t = threading.Thread(target=self.ctl.send_window_message, args=(msg, lparam))
        t.start()
        return t

    def test_a_handler_exception_is_raised_as_soon_as_the_handler_returns(self):
        def boom(*_):
            raise ValueError("from the handler")

        self.ctl.Disconnected = boom
        for wait in (lambda: tessor.run_for(60000), lambda: tessor.run_until(lambda: False, 60000)):
            t = self.send_from_thread(tessor.WM_DISCONNECTED, 2)
            start = time.monotonic()
            with self.assertRaises(ValueError):
                wait()
            self.assertLess(time.monotonic() - start, 30, "raised when the handler returned, not at the end")
            t.join()
        tessor.run_for(0)  # raised once only
        self.ctl.Disconnected = None
        self.assertIsNone(self.ctl.Disconnected)

    def test_a_second_exception_is_chained_to_the_first(self):
        def first(*_):
            raise KeyError("first")

        def second(*_):
            raise ValueError("second")

        # Sent on the host thread, each message runs its handler at once;
        # the loop call after them raises the last, chained to the first.
        self.ctl.on("RecTypeChange", first)
        self.ctl.on("AgentStatusChange", second)
        self.ctl.send_window_message(tessor.WM_RECTYPE_CHANGE, 1)  # on the host thread: runs at once
        with self.assertRaises(ValueError) as caught:
            self.ctl.send_window_message(tessor.WM_AGENT_STATUS_CHANGE, 1)
            tessor.run_for(0)
        self.assertIsInstance(caught.exception.__context__, KeyError)
        tessor.run_for(0)  # nothing left

    def test_version_numbers(self):
        self.assertEqual(".".join(map(str, tessor.version_numbers())), tessor.version())


class LinkStateAndLogHook(unittest.TestCase):
    def test_link_states_and_log_lines(self):
        lines = []
        tessor.set_log_hook(lines.append)
        peer = make_peer()
        try:
            with tessor.Control() as ctl:
                states = []
                ctl.on_link_state(lambda slot, state: states.append((slot, state)))
                self.assertEqual(ctl.link_state("main"), ("none", "", 0))
                self.assertEqual(ctl.ConnectToORV("127.0.0.1", as_i2(peer.port)), 1)
                self.assertEqual(ctl.LoginToORV("2001", "A100", "pw-not-logged", "T1"), 1)
                self.assertTrue(tessor.run_until(lambda: states, WAIT_MS))
                self.assertEqual(states[0], ("main", ("receiving", "127.0.0.1", peer.port)))
                self.assertEqual(ctl.link_state("sub").state, "none")
                ctl.DisconnectFromORV()
                self.assertTrue(tessor.run_until(lambda: len(states) == 2, WAIT_MS))
                self.assertEqual(states[1][1].state, "none")
        finally:
            tessor.set_log_hook(None)
            peer.close()
        messages = [line[21:] for line in lines]
        self.assertIn("ConnectToORV Success.", messages)
        self.assertIn("LoginToORV : Tenant(T1), DN(2001), ID(A100), PWD(****)", messages)
        self.assertFalse([line for line in lines if "pw-not-logged" in line])


# A script that sets a log hook, logs in and ends without closing its
# control: while the interpreter shuts down it ends the receive threads that
# call the hook (pthread_exit), which must unwind through the library.
EXIT_WITH_HOOK = """
import sys, tessor
tessor.set_log_hook(lambda line: None)
ctl = tessor.Control()
assert ctl.ConnectToORV("127.0.0.1", int(sys.argv[1])) == 1
ctl.LoginToORV("2001", "A100", "1234", "T1")
assert tessor.run_until(lambda: ctl.AStatus == 3, 10000)
print("logged in", flush=True)
"""


class ExitWithoutClose(unittest.TestCase):
    def test_script_with_a_log_hook_exits_zero_without_closing(self):
        peer = make_peer()
        try:
            for _ in range(3):  # the shutdown races the receive threads: a few runs
                out = subprocess.run([sys.executable, "-c", EXIT_WITH_HOOK, str(as_i2(peer.port))],
                                     capture_output=True, text=True, timeout=60, env=dict(os.environ))
                self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
                self.assertIn("logged in", out.stdout)
                self.assertNotIn("FATAL", out.stderr)
        finally:
            peer.close()


class DroppedOffItsThread(unittest.TestCase):
    def test_a_control_collected_on_another_thread_goes_at_the_next_dispatch(self):
        ctl = tessor.Control()
        ctl.on("Disconnected", lambda reason: None)
        h = ctl._h.value
        lib = tessor._load()
        holder = [ctl]
        del ctl

        def drop():
            holder.clear()
            gc.collect()  # the control's own cycle (its sink) is collected here, off its host thread

        t = threading.Thread(target=drop)
        t.start()
        t.join()
        state = tessor._LinkState()
        self.assertEqual(lib.tessor_get_link_state(h, 0, ctypes.byref(state)), tessor.OK, "alive until a dispatch")
        tessor.run_for(0)
        self.assertEqual(lib.tessor_get_link_state(h, 0, ctypes.byref(state)), tessor.E_INVALID_ARG)
        self.assertEqual(tessor._parked, {})


class ExampleScript(unittest.TestCase):
    def test_session_example_runs(self):
        peer = make_peer()
        try:
            out = subprocess.run([sys.executable, EXAMPLE, "--port", str(peer.port), "--log"], capture_output=True, text=True,
                                 timeout=60, env=dict(os.environ))
        finally:
            peer.close()
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertIn("event LoginSuccess 2", out.stdout)
        self.assertIn("event SetCurrentCallID", out.stdout)
        self.assertIn("DisconnectFromORV -> True", out.stdout)
        self.assertIn("link main receiving 127.0.0.1 %d" % peer.port, out.stdout)
        self.assertIn("link main none  0", out.stdout)
        self.assertIn("session logged_in", out.stdout)
        self.assertIn("] LoginToORV : Tenant(T1), DN(2001), ID(A100), PWD(****)", out.stdout)


def Control_doc():
    return " ".join(name for name in dir(tessor.Control) if not name.startswith("_"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
