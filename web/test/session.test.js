// The seat's session, the bridge's instance, missed notices, calls in flight
// and the two ways a bridge can fail to open, against live tessor-bridge and
// orv-sim processes.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { createRequire } from "node:module";

import { connect, IDOK, TessorError } from "../tessor.js";
import { Bridge, Sim, freePort, until } from "./harness.js";

const require = createRequire(import.meta.url);
const WebSocket = require("ws");

const open = (bridge, extra = {}) => connect(bridge.ws, { WebSocket, minDelay: 50, maxDelay: 400, ...extra });
const AGENT = ["2001", "A100", "T1"];
const LOGIN = ["2001", "A100", "1234", "T1"];
const AGENT_RECORD = { ext: "2001", aid: "A100", tenant: "T1" };

// Waits until the seat's session is in state (and has reason, when given).
async function sessionIs(seat, state, reason, ms = 15000) {
  await until(() => seat.session?.state === state && (reason === undefined || seat.session.reason === reason), ms,
    `session ${state} (${reason}); it is ${JSON.stringify(seat.session)}`);
  return seat.session;
}

describe("every session transition, through the simulators", () => {
  let simA; // serves the main link
  let simB; // serves the sub link in the failover steps
  let bridge;
  let seat;
  const seen = []; // every session state the seat heard, in order

  before(async () => {
    simA = await Sim.start();
    simB = await Sim.start();
    bridge = await Bridge.start();
    seat = await open(bridge);
    seat.onMessageBox(() => IDOK);
    seat.on("session", (s) => seen.push(s.state));
  });
  after(async () => {
    await seat?.close();
    await bridge.stop();
    await simA.stop();
    await simB.stop();
  });

  test("the hello carries the session, the instance and no missed frames", () => {
    assert.equal(seat.session.state, "unconnected");
    assert.equal(seat.session.reason, null);
    assert.equal(seat.session.agent, null);
    assert.equal(typeof seat.session.since, "number");
    assert.match(seat.instance, /^[0-9a-f]{32}$/);
    assert.deepEqual(seat.missed, []);
  });

  test("connected, then each refusal with its reason; the agent never carries the password", async () => {
    assert.equal(await seat.ConnectToORV("127.0.0.1", simA.port), 1);
    await sessionIs(seat, "connected", null);
    const refusals = [
      [["2001", "NOBODY", "1234", "T1"], "unknown agent"],
      [["2001", "A100", "bad", "T1"], "wrong password"],
      [["2001", "FAIL", "", "T1"], "login failed"],
      [["2001", "BUSY", "", "T1"], "too many logins"],
      [["2001", "A100", "1234", "T2"], "wrong tenant"],
      [["2002", "A100", "1234", "T1"], "extension cannot be recorded"],
    ];
    for (const [args, reason] of refusals) {
      const before = seen.length;
      assert.equal(await seat.LoginToORV(...args), 1);
      const s = await sessionIs(seat, "refused", reason);
      assert.deepEqual(s.agent, { ext: args[0], aid: args[1], tenant: args[3] }, reason);
      assert.ok(!JSON.stringify(s).includes("1234"), "no password in the session");
      assert.ok(seen.slice(before).includes("logging_in"), `${reason}: logging_in came first`);
    }
  });

  test("a login nobody answers falls back after 10 s with its reason", async () => {
    assert.match(await simA.command("mute logins"), /^ok/);
    try {
      const sent = Date.now();
      assert.equal(await seat.LoginToORV(...LOGIN), 1);
      await sessionIs(seat, "logging_in", null);
      const s = await sessionIs(seat, "connected", "no answer to the login", 20000);
      assert.ok(s.since - sent >= 9500, `fell back after ${s.since - sent} ms`);
    } finally {
      assert.match(await simA.command("unmute logins"), /^ok/);
    }
    // The server answers a connection's requests in order: one that never
    // answered a login would leave each later answer paired with the one
    // before. A new connection starts afresh.
    assert.equal(await seat.DisconnectFromORV(), true);
    assert.equal(await seat.ConnectToORV("127.0.0.1", simA.port), 1);
    await sessionIs(seat, "connected", null);
  });

  test("accepted, then a second link refused as already logged in, then disconnect", async () => {
    assert.equal(await seat.LoginToORV(...LOGIN), 1);
    const s = await sessionIs(seat, "logged_in", null);
    assert.deepEqual(s.agent, AGENT_RECORD);
    // The sub link logs in by itself with the last login, then a login for
    // another extension meets the main link's.
    assert.equal(await seat.ConnectToORV2("127.0.0.1", simA.port), 1);
    await until(() => seat.links.sub.state === "receiving", undefined, "sub receiving");
    await sessionIs(seat, "logged_in");
    assert.equal(await seat.LoginToORV2("2002", "A100", "1234", "T1"), 1);
    await sessionIs(seat, "refused", "agent already logged in");
    assert.equal(await seat.DisconnectFromORV(), true);
    await sessionIs(seat, "unconnected", null);
  });

  test("degraded with the main link lost, reconnecting with both, back when they return", async () => {
    assert.equal(await seat.ConnectToORV("127.0.0.1", simA.port), 1);
    assert.equal(await seat.LoginToORV(...LOGIN), 1);
    await sessionIs(seat, "logged_in");
    assert.equal(await seat.ConnectToORV2("127.0.0.1", simB.port), 1);
    await until(() => simB.packets("C_LOGIN").length === 1, undefined, "the sub link's own login");
    await until(() => seat.links.sub.state === "receiving", undefined, "sub receiving");
    await sessionIs(seat, "logged_in");

    for (const cmd of ["stop", "drop all"]) assert.match(await simA.command(cmd), /^ok/);
    await sessionIs(seat, "degraded", "main link lost");
    for (const cmd of ["stop", "drop all"]) assert.match(await simB.command(cmd), /^ok/);
    await sessionIs(seat, "reconnecting", "both links lost");
    for (const sim of [simA, simB]) assert.match(await sim.command("start"), /^ok/);
    // The library reconnects within 5 s and logs in again by itself.
    await sessionIs(seat, "logged_in", null, 20000);
    assert.equal(seat.links.main.state, "receiving");
    assert.equal(seat.links.main.port, simB.port);
  });

  test("log-off, then a forced log-out, then disconnect", async () => {
    // Off on both links: one left logged in would record on.
    assert.equal(await seat.LogOffFromORV(...AGENT), 1);
    await sessionIs(seat, "degraded", "main link not logged in");
    assert.equal(await seat.LogOffFromORV2(...AGENT), 1);
    await sessionIs(seat, "logged_out", null);
    assert.equal(await seat.LoginToORV(...LOGIN), 1);
    await sessionIs(seat, "degraded", "sub link not logged in");
    assert.equal(await seat.LoginToORV2(...LOGIN), 1);
    await sessionIs(seat, "logged_in");

    // Both links came back on simB's port: the port given last serves every
    // reconnection.
    assert.match(await simB.command("alarm 2001 A999"), /^ok/);
    const s = await sessionIs(seat, "forced_out");
    await until(() => seat.session.reason.includes("A999"), undefined, "the warning's text in the reason");
    assert.match(seat.session.reason, /^logged out by the server: /);
    assert.equal(s.agent.aid, "A100");
    assert.equal(await seat.DisconnectFromORV(), true);
    await sessionIs(seat, "unconnected", null);
  });
});

