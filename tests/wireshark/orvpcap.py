"""ORV packets laid out byte for byte, and pcap files of TCP conversations
that carry them, for the dissector tests.

The layouts are written out here from the packet tables, independently of
the dissector, so that a wrong offset or width on either side shows up.
"""
import struct

LEAD_LOGIN = 0x0102
LEAD_DEFAULT = 0x0101

# code: (name, total size, fields). A field is (name, offset, width, kind);
# kind is "text", "u8", "u16", "i16", "zero" or "raw" (not interpreted).
_INFO_HEAD = [("aid", 16, 32, "text"), ("tenant", 48, 32, "text"), ("callid", 80, 128, "text"),
              ("extno", 208, 24, "text")]
_SELECTION = _INFO_HEAD + [("flag", 232, 1, "u8")]
MESSAGES = {
    49: ("C_LOGIN", 144, [("extno", 16, 24, "text"), ("tenant", 40, 32, "text"), ("aid", 72, 32, "text"),
                          ("pwd", 104, 32, "text"), ("zero", 136, 8, "zero")]),
    50: ("C_LOGIN_RESULT", 213, [("result", 16, 2, "u16"), ("not_interpreted", 18, 185, "raw"),
                                 ("record_type", 203, 2, "u16"), ("not_interpreted", 205, 8, "raw")]),
    51: ("C_LOGOUT", 112, [("extno", 16, 24, "text"), ("tenant", 40, 32, "text"), ("aid", 72, 32, "text"),
                           ("zero", 104, 8, "zero")]),
    52: ("C_LOGOUT_RESULT", 113, [("not_interpreted", 16, 88, "raw"), ("logout_result", 104, 1, "u8"),
                                  ("not_interpreted", 105, 8, "raw")]),
    55: ("C_BASIC_INFO", 290, _INFO_HEAD + [("ani", 232, 24, "text"), ("dnis", 256, 24, "text"),
                                            ("type", 280, 2, "i16"), ("zero", 282, 8, "zero")]),
    56: ("C_EXTEND_INFO", 3176, _INFO_HEAD + [("cid", 232, 32, "text"), ("ctel", 264, 24, "text"),
                                              ("name", 288, 64, "text"), ("info1", 352, 1024, "text"),
                                              ("info2", 1376, 1024, "text"), ("info3", 2400, 256, "text"),
                                              ("info4", 2656, 256, "text"), ("info5", 2912, 256, "text"),
                                              ("zero", 3168, 8, "zero")]),
    57: ("C_POST_INFO", 383, _INFO_HEAD + [("start", 232, 15, "text"), ("desc", 247, 128, "text"),
                                           ("zero", 375, 8, "zero")]),
    58: ("C_MARK_INFO", 255, _INFO_HEAD + [("mark_time", 232, 15, "text"), ("zero", 247, 8, "zero")]),
    67: ("C_GET_RECORD_CALLID", 112, [("aid", 16, 32, "text"), ("tenant", 48, 32, "text"),
                                      ("extno", 80, 24, "text"), ("zero", 104, 8, "zero")]),
    68: ("C_GET_RECORD_CALLID_RESPONSE", 240, [("not_interpreted", 16, 64, "raw"), ("callid", 80, 128, "text"),
                                               ("not_interpreted", 208, 32, "raw")]),
    72: ("C_KEEP_ALIVE", 16, []),
    87: ("C_SET_SELECTION_RECORD", 233, _SELECTION),
    96: ("C_RECORD_TYPE_CHANGED", 42, [("not_interpreted", 16, 24, "raw"), ("record_type", 40, 2, "u16")]),
    97: ("C_AGENT_STATUS_CHANGED", 42, [("not_interpreted", 16, 24, "raw"), ("agent_status", 40, 2, "u16")]),
    99: ("C_START_SELECT_RECORD", 233, _SELECTION),
    100: ("C_STOP_SELECT_RECORD", 233, _SELECTION),
    105: ("C_LOGOUT_ALARM", 48, [("agent", 16, 32, "text")]),
}
OUTBOUND = [49, 51, 67, 58, 55, 57, 56, 87, 99, 100, 72]
INBOUND = [50, 52, 68, 96, 97, 105]


