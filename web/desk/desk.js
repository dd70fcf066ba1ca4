// The agent desk: one page on the seat's bridge.
import { connect, IDOK, IDCANCEL } from "/tessor.js";
import { describeSession, portToI2, stamp, timeStamp, wireLength } from "/desk/session.js";

const $ = (id) => document.getElementById(id);
const DISCONNECT_REASONS = { 0: "logged off", 1: "logged off", 2: "link lost", 9: "forced log-out" };
const REMEMBERED = ["main-host", "main-port", "sub-host", "sub-port", "ext", "aid", "tenant"];
const DEFAULTS = { "main-host": "127.0.0.1", "main-port": "5100" };

let seat = null;

// --- timeline ---

function clock() {
  const d = new Date();
  const p = (n, w = 2) => String(n).padStart(w, "0");
  return `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}.${p(d.getMilliseconds(), 3)}`;
}

function show(value) {
  if (typeof value === "string") return JSON.stringify(value);
  if (value === null || value === undefined) return "null";
  return String(value);
}

// A call's arguments as the timeline shows them: empty texts left out.
function brief(args) {
  return args.filter((a) => a !== "" && a !== null).map(show).join(", ");
}

// One timeline line, newest on top. opts.time (ms) dates it other than now;
// opts.missed marks what fired while no page was connected.
function note(kind, name, args = "", extra = "", opts = {}) {
  const li = document.createElement("li");
  li.dataset.kind = kind;
  const t = document.createElement("time");
  if (opts.time) {
    t.dateTime = new Date(opts.time).toISOString();
    t.textContent = stamp(opts.time);
  } else {
    t.textContent = clock();
  }
  const what = document.createElement("div");
  what.className = "what";
  if (opts.missed) {
    li.dataset.missed = "1";
    const m = document.createElement("span");
    m.className = "badge";
    m.textContent = "missed";
    m.title = "This happened while no desk page was open";
    what.append(m, " ");
  }
  const n = document.createElement("span");
  n.className = "name";
  n.textContent = name;
  what.append(n);
  if (args !== "") {
    const a = document.createElement("span");
    a.className = "args";
    a.textContent = " " + args;
    what.append(a);
  }
  if (extra) {
    const e = document.createElement("span");
    e.className = "note";
    e.textContent = " · " + extra;
    what.append(e);
  }
  li.append(t, what);
  const list = $("timeline");
  list.prepend(li);
  while (list.children.length > 500) list.lastChild.remove();
}

// --- state ---
// The page's own state; one thread (the page's), so nothing guards it.

let bridgeUp = false;
// The servers of the links in use while the agent was last logged in: what
// a new login goes to after the bridge restarted and its links are gone.
const lastServers = { main: null, sub: null };
// This page's ConnectToORV/ConnectToORV2 while it runs: {host, port, started}.
let ownConnect = null;

function setPill(which, state, detail) {
  $(`${which}-pill`).dataset.state = state;
  $(`${which}-state`).textContent = detail || state;
}

function showLinks(links) {
  for (const slot of ["main", "sub"]) {
    const l = links[slot];
    const where = l.state !== "none" && l.server ? `${l.server}:${l.port}` : "";
    setPill(slot, l.state, where ? `${l.state} · ${where}` : l.state);
  }
}

// While the bridge is away nothing is known about the links: the last
// state they had must not pass for the present one.
function showLinksUnknown() {
  for (const slot of ["main", "sub"]) setPill(slot, "unknown", "unknown");
}

function showSession() {
  const session = bridgeUp ? seat?.session ?? null : null;
  const { tone, headline, detail } = describeSession(session, seat?.links, bridgeUp);
  const box = $("session");
  box.dataset.tone = tone;
  box.dataset.state = bridgeUp ? session?.state ?? "" : "bridge_down";
  if ($("session-headline").textContent !== headline) $("session-headline").textContent = headline;
  $("session-detail").textContent = detail;
  // The tab says it too, for a desk kept behind other windows.
  document.title = `${headline} · Tessor desk`;
  const icon = `/desk/icon-${tone}.svg`;
  const link = document.querySelector("link[rel~='icon']");
  if (link && link.getAttribute("href") !== icon) link.setAttribute("href", icon);
  if (session && (session.state === "logged_in" || session.state === "degraded")) {
    for (const slot of ["main", "sub"]) {
      const l = seat.links[slot];
      lastServers[slot] = l.state !== "none" && l.server ? { server: l.server, port: l.port } : null;
    }
    hideRelogin();
  }
  remember(session);
}

