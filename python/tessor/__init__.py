"""Tessor for Python: the agent-seat client of call recording.

A thin binding over the C API of libtessor.so, with ctypes and nothing but
the standard library::

    import tessor

    ctl = tessor.Control()                 # created and activated: this thread is its host thread
    ctl.on("LoginSuccess", lambda rtype: print("logged in, record type", rtype))
    if ctl.ConnectToORV("127.0.0.1", 5100) == 1:
        ctl.LoginToORV("2001", "A100", "1234", "T1")
        tessor.run_until(lambda: ctl.AStatus == 3, 5000)
    ctl.DisconnectFromORV()
    ctl.close()

Every method of the control is a method of :class:`Control` with the same
name and parameters (texts are ``str``; I2 parameters are ``int`` from
-32768 to 32767); the four properties are Python properties. Events reach
the handlers given to :meth:`Control.on` (or assigned as attributes, such as
``ctl.SetCurrentCallID = fn``) on the host thread, while the host loop runs
(:func:`run_for`, :func:`run_until`). A refused call raises
:class:`TessorError` with the library's status.

The library is found through the environment variable TESSOR_LIBRARY, then
beside this package, then in the installed tree this package came with,
then by the system's search (ctypes.util.find_library).
"""

import atexit
import ctypes
import ctypes.util
import os
import sys
import threading
import traceback

__all__ = [
    "Control", "TessorError", "version", "registration_info", "members",
    "run_for", "run_until", "loop_fd", "loop_dispatch", "loop_next_deadline_ms",
    "set_msgbox_presenter", "library_path", "set_log_hook", "version_numbers", "LinkState",
    "Session", "SessionSlot",
]

# ---- the C API's numbers ----------------------------------------------------------

# The status codes OK, E_INVALID_ARG... (generated from the status table).
from tessor._codes import *  # noqa: E402,F401,F403

EMPTY, TEXT, I2, UI2, I4, BOOL = range(6)

PROGID_CONTROL = "TESSOR.TessorCtrl.1"
PROGID_PROPPAGE = "TESSOR.TessorPropPage.1"

# The control's window messages (tessor_send_window_message).
WM_SET_CALLID = 0x465
WM_LOGIN_SUCCESS = 0x466
WM_RECTYPE_CHANGE = 0x467
WM_AGENT_STATUS_CHANGE = 0x468
WM_DISCONNECTED = 0x469
WM_SET_TELNUMBER = 0x46A

KIND_METHOD, KIND_PROPERTY, KIND_EVENT = 0, 1, 2

# Link slots and states (tessor_get_link_state).
LINK_MAIN, LINK_SUB = 0, 1
LINK_NONE, LINK_CONNECTED, LINK_RECEIVING, LINK_LOST, LINK_UNCONNECTED = range(5)
_SLOT_NAMES = {LINK_MAIN: "main", LINK_SUB: "sub"}

# Login result codes (on_login_result); 3 is an acceptance.
(LOGIN_UNKNOWN_AGENT, LOGIN_WRONG_PASSWORD, LOGIN_ALREADY_LOGGED_IN, LOGIN_ACCEPTED, LOGIN_FAILED,
 LOGIN_TOO_MANY, LOGIN_WRONG_TENANT, LOGIN_NOT_RECORDABLE) = range(8)


class TessorError(Exception):
    """A call the library refused; ``status`` is its tessor_status."""

    def __init__(self, status, where):
        self.status = status
        self.where = where
        super().__init__("%s: %s (status %d)" % (where, status_text(status), status))


class _Value(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("i", ctypes.c_int32), ("text", ctypes.c_char_p)]


class _MemberInfo(ctypes.Structure):
    _fields_ = [
        ("dispid", ctypes.c_int),
        ("name", ctypes.c_char_p),
        ("kind", ctypes.c_int),
        ("result", ctypes.c_int),
        ("nparams", ctypes.c_size_t),
        ("param_names", ctypes.POINTER(ctypes.c_char_p)),
        ("param_types", ctypes.POINTER(ctypes.c_int)),
        ("help", ctypes.c_char_p),
    ]


