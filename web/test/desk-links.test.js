// The desk's headline and the bridge's /metrics at the moment the
// simulator sends the packet that decides the session: logged in on both
// links, a sub link not logged in, a log-off on both links while a stale
// acceptance arrives, and a re-login by a reconnection after a log-off on
// a lost link. Screenshots go to OUT_DIR (desk-link-*.png).
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, afterEach, before, beforeEach, describe, test } from "node:test";

import { Bridge, OUT_DIR, Sim, launch, newPage, until } from "./harness.js";

const LONG = 30000;

// The bridge's session series, {state: value}, read as a collector reads them.
function sessionSeries(bridge) {
  return new Promise((resolve, reject) => {
    http.get(`${bridge.http}/metrics`, (res) => {
      let body = "";
      res.on("data", (c) => (body += c));
      res.on("end", () => {
        const states = {};
        for (const m of body.matchAll(/^tessor_session_state\{state="(\w+)"\} (\d+)$/gm)) states[m[1]] = Number(m[2]);
        resolve(states);
      });
    }).on("error", reject);
  });
}

// The packets the simulator sent, of one name, as its log shows them.
function sent(sim, name) {
  return sim.out.filter((l) => l.startsWith('{"dir":"out"')).map((l) => JSON.parse(l)).filter((p) => p.name === name);
}

const headline = (page) => page.textContent("#session-headline");

// Waits for the headline to say want (the page hears the frame a moment
// after the packet), then checks /metrics: only that state is 1.
async function expectAt(page, bridge, state, want) {
  const text = await until(async () => {
    const t = await headline(page);
    return (want instanceof RegExp ? want.test(t) : t === want) && t;
  }, LONG, `the headline "${want}"`).catch(async () => headline(page));
  if (want instanceof RegExp) assert.match(text, want);
  else assert.equal(text, want);
  assert.equal(await page.getAttribute("#session", "data-state"), state);
  const series = await sessionSeries(bridge);
  assert.deepEqual(Object.keys(series).filter((s) => series[s] === 1), [state], JSON.stringify(series));
}

async function shoot(page, name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(OUT_DIR, `desk-link-${name}.png`) });
}

async function connectBoth(page, sim) {
  for (const [host, port] of [["#main-host", "#main-port"], ["#sub-host", "#sub-port"]]) {
    await page.fill(host, "127.0.0.1");
    await page.fill(port, String(sim.port));
  }
  await page.click("#connect-btn");
  await page.waitForSelector("#main-pill[data-state='receiving']", { timeout: LONG });
  await page.waitForSelector("#sub-pill[data-state='receiving']", { timeout: LONG });
}

async function fillAgent(page) {
  await page.fill("#ext", "2001");
  await page.fill("#aid", "A100");
  await page.fill("#pwd", "1234");
  await page.fill("#tenant", "T1");
}

async function logIn(page) {
  await fillAgent(page);
  await page.click("#login-btn");
}

const LOGGED_IN = "Recording: logged in as A100 on 2001";