// The last headline the timeline noted: a record that changed only in a
// slot (a log-off on the second link) adds no line.
let notedHeadline = "";

function onSession(session) {
  showSession();
  const { headline } = describeSession(session, seat.links, true);
  if (headline === notedHeadline) return;
  notedHeadline = headline;
  note("session", session.state.replace("_", " "), "", headline);
}

function showProperties(p) {
  $("astatus").textContent = p.AStatus;
  $("rtype").textContent = p.RType;
  const out = $("callid");
  const text = p.CallID || "—";
  if (out.textContent !== text) {
    out.textContent = text;
    out.classList.remove("fresh");
    void out.offsetWidth;
    if (p.CallID) out.classList.add("fresh");
  }
  const field = $("call-callid");
  if (p.CallID && (!field.value || field.dataset.auto === "1")) {
    field.value = p.CallID;
    field.dataset.auto = "1";
  }
}

// What fired while no page was connected, oldest first, marked as missed.
function showMissed(frames) {
  for (const f of frames ?? []) {
    const opts = { time: f.time, missed: true };
    if (f.event) {
      const args = Array.isArray(f.args) ? f.args : [];
      note("event", f.event, args.map(show).join(", "), eventNote(f.event, args), opts);
    } else if ("msgbox" in f) {
      note("box", "message box", JSON.stringify(f.caption ?? ""), String(f.text ?? "").replace(/\n+/g, " "), opts);
    }
  }
}

function eventNote(name, args) {
  if (name === "Disconnected") return DISCONNECT_REASONS[args[0]] ?? "";
  if (name === "LoginSuccess") return "logged in";
  return "";
}

// The calls in flight: this page's connect by its server, any other call
// that holds the recording client for more than a second by its name.
function showBusy() {
  const status = $("connect-status");
  if (ownConnect) {
    const s = Math.floor((Date.now() - ownConnect.started) / 1000);
    status.dataset.tone = "busy";
    status.textContent = `connecting to ${ownConnect.host}:${ownConnect.port}…` + (s >= 1 ? ` ${s} s` : "");
  }
  const slow = (seat?.inFlight ?? []).filter((c) => c.age >= 1000 && !/^ConnectToORV2?$/.test(c.name));
  const busy = $("busy");
  if (slow.length) {
    const c = slow[0];
    busy.textContent = `The recording client is busy: ${c.name} for ${Math.floor(c.age / 1000)} s`;
    busy.hidden = false;
  } else if (!busy.hidden) {
    busy.hidden = true;
    busy.textContent = "";
  }
}

function connectStatus(tone, text) {
  const status = $("connect-status");
  status.dataset.tone = tone;
  status.textContent = text;
}

// --- calls ---

const v = (id) => $(id).value.trim();
const agent = () => [v("ext"), v("aid"), v("tenant")];
const callId = () => v("call-callid") || seat?.properties.CallID || "";

// Runs one method, marks its button busy meanwhile and notes it on the timeline.
async function run(button, name, args, shown = args) {
  if (!seat) return undefined;
  if (button) button.setAttribute("aria-busy", "true");
  try {
    const result = await seat.call(name, ...args);
    note("call", name, brief(shown), result === null ? "sent" : `→ ${show(result)}`);
    return result;
  } catch (err) {
    note("error", name, brief(shown), `${err.code}: ${err.message}`);
    return undefined;
  } finally {
    if (button) button.removeAttribute("aria-busy");
  }
}

