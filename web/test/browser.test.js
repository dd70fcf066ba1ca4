// The desk page in Chromium, against a live tessor-bridge and orv-sim.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { Bridge, OUT_DIR, Sim, WEB_DIR, freePort, launch, newPage, until } from "./harness.js";

const CALLID_RE = /^\d{8}-2001-\d{4}$/;

describe("the agent desk page", () => {
  let sim;
  let bridge;
  let browser;

  before(async () => {
    fs.mkdirSync(OUT_DIR, { recursive: true });
    sim = await Sim.start();
    bridge = await Bridge.start();
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    await sim?.stop();
  });

  test("log in, see the call id, send call information, answer a forced log-out", async () => {
    const { page, problems } = await newPage(browser);
    const response = await page.goto(bridge.http + "/");
    assert.equal(response.status(), 200);
    assert.match(response.headers()["content-security-policy"] ?? "", /self/);
    await page.waitForSelector("body[data-ready='1']");
    assert.equal(await page.textContent("#bridge-state"), "connected");

    await page.fill("#main-host", "127.0.0.1");
    await page.fill("#main-port", String(sim.port));
    await page.click("#connect-btn");
    await page.waitForSelector("#main-pill[data-state='receiving']");

    // The agent fields by keyboard: Tab moves through them, Enter logs in.
    await page.focus("#ext");
    await page.keyboard.type("2001");
    await page.keyboard.press("Tab");
    await page.keyboard.type("A100");
    await page.keyboard.press("Tab");
    await page.keyboard.type("1234");
    await page.keyboard.press("Tab");
    await page.keyboard.type("T1");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#timeline li[data-kind='event'] >> text=LoginSuccess");
    await until(async () => (await page.textContent("#astatus")) === "3", undefined, "AStatus 3 on the page");
    assert.equal(await page.textContent("#rtype"), "2");

    await page.keyboard.press("F8");
    await page.waitForFunction(() => /^\d{8}-2001-\d{4}$/.test(document.getElementById("callid").textContent));
    const callId = await page.textContent("#callid");
    assert.match(callId, CALLID_RE);
    assert.equal(await page.inputValue("#call-callid"), callId);

    await page.fill("#ani", "0101234567");
    await page.fill("#dnis", "1588");
    await page.click("#basic-form button[type='submit']");
    const basic = await sim.waitPacket("C_BASIC_INFO");
    assert.equal(basic.CallID, callId);
    assert.equal(basic.ANI, "0101234567");
    await page.click("summary >> text=Customer");
    await page.fill("#xname", "홍길동");
    await page.click("#extend-form button[type='submit']");
    const ext = await sim.waitPacket("C_EXTEND_INFO");
    assert.equal(ext.Name, "홍길동");
    await page.click("#start-btn");
    await sim.waitPacket("C_START_SELECT_RECORD", (p) => p.CallID === callId);
    await page.click("summary >> text=Basic");
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.join(OUT_DIR, "desk.png") });

    assert.match(await sim.command("alarm 2001 A999"), /^ok/);
    await page.waitForSelector("dialog#box[open]");
    assert.equal(await page.textContent("#box-caption"), "녹취경고");
    assert.match(await page.textContent("#box-text"), /^A999 상담원이 내선번호 2001로 로그인해서 자동 로그아웃 됩니다/);
    await page.waitForSelector("#timeline >> text=Disconnected");
    // The OK button has the focus: Enter answers the box.
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "OK");
    await page.screenshot({ path: path.join(OUT_DIR, "desk-box.png") });
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => !document.getElementById("box").open);
    await page.waitForSelector("#timeline >> text=answered");
    // The alarm ended the links' receiving: no box is left anywhere.
    await until(async () => (await page.evaluate(() => globalThis.tessorSeat.messageBoxes.length)) === 0);
    await page.close();
    assert.deepEqual(problems, []);
  });
});

