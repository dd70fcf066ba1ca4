// Client for tessor-bridge: the seat's recording control, used from a page
// (or from node) over the bridge's WebSocket.
//
//   import { connect } from "http://127.0.0.1:5180/tessor.js";
//   const seat = await connect();
//   seat.on("LoginSuccess", (type) => console.log("logged in, record type", type));
//   seat.onMessageBox((box) => box.buttons[0].id);
//   await seat.ConnectToORV("127.0.0.1", 5100);
//   await seat.LoginToORV("2001", "A100", "1234", "T1");
//
// One module, no dependencies, no build step.

export const PROTOCOL = "tessor.v1";
export const DEFAULT_PORT = 5180;

// generated:members (tools/gen/Surface.cpp from the member table; do not edit)
// The control's methods: name -> parameter names in call order (an
// "I2:" prefix marks a 16-bit signed integer, every other one is a text).
export const METHODS = Object.freeze({
  ConnectToORV: ["server", "I2:port"],
  LoginToORV: ["ExtNo", "AID", "PWD", "Tenant"],
  LogOffFromORV: ["ExtNo", "AID", "Tenant"],
  GetCallID: ["ExtNo", "AID", "Tenant"],
  SendMarkInfo: ["ExtNo", "CallID", "AID", "Tenant"],
  SendBasicInfo: ["ExtNo", "CallID", "ANI", "DNIS", "AID", "Tenant", "I2:type"],
  SendPostInfo: ["ExtNo", "CallID", "start", "desc", "AID", "Tenant"],
  SendExtendInfo: ["ExtNo", "CallID", "name", "cid", "ctel", "info1", "info2", "info3", "info4", "info5", "AID",
    "Tenant"],
  ConnectToORV2: ["server", "I2:port"],
  LoginToORV2: ["ExtNo", "AID", "PWD", "Tenant"],
  LogOffFromORV2: ["ExtNo", "AID", "Tenant"],
  SetSelectionRecord: ["ExtNo", "CallID", "AID", "Tenant"],
  StartSelectRecord: ["ExtNo", "CallID", "AID", "Tenant"],
  StopSelectRecord: ["ExtNo", "CallID", "AID", "Tenant"],
  SetInterval: ["I2:interval"],
  GetVersion: [],
  DisconnectFromORV: [],
});

export const PROPERTIES = Object.freeze(["CallID", "AStatus", "RType", "OcxVersion"]);

export const EVENTS = Object.freeze(["SetCallID", "LoginSuccess", "RecTypeChange", "AgentStatusChange",
  "Disconnected", "SetCurrentCallID", "SetTelNumber"]);

// The properties until the bridge's hello tells their values.
const INITIAL_PROPERTIES = Object.freeze({ CallID: "", AStatus: 0, RType: 0, OcxVersion: "" });
// end generated:members

// Button ids a message box answers with.
export const IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;

const BUTTON_SETS = [
  [[IDOK, "OK"]],
  [[IDOK, "OK"], [IDCANCEL, "Cancel"]],
  [[IDABORT, "Abort"], [IDRETRY, "Retry"], [IDIGNORE, "Ignore"]],
  [[IDYES, "Yes"], [IDNO, "No"], [IDCANCEL, "Cancel"]],
  [[IDYES, "Yes"], [IDNO, "No"]],
  [[IDRETRY, "Retry"], [IDCANCEL, "Cancel"]],
];
const ICONS = { 0x10: "error", 0x20: "question", 0x30: "warning", 0x40: "information" };

// Reads a box's style bits: its buttons (the first is the default unless
// the style names another), its icon and whether it asks to be on top.
export function describeStyle(style) {
  const set = BUTTON_SETS[style & 0xf] || BUTTON_SETS[0];
  const buttons = set.map(([id, label]) => ({ id, label }));
  const def = (style >> 8) & 0xf;
  return {
    buttons,
    defaultButton: (buttons[def] || buttons[0]).id,
    icon: ICONS[style & 0xf0] || "none",
    topmost: (style & 0x40000) !== 0,
  };
}

