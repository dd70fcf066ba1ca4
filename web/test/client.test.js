// The client module against a live tessor-bridge and orv-sim.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { createRequire } from "node:module";

import { connect, TessorError, IDOK } from "../tessor.js";
import { Bridge, Sim, freePort, until } from "./harness.js";

const require = createRequire(import.meta.url);
const WebSocket = require("ws");

const open = (bridge, extra = {}) => connect(bridge.ws, { WebSocket, minDelay: 50, maxDelay: 400, ...extra });
const AGENT = ["2001", "A100", "T1"];
const LOGIN = ["2001", "A100", "1234", "T1"];
const CALLID_RE = /^\d{8}-2001-\d{4}$/;
const ALARM_TEXT = "A999 상담원이 내선번호 2001로 로그인해서 자동 로그아웃 됩니다. 반드시 상담원 Application을 재시작 해야 합니다.";

// Records every control event and box of a seat in arrival order.
function recorder(seat) {
  const seen = [];
  seat.on("event", (name, args) => seen.push([name, ...args]));
  seat.on("msgbox", (box) => seen.push(["msgbox", box.caption]));
  return seen;
}

describe("with the embedded simulator", () => {
  let bridge;
  let seat;

  before(async () => {
    bridge = await Bridge.start({ sim: await freePort() });
  });
  after(async () => {
    seat?.close();
    const { code } = await bridge.stop();
    assert.equal(code, 0, "SIGTERM ends the bridge with status 0");
  });

  test("the hello fills version, properties and links", async () => {
    seat = await open(bridge);
    assert.equal(seat.protocol, 1);
    assert.equal(seat.version, "1.0.0.28");
    assert.deepEqual(seat.properties, { CallID: "", AStatus: 0, RType: 0, OcxVersion: "1.0.0.28" });
    assert.deepEqual(seat.links.main, { state: "none", server: "", port: 0 });
    assert.deepEqual(seat.links.sub, { state: "none", server: "", port: 0 });
  });

  test("connect, log in and get a call id; properties come before the events that changed them", async () => {
    const simPort = Number(bridge.child.spawnargs[bridge.child.spawnargs.indexOf("--sim") + 1]);
    const seen = recorder(seat);
    const linkStates = [];
    seat.on("links", (l) => linkStates.push(l.main.state));

    assert.equal(await seat.ConnectToORV("127.0.0.1", simPort), 1);
    await until(() => seat.links.main.state === "receiving", undefined, "main link receiving");
    assert.deepEqual(seat.links.main, { state: "receiving", server: "127.0.0.1", port: simPort });

    // What a handler reads as the event fires: the bridge sent the values first.
    const atEvent = {};
    for (const name of ["LoginSuccess", "SetCurrentCallID", "RecTypeChange"]) {
      seat.on(name, () => (atEvent[name] = { ...seat.properties }));
    }
    const login = seat.LoginToORV(...LOGIN);
    const [type] = await seat.next("LoginSuccess", 10000);
    assert.equal(type, 2);
    assert.equal(await login, 1);
    assert.equal(atEvent.LoginSuccess.AStatus, 3);
    assert.equal(atEvent.LoginSuccess.RType, 2);

    const before = seen.length;
    const current = seat.next("SetCurrentCallID", 10000);
    assert.equal(await seat.GetCallID(...AGENT), null);
    const [id] = await current;
    assert.match(id, CALLID_RE);
    const names = seen.slice(before).map((e) => e[0]);
    assert.deepEqual(names.slice(0, 2), ["SetCallID", "SetCurrentCallID"]);
    assert.equal(atEvent.SetCurrentCallID.CallID, id);
    assert.equal(seat.properties.CallID, id);
    assert.equal(await seat.get("CallID"), id);
  });

  test("the remaining methods answer with their documented results", async () => {
    const c = seat.properties.CallID;
    const cases = [
      ["SendMarkInfo", ["2001", c, "A100", "T1"], null],
      ["SendBasicInfo", ["2001", c, "0101234567", "1588", "A100", "T1", 1], null],
      ["SendPostInfo", ["2001", c, "120000", "상담 완료", "A100", "T1"], null],
      ["SendExtendInfo", ["2001", c, "홍길동", "C1", "0101234567", "i1", "i2", "i3", "i4", "i5", "A100", "T1"], null],
      ["SetSelectionRecord", ["2001", c, "A100", "T1"], null],
      ["StartSelectRecord", ["2001", c, "A100", "T1"], null],
      ["StopSelectRecord", ["2001", c, "A100", "T1"], null],
      ["SetInterval", [0], null],
      ["GetVersion", [], "1.0.0.28"],
      ["SendMarkInfo", [null, null, null, null], null],
    ];
    for (const [name, args, want] of cases) {
      assert.equal(await seat[name](...args), want, name);
    }
    // The server's answer to a log-off comes back as Disconnected.
    const off = seat.next("Disconnected", 10000);
    assert.equal(await seat.LogOffFromORV(...AGENT), 1);
    const [reason] = await off;
    assert.ok(reason === 0 || reason === 1, `Disconnected(${reason}) after a log-off`);
  });

  test("get and set keep properties and round-trip Korean text", async () => {
    assert.equal(await seat.set("OcxVersion", "9.9"), "9.9");
    assert.equal(seat.properties.OcxVersion, "9.9");
    assert.equal(await seat.GetVersion(), "1.0.0.28", "GetVersion ignores the property");
    assert.equal(await seat.set("CallID", "통화-한글"), "통화-한글");
    assert.equal(await seat.get("CallID"), "통화-한글");
    assert.equal(await seat.set("CallID", "x😀"), "x?", "a character outside the code page becomes ?");
    assert.equal(await seat.set("AStatus", 65535), 65535);
    assert.equal(seat.properties.AStatus, 65535);
  });

  test("requests that cannot be run are refused and the connection stays usable", async () => {
    const cases = [
      [() => seat.call("NoSuchMethod"), "unknown_name"],
      [() => seat.get("NoSuchProperty"), "unknown_name"],
      [() => seat.call("GetVersion", 1), "arg_count"],
      [() => seat.call("LoginToORV", "2001"), "arg_count"],
      [() => seat.call("ConnectToORV", "127.0.0.1", "5100"), "arg_type"],
      [() => seat.call("SendMarkInfo", 1, 2, 3, 4), "arg_type"],
      [() => seat.call("SetInterval", 1.5), "arg_type"],
      [() => seat.call("SetInterval", 40000), "out_of_range"],
      [() => seat.call("SetInterval", -32769), "out_of_range"],
    ];
    for (const [fn, code] of cases) {
      await assert.rejects(fn(), (e) => e instanceof TessorError && e.code === code, `${fn} -> ${code}`);
    }
    assert.equal(await seat.GetVersion(), "1.0.0.28");
  });

  test("malformed frames get bad_request with id null; the socket stays open", async () => {
    const ws = new WebSocket(bridge.ws, "tessor.v1");
    const msgs = [];
    ws.on("message", (d) => msgs.push(JSON.parse(d.toString())));
    await new Promise((r, j) => { ws.once("open", r); ws.once("error", j); });
    await until(() => msgs.some((m) => m.hello), undefined, "hello");
    for (const frame of ["not json", "[1,2]", '{"id": 7}', '{"id": 8, "call": 5}']) ws.send(frame);
    await until(() => msgs.filter((m) => m.error).length >= 4, undefined, "four refusals");
    const errs = msgs.filter((m) => m.error);
    assert.deepEqual(errs.map((m) => m.error.code), Array(4).fill("bad_request"));
    assert.deepEqual(errs.map((m) => m.id), [null, null, 7, 8]);
    ws.send(JSON.stringify({ id: 9, call: "GetVersion", args: [] }));
    await until(() => msgs.find((m) => m.id === 9), undefined, "answer after refusals");
    assert.equal(msgs.find((m) => m.id === 9).result, "1.0.0.28");
    ws.close();
  });

  test("DisconnectFromORV answers true and the links go back to none", async () => {
    assert.equal(await seat.DisconnectFromORV(), true);
    await until(() => seat.links.main.state === "none", undefined, "main link none");
  });
});