// One connect, main or sub, said on the page while it runs; a 0 says why
// and what to do, since a failed connect keeps its slot until Disconnect.
async function connectOne(button, slot, host, port) {
  const name = slot === "main" ? "ConnectToORV" : "ConnectToORV2";
  const held = seat.links[slot].state !== "none" ? seat.links[slot] : null;
  ownConnect = { host, port, started: Date.now() };
  showBusy();
  let result;
  try {
    // The timeline shows the port as typed; the control gets its 16-bit form.
    result = await run(button, name, [host, portToI2(port)], [host, port]);
  } finally {
    ownConnect = null;
  }
  const server = slot === "main" ? "main server" : "sub server";
  if (result === 1) {
    connectStatus("ok", `connected to ${host}:${port}`);
  } else if (result === 0 && held) {
    const was = held.server ? ` (${held.server}:${held.port}, ${held.state})` : "";
    connectStatus("bad", `${name} answered 0: the ${server}'s link from the earlier connect is still in place${was}. ` +
      "Press Disconnect (DisconnectFromORV) first, then Connect again.");
  } else if (result === 0) {
    connectStatus("bad", `Could not connect to ${host}:${port}. The failed connect keeps its slot: ` +
      "press Disconnect (DisconnectFromORV) before you connect again.");
  } else {
    connectStatus("bad", `${name} did not run: the bridge is not connected`);
  }
  return result;
}

function formPort(id) {
  const p = portToI2(v(id));
  return p === null ? null : Number(v(id));
}

async function onConnect(e) {
  e.preventDefault();
  rememberFields();
  const btn = $("connect-btn");
  const main = await connectOne(btn, "main", v("main-host"), formPort("main-port"));
  if (main === 1 && v("sub-host")) await connectOne(btn, "sub", v("sub-host"), formPort("sub-port") ?? formPort("main-port"));
}

// The slots whose links are in place (connected, receiving, or lost and
// reconnecting); main when there is none, so that the control answers why.
function slotsInUse() {
  const used = ["main", "sub"].filter((s) => seat.links[s].state !== "none");
  return used.length ? used : ["main"];
}

// Logs in on every link in place: a link left without a login would not
// record if the other failed. The password is read once and leaves the
// field at once.
async function login(button, [ext, aid, tenant], pwdField) {
  const pwd = pwdField.value;
  pwdField.value = "";
  const shown = [ext, aid, "••••", tenant];
  let first;
  for (const slot of slotsInUse()) {
    const r = await run(button, slot === "main" ? "LoginToORV" : "LoginToORV2", [ext, aid, pwd, tenant], shown);
    if (first === undefined) first = r;
  }
  return first;
}

async function onLogin(e) {
  e.preventDefault();
  rememberFields();
  await login($("login-btn"), agent(), $("pwd"));
}

async function onLogoff() {
  const btn = $("logoff-btn");
  for (const slot of slotsInUse()) await run(btn, slot === "main" ? "LogOffFromORV" : "LogOffFromORV2", agent());
}

function withCall(name, button) {
  const [ext, aid, tenant] = agent();
  return run(button, name, [ext, callId(), aid, tenant]);
}

function onBasic(e) {
  e.preventDefault();
  const [ext, aid, tenant] = agent();
  const type = Number(v("btype")) || 0;
  run(e.submitter, "SendBasicInfo", [ext, callId(), v("ani"), v("dnis"), aid, tenant, type]);
}

// The start time travels in a 14-byte field; the control refuses a longer
// one without a word to the page, so the field says it first.
function checkStart() {
  const field = $("pstart");
  const n = wireLength(field.value.trim());
  field.setCustomValidity(n > 14 ? `At most 14 bytes (this is ${n}; a Korean character counts 2)` : "");
  return n <= 14;
}

function onPost(e) {
  e.preventDefault();
  if (!checkStart()) {
    $("pstart").reportValidity();
    return;
  }
  const [ext, aid, tenant] = agent();
  run(e.submitter, "SendPostInfo", [ext, callId(), v("pstart"), $("pdesc").value, aid, tenant]);
}