class _MemberInfoEx(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("info", _MemberInfo), ("read_only", ctypes.c_int),
                ("original", ctypes.c_int)]


class _LinkState(ctypes.Structure):
    _fields_ = [("state", ctypes.c_int), ("server", ctypes.c_char * 256), ("port", ctypes.c_int)]


class LinkState(tuple):
    """One link slot's state: ``state`` ("none", "connected", "receiving",
    "lost" or "unconnected"), ``server`` and ``port``."""

    __slots__ = ()

    def __new__(cls, state, server, port):
        return tuple.__new__(cls, (state, server, port))

    state = property(lambda self: self[0])
    server = property(lambda self: self[1])
    port = property(lambda self: self[2])

    def __repr__(self):
        return "LinkState(state=%r, server=%r, port=%r)" % self

    @classmethod
    def _from_c(cls, lib, c):
        return cls(lib.tessor_link_state_name(c.state).decode(), c.server.decode("utf-8", "replace"), int(c.port))


class _SessionSlot(ctypes.Structure):
    _fields_ = [("link", _LinkState), ("login", ctypes.c_int), ("refused_code", ctypes.c_int)]


class _Session(ctypes.Structure):
    # The size comes first and is set by the caller (tessor_get_session).
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("state", ctypes.c_int),
        ("since_ms", ctypes.c_int64),
        ("reason", ctypes.c_char * 512),
        ("has_agent", ctypes.c_int),
        ("ext", ctypes.c_char * 64),
        ("aid", ctypes.c_char * 64),
        ("tenant", ctypes.c_char * 64),
        ("slot", _SessionSlot * 2),
    ]


class SessionSlot(tuple):
    """One slot of the session: ``link`` (a LinkState), ``login`` ("idle",
    "pending", "accepted", "refused" or "off") and ``refused_code`` (the
    server's result code when refused, else -1)."""

    __slots__ = ()

    def __new__(cls, link, login, refused_code):
        return tuple.__new__(cls, (link, login, refused_code))

    link = property(lambda self: self[0])
    login = property(lambda self: self[1])
    refused_code = property(lambda self: self[2])
    recording = property(lambda self: self[0].state == "receiving" and self[1] == "accepted",
                         doc="Its link receives and its login was accepted.")

    def __repr__(self):
        return "SessionSlot(link=%r, login=%r, refused_code=%r)" % self


class Session(tuple):
    """The seat's session: ``state`` (one of SESSION_STATES), ``since`` (when the state was entered, ms
    since the epoch), ``reason`` (a short English text, or None), ``agent``
    (a dict with "ext", "aid" and "tenant", or None before the first login;
    never the password) and ``slots`` (a dict: "main" and "sub" to a
    SessionSlot)."""

    __slots__ = ()

    def __new__(cls, state, since, reason, agent, slots):
        return tuple.__new__(cls, (state, since, reason, agent, slots))

    state = property(lambda self: self[0])
    since = property(lambda self: self[1])
    reason = property(lambda self: self[2])
    agent = property(lambda self: self[3])
    slots = property(lambda self: self[4])
    recording = property(lambda self: self[0] in ("logged_in", "degraded"),
                         doc="logged_in or degraded: at least one slot records.")

    def __repr__(self):
        return "Session(state=%r, since=%r, reason=%r, agent=%r, slots=%r)" % self

    @classmethod
    def _from_c(cls, lib, p):
        # Only what the record's own size covers: fields a library older
        # than this binding lacks keep their zero values.
        c = _Session()
        ctypes.memmove(ctypes.byref(c), p, min(int(p.contents.size), ctypes.sizeof(_Session)))
        text = lambda b: b.decode("utf-8", "replace")
        slots = {}
        for index, name in _SLOT_NAMES.items():
            slot = c.slot[index]
            slots[name] = SessionSlot(LinkState._from_c(lib, slot.link),
                                      lib.tessor_login_state_name(slot.login).decode(), int(slot.refused_code))
        agent = {"ext": text(c.ext), "aid": text(c.aid), "tenant": text(c.tenant)} if c.has_agent else None
        return cls(lib.tessor_session_state_name(c.state).decode(), int(c.since_ms), text(c.reason) or None,
                   agent, slots)