// The session states in which the agent had logged in (or was logging in):
// losing one of them to a new bridge instance means the login is gone.
export const LIVE_SESSION_STATES = Object.freeze(["logging_in", "logged_in", "degraded", "reconnecting"]);

// The methods whose third argument is a password, kept out of inFlight.
const PASSWORD_ARG = Object.freeze({ LoginToORV: 2, LoginToORV2: 2 });

// How long the probe that tells a refusing bridge from a silent one waits.
const PROBE_MS = 2000;

// How long a socket may take from its opening to the bridge's hello (the
// bridge says hello as soon as the handshake is done).
const HANDSHAKE_MS = 10000;

// A failed request: code is the bridge's (BridgeErrorCode in tessor.d.ts)
// or the client's own ("bridge_lost", "bridge_unreachable",
// "bridge_refused", "closed", "timeout").
export class TessorError extends Error {
  constructor(code, message) {
    super(message || code);
    this.name = "TessorError";
    this.code = code;
  }
}

// Turns what the caller gave into the bridge's WebSocket address:
// nothing -> the page's own bridge; "http://host:port" -> ws://host:port/v1.
export function bridgeUrl(url) {
  if (url === undefined || url === null || url === "") {
    const loc = globalThis.location;
    if (loc && /^https?:$/.test(loc.protocol)) url = `${loc.protocol}//${loc.host}/v1`;
    else url = `ws://127.0.0.1:${DEFAULT_PORT}/v1`;
  }
  const u = new URL(String(url), globalThis.location ? globalThis.location.href : undefined);
  if (u.protocol === "http:") u.protocol = "ws:";
  else if (u.protocol === "https:") u.protocol = "wss:";
  if (u.pathname === "/" || u.pathname === "") u.pathname = "/v1";
  return u.toString();
}

// Opens the seat and resolves once the bridge has said hello.
export async function connect(url, options = {}) {
  const seat = new Seat(bridgeUrl(url), options);
  await seat._start();
  return seat;
}

// The Local Network Access permission under its names, newest first: a
// managed policy that admits the page's origin shows as "granted".
const LNA_PERMISSIONS = ["loopback-network", "local-network-access"];

// For an operator, from a desk page (the browser's console): may this page's
// origin reach the bridge, and if not, why. Resolves (never rejects) with
// {ok, reason, origin, bridge, message}: reason "ok", "no_policy" (the
// browser blocked the connection: no managed policy admits this origin),
// "origin_not_allowed" (the bridge answered but refused this page) or
// "bridge_down" (nothing answered). url as for connect(); by default the
// bridge at 127.0.0.1:5180, or the page's own when the bridge serves it.
export async function checkBridge(url, options = {}) {
  const loc = globalThis.location;
  const origin = loc && loc.origin && loc.origin !== "null" ? loc.origin : "";
  const servedByBridge = loc && /^(127\.0\.0\.1|localhost|\[::1\])$/.test(loc.hostname);
  const bridge = bridgeUrl(url ?? (servedByBridge ? undefined : `ws://127.0.0.1:${DEFAULT_PORT}/v1`));
  const shown = origin || "this page";
  const done = (reason, message) => ({ ok: reason === "ok", reason, origin, bridge, message });
  let seat;
  try {
    seat = await connect(bridge, { handshakeTimeout: 5000, ...options, reconnect: false });
  } catch (err) {
    if (err && err.code === "bridge_refused") {
      return done("origin_not_allowed", `the bridge at ${bridge} answered but refused ${shown}: add ` +
        `"origin = ${origin || "ORIGIN"}" to its bridge.conf (or --origin) and restart it; else it runs as another ` +
        "user than the browser's, or serves 32 pages already");
    }
    const lna = await lnaPermission();
    if (lna !== null && lna !== "granted") {
      return done("no_policy", `the browser blocked ${shown} from reaching ${bridge} (Local Network Access, ` +
        `permission "${lna}"): no managed policy admits this origin. Write it with tessor-bridge ` +
        `--print-browser-policy ${origin || "ORIGIN"}, restart the browser, and check chrome://policy`);
    }
    return done("bridge_down", `nothing answered at ${bridge}: the bridge is not running for this user ` +
      "(systemctl --user status tessor-bridge) or listens on another port");
  }
  const version = seat.version;
  await seat.close();
  return done("ok", `${shown} may reach the bridge at ${bridge} (tessor-bridge ${version})`);
}