function onExtend(e) {
  e.preventDefault();
  const [ext, aid, tenant] = agent();
  const x = (id) => $(id).value;
  run(e.submitter, "SendExtendInfo", [ext, callId(), x("xname"), v("xcid"), v("xctel"), x("xinfo1"), x("xinfo2"),
    x("xinfo3"), x("xinfo4"), x("xinfo5"), aid, tenant]);
}

// --- logging in again after the bridge lost the session ---

function showRelogin(why, agentFields) {
  const fill = (id, value) => {
    $(id).value = value ?? "";
  };
  const known = lastServers.main !== null;
  const main = known ? lastServers.main : { server: v("main-host"), port: v("main-port") };
  const sub = known ? lastServers.sub : v("sub-host") ? { server: v("sub-host"), port: v("sub-port") } : null;
  fill("rl-main-host", main.server);
  fill("rl-main-port", main.port);
  fill("rl-sub-host", sub?.server);
  fill("rl-sub-port", sub?.port);
  fill("rl-ext", agentFields?.ext || v("ext"));
  fill("rl-aid", agentFields?.aid || v("aid"));
  fill("rl-tenant", agentFields?.tenant ?? v("tenant"));
  fill("rl-pwd", "");
  $("relogin-why").textContent = why;
  $("relogin").hidden = false;
  $("rl-pwd").focus();
}

function hideRelogin() {
  if ($("relogin").hidden) return;
  $("relogin").hidden = true;
  $("rl-pwd").value = "";
}

async function onRelogin(e) {
  e.preventDefault();
  const host = v("rl-main-host");
  const port = formPort("rl-main-port");
  const subHost = v("rl-sub-host");
  const subPort = formPort("rl-sub-port") ?? port;
  // The agent's own forms follow, so the next shift starts from them.
  for (const id of ["main-host", "main-port", "sub-host", "sub-port", "ext", "aid", "tenant"]) $(id).value = $(`rl-${id}`).value;
  rememberFields();
  const btn = $("relogin-btn");
  if (seat.links.main.state === "none" && (await connectOne(btn, "main", host, port)) !== 1) {
    $("rl-pwd").value = "";
    return;
  }
  if (subHost && seat.links.sub.state === "none") await connectOne(btn, "sub", subHost, subPort);
  await login(btn, [v("rl-ext"), v("rl-aid"), v("rl-tenant")], $("rl-pwd"));
  $("rl-pwd").focus();
}

function onSessionLost({ previous }) {
  const a = previous?.agent;
  const whose = a?.aid ? ` of ${a.aid}${a.ext ? ` on ${a.ext}` : ""}` : "";
  note("lost", "session lost", "", "the bridge restarted: the login is gone");
  showRelogin(`The bridge restarted and the login${whose} went with it: calls are not recorded ` +
    "until you log in again.", a);
}

// --- message boxes: one modal dialog at a time, in order of arrival ---

const boxQueue = [];
let boxShown = null;

function escapeButton(box) {
  const ids = box.buttons.map((b) => b.id);
  if (ids.includes(IDCANCEL)) return IDCANCEL;
  if (ids.length === 1 && ids[0] === IDOK) return IDOK;
  return 0;
}

function nextBox() {
  const dlg = $("box");
  while (boxQueue.length && !boxQueue[0].open) boxQueue.shift();
  if (boxShown || !boxQueue.length) return;
  const box = boxQueue.shift();
  boxShown = box;
  const icons = { error: "×", warning: "!", information: "i", question: "?", none: "" };
  $("box-icon").dataset.icon = box.icon;
  $("box-icon").textContent = icons[box.icon];
  $("box-caption").textContent = box.caption;
  $("box-text").textContent = box.text;
  const row = $("box-buttons");
  row.replaceChildren();
  let focus = null;
  for (const b of box.buttons) {
    const el = document.createElement("button");
    el.type = "button";
    el.textContent = b.label;
    el.dataset.button = b.id;
    if (b.id === box.defaultButton) {
      el.className = "primary";
      focus = el;
    }
    el.addEventListener("click", () => closeBox(box, b.id));
    row.append(el);
  }
  dlg.showModal();
  focus?.focus();
}

