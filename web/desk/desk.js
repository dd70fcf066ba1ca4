// The agent desk: one page on the seat's bridge.
import { connect, IDOK, IDCANCEL } from "/tessor.js";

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

function note(kind, name, args = "", extra = "") {
  const li = document.createElement("li");
  li.dataset.kind = kind;
  const t = document.createElement("time");
  t.textContent = clock();
  const what = document.createElement("div");
  what.className = "what";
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

function port(id) {
  const n = Number(v(id));
  return Number.isInteger(n) ? n : 0;
}

async function onConnect(e) {
  e.preventDefault();
  remember();
  const btn = $("connect-btn");
  await run(btn, "ConnectToORV", [v("main-host"), port("main-port")]);
  if (v("sub-host")) await run(btn, "ConnectToORV2", [v("sub-host"), port("sub-port") || port("main-port")]);
}

async function onLogin(e) {
  e.preventDefault();
  remember();
  const [ext, aid, tenant] = agent();
  const pwd = $("pwd").value;
  const btn = $("login-btn");
  await run(btn, "LoginToORV", [ext, aid, pwd, tenant], [ext, aid, "••••", tenant]);
  if (seat.links.sub.state !== "none") {
    await run(btn, "LoginToORV2", [ext, aid, pwd, tenant], [ext, aid, "••••", tenant]);
  }
}

async function onLogoff() {
  const btn = $("logoff-btn");
  await run(btn, "LogOffFromORV", agent());
  if (seat.links.sub.state !== "none") await run(btn, "LogOffFromORV2", agent());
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

function onPost(e) {
  e.preventDefault();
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

function remember() {
  try {
    for (const id of REMEMBERED) localStorage.setItem(`tessor.${id}`, $(id).value);
  } catch {
    // storage may be off; the fields keep their values anyway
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
  $("disconnect-btn").addEventListener("click", (e) => run(e.currentTarget, "DisconnectFromORV", []));
  $("logoff-btn").addEventListener("click", onLogoff);
  $("getcallid-btn").addEventListener("click", (e) => run(e.currentTarget, "GetCallID", agent()));
  $("mark-btn").addEventListener("click", (e) => withCall("SendMarkInfo", e.currentTarget));
  $("select-btn").addEventListener("click", (e) => withCall("SetSelectionRecord", e.currentTarget));
  $("start-btn").addEventListener("click", (e) => withCall("StartSelectRecord", e.currentTarget));
  $("stop-btn").addEventListener("click", (e) => withCall("StopSelectRecord", e.currentTarget));
  $("basic-form").addEventListener("submit", onBasic);
  $("post-form").addEventListener("submit", onPost);
  $("extend-form").addEventListener("submit", onExtend);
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
}

function setEnabled(on) {
  for (const el of document.querySelectorAll("main button, main input")) {
    if (el.id !== "clear-btn") el.disabled = !on;
  }
}

async function start() {
  restore();
  wire();
  setEnabled(false);
  for (;;) {
    try {
      seat = await connect(undefined, { minDelay: 500, maxDelay: 5000 });
      break;
    } catch (err) {
      setPill("bridge", "lost", "unreachable");
      note("lost", "bridge unreachable", "", "retrying");
      await new Promise((r) => setTimeout(r, 3000));
    }
  }
  document.body.dataset.ready = "1";
  setPill("bridge", "open", "connected");
  $("version").textContent = `control ${seat.version}`;
  setEnabled(true);
  showLinks(seat.links);
  showProperties(seat.properties);
  note("links", "bridge connected", "", `control ${seat.version}`);

  seat.on("properties", showProperties);
  seat.on("links", (links) => {
    showLinks(links);
    note("links", "links", "", ["main", "sub"].map((s) => `${s} ${links[s].state}`).join(", "));
  });
  seat.on("event", (name, args) => {
    let extra = "";
    if (name === "Disconnected") extra = DISCONNECT_REASONS[args[0]] ?? "";
    if (name === "LoginSuccess") extra = "logged in";
    note("event", name, args.map(show).join(", "), extra);
  });
  seat.on("bridge-lost", () => {
    setPill("bridge", "lost", "reconnecting…");
    setEnabled(false);
    note("lost", "bridge lost", "", "reconnecting");
  });
  seat.on("bridge-back", () => {
    setPill("bridge", "open", "connected");
    setEnabled(true);
    note("links", "bridge back");
  });
  seat.onMessageBox(onBox);
  globalThis.tessorSeat = seat; // for the console
}

start();