// The page's Local Network Access permission ("granted", "prompt",
// "denied"), or null where the browser has none (no such check applies).
async function lnaPermission() {
  const permissions = globalThis.navigator?.permissions;
  if (!permissions || typeof permissions.query !== "function") return null;
  for (const name of LNA_PERMISSIONS) {
    try {
      return (await permissions.query({ name })).state;
    } catch {
      // Not a permission this browser knows: the next name.
    }
  }
  return null;
}

// A message box the bridge holds open until some client answers it.
class MessageBox {
  constructor(seat, msg) {
    this.id = msg.msgbox;
    this.caption = msg.caption ?? "";
    this.text = msg.text ?? "";
    this.style = msg.style ?? 0;
    Object.assign(this, describeStyle(this.style));
    this._seat = seat;
    this._abort = new AbortController();
    // Aborted when the box was closed elsewhere (another page answered it)
    // or the bridge went away; signal.reason says which.
    this.signal = this._abort.signal;
    this.answered = false;
  }

  get open() {
    return !this.answered && !this.signal.aborted;
  }

  // Closes the box for every client with this button. Returns false when it
  // was no longer open.
  answer(button = this.defaultButton) {
    if (!this.open) return false;
    this.answered = true;
    this._seat._send({ msgbox: this.id, button });
    this._seat._boxes.delete(this.id);
    return true;
  }

  _close(reason) {
    if (!this.signal.aborted && !this.answered) this._abort.abort(reason);
  }
}

class Seat {
  constructor(url, options) {
    this.url = url;
    this.properties = { ...INITIAL_PROPERTIES };
    this.links = {
      main: { state: "none", server: "", port: 0 },
      sub: { state: "none", server: "", port: 0 },
    };
    this.version = "";
    this.protocol = 0;
    this.connected = false;
    // The seat's session as the bridge derives it; null before the first hello.
    this.session = null;
    // The bridge's instance id; a new one means a new bridge process.
    this.instance = null;
    // What fired while no page was connected, from the last hello.
    this.missed = [];
    this._WebSocket = options.WebSocket || globalThis.WebSocket;
    if (!this._WebSocket) throw new TessorError("bad_request", "no WebSocket: pass options.WebSocket");
    this._reconnect = options.reconnect !== false;
    this._minDelay = options.minDelay ?? 250;
    this._maxDelay = options.maxDelay ?? 5000;
    this._callTimeout = options.timeout ?? 0;
    this._handshakeTimeout = options.handshakeTimeout ?? HANDSHAKE_MS;
    this._fetch = options.fetch || globalThis.fetch;
    this._ws = null;
    this._nextId = 1;
    this._pending = new Map(); // id -> {resolve, reject, timer, name, args, started}
    this._handlers = new Map(); // name -> Set of functions
    this._boxes = new Map(); // id -> MessageBox
    this._boxHandler = null;
    this._closed = false;
    this._retryTimer = null;
    this._attempt = 0;
    for (const name of Object.keys(METHODS)) {
      this[name] = (...args) => this.call(name, ...args);
    }
  }

  // Calls a method by name; resolves with its result (the I2 result, true
  // for DisconnectFromORV, the text of GetVersion, null otherwise).
  call(name, ...args) {
    return this._request({ call: name, args }, name, args);
  }

  async get(prop) {
    const v = await this._request({ get: prop }, `get ${prop}`, []);
    this._setProperty(prop, v);
    return v;
  }

  async set(prop, value) {
    const v = await this._request({ set: prop, value }, `set ${prop}`, [value]);
    this._setProperty(prop, v);
    return v;
  }

  // This client's requests that the bridge has not answered yet, oldest
  // first: {id, name, args, started, age}. A call that blocks the bridge (a
  // connect to a silent server) shows here with its growing age (ms).
  // Passwords read "****".
  get inFlight() {
    const now = Date.now();
    return [...this._pending.entries()].map(([id, p]) => ({
      id, name: p.name, args: [...p.args], started: p.started, age: now - p.started,
    }));
  }