_LINK_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(_LinkState))
_LOGIN_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_int)
_SESSION_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(_Session))
_LOG_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)
_EVENT_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p,
                             ctypes.POINTER(_Value), ctypes.c_size_t)
_MSGBOX_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint)
_PRED_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)
_DONE_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p)

# ---- loading -------------------------------------------------------------------------

_lib = None
_lib_path = None
_load_lock = threading.Lock()


def _candidates():
    env = os.environ.get("TESSOR_LIBRARY")
    if env:
        yield env
    here = os.path.dirname(os.path.abspath(__file__))
    for name in ("libtessor.so.1", "libtessor.so"):
        yield os.path.join(here, name)
    # Installed as <prefix>/share/tessor/python/tessor beside <prefix>/lib*.
    prefix = os.path.normpath(os.path.join(here, "..", "..", "..", ".."))
    for libdir in ("lib", "lib64", os.path.join("lib", "x86_64-linux-gnu")):
        yield os.path.join(prefix, libdir, "libtessor.so.1")
    found = ctypes.util.find_library("tessor")
    if found:
        yield found
    yield "libtessor.so.1"


def _declare(lib):
    c_int, c_size_t, c_char_p, c_void_p = ctypes.c_int, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_void_p
    handle = c_void_p
    pv = ctypes.POINTER(_Value)
    table = {
        "tessor_version": (c_char_p, []),
        "tessor_status_text": (c_char_p, [c_int]),
        "tessor_create": (c_int, [c_char_p, ctypes.POINTER(handle)]),
        "tessor_activate": (c_int, [handle]),
        "tessor_destroy": (c_int, [handle]),
        "tessor_post_destroy": (c_int, [handle, _DONE_FN, c_void_p]),
        "tessor_invoke": (c_int, [handle, c_char_p, pv, c_size_t, pv]),
        "tessor_invoke_id": (c_int, [handle, c_int, pv, c_size_t, pv]),
        "tessor_get_property": (c_int, [handle, c_char_p, pv]),
        "tessor_set_property": (c_int, [handle, c_char_p, pv]),
        "tessor_connect_events": (c_int, [handle, _EVENT_FN, c_void_p, ctypes.POINTER(c_int)]),
        "tessor_disconnect_events": (c_int, [handle, c_int]),
        "tessor_set_msgbox_presenter": (None, [_MSGBOX_FN, c_void_p]),
        "tessor_send_window_message": (c_int, [handle, ctypes.c_uint, ctypes.c_ssize_t]),
        "tessor_loop_run_for": (c_int, [c_int]),
        "tessor_loop_run_until": (c_int, [_PRED_FN, c_void_p, c_int]),
        "tessor_loop_fd": (c_int, []),
        "tessor_loop_dispatch": (c_int, []),
        "tessor_loop_next_deadline_ms": (c_int, []),
        "tessor_member_count": (c_size_t, []),
        "tessor_member_at": (c_int, [c_size_t, ctypes.POINTER(_MemberInfo)]),
        "tessor_member_at_ex": (c_int, [c_size_t, ctypes.POINTER(_MemberInfoEx)]),
        "tessor_registration_info": (c_char_p, []),
        "tessor_version_numbers": (None, [ctypes.POINTER(c_int)] * 4),
        "tessor_link_state_name": (c_char_p, [c_int]),
        "tessor_get_link_state": (c_int, [handle, c_int, ctypes.POINTER(_LinkState)]),
        "tessor_set_link_state_handler": (c_int, [handle, _LINK_FN, c_void_p]),
        "tessor_set_log_hook": (None, [_LOG_FN, c_void_p]),
        "tessor_set_login_result_handler": (c_int, [handle, _LOGIN_FN, c_void_p]),
        "tessor_session_state_name": (c_char_p, [c_int]),
        "tessor_login_state_name": (c_char_p, [c_int]),
        "tessor_get_session": (c_int, [handle, ctypes.POINTER(_Session)]),
        "tessor_set_session_handler": (c_int, [handle, _SESSION_FN, c_void_p]),
    }
    for name, (restype, argtypes) in table.items():
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes


def _load():
    global _lib, _lib_path
    if _lib is not None:
        return _lib
    with _load_lock:
        if _lib is not None:
            return _lib
        errors = []
        for path in _candidates():
            if os.path.sep in path and not os.path.exists(path):
                continue
            try:
                lib = ctypes.CDLL(path)
            except OSError as e:
                errors.append("%s: %s" % (path, e))
                continue
            _declare(lib)
            _install_members(lib)
            _lib_path = path
            _lib = lib
            return lib
        raise OSError("libtessor.so.1 not found (set TESSOR_LIBRARY); tried:\n  " + "\n  ".join(errors or ["nothing"]))


def library_path():
    """The path the library was loaded from."""
    _load()
    return _lib_path


# ---- values --------------------------------------------------------------------------

_INT32_MIN, _INT32_MAX = -(2 ** 31), 2 ** 31 - 1


def _to_c(value, keep, where):
    """A Python value as a tessor_value; keep holds the bytes it points to."""
    v = _Value()
    if value is None:
        v.type, v.text = TEXT, None  # an absent text
    elif isinstance(value, str):
        b = value.encode("utf-8", "surrogateescape")
        keep.append(b)
        v.type, v.text = TEXT, b
    elif isinstance(value, (bytes, bytearray)):
        b = bytes(value)  # raw bytes pass as they are (invalid UTF-8 becomes '?')
        keep.append(b)
        v.type, v.text = TEXT, b
    elif isinstance(value, bool):
        v.type, v.i = BOOL, int(value)
    elif isinstance(value, int):
        if not _INT32_MIN <= value <= _INT32_MAX:
            raise TessorError(E_OUT_OF_RANGE, where)
        v.type, v.i = I4, value
    else:
        raise TypeError("%s: a str, None or int is expected, not %s" % (where, type(value).__name__))
    return v


def _from_c(v):
    if v.type == TEXT:
        return None if v.text is None else v.text.decode("utf-8", "replace")
    if v.type == BOOL:
        return bool(v.i)
    if v.type in (I2, UI2, I4):
        return int(v.i)
    return None


def _check(status, where):
    if status != OK:
        raise TessorError(status, where)


def status_text(status):
    """The library's text for a status code."""
    try:
        return _load().tessor_status_text(status).decode("utf-8", "replace")
    except OSError:
        return "status %d" % status


def version():
    """The library's version, "1.0.0.28"."""
    return _load().tessor_version().decode()


def version_numbers():
    """The library's version as (major, minor, patch, build)."""
    n = [ctypes.c_int() for _ in range(4)]
    _load().tessor_version_numbers(*[ctypes.byref(x) for x in n])
    return tuple(x.value for x in n)


def registration_info():
    """The module's registration data as a dict (ProgIDs, ids, version...)."""
    out = {}
    for line in _load().tessor_registration_info().decode("utf-8").splitlines():
        key, _, value = line.partition("=")
        out[key] = value
    return out


class Member:
    """One entry of the interface description; ``read_only`` for a property
    that cannot be written, ``original`` for a member of the original
    automation interface."""

    __slots__ = ("dispid", "name", "kind", "result", "params", "help", "read_only", "original")

    def __init__(self, ex):
        info = ex.info
        self.read_only = bool(ex.read_only)
        self.original = bool(ex.original)
        self.dispid = info.dispid
        self.name = info.name.decode()
        self.kind = info.kind
        self.result = info.result
        self.params = [(info.param_names[i].decode(), info.param_types[i]) for i in range(info.nparams)]
        self.help = info.help.decode("utf-8")

    def __repr__(self):
        kinds = {KIND_METHOD: "method", KIND_PROPERTY: "property", KIND_EVENT: "event"}
        return "<%s %d %s(%s)>" % (kinds.get(self.kind, "?"), self.dispid, self.name,
                                  ", ".join(n for n, _ in self.params))