function closeBox(box, button) {
  if (button && box.answer(button)) {
    note("box", "answered", JSON.stringify(box.caption), box.buttons.find((b) => b.id === button)?.label ?? button);
  }
  if (boxShown === box) {
    boxShown = null;
    $("box").close();
  }
  nextBox();
}

function onBox(box) {
  note("box", "message box", JSON.stringify(box.caption), box.text.replace(/\n+/g, " "));
  boxQueue.push(box);
  box.signal.addEventListener("abort", () => {
    if (box.signal.reason === "answered_elsewhere") note("box", "closed elsewhere", JSON.stringify(box.caption));
    closeBox(box, 0);
  });
  nextBox();
}

// --- wiring ---

// Only what the agent typed is kept; never the password.
function rememberFields() {
  try {
    for (const id of REMEMBERED) localStorage.setItem(`tessor.${id}`, $(id).value);
  } catch {
    // storage may be off; the fields keep their values anyway
  }
}

// Which bridge the page last saw and whether it was logged in there, so that
// a page opened after the bridge restarted also asks for a new login.
function remember(session) {
  if (!seat?.instance || !session) return;
  try {
    localStorage.setItem("tessor.instance", seat.instance);
    const on = ["logged_in", "degraded", "reconnecting"].includes(session.state);
    localStorage.setItem("tessor.loggedIn", on ? JSON.stringify(session.agent ?? {}) : "");
  } catch {
    // storage may be off: only the prompt after a reload is lost
  }
}

function recall() {
  try {
    const instance = localStorage.getItem("tessor.instance");
    const agent = localStorage.getItem("tessor.loggedIn");
    return instance && agent ? { instance, agent: JSON.parse(agent) } : null;
  } catch {
    return null;
  }
}

function restore() {
  for (const id of REMEMBERED) {
    let val = null;
    try {
      val = localStorage.getItem(`tessor.${id}`);
    } catch {
      val = null;
    }
    $(id).value = val ?? DEFAULTS[id] ?? "";
  }
}

function wire() {
  $("connect-form").addEventListener("submit", onConnect);
  $("login-form").addEventListener("submit", onLogin);
  $("relogin").addEventListener("submit", onRelogin);
  $("relogin-dismiss").addEventListener("click", hideRelogin);
  $("relogin").addEventListener("keydown", (e) => {
    if (e.key === "Escape" && !boxShown) {
      e.preventDefault();
      hideRelogin();
    }
  });
  $("disconnect-btn").addEventListener("click", async (e) => {
    const r = await run(e.currentTarget, "DisconnectFromORV", []);
    if (r === true) connectStatus("", "disconnected");
  });
  $("logoff-btn").addEventListener("click", onLogoff);
  $("getcallid-btn").addEventListener("click", (e) => run(e.currentTarget, "GetCallID", agent()));
  $("mark-btn").addEventListener("click", (e) => withCall("SendMarkInfo", e.currentTarget));
  $("select-btn").addEventListener("click", (e) => withCall("SetSelectionRecord", e.currentTarget));
  $("start-btn").addEventListener("click", (e) => withCall("StartSelectRecord", e.currentTarget));
  $("stop-btn").addEventListener("click", (e) => withCall("StopSelectRecord", e.currentTarget));
  $("basic-form").addEventListener("submit", onBasic);
  $("post-form").addEventListener("submit", onPost);
  $("extend-form").addEventListener("submit", onExtend);
  $("pstart").addEventListener("input", checkStart);
  $("pstart-now").addEventListener("click", () => {
    $("pstart").value = timeStamp();
    checkStart();
  });
  $("clear-btn").addEventListener("click", () => $("timeline").replaceChildren());
  $("call-callid").addEventListener("input", (e) => {
    e.currentTarget.dataset.auto = e.currentTarget.value ? "0" : "1";
  });
  $("box").addEventListener("cancel", (e) => {
    // Escape answers as the box's own Escape would, or not at all.
    e.preventDefault();
    if (boxShown) {
      const b = escapeButton(boxShown);
      if (b) closeBox(boxShown, b);
    }
  });
  document.addEventListener("keydown", (e) => {
    if (boxShown || e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.key === "F8") {
      e.preventDefault();
      $("getcallid-btn").click();
    } else if (e.key === "F9") {
      e.preventDefault();
      $("mark-btn").click();
    }
  });
  setInterval(showBusy, 250);
}