  // Subscribes to a control event (SetCallID ... SetTelNumber, called with
  // the event's arguments) or to the seat's own: "links" (links),
  // "properties" (properties), "session" (session), "session-lost"
  // ({previous, instance}), "msgbox" (box), "msgbox-closed" (box),
  // "bridge-lost" (), "bridge-back" (hello), "event" (name, args) for every
  // control event. Returns a function that unsubscribes.
  on(name, fn) {
    if (!this._handlers.has(name)) this._handlers.set(name, new Set());
    this._handlers.get(name).add(fn);
    return () => this.off(name, fn);
  }

  off(name, fn) {
    this._handlers.get(name)?.delete(fn);
  }

  // Resolves with the arguments of the next firing of name (an array), or
  // rejects with a "timeout" TessorError after ms milliseconds (0: never).
  next(name, ms = 0) {
    return new Promise((resolve, reject) => {
      let timer = null;
      const off = this.on(name, (...args) => {
        off();
        if (timer) clearTimeout(timer);
        resolve(args);
      });
      if (ms > 0) {
        timer = setTimeout(() => {
          off();
          reject(new TessorError("timeout", `no ${name} within ${ms} ms`));
        }, ms);
      }
    });
  }

  // The handler is called with each message box as it opens; the button it
  // returns (or resolves to) answers the box. Returning undefined leaves the
  // box open: answer it later with box.answer(button). Boxes that opened
  // before the handler was set are handed to it at once.
  onMessageBox(fn) {
    this._boxHandler = fn;
    if (fn) for (const box of this._boxes.values()) this._offerBox(box);
    return () => {
      if (this._boxHandler === fn) this._boxHandler = null;
    };
  }

  // The boxes open now, oldest first.
  get messageBoxes() {
    return [...this._boxes.values()];
  }

  // Closes the socket for good: no reconnection; pending calls reject.
  // Resolves once the bridge has seen the close (or after 2 s).
  close() {
    this._closed = true;
    clearTimeout(this._retryTimer);
    const ws = this._ws;
    this._ws = null;
    this.connected = false;
    this._failPending("closed", "the seat was closed");
    this._dropBoxes("closed");
    if (!ws) return Promise.resolve();
    return new Promise((resolve) => {
      const timer = setTimeout(resolve, 2000);
      ws.onclose = () => {
        clearTimeout(timer);
        resolve();
      };
      try {
        ws.close(1000);
      } catch {
        clearTimeout(timer);
        resolve();
      }
    });
  }

  // --- inside ---

  _emit(name, ...args) {
    const set = this._handlers.get(name);
    if (!set) return;
    for (const fn of [...set]) {
      try {
        fn(...args);
      } catch (err) {
        // A faulty handler must not stop the others or the socket.
        setTimeout(() => {
          throw err;
        });
      }
    }
  }

  _request(body, name, args) {
    if (!this.connected || !this._ws) {
      return Promise.reject(new TessorError(this._closed ? "closed" : "bridge_lost", "the bridge is not connected"));
    }
    const id = this._nextId++;
    const shown = Array.isArray(args) ? [...args] : [];
    const pwd = PASSWORD_ARG[name];
    if (pwd !== undefined && pwd < shown.length) shown[pwd] = "****";
    return new Promise((resolve, reject) => {
      const entry = { resolve, reject, timer: null, name, args: shown, started: Date.now() };
      if (this._callTimeout > 0) {
        entry.timer = setTimeout(() => {
          this._pending.delete(id);
          reject(new TessorError("timeout", `no answer within ${this._callTimeout} ms`));
        }, this._callTimeout);
      }
      this._pending.set(id, entry);
      this._send({ id, ...body });
    });
  }

  _send(obj) {
    try {
      this._ws?.send(JSON.stringify(obj));
    } catch {
      // The close handler reports the loss.
    }
  }

  _start() {
    return new Promise((resolve, reject) => {
      this._open((ok, err) => (ok ? resolve() : reject(err)));
    });
  }