describe("instance, session-lost and missed", () => {
  test("a bridge restarted under a logged-in seat: new instance, session-lost, a fresh session", async () => {
    const sim = await Sim.start();
    let bridge = await Bridge.start();
    const port = bridge.port;
    const seat = await open(bridge);
    try {
      const first = seat.instance;
      assert.equal(await seat.ConnectToORV("127.0.0.1", sim.port), 1);
      assert.equal(await seat.LoginToORV(...LOGIN), 1);
      await sessionIs(seat, "logged_in");
      const lostSeen = [];
      seat.on("session-lost", (info) => lostSeen.push(info));
      const lost = seat.next("session-lost", 20000);
      await bridge.stop();
      assert.equal(seat.session.state, "logged_in", "kept as last known while the bridge is away");
      bridge = await Bridge.start({ port });
      const [info] = await lost;
      assert.equal(info.previous.state, "logged_in");
      assert.deepEqual(info.previous.agent, AGENT_RECORD);
      assert.equal(info.instance, seat.instance);
      assert.notEqual(seat.instance, first);
      assert.equal(seat.session.state, "unconnected", "the new control has no login");

      // A restart with nobody logged in loses nothing.
      const second = seat.instance;
      const back = seat.next("bridge-back", 20000);
      await bridge.stop();
      bridge = await Bridge.start({ port });
      await back;
      assert.notEqual(seat.instance, second);
      assert.equal(lostSeen.length, 1);
    } finally {
      await seat.close();
      await bridge.stop();
      await sim.stop();
    }
  });

  test("a forced log-out with no page open is handed to the next page, once", async () => {
    const sim = await Sim.start();
    const bridge = await Bridge.start();
    try {
      const seat = await open(bridge);
      assert.equal(await seat.ConnectToORV("127.0.0.1", sim.port), 1);
      assert.equal(await seat.LoginToORV(...LOGIN), 1);
      await sessionIs(seat, "logged_in");
      await seat.close();

      const before = Date.now();
      assert.match(await sim.command("alarm 2001 A999"), /^ok/);
      await bridge.waitLine((l) => l.includes("no page is connected"), undefined, 0, "err");

      const morning = await open(bridge);
      assert.equal(morning.session.state, "forced_out");
      assert.equal(morning.missed.length, 2);
      const [event, box] = morning.missed;
      assert.deepEqual([event.event, event.args], ["Disconnected", [9]]);
      assert.equal(box.caption, "녹취경고");
      assert.match(box.text, /^A999 /);
      assert.equal(box.style, 0x50010);
      for (const m of morning.missed) assert.ok(m.time >= before && m.time <= Date.now(), "time of firing");
      await morning.close();

      const later = await open(bridge);
      assert.deepEqual(later.missed, [], "handed over once");
      assert.equal(later.session.state, "forced_out");
      await later.close();
    } finally {
      await bridge.stop();
      await sim.stop();
    }
  });
});