function setEnabled(on) {
  for (const el of document.querySelectorAll("main button, main input, #relogin button, #relogin input")) {
    if (el.id !== "clear-btn") el.disabled = !on;
  }
}

function bridgeDown(label, why) {
  bridgeUp = false;
  setPill("bridge", "lost", label);
  showLinksUnknown();
  showSession();
  setEnabled(false);
  connectStatus("", "");
  if (why) $("session-detail").textContent = why;
}

async function start() {
  restore();
  wire();
  setEnabled(false);
  showLinksUnknown();
  const before = recall();
  for (;;) {
    try {
      seat = await connect(undefined, { minDelay: 500, maxDelay: 5000 });
      break;
    } catch (err) {
      // Refused: the bridge answered and turned this page away (retrying
      // will not help); unreachable: nothing answered (it may be starting).
      const refused = err.code === "bridge_refused";
      bridgeDown(refused ? "refused" : "unreachable",
        refused ? "The bridge refused this page: open the desk from the bridge's own address." : "");
      note("lost", refused ? "bridge refused this page" : "bridge unreachable", "", "retrying");
      await new Promise((r) => setTimeout(r, 3000));
    }
  }
  bridgeUp = true;
  document.body.dataset.ready = "1";
  setPill("bridge", "open", "connected");
  $("version").textContent = `control ${seat.version}`;
  setEnabled(true);
  showMissed(seat.missed);
  showLinks(seat.links);
  showProperties(seat.properties);
  note("links", "bridge connected", "", `control ${seat.version}`);
  // A page opened on a running seat starts from the agent of its session.
  const known = seat.session?.agent;
  if (known && !v("ext") && !v("aid")) {
    $("ext").value = known.ext ?? "";
    $("aid").value = known.aid ?? "";
    $("tenant").value = known.tenant ?? "";
  }
  showSession();
  if (seat.session) {
    notedHeadline = $("session-headline").textContent;
    note("session", seat.session.state.replace("_", " "), "", notedHeadline);
  }
  // Logged in on a bridge that has since been replaced: the login went with it.
  const state = seat.session?.state;
  if (before && seat.instance && before.instance !== seat.instance && !["logged_in", "degraded"].includes(state)) {
    onSessionLost({ previous: { agent: before.agent } });
  }

  seat.on("properties", showProperties);
  seat.on("links", (links) => {
    showLinks(links);
    // "connected to …" is old news once a link is down.
    const up = (s) => s === "receiving" || s === "connected";
    const down = !up(links.main.state) || (links.sub.state !== "none" && !up(links.sub.state));
    if ($("connect-status").dataset.tone === "ok" && down) connectStatus("", "");
    showSession();
    note("links", "links", "", ["main", "sub"].map((s) => `${s} ${links[s].state}`).join(", "));
  });
  seat.on("session", onSession);
  seat.on("session-lost", onSessionLost);
  seat.on("event", (name, args) => note("event", name, args.map(show).join(", "), eventNote(name, args)));
  seat.on("bridge-lost", () => {
    bridgeDown("reconnecting…");
    note("lost", "bridge lost", "", "reconnecting");
  });
  seat.on("bridge-back", () => {
    bridgeUp = true;
    setPill("bridge", "open", "connected");
    setEnabled(true);
    showMissed(seat.missed);
    showLinks(seat.links);
    showSession();
    note("links", "bridge back", "", seat.session ? $("session-headline").textContent : "");
    // The prompt may have come with the hello, while the fields were still off.
    if (!$("relogin").hidden) $("rl-pwd").focus();
  });
  seat.onMessageBox(onBox);
  globalThis.tessorSeat = seat; // for the console
}

start();
