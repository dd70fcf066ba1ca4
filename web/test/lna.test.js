// Chromium's Local Network Access against a desktop served from a public
// origin: without the managed policy the page cannot open its WebSocket to
// the bridge on 127.0.0.1 (and the client names that as a cause); with the
// policy that `tessor-bridge --print-browser-policy` writes it can, and an
// iframe of another origin needs allow="loopback-network" as well.
//
// The page's origin is a loopback port that Chromium is told to treat as
// public (--ip-address-space-overrides). The policy file goes into
// Chromium's managed-policy folder for this test only and is removed after
// it, whatever happens; without the right to write there the test is skipped.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { createRequire } from "node:module";

import { BRIDGE_BIN, Bridge, WEB_DIR, freePort } from "./harness.js";

const require = createRequire(import.meta.url);
const { chromium } = require("playwright-core");

const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const POLICY_DIR = "/etc/chromium/policies/managed";
const POLICY_FILE = path.join(POLICY_DIR, `tessor-lna-test-${process.pid}.json`);
const BLOCKED = "net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS";

function removePolicy() {
  fs.rmSync(POLICY_FILE, { force: true });
}
// Also when the runner ends the process on a failure or a time-out.
process.on("exit", removePolicy);
for (const signal of ["SIGINT", "SIGTERM"])
  process.once(signal, () => {
    removePolicy();
    process.kill(process.pid, signal);
  });

function canWritePolicies() {
  try {
    fs.mkdirSync(POLICY_DIR, { recursive: true });
    fs.accessSync(POLICY_DIR, fs.constants.W_OK);
    return true;
  } catch {
    return false;
  }
}

describe("a desktop on a public origin, under Local Network Access", { skip: !canWritePolicies() && "cannot write " + POLICY_DIR }, () => {
  let server;
  let bridge;
  let pageOrigin;
  let frameOrigin;
  let port;

  // The call centre's site: the client module, a page that writes into its
  // title what connecting gave, and a page that embeds it from another
  // origin, with or without the permission.
  before(async () => {
    port = await freePort(false);
    pageOrigin = `http://127.0.0.1:${port}`;
    frameOrigin = `http://localhost:${port}`;
    bridge = await Bridge.start({ origins: [pageOrigin, frameOrigin] });
    server = http.createServer((req, res) => {
      const url = new URL(req.url, "http://x");
      if (url.pathname === "/tessor.js") {
        res.writeHead(200, { "content-type": "text/javascript; charset=utf-8" });
        res.end(fs.readFileSync(path.join(WEB_DIR, "tessor.js")));
        return;
      }
      res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      if (url.pathname === "/check") {
        // What an operator runs in the console: checkBridge from the page's own origin.
        res.end(`<!doctype html><title>pending</title><script type="module">
          import { checkBridge } from "/tessor.js";
          checkBridge(${JSON.stringify(url.searchParams.get("bridge"))}).then((r) => {
            window.failure = r.message;
            document.title = "check " + r.reason;
          });
        </script>`);
        return;
      }
      if (url.pathname === "/embed") {
        const allow = url.searchParams.get("allow") === "1" ? ' allow="loopback-network"' : "";
        res.end(`<!doctype html><title>desk</title><iframe src="${frameOrigin}/"${allow}></iframe>`);
        return;
      }
      res.end(`<!doctype html><title>pending</title><script type="module">
        import { connect } from "/tessor.js";
        connect(${JSON.stringify(bridge.ws)}, { reconnect: false }).then(
          (seat) => { document.title = "open " + seat.version; },
          (err) => { document.title = "refused " + err.code; window.failure = err.message; });
      </script>`);
    });
    await new Promise((r) => server.listen(port, "127.0.0.1", r));
  });
  after(async () => {
    removePolicy();
    await new Promise((r) => server?.close(r) ?? r());
    await bridge?.stop();
  });

  async function launch() {
    return chromium.launch({
      executablePath: CHROMIUM,
      args: ["--no-sandbox", "--disable-gpu", `--ip-address-space-overrides=127.0.0.1:${port}=public`],
    });
  }

  // Opens url and answers the title that the (possibly framed) page ends
  // with, its failure text and the console's errors.
  async function outcome(browser, url, framed) {
    const page = await browser.newPage();
    const errors = [];
    page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
    await page.goto(url);
    let frame = page.mainFrame();
    if (framed) {
      await page.waitForFunction(() => document.querySelector("iframe")?.contentWindow);
      frame = await (await page.$("iframe")).contentFrame();
    }
    await frame.waitForFunction(() => document.title && document.title !== "pending");
    const result = { title: await frame.title(), failure: await frame.evaluate(() => window.failure ?? ""), errors };
    await page.close();
    return result;
  }

  test("is blocked without the policy, and the client says why it may be", async () => {
    removePolicy();
    const browser = await launch();
    try {
      const got = await outcome(browser, pageOrigin + "/", false);
      assert.equal(got.title, "refused bridge_unreachable");
      assert.match(got.failure, /Local Network Access/);
      // What the operator finds in the console.
      assert.ok(got.errors.some((e) => e.includes(BLOCKED) && e.includes(bridge.ws)), got.errors.join("\n"));
      // And what the operator's check says.
      const check = await outcome(browser, `${pageOrigin}/check?bridge=${bridge.ws}`, false);
      assert.equal(check.title, "check no_policy", check.failure);
      assert.match(check.failure, new RegExp(`--print-browser-policy ${pageOrigin}`));
    } finally {
      await browser.close();
    }
  });

  test("connects with the policy that --print-browser-policy writes; a foreign iframe needs allow=loopback-network", async () => {
    const policy = execFileSync(BRIDGE_BIN, ["--print-browser-policy", pageOrigin, frameOrigin]);
    fs.writeFileSync(POLICY_FILE, policy);
    let browser;
    try {
      browser = await launch();
      const top = await outcome(browser, pageOrigin + "/", false);
      assert.equal(top.title, "open 1.0.0.28", top.failure);
      assert.deepEqual(top.errors, []);

      const allowed = await outcome(browser, pageOrigin + "/embed?allow=1", true);
      assert.equal(allowed.title, "open 1.0.0.28", allowed.failure);

      const notAllowed = await outcome(browser, pageOrigin + "/embed?allow=0", true);
      assert.equal(notAllowed.title, "refused bridge_unreachable");
      assert.ok(notAllowed.errors.some((e) => e.includes(BLOCKED)), notAllowed.errors.join("\n"));

      // The operator's check, with the policy in place: each other cause.
      const ok = await outcome(browser, `${pageOrigin}/check?bridge=${bridge.ws}`, false);
      assert.equal(ok.title, "check ok", ok.failure);
      const strict = await Bridge.start();  // lists no origin
      try {
        const refused = await outcome(browser, `${pageOrigin}/check?bridge=${strict.ws}`, false);
        assert.equal(refused.title, "check origin_not_allowed", refused.failure);
        assert.match(refused.failure, new RegExp(`origin = ${pageOrigin}`));
      } finally {
        await strict.stop();
      }
      const down = await outcome(browser, `${pageOrigin}/check?bridge=ws://127.0.0.1:${await freePort()}/v1`, false);
      assert.equal(down.title, "check bridge_down", down.failure);
    } finally {
      await browser?.close();
      removePolicy();
    }
    assert.equal(fs.existsSync(POLICY_FILE), false);
  });
});
