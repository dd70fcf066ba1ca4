"""The ORV dissector (tools/wireshark/orv.lua) read by tshark.

Captures are built here byte for byte from the packet layouts (orvpcap.py)
as TCP conversations on 127.0.0.1, decoded with
`tshark -X lua_script:orv.lua -T pdml`, and every field is compared with
what was sent: its value, its offset and its width.

Exit status 77 (skipped) when tshark is not installed.
"""
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import orvpcap  # noqa: E402
from orvpcap import MESSAGES, Capture, Conversation, build, header  # noqa: E402

LUA = os.environ.get("ORV_LUA") or os.path.join(HERE, "..", "..", "tools", "wireshark", "orv.lua")
TSHARK = os.environ.get("TSHARK") or shutil.which("tshark")
SKIP = 77

# Set by setUpModule: the command prefix that runs tshark with Lua enabled.
PREFIX = []
TMP = None


def _lua_loads(prefix):
    r = subprocess.run(prefix + [TSHARK, "-G", "protocols", "-X", "lua_script:" + LUA],
                       capture_output=True, text=True)
    return any(line.split("\t")[-1:] == ["orv"] for line in r.stdout.splitlines())


def setUpModule():
    global PREFIX, TMP
    TMP = tempfile.mkdtemp(prefix="orv-dissector-")
    os.chmod(TMP, 0o755)
    os.environ.setdefault("HOME", TMP)
    if _lua_loads([]):
        return
    # Some Wireshark builds refuse Lua scripts to the superuser: run tshark
    # as an unprivileged user then (the capture files are world-readable).
    if os.geteuid() == 0 and shutil.which("setpriv"):
        prefix = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env", "HOME=" + TMP]
        if _lua_loads(prefix):
            PREFIX = prefix
            return
    raise RuntimeError("tshark does not load " + LUA)


def tearDownModule():
    if TMP:
        shutil.rmtree(TMP, ignore_errors=True)