def _read_members(lib):
    out = []
    for i in range(lib.tessor_member_count()):
        ex = _MemberInfoEx()
        ex.size = ctypes.sizeof(ex)
        _check(lib.tessor_member_at_ex(i, ctypes.byref(ex)), "tessor_member_at_ex")
        out.append(Member(ex))
    return out


def members():
    """The methods, properties and events of the control, in table order."""
    return _read_members(_load())


# ---- the host loop -------------------------------------------------------------------

def run_for(ms):
    """Runs this thread's host loop for ms milliseconds (events fire meanwhile).

    An exception raised by a handler ends the call as soon as that handler
    has returned and is raised from it."""
    ms = int(ms)
    if ms < 0:
        raise TessorError(E_INVALID_ARG, "run_for")
    run_until(None, ms)


def run_until(pred, ms):
    """Runs the host loop until pred() is true or ms pass; answers pred()'s last value.

    An exception raised by pred or by a handler ends the call as soon as it
    has returned to the loop and is raised from it."""
    lib = _load()
    box = {"last": False}

    def call(_user):
        if getattr(_pending, "error", None) is not None:
            return 1  # a handler raised: end the wait now
        if pred is None:
            return 0
        try:
            box["last"] = bool(pred())
        except BaseException as e:  # stop the loop and raise it below
            _keep_error(e)
            return 1
        return 1 if box["last"] else 0

    cfn = _PRED_FN(call)
    lib.tessor_loop_run_until(cfn, None, int(ms))
    _raise_pending()
    return box["last"]


def loop_fd():
    """A descriptor that polls readable while work for this thread's loop waits or a timer is due."""
    return _load().tessor_loop_fd()


def loop_dispatch():
    """Runs due work without blocking; answers the number of handlers run."""
    n = _load().tessor_loop_dispatch()
    _raise_pending()
    return n


def loop_next_deadline_ms():
    """Milliseconds until the next timer, 0 when work waits, -1 when none."""
    return _load().tessor_loop_next_deadline_ms()


# Exceptions raised by event handlers, raised again once the library has
# returned to Python (ctypes would otherwise print and drop them).
_pending = threading.local()


def _keep_error(e):
    """Keeps e to be raised; an earlier one not yet raised becomes its context."""
    first = getattr(_pending, "error", None)
    if first is not None and first is not e:
        # Attach at the end of e's own chain, so neither chain is lost.
        tail, seen = e, set()
        while tail.__context__ is not None and id(tail) not in seen:
            seen.add(id(tail))
            tail = tail.__context__
        if tail is not first:
            tail.__context__ = first
    _pending.error = e


def _raise_pending():
    err = getattr(_pending, "error", None)
    if err is not None:
        _pending.error = None
        raise err


# ---- message boxes -------------------------------------------------------------------

_presenter = None  # the ctypes callback must stay alive while installed


def set_msgbox_presenter(fn):
    """Installs fn(caption, text, style) -> button for every message box.

    It is called on the thread that shows the box, often a receive thread,
    and blocks it until it returns; None as the answer counts as OK (1).
    set_msgbox_presenter(None) restores the library's default (standard
    error, closed at once; a real modal box on Windows).
    """
    global _presenter
    lib = _load()
    if fn is None:
        lib.tessor_set_msgbox_presenter(_MSGBOX_FN(), None)  # a null function pointer
        _presenter = None
        return

    def call(_user, caption, text, style):
        try:
            button = fn(caption.decode("utf-8", "replace"), text.decode("utf-8", "replace"), int(style))
            return 1 if button is None else int(button)
        except BaseException:
            traceback.print_exc()
            return 1

    cfn = _MSGBOX_FN(call)
    lib.tessor_set_msgbox_presenter(cfn, None)
    _presenter = cfn


# ---- the log hook --------------------------------------------------------------------

_log_hook = None  # the ctypes callback must stay alive while installed