describe("the desk's headline at the deciding packet", () => {
  let browser;
  let sim;
  let bridge;
  let page;
  let problems;

  before(async () => {
    fs.mkdirSync(OUT_DIR, { recursive: true });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
  });
  // A fresh server and bridge for each: the server numbers its links from
  // 1, main connecting first.
  beforeEach(async () => {
    sim = await Sim.start();
    bridge = await Bridge.start();
    ({ page, problems } = await newPage(browser));
    await page.goto(bridge.http + "/");
    await page.waitForSelector("body[data-ready='1']");
  });
  afterEach(async () => {
    await page?.close();
    await bridge?.stop();
    await sim?.stop();
    assert.deepEqual(problems, []);
  });

  test("logged in on both links: the desk sends the login on each, recording once sub accepts", async () => {
    await connectBoth(page, sim);
    await logIn(page);
    await until(() => sent(sim, "C_LOGIN_RESULT").length === 2, LONG, "both acceptances");
    assert.deepEqual(sim.packets("C_LOGIN").map((p) => p.link), [1, 2], "a login on main, then on sub");
    await expectAt(page, bridge, "logged_in", LOGGED_IN);
    const slots = await page.evaluate(() => globalThis.tessorSeat.session.slots);
    assert.deepEqual([slots.main.login, slots.sub.login], ["accepted", "accepted"]);
    assert.match(await page.textContent("#session-detail"), /over main and sub/);
    await shoot(page, "both");
  });

  test("sub connected but not logged in: at risk, not recording over both", async () => {
    // An older page's way: main connected, then sub, then a login on main only.
    await connectBoth(page, sim);
    await page.evaluate(() => globalThis.tessorSeat.LoginToORV("2001", "A100", "1234", "T1"));
    await until(() => sent(sim, "C_LOGIN_RESULT").length === 1, LONG, "main's acceptance");
    await expectAt(page, bridge, "degraded", "At risk: sub link not logged in");
    assert.match(await page.textContent("#session-detail"), /recording over main only/);
    await shoot(page, "sub-not-logged-in");
    // The desk's own login goes out on both links and mends it.
    await logIn(page);
    await until(() => sim.packets("C_LOGIN").some((p) => p.link === 2), LONG, "the login on sub");
    await expectAt(page, bridge, "logged_in", LOGGED_IN);
  });

  test("logged off on both links while the sub link's acceptance of an earlier login arrives", async () => {
    await connectBoth(page, sim);
    await logIn(page);
    await expectAt(page, bridge, "logged_in", LOGGED_IN);
    // The sub server holds a new login's answer; the agent logs off meanwhile.
    assert.match(await sim.command("stall 2"), /^ok/);
    await page.evaluate(() => globalThis.tessorSeat.LoginToORV2("2001", "A100", "1234", "T1"));
    await page.click("#logoff-btn");
    await until(() => sent(sim, "C_LOGOUT_RESULT").some((p) => p.link === 1), LONG, "main's log-off answer");
    await expectAt(page, bridge, "logged_out", /^Not recording: logged off at \d\d:\d\d$/);
    const before = sent(sim, "C_LOGIN_RESULT").length;
    assert.match(await sim.command("unstall 2"), /^ok/);
    // The deciding packet: the acceptance, sent after the log-off.
    await until(() => sent(sim, "C_LOGIN_RESULT").length > before, LONG, "the stale acceptance");
    await expectAt(page, bridge, "logged_out", /^Not recording: logged off at \d\d:\d\d$/);
    const slots = await page.evaluate(() => globalThis.tessorSeat.session.slots);
    assert.deepEqual([slots.main.login, slots.sub.login], ["off", "off"]);
    await shoot(page, "stale-acceptance");
  });

  test("logged in again by the reconnection after a log-off on a lost link", async () => {
    await page.fill("#main-host", "127.0.0.1");
    await page.fill("#main-port", String(sim.port));
    await page.click("#connect-btn");
    await page.waitForSelector("#main-pill[data-state='receiving']", { timeout: LONG });
    await logIn(page);
    await expectAt(page, bridge, "logged_in", LOGGED_IN);
    // The server goes away; the log-off on the lost link sends nothing.
    assert.match(await sim.command("stop"), /^ok/);
    assert.match(await sim.command("drop all"), /^ok/);
    await page.waitForSelector("#main-pill[data-state='lost']", { timeout: LONG });
    await page.click("#logoff-btn");
    await expectAt(page, bridge, "logged_out", /^Not recording: logged off at \d\d:\d\d$/);
    // Back: the library reconnects and logs in with the last login's data.
    const before = sent(sim, "C_LOGIN_RESULT").length;
    assert.match(await sim.command("start"), /^ok/);
    await until(() => sent(sim, "C_LOGIN_RESULT").length > before, LONG, "the re-login's acceptance");
    await expectAt(page, bridge, "logged_in", LOGGED_IN);
    assert.equal(sim.packets("C_LOGOUT").length, 0, "no log-off reached the server");
    await shoot(page, "relogin");
  });
});