def tshark(args):
    r = subprocess.run(PREFIX + [TSHARK, "-n", "-X", "lua_script:" + LUA] + args,
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise AssertionError("tshark failed (%d): %s" % (r.returncode, r.stderr))
    return r


class Message:
    """One ORV packet as tshark shows it."""

    def __init__(self, frame, proto):
        self.frame = frame
        self.pos = int(proto.get("pos"))
        self.size = int(proto.get("size"))
        self.title = proto.get("showname")
        self.fields = []   # (name, show, offset in the packet, size), in order
        self.experts = set()
        expert_items = set()
        for e in proto.iter("field"):
            if e.get("name") == "_ws.expert":
                for f in e:
                    if (f.get("name") or "").startswith("orv."):
                        self.experts.add(f.get("name"))
                        expert_items.add(id(f))
        for f in proto.iter("field"):
            name = f.get("name") or ""
            if name.startswith("orv.") and id(f) not in expert_items:
                self.fields.append((name, f.get("show"), int(f.get("pos")) - self.pos, int(f.get("size"))))

    def value(self, name):
        values = [show for n, show, _, _ in self.fields if n == name]
        return values[0] if len(values) == 1 else values or None


class Decoded:
    def __init__(self, messages, info, text):
        self.messages = messages   # every ORV packet, in order
        self.info = info           # frame number -> Info column
        self.text = text           # the whole PDML and standard error


def decode(capture, *options):
    """Decodes a Capture, or the capture file at a path."""
    if isinstance(capture, str):
        path = capture
    else:
        path = os.path.join(TMP, "c%d.pcap" % random.randrange(1 << 30))
        capture.write(path)
        os.chmod(path, 0o644)
    opts = list(options)
    r = tshark(["-r", path, "-T", "pdml"] + opts)
    messages = []
    for packet in ET.fromstring(r.stdout).iter("packet"):
        frame = int(packet.find("proto[@name='frame']/field[@name='frame.number']").get("show"))
        for proto in packet.findall("proto[@name='orv']"):
            messages.append(Message(frame, proto))
    cols = tshark(["-r", path, "-T", "fields", "-e", "frame.number", "-e", "_ws.col.Info"] + opts)
    info = {}
    for line in cols.stdout.splitlines():
        num, _, text = line.partition("\t")
        info[int(num)] = text
    return Decoded(messages, info, r.stdout + r.stderr)


def expected_fields(code, values, hide_password=True):
    """(name, show, offset, width) of every field of the layout."""
    out = [("orv.lead", "0x0102" if code == 49 else "0x0101", 0, 2), ("orv.code", str(code), 2, 2),
           ("orv.header_length", "16", 4, 2), ("orv.body_length", str(MESSAGES[code][1] - 16), 6, 2),
           ("orv.reserved1", "0x00000000", 8, 4), ("orv.reserved2", "0x00000000", 12, 4)]
    for name, off, width, kind in MESSAGES[code][2]:
        v = values.get(name)
        if kind == "text":
            raw = (v or "").encode("cp949")[:width - 1]
            show = raw.decode("cp949")
            if name == "pwd" and hide_password:
                show = "****"
        elif kind in ("u8", "u16", "i16"):
            show = str(v or 0)
        else:
            show = ":".join(["00"] * width) if width > 1 else "00"
        out.append(("orv." + name, show, off, width))
    return out


class DissectorTest(unittest.TestCase):

    def assertNoLuaError(self, decoded):
        for marker in ("Lua Error", "_ws.lua.error", "orv.dissector_failure", "Exception occurred"):
            at = decoded.text.find(marker)
            if at >= 0:
                self.fail("%s in tshark's output: ...%s..." % (marker, decoded.text[max(0, at - 300):at + 300]))

    def assertFields(self, msg, code, values, hide_password=True):
        got = [f for f in msg.fields if f[0] not in ("orv.not_interpreted", "orv.zero")]
        want = [f for f in expected_fields(code, values, hide_password)
                if f[0] not in ("orv.not_interpreted", "orv.zero")]
        self.assertEqual(got, want, MESSAGES[code][0])
        # Filler: where it lies and how wide, not the dump format.
        got = [(n, o, w) for n, _, o, w in msg.fields if n in ("orv.not_interpreted", "orv.zero")]
        want = [(n, o, w) for n, _, o, w in expected_fields(code, values)
                if n in ("orv.not_interpreted", "orv.zero")]
        self.assertEqual(got, want, MESSAGES[code][0])
        self.assertEqual(msg.size, MESSAGES[code][1])
        self.assertEqual(msg.title, "ORV, " + MESSAGES[code][0])


# Field values for every message: Korean texts, one of them with a syllable
# outside KS X 1001 (똠) and a Hanja, fields filled to their last byte.
SESSION = [
    ("c", 49, dict(extno="20010000000000000000001", tenant="테넌트", aid="A100", pwd="비밀번호1234")),
    ("s", 50, dict(result=3, record_type=2)),
    ("c", 67, dict(aid="A100", tenant="T1", extno="2001")),
    ("s", 68, dict(callid="20240305-2001-0001")),
    ("c", 58, dict(aid="A100", tenant="T1", callid="20240305-2001-0001", extno="2001",
                   mark_time="20240305070809")),
    ("c", 55, dict(aid="A100", tenant="T1", callid="C" * 127, extno="2001", ani="01012345678", dnis="1588",
                   type=-1)),
    ("c", 55, dict(extno="2001", type=300)),
    ("c", 57, dict(aid="A100", callid="20240305-2001-0001", extno="2001", start="20240305070000",
                   desc="상담 후처리: 똠방각하 ★ 漢字")),
    ("c", 56, dict(aid="A100", tenant="T1", callid="20240305-2001-0001", extno="2001", cid="CUST-77",
                   ctel="02-123-4567", name="홍길동", info1="가" * 511, info2="x" * 1023, info3="정보3",
                   info4="", info5="끝")),
    ("c", 87, dict(aid="A100", tenant="T1", callid="K1", extno="2001", flag=1)),
    ("c", 99, dict(aid="A100", tenant="T1", callid="K1", extno="2001", flag=1)),
    ("c", 100, dict(aid="A100", tenant="T1", callid="K1", extno="2001", flag=1)),
    ("c", 72, {}),
    ("s", 96, dict(record_type=65535)),
    ("s", 97, dict(agent_status=4)),
    ("c", 51, dict(extno="2001", tenant="T1", aid="A100")),
    ("s", 52, dict(logout_result=1)),
    ("s", 105, dict(agent="상담원A200")),
]


class EveryMessageTest(DissectorTest):

    def session(self):
        cap = Capture()
        conv = Conversation(cap, 40100, 5100)
        for side, code, values in SESSION:
            conv.send(side, build(code, **values))
        conv.close()
        return cap

    def test_every_field_of_every_message(self):
        self.assertEqual(sorted({code for _, code, _ in SESSION}), sorted(MESSAGES))
        decoded = decode(self.session())
        self.assertNoLuaError(decoded)
        self.assertEqual(len(decoded.messages), len(SESSION))
        for msg, (_, code, values) in zip(decoded.messages, SESSION):
            self.assertFields(msg, code, values)
            self.assertEqual(decoded.info[msg.frame], MESSAGES[code][0])
            self.assertEqual(msg.experts, set())

    def test_password_shown_when_the_preference_allows(self):
        decoded = decode(self.session(), "-o", "orv.hide_password:FALSE")
        login = decoded.messages[0]
        self.assertFields(login, 49, SESSION[0][2], hide_password=False)
        self.assertEqual(login.value("orv.pwd"), "비밀번호1234")

    def test_display_filter_on_a_field(self):
        cap = self.session()
        path = os.path.join(TMP, "filter.pcap")
        cap.write(path)
        os.chmod(path, 0o644)
        r = tshark(["-r", path, "-Y", 'orv.name == "홍길동" || orv.result == 3', "-T", "fields",
                    "-e", "_ws.col.Info"])
        self.assertEqual(r.stdout.split("\n")[:-1], ["C_LOGIN_RESULT", "C_EXTEND_INFO"])


class ReassemblyTest(DissectorTest):

    def test_packet_split_over_three_segments(self):
        values = dict(extno="2002", callid="split", name="세그먼트", info5="end")
        pkt = build(56, **values)
        cap = Capture()
        conv = Conversation(cap)
        # The first piece is shorter than the header.
        for piece in (pkt[:10], pkt[10:2000], pkt[2000:]):
            conv.send("c", piece)
        conv.close()
        decoded = decode(cap)
        self.assertNoLuaError(decoded)
        self.assertEqual(len(decoded.messages), 1)
        msg = decoded.messages[0]
        self.assertEqual(msg.frame, 6)  # handshake 1-3, pieces 4-6
        self.assertFields(msg, 56, values)

    def test_several_packets_per_segment(self):
        a = build(50, result=3, record_type=2)
        b = build(96, record_type=1)
        c = build(68, callid="ID-1")
        d = build(105, agent="A200")
        cap = Capture()
        conv = Conversation(cap)
        conv.send("s", a + b)                # two whole packets
        conv.send("s", c + d[:20])           # one and the head of the next
        conv.send("s", d[20:] + build(97, agent_status=7))  # its tail and one more
        conv.close()
        decoded = decode(cap)
        self.assertNoLuaError(decoded)
        got = [(m.frame, m.title) for m in decoded.messages]
        self.assertEqual(got, [(4, "ORV, C_LOGIN_RESULT"), (4, "ORV, C_RECORD_TYPE_CHANGED"),
                               (5, "ORV, C_GET_RECORD_CALLID_RESPONSE"), (6, "ORV, C_LOGOUT_ALARM"),
                               (6, "ORV, C_AGENT_STATUS_CHANGED")])
        self.assertEqual(decoded.info[4], "C_LOGIN_RESULT, C_RECORD_TYPE_CHANGED")
        self.assertEqual(decoded.info[6], "C_LOGOUT_ALARM, C_AGENT_STATUS_CHANGED")
        self.assertFields(decoded.messages[3], 105, dict(agent="A200"))
        self.assertFields(decoded.messages[4], 97, dict(agent_status=7))

    def test_session_in_random_pieces(self):
        # Every message of both directions, the stream cut at random offsets
        # (inside headers, inside fields, across packet boundaries).
        rng = random.Random(1616)
        cap = Capture()
        conv = Conversation(cap)
        order = []
        for side in ("c", "s"):
            msgs = [(code, values) for s_, code, values in SESSION if s_ == side]
            order += msgs
            stream = b"".join(build(code, **values) for code, values in msgs)
            at = 0
            while at < len(stream):
                n = rng.choice([1, 2, 7, 15, 16, 17, rng.randrange(1, 600)])
                conv.send(side, stream[at:at + n])
                at += n
        conv.close()
        decoded = decode(cap)
        self.assertNoLuaError(decoded)
        self.assertEqual(len(decoded.messages), len(order))
        for msg, (code, values) in zip(decoded.messages, order):
            self.assertFields(msg, code, values)

    def test_ports_preference_and_decode_as(self):
        cap = Capture()
        conv = Conversation(cap, 40200, 6000)
        conv.send("c", build(72))
        conv.close()
        self.assertEqual(decode(cap).messages, [])
        for options in (("-o", "orv.ports:5100,6000"), ("-d", "tcp.port==6000,orv")):
            decoded = decode(cap, *options)
            self.assertEqual([m.title for m in decoded.messages], ["ORV, C_KEEP_ALIVE"], options)


def raw(code, body, header_length=16, body_length=None):
    return header(code, len(body) if body_length is None else body_length, header_length=header_length) + body


class MalformedTest(DissectorTest):
    # (what, server segments, expected experts of the first ORV packet,
    #  Info of its frame, fields that must be absent)
    CASES = [
        ("size below the code's", [raw(50, bytes(196))], {"orv.size_mismatch"},
         "C_LOGIN_RESULT [size 212, expected 213]", ["orv.result"]),
        ("size above the code's", [raw(105, bytes(40))], {"orv.size_mismatch"},
         "C_LOGOUT_ALARM [size 56, expected 48]", ["orv.agent"]),
        ("bare header of a known code", [raw(68, b"")], {"orv.size_mismatch"},
         "C_GET_RECORD_CALLID_RESPONSE [size 16, expected 240]", ["orv.callid"]),
        ("outbound code with a wrong size", [raw(49, bytes(100))], {"orv.size_mismatch"},
         "C_LOGIN [size 116, expected 144]", ["orv.pwd"]),
        ("BodyLength 4097", [raw(96, bytes(30), body_length=4097)], {"orv.body_too_long"},
         "C_RECORD_TYPE_CHANGED [BodyLength 4097 > 4096]", ["orv.record_type"]),
        ("BodyLength 65535, nothing follows", [raw(50, b"", body_length=65535)], {"orv.body_too_long"},
         "C_LOGIN_RESULT [BodyLength 65535 > 4096]", ["orv.result"]),
        ("unknown code", [raw(77, b"abcd")], {"orv.unknown_code"}, "Unknown code 77", []),
        ("unknown code, BodyLength 4096 in two segments", [raw(49 * 256, bytes(2000), body_length=4096),
                                                           bytes(2096)],
         {"orv.unknown_code"}, "Unknown code 12544", []),
        ("HeaderLength 32 with a body 16 bytes short", [raw(50, b"\x03\x00" + bytes(179), header_length=32)],
         {"orv.unusual_header_length", "orv.beyond_packet"}, "C_LOGIN_RESULT", ["orv.record_type"]),
        ("call id without a terminating zero", [build(68)[:80] + b"7" * 128 + bytes(32)],
         {"orv.unterminated"}, "C_GET_RECORD_CALLID_RESPONSE", []),
    ]

    def test_malformed_packets(self):
        for what, segments, experts, info, absent in self.CASES:
            with self.subTest(what):
                cap = Capture()
                conv = Conversation(cap)
                for seg in segments:
                    conv.send("s", seg)
                # The link goes on: a sound packet after it is decoded.
                conv.send("s", build(97, agent_status=3))
                conv.close()
                decoded = decode(cap)
                self.assertNoLuaError(decoded)
                first, last = decoded.messages[0], decoded.messages[-1]
                self.assertEqual(first.experts, experts)
                self.assertEqual(decoded.info[first.frame], info)
                for name in absent:
                    self.assertIsNone(first.value(name))
                self.assertEqual(last.title, "ORV, C_AGENT_STATUS_CHANGED")
                self.assertEqual(last.value("orv.agent_status"), "3")

    def test_header_length_32_reads_the_usual_offsets(self):
        cap = Capture()
        Conversation(cap).send("s", raw(50, b"\x03\x00" + bytes(179), header_length=32))
        msg = decode(cap).messages[0]
        self.assertEqual(msg.value("orv.result"), "3")
        self.assertEqual(msg.value("orv.header_length"), "32")

    def test_unterminated_call_id_is_shown_whole(self):
        cap = Capture()
        Conversation(cap).send("s", build(68)[:80] + b"7" * 128 + bytes(32))
        self.assertEqual(decode(cap).messages[0].value("orv.callid"), "7" * 128)

    def test_broken_texts_and_random_bytes(self):
        rng = random.Random(16)
        cap = Capture()
        conv = Conversation(cap)
        # Texts cut inside a double-byte character, lone lead bytes, bytes
        # that are no character of the code page.
        conv.send("c", build(49, extno=b"\xb0", tenant=b"\x81\x41\xff\xfe", aid=b"\xc9\xa1\xa1", pwd=b"x"))
        conv.send("c", build(56, name=b"\xa1" * 63, info1=bytes(range(1, 256)) * 4))
        for _ in range(200):
            conv.send(rng.choice("cs"), bytes(rng.randrange(256) for _ in range(rng.randrange(1, 300))))
        conv.close()
        decoded = decode(cap, "-o", "orv.hide_password:FALSE")
        self.assertNoLuaError(decoded)
        login = decoded.messages[0]
        self.assertEqual(login.value("orv.extno"), "\ufffd")
        self.assertEqual(login.value("orv.tenant"), "\uac02\ufffd\ufffd")
        self.assertEqual(login.value("orv.aid"), "\ufffd\u3000")


# A real session between the control (tessor-cli) and the simulator it
# embeds, captured on loopback by dumpcap. Every message type travels; the
# values are those of the script and of the simulator's answers.
LIVE_SCRIPT = """
ConnectToORV 127.0.0.1 $SIMPORT
LoginToORV 2001 A100 1234 T1
wait LoginSuccess
GetCallID 2001 A100 T1
wait SetCurrentCallID
SendMarkInfo 2001 $CALLID A100 T1
SendBasicInfo 2001 $CALLID 0212345678 1588 A100 T1 -1
SendPostInfo 2001 $CALLID 20240305140709 "요금제 변경 문의" A100 T1
SendExtendInfo 2001 $CALLID "홍길동" C0042 01012345678 "VIP" "" "" "" "끝" A100 T1
SetSelectionRecord 2001 $CALLID A100 T1
StartSelectRecord 2001 $CALLID A100 T1
StopSelectRecord 2001 $CALLID A100 T1
sim rectype 2001 1
wait RecTypeChange
sim status 2001 4
wait AgentStatusChange
# one keep-alive at least (every 10 seconds)
pump 10500
LogOffFromORV 2001 A100 T1
wait Disconnected
sim alarm all A200
wait Disconnected
DisconnectFromORV
quit
"""


def _live_expectation(callid):
    head = dict(aid="A100", tenant="T1", callid=callid, extno="2001")
    return [
        (49, dict(extno="2001", tenant="T1", aid="A100", pwd="1234")),
        (50, dict(result=3, record_type=2)),
        (67, dict(aid="A100", tenant="T1", extno="2001")),
        (68, dict(callid=callid)),
        (58, dict(head)),  # mark_time: checked apart
        (55, dict(head, ani="0212345678", dnis="1588", type=-1)),
        (57, dict(head, start="20240305140709", desc="요금제 변경 문의")),
        (56, dict(head, name="홍길동", cid="C0042", ctel="01012345678", info1="VIP", info5="끝")),
        (87, dict(head, flag=1)),
        (99, dict(head, flag=1)),
        (100, dict(head, flag=1)),
        (96, dict(record_type=1)),
        (97, dict(agent_status=4)),
        (51, dict(extno="2001", tenant="T1", aid="A100")),
        (52, dict(logout_result=1)),
        (105, dict(agent="A200")),
    ]


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class LiveCaptureTest(DissectorTest):

    def setUp(self):
        self.cli = os.environ.get("TESSOR_CLI")
        if not self.cli or not os.path.exists(self.cli):
            self.skipTest("tessor-cli is not built (env TESSOR_CLI)")
        if not shutil.which("dumpcap"):
            self.skipTest("dumpcap is not installed")

    def capture_session(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        path = os.path.join(TMP, "live.pcapng")
        errpath = os.path.join(TMP, "dumpcap.err")
        with open(errpath, "w") as err:
            dumpcap = subprocess.Popen(["dumpcap", "-i", "lo", "-f", "tcp port %d" % port, "-w", path, "-q"],
                                       stderr=err, stdout=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 20
            while "Capturing on" not in read_text(errpath):
                if dumpcap.poll() is not None or time.monotonic() > deadline:
                    self.skipTest("dumpcap cannot capture on lo here: " + read_text(errpath).strip())
                time.sleep(0.05)
            script = os.path.join(TMP, "live.tessor")
            with open(script, "w", encoding="utf-8") as f:
                f.write(LIVE_SCRIPT)
            env = dict(os.environ, TESSOR_LOG_DIR=os.path.join(TMP, "log"))
            run = subprocess.run([self.cli, "--sim", str(port), "--script", script], capture_output=True,
                                 text=True, timeout=120, env=env)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            self.assertNotIn("timeout ", run.stdout)
            callid = re.search(r'event SetCurrentCallID "([^"]*)"', run.stdout).group(1)
            # dumpcap writes each packet as it comes: wait until the last one is in the file.
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                os.chmod(path, 0o644)
                r = tshark(["-r", path, "-o", "orv.ports:%d" % port, "-Y", "orv.code == 105", "-T", "fields",
                            "-e", "frame.number"])
                if r.stdout.strip():
                    break
                time.sleep(0.2)
        finally:
            dumpcap.send_signal(signal.SIGINT)
            dumpcap.wait(timeout=30)
        os.chmod(path, 0o644)
        return path, port, callid

    def test_session_between_control_and_simulator(self):
        path, port, callid = self.capture_session()
        decoded = decode(path, "-o", "orv.ports:%d" % port, "-o", "orv.hide_password:FALSE")
        self.assertNoLuaError(decoded)
        keepalives = [m for m in decoded.messages if m.title == "ORV, C_KEEP_ALIVE"]
        self.assertGreaterEqual(len(keepalives), 1)
        for m in keepalives:
            self.assertFields(m, 72, {})
        messages = [m for m in decoded.messages if m.title != "ORV, C_KEEP_ALIVE"]
        expected = _live_expectation(callid)
        self.assertEqual([m.title for m in messages], ["ORV, " + MESSAGES[c][0] for c, _ in expected])
        for msg, (code, values) in zip(messages, expected):
            if code == 58:
                values = dict(values, mark_time=msg.value("orv.mark_time"))
                self.assertRegex(values["mark_time"], r"^20[0-9]{12}$")
            self.assertFields(msg, code, values, hide_password=False)
            self.assertEqual(msg.experts, set())


if __name__ == "__main__":
    if not TSHARK:
        print("SKIPPED: tshark is not installed (scripts/ensure-tools.sh installs it)")
        sys.exit(SKIP)
    unittest.main()