def set_log_hook(fn):
    """Installs fn(line) for every diagnostic line: UTF-8 text without its
    line end, passwords already masked, called on the thread that wrote the
    line (often a receive thread), one call at a time. An exception in fn is
    printed, not raised (the line may come from any thread).
    set_log_hook(None) removes it; the daily file is written either way."""
    global _log_hook
    lib = _load()
    if fn is None:
        lib.tessor_set_log_hook(_LOG_FN(), None)
        _log_hook = None
        return

    def call(_user, line):
        try:
            fn(line.decode("utf-8", "replace"))
        except BaseException:
            traceback.print_exc()

    cfn = _LOG_FN(call)
    lib.tessor_set_log_hook(cfn, None)  # waits for a call of the previous hook in progress
    _log_hook = cfn


def _unhook_at_exit():
    # The library writes lines (and may show boxes) after the interpreter has
    # freed its callbacks: at module end, and from receive threads of controls
    # never closed. Take the hook and the presenter out while Python still runs.
    if _lib is None:
        return
    if _log_hook is not None:
        set_log_hook(None)
    if _presenter is not None:
        set_msgbox_presenter(None)


atexit.register(_unhook_at_exit)


# ---- the control ---------------------------------------------------------------------

# Controls collected off their host thread, with the callbacks the library
# still calls until their queued destruction has run (handle -> objects).
_parked = {}
_parked_lock = threading.Lock()


def _parked_done(key):
    with _parked_lock:
        _parked.pop(key, None)


_parked_done_cfn = _DONE_FN(_parked_done)

_EVENTS = {}  # name -> Member, filled when the library is loaded
_MISSING = object()