describe("with a separate simulator driven by commands", () => {
  let sim;
  let bridge;
  let seat;

  before(async () => {
    sim = await Sim.start();
    bridge = await Bridge.start();
    seat = await open(bridge);
    assert.equal(await seat.ConnectToORV("127.0.0.1", sim.port), 1);
    assert.equal(await seat.LoginToORV(...LOGIN), 1);
    await until(() => seat.properties.AStatus === 3, undefined, "login");
  });
  after(async () => {
    seat?.close();
    await bridge.stop();
    await sim.stop();
  });

  test("every request reaches the server as its packet", async () => {
    assert.equal(await seat.ConnectToORV2("127.0.0.1", sim.port), 1);
    await until(() => seat.links.sub.state === "receiving", undefined, "sub link receiving");
    assert.equal(await seat.LoginToORV2(...LOGIN), 1);
    const current = seat.next("SetCurrentCallID", 10000);
    await seat.GetCallID(...AGENT);
    const [id] = await current;
    const cases = [
      ["SendMarkInfo", ["2001", id, "A100", "T1"], "C_MARK_INFO", { CallID: id }],
      ["SendBasicInfo", ["2001", id, "0101234567", "1588", "A100", "T1", 1], "C_BASIC_INFO", { ANI: "0101234567" }],
      ["SendPostInfo", ["2001", id, "120000", "상담 완료", "A100", "T1"], "C_POST_INFO", { Desc: "상담 완료" }],
      ["SendExtendInfo", ["2001", id, "홍길동", "C1", "0101234567", "a", "b", "c", "d", "e", "A100", "T1"],
        "C_EXTEND_INFO", { Name: "홍길동" }],
      ["SetSelectionRecord", ["2001", id, "A100", "T1"], "C_SET_SELECTION_RECORD", { CallID: id }],
      ["StartSelectRecord", ["2001", id, "A100", "T1"], "C_START_SELECT_RECORD", { CallID: id }],
      ["StopSelectRecord", ["2001", id, "A100", "T1"], "C_STOP_SELECT_RECORD", { CallID: id }],
      ["LogOffFromORV2", AGENT, "C_LOGOUT", { AID: "A100" }],
    ];
    for (const [name, args, packet, fields] of cases) {
      const n = sim.packets(packet).length;
      await seat[name](...args);
      await until(() => sim.packets(packet).length > n, undefined, packet);
      const got = sim.packets(packet).at(-1);
      for (const [k, v] of Object.entries(fields)) assert.equal(got[k], v, `${name}: ${k}`);
    }
    assert.equal(sim.packets("C_LOGIN").length >= 2, true, "both logins reached the server");
  });

  test("pushed record type and agent status become events and properties", async () => {
    let atEvent = null;
    const off = seat.on("RecTypeChange", () => (atEvent = { ...seat.properties }));
    const rec = seat.next("RecTypeChange", 10000);
    assert.match(await sim.command("rectype 2001 5"), /^ok/);
    assert.deepEqual(await rec, [5]);
    off();
    assert.equal(atEvent.RType, 5, "sent before the event");

    const st = seat.next("AgentStatusChange", 10000);
    assert.match(await sim.command("status 2001 65535"), /^ok/);
    assert.deepEqual(await st, [-1], "the event carries the signed 16 bits");
    assert.equal(seat.properties.AStatus, 65535, "the property is unsigned");
    assert.equal(await seat.get("AStatus"), 65535);
  });

  // The main link is the simulator's link 1 (the first it accepted); the
  // pushes below go to it alone, as the sub link would not be held by its box.
  test("a box holds its link until a client answers; the others see it closed", async () => {
    const other = await open(bridge);
    let late;
    try {
      const seen = recorder(seat);
      const boxHere = seat.next("msgbox", 10000);
      const boxThere = other.next("msgbox", 10000);
      const closedThere = other.next("msgbox-closed", 10000);
      // A wrong password makes the server answer with result 1: a box.
      await seat.LoginToORV("2001", "A100", "bad", "T1");
      const [box] = await boxHere;
      const [box2] = await boxThere;
      assert.equal(box.id, box2.id);
      assert.deepEqual([box.caption, box.text, box.style], ["Tessor", "비밀번호가 틀렸습니다.", 0x30]);
      assert.deepEqual(box.buttons, [{ id: IDOK, label: "OK" }]);
      assert.equal(box.icon, "warning");

      // A page that joins now (a reload) is shown the open box after its hello.
      late = await open(bridge);
      await until(() => late.messageBoxes.length === 1, undefined, "the open box replayed");
      const [box3] = late.messageBoxes;
      assert.deepEqual([box3.id, box3.caption, box3.style], [box.id, box.caption, box.style]);

      // While it is open the link reads nothing: a push waits behind it.
      assert.match(await sim.command("rectype @1 6"), /^ok/);
      const rec = seat.next("RecTypeChange", 10000);
      assert.equal(seen.some((e) => e[0] === "RecTypeChange"), false);
      assert.equal(box3.answer(IDOK), true);
      assert.equal(box3.answer(IDOK), false, "a box is answered once");
      assert.deepEqual(await rec, [6]);
      const [closed] = await closedThere;
      assert.equal(closed.id, box.id);
      for (const b of [box, box2]) {
        assert.equal(b.signal.aborted, true);
        assert.equal(b.signal.reason, "answered_elsewhere");
      }
      assert.deepEqual(seat.messageBoxes, []);
    } finally {
      await other.close();
      await late?.close();
    }
  });

  test("a box whose last client leaves is closed and frees its link", async () => {
    seat.close();
    const lone = await open(bridge);
    const box = lone.next("msgbox", 10000);
    await lone.LoginToORV("2001", "A100", "bad", "T1");
    await box;
    await lone.close();
    seat = await open(bridge);
    const rec = seat.next("RecTypeChange", 10000);
    assert.match(await sim.command("rectype @1 7"), /^ok/);
    assert.deepEqual(await rec, [7]);
  });

  test("a forced log-out: Disconnected(9) first, then the warning box, answered by a handler", async () => {
    const seen = recorder(seat);
    const answered = [];
    seat.onMessageBox((box) => {
      answered.push(box);
      return IDOK;
    });
    const disc = seat.next("Disconnected", 10000);
    assert.match(await sim.command("alarm @1 A999"), /^ok/);
    assert.deepEqual(await disc, [9]);
    await until(() => answered.length === 1, undefined, "the alarm box");
    const [box] = answered;
    assert.equal(box.caption, "녹취경고");
    assert.equal(box.text, ALARM_TEXT);
    assert.equal(box.style, 0x50010);
    assert.equal(box.icon, "error");
    assert.equal(box.topmost, true);
    assert.deepEqual(seen.slice(-2).map((e) => e[0]), ["Disconnected", "msgbox"]);
    assert.equal(box.answered, true);
    seat.onMessageBox(null);
  });
});