def header(code, body_length, lead=None, header_length=16, reserved1=0, reserved2=0):
    if lead is None:
        lead = LEAD_LOGIN if code == 49 else LEAD_DEFAULT
    return struct.pack("<HHHHII", lead, code, header_length, body_length, reserved1, reserved2)


def build(code, **values):
    """The packet of `code` with the given field values (texts as str, sent
    as CP949 and cut to width - 1 bytes; bytes are taken as they are)."""
    name, total, fields = MESSAGES[code]
    buf = bytearray(total)
    buf[0:16] = header(code, total - 16)
    for fname, off, width, kind in fields:
        if fname not in values:
            continue
        v = values[fname]
        if kind == "text":
            raw = v.encode("cp949") if isinstance(v, str) else bytes(v)
            raw = raw[:width - 1]
            buf[off:off + len(raw)] = raw
        elif kind == "u8":
            buf[off] = v
        elif kind == "u16":
            buf[off:off + 2] = struct.pack("<H", v)
        elif kind == "i16":
            buf[off:off + 2] = struct.pack("<h", v)
    return bytes(buf)


def _checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


class Capture:
    """A pcap file (Ethernet) of TCP conversations on 127.0.0.1."""

    def __init__(self):
        self.frames = []
        self.t = 1700000000.0

    def add_frame(self, payload):
        self.t += 0.001
        self.frames.append((self.t, payload))

    def write(self, path):
        with open(path, "wb") as f:
            f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
            for t, data in self.frames:
                sec = int(t)
                usec = int(round((t - sec) * 1e6))
                f.write(struct.pack("<IIII", sec, usec, len(data), len(data)))
                f.write(data)


class Conversation:
    """One TCP connection from client_port to server_port, with correct
    sequence and acknowledgement numbers so that tshark reassembles."""

    SYN, ACK, PSH, FIN = 0x02, 0x10, 0x08, 0x01

    def __init__(self, capture, client_port=40000, server_port=5100):
        self.cap = capture
        self.ports = {"c": client_port, "s": server_port}
        self.seq = {"c": 1000, "s": 500000}
        self.ip_id = 1
        self._segment("c", b"", self.SYN)
        self.seq["c"] += 1
        self._segment("s", b"", self.SYN | self.ACK)
        self.seq["s"] += 1
        self._segment("c", b"", self.ACK)

    def _segment(self, side, payload, flags):
        other = "s" if side == "c" else "c"
        src, dst = bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1])
        ack = self.seq[other] if flags & self.ACK else 0
        tcp = struct.pack("!HHIIBBHHH", self.ports[side], self.ports[other], self.seq[side] & 0xFFFFFFFF,
                          ack & 0xFFFFFFFF, 5 << 4, flags, 65535, 0, 0)
        pseudo = src + dst + struct.pack("!BBH", 0, 6, len(tcp) + len(payload))
        csum = _checksum(pseudo + tcp + payload)
        tcp = tcp[:16] + struct.pack("!H", csum) + tcp[18:]
        total = 20 + len(tcp) + len(payload)
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, total, self.ip_id, 0x4000, 64, 6, 0, src, dst)
        ip = ip[:10] + struct.pack("!H", _checksum(ip)) + ip[12:]
        self.ip_id += 1
        eth = b"\0" * 12 + b"\x08\x00"
        self.cap.add_frame(eth + ip + tcp + payload)

    def send(self, side, payload):
        """One segment from the client ("c") or the server ("s")."""
        self._segment(side, payload, self.PSH | self.ACK)
        self.seq[side] += len(payload)

    def close(self):
        for side in ("c", "s"):
            self._segment(side, b"", self.FIN | self.ACK)
            self.seq[side] += 1