  // Opens one socket; done(ok, err) is called once: after the hello, or
  // when the socket failed before it. A socket's end is taken from `close`
  // or `error`, whichever comes first: browsers fire both, but Node 20's
  // WebSocket fires only `error` when nothing listens. A socket that has
  // not said hello within the handshake time-out counts as failed too (a
  // port that takes the connection and never answers).
  _open(done) {
    let ws;
    try {
      ws = new this._WebSocket(this.url, PROTOCOL);
    } catch (err) {
      done(false, new TessorError("bridge_unreachable", String(err && err.message || err)));
      return;
    }
    this._ws = ws;
    let greeted = false;
    let opened = false;
    const handshake = setTimeout(() => {
      ended(null, `no hello from ${this.url} within ${this._handshakeTimeout} ms`);
      try {
        ws.close();
      } catch {
        // Already closing.
      }
    }, this._handshakeTimeout);
    ws.onopen = () => {
      opened = true;
    };
    ws.onmessage = (e) => {
      if (this._ws !== ws) return;
      let msg;
      try {
        msg = JSON.parse(typeof e.data === "string" ? e.data : String(e.data));
      } catch {
        return;
      }
      if (!greeted && msg.hello) {
        greeted = true;
        clearTimeout(handshake);
        this._hello(msg.hello);
        done(true);
        return;
      }
      this._dispatch(msg);
    };
    // The socket's end, once: e is the close event (or null), timedOut the
    // handshake's time-out text.
    const ended = (e, timedOut) => {
      clearTimeout(handshake);
      if (this._ws !== ws) return;
      this._ws = null;
      const was = this.connected;
      this.connected = false;
      if (!greeted) {
        const why = timedOut || `could not open ${this.url}` + (e && e.code ? ` (close ${e.code})` : "");
        if (opened || timedOut) {
          done(false, new TessorError("bridge_unreachable", why));
          return;
        }
        // A socket that fails before its handshake looks the same whether
        // nothing listens or the bridge refused this page: ask the bridge's
        // origin once more without CORS, which only tells whether anything
        // answered at all.
        this._probe().then((answered) => done(false, answered
          ? new TessorError("bridge_refused", `${this._httpOrigin()} answered but refused this page ` +
            "(its origin is not allowed by the bridge's --origin list, the bridge runs as another user, " +
            "or it serves 32 pages already)")
          : new TessorError("bridge_unreachable", `${why}: nothing answered at ${this._httpOrigin()}; the bridge ` +
            "may not be running, or the browser's Local Network Access rules blocked this page (see the browser " +
            "console)")));
        return;
      }
      this._failPending("bridge_lost", "the connection to the bridge was lost");
      this._dropBoxes("bridge_lost");
      if (was) this._emit("bridge-lost", { code: e?.code ?? 0, reason: e?.reason ?? "" });
      this._scheduleRetry();
    };
    // A browser fires close right after error, in the same task: its close
    // (with the code) is the end, and this one finds the socket ended.
    ws.onerror = () => setTimeout(() => {
      if (this._ws !== ws) return;
      ended(null);
      // Node 20 leaves such a socket CONNECTING, with no close to come.
      if (ws.readyState === 0 || ws.readyState === 1) {
        try {
          ws.close();
        } catch {
          // Nothing more to end.
        }
      }
    });
    ws.onclose = (e) => ended(e);
  }

  _httpOrigin() {
    const u = new URL(this.url);
    return `${u.protocol === "wss:" ? "https:" : "http:"}//${u.host}`;
  }

  // Resolves true when anything answers an HTTP request at the bridge's
  // origin (a refusal counts), false when nothing does.
  async _probe() {
    if (typeof this._fetch !== "function") return false;
    const ctl = typeof AbortController === "function" ? new AbortController() : null;
    const timer = ctl ? setTimeout(() => ctl.abort(), PROBE_MS) : null;
    try {
      await this._fetch.call(globalThis, `${this._httpOrigin()}/`,
        { mode: "no-cors", cache: "no-store", credentials: "omit", signal: ctl?.signal });
      return true;
    } catch {
      return false;
    } finally {
      clearTimeout(timer);
    }
  }

