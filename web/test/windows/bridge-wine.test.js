// tessor-bridge.exe under Wine serving the desk page to Linux's Chromium,
// for a session against the Linux orv-sim. Wine names no owner for any
// TCP connection, so the bridge refuses every page by default and admits
// them only with --allow-unknown-peer.
//   web/test/run windows   (TESSOR_WINDOWS_BUILD_DIR, default build/windows)
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { Bridge, OUT_DIR, ROOT, Sim, launch, newPage, until } from "../harness.js";

const WINDOWS_DIR = path.resolve(ROOT, process.env.TESSOR_WINDOWS_BUILD_DIR || "build/windows");
const BRIDGE_EXE = path.join(WINDOWS_DIR, "bin/tessor-bridge.exe");
const WINE_RUN = path.join(ROOT, "scripts/wine-run");
const CALLID_RE = /^\d{8}-2001-\d{4}$/;
// Wine starts in a second or two once its prefix exists; the first run
// makes the prefix, which takes longer.
const WINE_START = 120000;

async function logIn(page) {
  await page.fill("#ext", "2001");
  await page.fill("#aid", "A100");
  await page.fill("#pwd", "1234");
  await page.fill("#tenant", "T1");
  await page.click("#login-btn");
}

// The program as it is shipped: no --web (its web\ folder beside it), and
// an empty settings file.
async function startBridge(extra = []) {
  const conf = path.join(OUT_DIR, "wine-bridge.conf");
  fs.writeFileSync(conf, "");
  const args = [BRIDGE_EXE, "--config", conf, "--port", "0", ...extra];
  return Bridge.launchWith(WINE_RUN, args, "tessor-bridge.exe", WINE_START);
}

describe("tessor-bridge.exe under Wine", () => {
  let sim;
  let browser;

  before(async () => {
    assert.ok(fs.existsSync(BRIDGE_EXE), `${BRIDGE_EXE} is missing: build the windows preset first`);
    fs.mkdirSync(OUT_DIR, { recursive: true });
    sim = await Sim.start();
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await sim?.stop();
  });

  test("refuses the page when the connection's owner cannot be read", async () => {
    const bridge = await startBridge();
    try {
      const { page, problems } = await newPage(browser, [/^response: 403 /, /^console: Failed to load resource/]);
      const response = await page.goto(bridge.http + "/");
      assert.equal(response.status(), 403);
      await bridge.waitLine((l) => /refused GET \/ from 127\.0\.0\.1:\d+: .*unknown.*allow_unknown_peer/.test(l),
        undefined, 0, "err");
      await page.close();
      assert.deepEqual(problems, []);

      // Its port is its own: a second bridge cannot bind it beside it.
      const conf = path.join(OUT_DIR, "wine-bridge.conf");
      const second = new Bridge(WINE_RUN, [BRIDGE_EXE, "--config", conf, "--port", String(bridge.port)], "second");
      assert.equal((await second.stop(null)).code, 1);
      assert.ok(second.err.some((l) => l.includes(`cannot listen on 127.0.0.1:${bridge.port}`)), second.err.join("\n"));
    } finally {
      // Ctrl+C in the console: the same clean end as SIGINT on Linux.
      assert.deepEqual(await bridge.stop("SIGINT"), { code: 0, signal: null });
    }
  });

  test("serves a desk session with --allow-unknown-peer: log in, a call id, a box, log off", async () => {
    const bridge = await startBridge(["--allow-unknown-peer"]);
    let stopped = false;
    try {
      assert.ok(bridge.err.some((l) => /allow_unknown_peer is on/.test(l)), bridge.err.join("\n"));
      const { page, problems } = await newPage(browser);
      const response = await page.goto(bridge.http + "/");
      assert.equal(response.status(), 200);
      await page.waitForSelector("body[data-ready='1']");
      assert.equal(await page.textContent("#bridge-state"), "connected");

      await page.fill("#main-host", "127.0.0.1");
      await page.fill("#main-port", String(sim.port));
      await page.click("#connect-btn");
      await page.waitForSelector("#main-pill[data-state='receiving']");
      await logIn(page);
      await page.waitForSelector("#timeline li[data-kind='event'] >> text=LoginSuccess");
      await until(async () => (await page.textContent("#astatus")) === "3", undefined, "AStatus 3 on the page");

      await page.keyboard.press("F8");
      await page.waitForFunction(() => /^\d{8}-2001-\d{4}$/.test(document.getElementById("callid").textContent));
      const callId = await page.textContent("#callid");
      assert.match(callId, CALLID_RE);
      // Korean text crosses the bridge as UTF-8 and reaches the server as CP949.
      await page.fill("#ani", "0101234567");
      await page.click("#basic-form button[type='submit']");
      assert.equal((await sim.waitPacket("C_BASIC_INFO")).CallID, callId);
      await page.click("summary >> text=Customer");
      await page.fill("#xname", "홍길동");
      await page.click("#extend-form button[type='submit']");
      assert.equal((await sim.waitPacket("C_EXTEND_INFO")).Name, "홍길동");

      // Off by the button, in again, then a forced log-out's box, raised
      // on a receive thread and answered on the page.
      await page.click("#logoff-btn");
      const state = () => page.getAttribute("#session", "data-state");
      await until(async () => (await state()) === "logged_out", 30000, "logged_out")
        .catch(async (e) => assert.fail(`${e.message}: the session is ${await state()}`));
      await logIn(page);
      await until(async () => (await state()) === "logged_in", 30000, "logged_in again")
        .catch(async (e) => assert.fail(`${e.message}: the session is ${await state()}`));
      assert.match(await sim.command("alarm 2001 A999"), /^ok/);
      await page.waitForSelector("dialog#box[open]");
      assert.equal(await page.textContent("#box-caption"), "녹취경고");
      await page.screenshot({ path: path.join(OUT_DIR, "desk-wine-box.png") });
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => !document.getElementById("box").open);
      await page.waitForSelector("#timeline >> text=answered");

      // Ctrl+C: the page is told the bridge went away (1001), and it exits 0.
      // The page then tries its tab icon and the WebSocket again, and fails.
      problems.expect(/^requestfailed: .*ERR_CONNECTION_REFUSED/, /^console: .*(ERR_CONNECTION_REFUSED|WebSocket)/);
      assert.deepEqual(await bridge.stop("SIGINT"), { code: 0, signal: null });
      stopped = true;
      await page.waitForSelector("#bridge-pill:not([data-state='connected'])");
      await page.close();
      assert.deepEqual(problems, []);
    } finally {
      if (!stopped) await bridge.stop("SIGINT");
    }
  });
});