describe("the bridge restarting under the client", () => {
  test("bridge-lost, calls refused meanwhile, then bridge-back with a fresh hello", async () => {
    let bridge = await Bridge.start();
    const port = bridge.port;
    const seat = await open(bridge);
    try {
      await seat.set("AStatus", 4);
      assert.equal(seat.properties.AStatus, 4);
      const lost = seat.next("bridge-lost", 10000);
      const { code } = await bridge.stop();
      assert.equal(code, 0);
      const [info] = await lost;
      assert.equal(info.code, 1001, "clients are closed with 1001");
      assert.equal(seat.connected, false);
      await assert.rejects(seat.GetVersion(), (e) => e.code === "bridge_lost");

      const back = seat.next("bridge-back", 20000);
      bridge = await Bridge.start({ port });
      const [hello] = await back;
      assert.equal(hello.version, "1.0.0.28");
      assert.equal(seat.connected, true);
      assert.equal(seat.properties.AStatus, 0, "properties come from the new control");
      assert.equal(await seat.GetVersion(), "1.0.0.28");
    } finally {
      seat.close();
      await bridge.stop();
    }
  });

  test("a closed seat stays closed; an unreachable bridge rejects connect", async () => {
    const port = await freePort();
    await assert.rejects(connect(`ws://127.0.0.1:${port}/v1`, { WebSocket }),
      (e) => e instanceof TessorError && e.code === "bridge_unreachable");
    const bridge = await Bridge.start();
    try {
      const seat = await open(bridge);
      seat.close();
      await assert.rejects(seat.GetVersion(), (e) => e.code === "closed");
    } finally {
      await bridge.stop();
    }
  });
});