  _scheduleRetry() {
    if (this._closed || !this._reconnect) return;
    const base = Math.min(this._maxDelay, this._minDelay * 2 ** this._attempt);
    const delay = base / 2 + Math.random() * (base / 2);
    this._attempt++;
    this._retryTimer = setTimeout(() => {
      if (this._closed) return;
      this._open((ok) => {
        if (ok) {
          this._attempt = 0;
          this._emit("bridge-back", this._lastHello);
        } else {
          this._scheduleRetry();
        }
      });
    }, delay);
  }

  _hello(h) {
    const previous = this.session;
    const previousInstance = this.instance;
    this._lastHello = h;
    this.instance = h.instance ?? null;
    this.missed = Array.isArray(h.missed) ? h.missed : [];
    this.session = h.session ?? null;
    this.protocol = h.protocol ?? 0;
    this.version = h.version ?? "";
    if (h.properties) {
      for (const p of PROPERTIES) if (p in h.properties) this.properties[p] = h.properties[p];
    }
    if (h.links) this.links = { ...this.links, ...h.links };
    this.connected = true;
    this._emit("properties", { ...this.properties });
    this._emit("links", this.links);
    if (this.session) this._emit("session", this.session);
    if (previousInstance !== null && this.instance !== previousInstance && previous &&
        LIVE_SESSION_STATES.includes(previous.state)) {
      this._emit("session-lost", { previous, instance: this.instance });
    }
  }

  _setProperty(prop, v) {
    if (!PROPERTIES.includes(prop) || this.properties[prop] === v) return;
    this.properties[prop] = v;
    this._emit("properties", { ...this.properties });
  }

  _dispatch(msg) {
    if ("id" in msg && ("result" in msg || "error" in msg)) {
      const p = this._pending.get(msg.id);
      if (p) {
        this._pending.delete(msg.id);
        clearTimeout(p.timer);
        if (msg.error) p.reject(new TessorError(msg.error.code, msg.error.message));
        else p.resolve(msg.result);
      } else if (msg.error && msg.id === null) {
        this._emit("error", new TessorError(msg.error.code, msg.error.message));
      }
      return;
    }
    if (msg.event) {
      const args = Array.isArray(msg.args) ? msg.args : [];
      this._emit(msg.event, ...args);
      this._emit("event", msg.event, args);
      return;
    }
    if (msg.properties) {
      // The control's values, sent before the event that changed them.
      let changed = false;
      for (const p of PROPERTIES) {
        if (p in msg.properties && this.properties[p] !== msg.properties[p]) {
          this.properties[p] = msg.properties[p];
          changed = true;
        }
      }
      if (changed) this._emit("properties", { ...this.properties });
      return;
    }
    if (msg.session) {
      this.session = msg.session;
      this._emit("session", this.session);
      return;
    }
    if (msg.links) {
      this.links = { ...this.links, ...msg.links };
      this._emit("links", this.links);
      return;
    }
    if ("msgbox_closed" in msg) {
      const box = this._boxes.get(msg.msgbox_closed);
      if (box) {
        this._boxes.delete(box.id);
        box._close("answered_elsewhere");
        this._emit("msgbox-closed", box);
      }
      return;
    }
    if ("msgbox" in msg) {
      const box = new MessageBox(this, msg);
      this._boxes.set(box.id, box);
      this._emit("msgbox", box);
      this._offerBox(box);
    }
  }

  _offerBox(box) {
    const fn = this._boxHandler;
    if (!fn || !box.open || box._offered === fn) return;
    box._offered = fn;
    let r;
    try {
      r = fn(box);
    } catch (err) {
      setTimeout(() => {
        throw err;
      });
      return;
    }
    Promise.resolve(r).then((button) => {
      if (typeof button === "number") box.answer(button);
    }, (err) => setTimeout(() => {
      throw err;
    }));
  }

  _failPending(code, message) {
    const pending = [...this._pending.values()];
    this._pending.clear();
    for (const p of pending) {
      clearTimeout(p.timer);
      p.reject(new TessorError(code, message));
    }
  }

  _dropBoxes(reason) {
    const boxes = [...this._boxes.values()];
    this._boxes.clear();
    for (const box of boxes) {
      box._close(reason);
      this._emit("msgbox-closed", box);
    }
  }
}