class Control:
    """One control. Created (and, unless activate=False, activated) on the
    calling thread, which becomes its host thread: call it only there."""

    def __init__(self, progid=PROGID_CONTROL, activate=True):
        lib = _load()
        object.__setattr__(self, "_lib", lib)
        object.__setattr__(self, "_h", None)
        object.__setattr__(self, "_handlers", {})
        object.__setattr__(self, "_sink", _EVENT_FN(self._on_event))
        object.__setattr__(self, "_link_fn", None)
        object.__setattr__(self, "_link_cfn", None)
        object.__setattr__(self, "_login_fn", None)
        object.__setattr__(self, "_login_cfn", None)
        object.__setattr__(self, "_session_fn", None)
        object.__setattr__(self, "_session_cfn", None)
        h = ctypes.c_void_p()
        _check(lib.tessor_create(progid.encode() if progid is not None else None, ctypes.byref(h)), "create")
        object.__setattr__(self, "_h", h)
        cookie = ctypes.c_int()
        _check(lib.tessor_connect_events(h, self._sink, None, ctypes.byref(cookie)), "connect_events")
        if activate:
            self.activate()

    # -- life --

    def activate(self):
        """Creates the control's window; this thread becomes the host thread."""
        _check(self._lib.tessor_activate(self._handle()), "activate")

    def close(self):
        """Destroys the control (its window, its links and their threads)."""
        if self._h is None:
            return
        _check(self._lib.tessor_destroy(self._h), "destroy")
        object.__setattr__(self, "_h", None)
        _raise_pending()

    destroy = close

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            h = getattr(self, "_h", None)
            if h is None or self._lib.tessor_destroy(h) != E_WRONG_THREAD:
                return
            # Collected on another thread: the host thread's next dispatch
            # destroys it; until then its callbacks (and so this object) live.
            key = h.value
            with _parked_lock:
                _parked[key] = (self, self._sink, self._link_cfn)
            if self._lib.tessor_post_destroy(h, _parked_done_cfn, key) != OK:
                with _parked_lock:
                    _parked.pop(key, None)
        except Exception:
            pass

    def _handle(self):
        if self._h is None:
            raise TessorError(E_INVALID_ARG, "the control was closed")
        return self._h

    # -- methods and properties (installed from the library's description) --

    def _invoke(self, member, args, kwargs):
        values = list(args)
        if kwargs:
            names = [n for n, _ in member.params]
            values += [_MISSING] * (len(names) - len(values))
            for key, value in kwargs.items():
                if key not in names:
                    raise TypeError("%s() has no parameter %r" % (member.name, key))
                values[names.index(key)] = value
            missing = [names[i] for i, v in enumerate(values) if v is _MISSING]
            if missing:
                raise TypeError("%s() lacks %s" % (member.name, ", ".join(missing)))
        return self.invoke(member.name, *values)

    def _get(self, name):
        v = _Value()
        _check(self._lib.tessor_get_property(self._handle(), name.encode(), ctypes.byref(v)), name)
        return _from_c(v)

    def _set(self, name, value):
        keep = []
        v = _to_c(value, keep, name)
        _check(self._lib.tessor_set_property(self._handle(), name.encode(), ctypes.byref(v)), name)

    def invoke(self, name, *args):
        """Calls a method by name (as the attribute methods do)."""
        keep = []
        arr = (_Value * max(len(args), 1))(*[_to_c(v, keep, name) for v in args])
        result = _Value()
        status = self._lib.tessor_invoke(self._handle(), name.encode(), arr, len(args), ctypes.byref(result))
        _raise_pending()
        _check(status, name)
        return _from_c(result)

    def send_window_message(self, msg, lparam=0):
        """Sends a window message with wParam 0, as a receive thread does.
        From another thread it waits until the host loop has handled it. On
        the host thread the handlers run at once; an exception they raise is
        raised by the next loop call (several are chained)."""
        _check(self._lib.tessor_send_window_message(self._handle(), int(msg), int(lparam)), "send_window_message")

    # -- link state (beyond the automation interface) --

    def link_state(self, slot="main"):
        """The state of the "main" or "sub" link now, as a LinkState."""
        c = _LinkState()
        index = {"main": LINK_MAIN, "sub": LINK_SUB}.get(slot, slot)
        _check(self._lib.tessor_get_link_state(self._handle(), index, ctypes.byref(c)), "link_state")
        return LinkState._from_c(self._lib, c)

    def on_link_state(self, fn):
        """fn(slot, state) for every change of a link's state: slot "main" or
        "sub", state a LinkState. Called on the host thread between handlers
        while the loop runs; an exception is raised from the loop call.
        None removes it. Usable as a decorator."""
        if fn is None:
            _check(self._lib.tessor_set_link_state_handler(self._handle(), _LINK_FN(), None), "on_link_state")
            object.__setattr__(self, "_link_fn", None)
            return None
        if self._link_cfn is None:
            object.__setattr__(self, "_link_cfn", _LINK_FN(self._on_link_state))
        _check(self._lib.tessor_set_link_state_handler(self._handle(), self._link_cfn, None), "on_link_state")
        object.__setattr__(self, "_link_fn", fn)
        return fn

    def _on_link_state(self, _user, slot, state):
        try:
            fn = self._link_fn
            if fn is not None:
                fn(_SLOT_NAMES.get(slot, str(slot)), LinkState._from_c(self._lib, state.contents))
        except BaseException as e:
            _keep_error(e)

    def on_login_result(self, fn):
        """fn(slot, result) for every login result a link receives: slot
        "main" or "sub", result the server's code (LOGIN_ACCEPTED, or the
        refusal: LOGIN_WRONG_PASSWORD and the others). Called on the host
        thread between handlers while the loop runs; an exception is raised
        from the loop call. None removes it. Usable as a decorator."""
        if fn is None:
            _check(self._lib.tessor_set_login_result_handler(self._handle(), _LOGIN_FN(), None), "on_login_result")
            object.__setattr__(self, "_login_fn", None)
            return None
        if self._login_cfn is None:
            object.__setattr__(self, "_login_cfn", _LOGIN_FN(self._on_login_result))
        _check(self._lib.tessor_set_login_result_handler(self._handle(), self._login_cfn, None), "on_login_result")
        object.__setattr__(self, "_login_fn", fn)
        return fn

    def _on_login_result(self, _user, slot, result):
        try:
            fn = self._login_fn
            if fn is not None:
                fn(_SLOT_NAMES.get(slot, str(slot)), int(result))
        except BaseException as e:
            _keep_error(e)

    # -- the session (beyond the automation interface) --

    def session(self):
        """The seat's session now, as a Session."""
        c = _Session()
        c.size = ctypes.sizeof(_Session)
        _check(self._lib.tessor_get_session(self._handle(), ctypes.byref(c)), "session")
        return Session._from_c(self._lib, ctypes.pointer(c))

    def on_session(self, fn):
        """fn(session) for every change of the session, a Session. Called on
        the host thread, in order with the events that caused the change,
        while the loop runs (or inside the method call that changed it); an
        exception is raised from that call. None removes it. Usable as a
        decorator."""
        if fn is None:
            _check(self._lib.tessor_set_session_handler(self._handle(), _SESSION_FN(), None), "on_session")
            object.__setattr__(self, "_session_fn", None)
            return None
        if self._session_cfn is None:
            object.__setattr__(self, "_session_cfn", _SESSION_FN(self._on_session))
        _check(self._lib.tessor_set_session_handler(self._handle(), self._session_cfn, None), "on_session")
        object.__setattr__(self, "_session_fn", fn)
        return fn

    def _on_session(self, _user, session):
        try:
            fn = self._session_fn
            if fn is not None and session:
                fn(Session._from_c(self._lib, session))
        except BaseException as e:
            _keep_error(e)

    # -- events --

    def on(self, event, fn=None):
        """Adds fn as a handler of event; usable as a decorator. Handlers get
        the event's arguments (int for the 16-bit events, str for texts)."""
        if event not in _EVENTS:
            raise TessorError(E_UNKNOWN_NAME, event)
        if fn is None:
            return lambda f: self.on(event, f)
        self._handlers.setdefault(event, []).append(fn)
        return fn

    def off(self, event, fn=None):
        """Removes fn (or every handler) from event."""
        handlers = self._handlers.get(event, [])
        if fn is None:
            handlers.clear()
        elif fn in handlers:
            handlers.remove(fn)

    def __setattr__(self, name, value):
        if name in _EVENTS:
            self._handlers[name] = [] if value is None else [value]
            return
        object.__setattr__(self, name, value)

    def __getattr__(self, name):
        # Only reached for names that are not attributes: the events.
        if name in _EVENTS:
            handlers = self.__dict__.get("_handlers", {}).get(name, [])
            return handlers[-1] if handlers else None
        raise AttributeError(name)

    def _on_event(self, _user, dispid, name, args, nargs):
        try:
            event = name.decode()
            values = [_from_c(args[i]) for i in range(nargs)]
            for fn in list(self._handlers.get(event, ())):
                fn(*values)
            for fn in list(self._handlers.get("*", ())):
                fn(event, *values)
        except BaseException as e:
            _keep_error(e)

    # -- the loop, for convenience --

    @staticmethod
    def run_for(ms):
        run_for(ms)

    @staticmethod
    def run_until(pred, ms):
        return run_until(pred, ms)


def _make_method(member):
    def method(self, *args, **kwargs):
        return self._invoke(member, args, kwargs)

    method.__name__ = member.name
    method.__qualname__ = "Control." + member.name
    params = ", ".join(n for n, _ in member.params)
    method.__doc__ = "%s(%s)%s" % (member.name, params, (" - " + member.help) if member.help else "")
    return method


def _make_property(member):
    def fget(self):
        return self._get(member.name)

    def fset(self, value):
        self._set(member.name, value)

    # A read-only property has no setter: assigning it raises AttributeError.
    return property(fget, None if member.read_only else fset,
                    doc="%s (DISPID %d%s)" % (member.name, member.dispid, ", read-only" if member.read_only else ""))


def _install_members(lib):
    for m in _read_members(lib):
        if m.kind == KIND_METHOD:
            setattr(Control, m.name, _make_method(m))
        elif m.kind == KIND_PROPERTY:
            setattr(Control, m.name, _make_property(m))
        else:
            _EVENTS[m.name] = m
    _EVENTS.setdefault("*", None)  # on("*", fn): every event, fn(name, *args)


# Load at import when the library can be found, so that the methods are
# there for introspection; otherwise the first use says why.
try:
    _load()
except OSError:
    pass