describe("a page from another origin", () => {
  let other;
  let otherOrigin;
  let browser;

  // A tiny server on another port: a desktop of its own that ships the
  // client module and writes into its title what connecting gave.
  before(async () => {
    other = http.createServer((req, res) => {
      const url = new URL(req.url, "http://x");
      if (url.pathname === "/tessor.js") {
        res.writeHead(200, { "content-type": "text/javascript; charset=utf-8" });
        res.end(fs.readFileSync(path.join(WEB_DIR, "tessor.js")));
        return;
      }
      const target = url.searchParams.get("ws");
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      res.end(`<!doctype html><title>pending</title><script type="module">
        import { connect } from "/tessor.js";
        connect(${JSON.stringify(target)}, { reconnect: false }).then(
          (seat) => { document.title = "open " + seat.version; },
          (err) => { document.title = "refused " + err.code; });
      </script>`);
    });
    await new Promise((r) => other.listen(0, "127.0.0.1", r));
    otherOrigin = `http://127.0.0.1:${other.address().port}`;
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await new Promise((r) => other.close(r));
  });

  test("is refused by default and admitted when named with --origin", async () => {
    for (const [origins, want] of [[[], "refused bridge_refused"], [[otherOrigin], "open 1.0.0.28"]]) {
      const bridge = await Bridge.start({ origins });
      try {
        const errBefore = bridge.err.length;
        // A refused page's WebSocket fails in the console: that one is meant.
        const refusedWs = /^console: WebSocket connection to 'ws:\/\/127\.0\.0\.1:\d+\/v1' failed/;
        // The client then asks the bridge's origin without CORS, to tell a
        // refusal from an absent bridge; the browser blocks that opaque answer.
        const probe = /^requestfailed: http:\/\/127\.0\.0\.1:\d+\/ \(net::ERR_ABORTED\)$/;
        const { page, problems } = await newPage(browser, origins.length === 0 ? [refusedWs, probe] : []);
        await page.goto(`${otherOrigin}/?ws=${encodeURIComponent(bridge.ws)}`);
        await page.waitForFunction(() => document.title !== "pending");
        assert.equal(await page.title(), want, `origins ${JSON.stringify(origins)}`);
        if (want.startsWith("refused")) {
          await until(() => bridge.err.slice(errBefore).some((l) => /refused GET \/v1 .*origin/i.test(l)),
            undefined, "the refusal line on standard error");
          // The bridge's own page is still admitted.
          await page.goto(bridge.http + "/");
          await page.waitForSelector("body[data-ready='1']");
        }
        await page.close();
        assert.deepEqual(problems, []);
      } finally {
        await bridge.stop();
      }
    }
  });

  test("is told bridge_unreachable when no bridge answers", async () => {
    const { page } = await newPage(browser);
    const port = await freePort(false);
    await page.goto(`${otherOrigin}/?ws=${encodeURIComponent(`ws://127.0.0.1:${port}/v1`)}`);
    await page.waitForFunction(() => document.title !== "pending");
    assert.equal(await page.title(), "refused bridge_unreachable");
    await page.close();
  });
});

describe("the page while the bridge restarts", () => {
  test("shows the loss, disables its controls, and comes back with the new control's state", async () => {
    let bridge = await Bridge.start();
    const { port } = bridge;
    const browser = await launch();
    try {
      // While the bridge is down the client's reconnection attempts fail.
      const { page, problems } = await newPage(browser, [
        /^console: WebSocket connection to 'ws:\/\/127\.0\.0\.1:\d+\/v1' failed: .*ERR_CONNECTION_REFUSED/,
        // The tab icon turns to "unknown" while nothing serves it.
        /^requestfailed: http:\/\/127\.0\.0\.1:\d+\/desk\/icon-\w+\.svg \(net::ERR_CONNECTION_REFUSED\)$/,
        /^console: Failed to load resource: net::ERR_CONNECTION_REFUSED$/,
        // The client's probe of an absent bridge, before it says unreachable.
        /^requestfailed: http:\/\/127\.0\.0\.1:\d+\/ \(net::ERR_CONNECTION_REFUSED\)$/,
      ]);
      await page.goto(bridge.http + "/");
      await page.waitForSelector("body[data-ready='1']");
      await page.evaluate(() => globalThis.tessorSeat.set("AStatus", 7));
      await page.waitForFunction(() => document.getElementById("astatus").textContent === "7");

      await bridge.stop();
      await page.waitForSelector("#bridge-pill[data-state='lost']");
      assert.equal(await page.isDisabled("#login-btn"), true);

      bridge = await Bridge.start({ port });
      await page.waitForSelector("#bridge-pill[data-state='open']", { timeout: 20000 });
      assert.equal(await page.isDisabled("#login-btn"), false);
      assert.equal(await page.textContent("#astatus"), "0");
      assert.deepEqual(problems, []);
    } finally {
      await browser.close();
      await bridge.stop();
    }
  });
});