describe("calls in flight and failures to open", () => {
  test("a blocking connect shows in inFlight with its age; a password never does", async () => {
    const bridge = await Bridge.start();
    const seat = await open(bridge);
    try {
      const closed = await freePort();
      const call = seat.ConnectToORV("127.0.0.1", closed); // four attempts, 2 s apart
      await until(() => seat.inFlight[0]?.age >= 1000, undefined, "a call 1 s old");
      const [f] = seat.inFlight;
      assert.equal(f.name, "ConnectToORV");
      assert.deepEqual(f.args, ["127.0.0.1", closed]);
      assert.ok(f.started <= Date.now() - 1000);
      const login = seat.LoginToORV("2001", "A100", "secret", "T1");
      assert.deepEqual(seat.inFlight.map((c) => c.name), ["ConnectToORV", "LoginToORV"]);
      assert.deepEqual(seat.inFlight[1].args, ["2001", "A100", "****", "T1"]);
      assert.equal(await call, 0);
      await login;
      assert.deepEqual(seat.inFlight, []);
    } finally {
      await seat.close();
      await bridge.stop();
    }
  });

  test("bridge_refused when the bridge answers but refuses the page, bridge_unreachable when nothing answers", async () => {
    const bridge = await Bridge.start();
    try {
      class ForeignPage extends WebSocket {
        constructor(url, protocol) {
          super(url, protocol, { origin: "http://elsewhere.example" });
        }
      }
      await assert.rejects(connect(bridge.ws, { WebSocket: ForeignPage }),
        (e) => e instanceof TessorError && e.code === "bridge_refused" && e.message.includes("origin"));
    } finally {
      await bridge.stop();
    }
    const port = await freePort(false);
    await assert.rejects(connect(`ws://127.0.0.1:${port}/v1`, { WebSocket }),
      (e) => e instanceof TessorError && e.code === "bridge_unreachable");
  });
});
