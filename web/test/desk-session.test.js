// The desk page's headline in Chromium: whether the agent's calls are being
// recorded, through every session state, a bridge restart, a refused login
// and a forced log-out that no page saw. Screenshots go to OUT_DIR.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import readline from "node:readline";
import { after, before, describe, test } from "node:test";
import { createRequire } from "node:module";

import { Bridge, OUT_DIR, Sim, freePort, until } from "./harness.js";

const require = createRequire(import.meta.url);
const { chromium } = require("playwright-core");

const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const LONG = 30000;

async function launch() {
  return chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox", "--disable-gpu"] });
}

// A page whose script errors, console errors and failed requests are kept;
// each test says which of them it causes on purpose.
async function openDesk(browser, bridge, context = null) {
  const page = context ? await context.newPage() : await browser.newPage({ viewport: { width: 1360, height: 820 } });
  const problems = [];
  page.on("pageerror", (e) => problems.push(`pageerror: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  page.on("requestfailed", (r) => problems.push(`requestfailed: ${r.url()} ${r.failure()?.errorText}`));
  await page.goto(bridge.http + "/");
  await page.waitForSelector("body[data-ready='1']");
  return { page, problems };
}

function unexpected(problems, ...expected) {
  return problems.filter((p) => !expected.some((re) => re.test(p)));
}

const headline = (page) => page.textContent("#session-headline");

async function waitState(page, state, ms = LONG) {
  await page.waitForSelector(`#session[data-state='${state}']`, { timeout: ms });
  return headline(page);
}

async function shoot(page, name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(OUT_DIR, `desk-${name}.png`) });
}

// Answers every box the page shows (each with its default button, Enter).
async function answerBoxes(page, count) {
  const answered = page.locator("#timeline li[data-kind='box']", { hasText: "answered" });
  const before = await answered.count();
  for (let i = 1; i <= count; i++) {
    await page.waitForSelector("dialog#box[open]");
    await page.keyboard.press("Enter");
    await until(async () => (await answered.count()) >= before + i, undefined, `box ${i} answered`);
  }
}

async function connectMain(page, port) {
  await page.fill("#main-host", "127.0.0.1");
  await page.fill("#main-port", String(port));
  await page.click("#connect-btn");
}

async function logIn(page, { ext = "2001", aid = "A100", pwd = "1234", tenant = "T1" } = {}) {
  await page.fill("#ext", ext);
  await page.fill("#aid", aid);
  await page.fill("#pwd", pwd);
  await page.fill("#tenant", tenant);
  await page.click("#login-btn");
}

// The bridge's accepted connections that are still open on its side, read
// from the kernel: 0 once it has let go of every page.
function openConnections(port) {
  let n = 0;
  for (const file of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let text = "";
    try {
      text = fs.readFileSync(file, "utf8");
    } catch {
      continue;
    }
    for (const line of text.split("\n").slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length < 4) continue;
      const local = parseInt(f[1].split(":")[1], 16);
      if (local === port && (f[3] === "01" || f[3] === "08")) n++; // established, close-wait
    }
  }
  return n;
}

// A server that never answers a connect: its backlog is full, so the kernel
// drops further SYNs and the connect waits out all its attempts.
async function blackHole() {
  const child = spawn("python3", ["-c", [
    "import socket, sys",
    "s = socket.socket()",
    "s.bind(('127.0.0.1', 0))",
    "s.listen(0)",
    "print(s.getsockname()[1], flush=True)",
    "sys.stdin.read()",
  ].join("\n")], { stdio: ["pipe", "pipe", "inherit"] });
  const port = Number(await new Promise((resolve) => readline.createInterface({ input: child.stdout }).once("line", resolve)));
  // Fill the queue: the first connect completes, a later one stays pending.
  const fillers = [];
  for (let i = 0; i < 3; i++) {
    const s = net.connect(port, "127.0.0.1");
    s.on("error", () => {});
    fillers.push(s);
    const done = await Promise.race([new Promise((r) => s.once("connect", () => r(true))),
      new Promise((r) => setTimeout(() => r(false), i === 0 ? 2000 : 300))]);
    if (!done) break;
  }
  return {
    port,
    close() {
      for (const s of fillers) s.destroy();
      child.kill();
    },
  };
}

describe("the desk's headline", () => {
  let main;
  let sub;
  let bridge;
  let browser;

  before(async () => {
    fs.mkdirSync(OUT_DIR, { recursive: true });
    // The main server on a port above 32767: the page passes it on as the
    // control's negative 16-bit value.
    main = await Sim.start(await freePort(false));
    assert.ok(main.port > 32767, `main port ${main.port}`);
    sub = await Sim.start();
    bridge = await Bridge.start();
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await bridge?.stop();
    await sub?.stop();
    await main?.stop();
  });

  test("says in each session state whether the calls are recorded", async () => {
    const { page, problems } = await openDesk(browser, bridge);
    const steps = [];
    const expect = async (state, want, shot = state) => {
      await waitState(page, state);
      // The links that name the lost one may come a frame after the session.
      const fits = (t) => (want instanceof RegExp ? want.test(t) : t === want);
      const text = await until(async () => {
        const t = await headline(page);
        return fits(t) && t;
      }, 5000, `the headline for ${state}`).catch(async () => headline(page));
      if (want instanceof RegExp) assert.match(text, want, state);
      else assert.equal(text, want, state);
      steps.push(state);
      if (shot) await shoot(page, shot);
    };

    await expect("unconnected", "Not recording: not connected to a recording server");

    await connectMain(page, main.port);
    await page.waitForSelector("#main-pill[data-state='receiving']");
    assert.equal(await page.textContent("#main-state"), `receiving · 127.0.0.1:${main.port}`);
    // The link's state reaches the page before the call's answer does.
    await page.waitForSelector(`#connect-status >> text=connected to 127.0.0.1:${main.port}`);
    assert.equal(await page.textContent("#connect-status"), `connected to 127.0.0.1:${main.port}`);
    assert.ok(main.out.some((l) => l.includes('"event":"accept"')), "the main server saw the connect");
    await expect("connected", "Not recording: connected, not logged in");

    // A login the server never answers: the page waits, then says so.
    assert.match(await main.command("mute logins"), /^ok/);
    await logIn(page);
    await expect("logging_in", "Not recording yet: logging in as A100 on 2001…");
    assert.equal(await page.inputValue("#pwd"), "", "the password left its field");
    await expect("connected", "Not recording: no answer to the login", "no-answer");
    await main.command("unmute logins");

    await page.fill("#sub-host", "127.0.0.1");
    await page.fill("#sub-port", String(sub.port));
    await page.click("#connect-btn");
    // The main slot is taken: that connect answers 0, and the page says why.
    await page.waitForSelector("#connect-status[data-tone='bad']");
    assert.match(await page.textContent("#connect-status"), /answered 0.*Disconnect \(DisconnectFromORV\) first/);
    await page.click("#disconnect-btn");
    await page.waitForSelector("#main-pill[data-state='none']");
    await page.click("#connect-btn");
    await page.waitForSelector("#sub-pill[data-state='receiving']", { timeout: LONG });
    await page.waitForSelector("#main-pill[data-state='receiving']");

    await logIn(page);
    await expect("logged_in", "Recording: logged in as A100 on 2001");

    // The main server goes away and does not come back (reconnection uses
    // the port given last, the sub's, whose listener is closed too).
    await sub.command("stop");
    await main.command("drop all");
    await expect("degraded", "At risk: main link lost, recording over sub, reconnecting");
    await sub.command("drop all");
    await expect("reconnecting", "Not recording: main and sub links lost, reconnecting");
    await sub.command("start");
    await expect("logged_in", "Recording: logged in as A100 on 2001", "logged_in-again");

    await page.click("#logoff-btn");
    await expect("logged_out", /^Not recording: logged off at \d\d:\d\d$/);

    await logIn(page, { pwd: "wrong" });
    await answerBoxes(page, 1); // refused on both links: one box for the agent
    await expect("refused", "Not recording: wrong password");
    assert.match(await page.textContent("#session-detail"), /login of A100 on 2001 refused/);

    await logIn(page);
    await expect("logged_in", "Recording: logged in as A100 on 2001", null);
    assert.match(await sub.command("alarm 2001 A999"), /^ok/);
    // Each link logged in gets the alarm; a box holds its receive thread
    // until answered, so the boxes are done once no link receives.
    await until(async () => {
      if (await page.evaluate(() => document.getElementById("box").open)) await page.keyboard.press("Enter");
      return page.evaluate(() => !document.getElementById("box").open &&
        !Object.values(globalThis.tessorSeat.links).some((l) => l.state === "receiving"));
    }, LONG, "the forced log-out's boxes");
    const since = await page.evaluate(() => globalThis.tessorSeat.session.since);
    const at = await page.evaluate((ms) => {
      const d = new Date(ms);
      return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
    }, since);
    await expect("forced_out", `Not recording: logged out by the server at ${at}`);

    await page.click("#disconnect-btn");
    await expect("unconnected", "Not recording: not connected to a recording server", null);

    assert.deepEqual(steps, ["unconnected", "connected", "logging_in", "connected", "logged_in", "degraded", "reconnecting",
      "logged_in", "logged_out", "refused", "logged_in", "forced_out", "unconnected"]);
    // Every step is in the timeline, and nothing of the password anywhere.
    assert.ok((await page.locator("#timeline li[data-kind='session']").count()) >= steps.length - 1);
    await page.close();
    assert.deepEqual(problems, []);
  });

  test("says what a connect does while it runs, and why a second one answers 0", async () => {
    const hole = await blackHole();
    const { page, problems } = await openDesk(browser, bridge);
    // A second page, whose calls wait behind the first page's connect.
    const other = await openDesk(browser, bridge);
    try {
      await page.fill("#sub-host", "");
      await connectMain(page, hole.port);
      await page.waitForSelector(`#connect-status >> text=connecting to 127.0.0.1:${hole.port}…`);
      assert.equal(await page.getAttribute("#connect-btn", "aria-busy"), "true");
      await until(async () => / \d+ s$/.test(await page.textContent("#connect-status")), LONG, "the connect's age");
      await shoot(page, "connecting");
      await other.page.keyboard.press("F8");
      await other.page.waitForSelector("#busy:not([hidden])", { timeout: LONG });
      assert.match(await other.page.textContent("#busy"), /^The recording client is busy: GetCallID for \d+ s$/);
      assert.equal(await other.page.textContent("#connect-status"), "", "not its connect");
      // About 12 s of attempts, then 0.
      await page.waitForSelector("#connect-status[data-tone='bad']", { timeout: LONG });
      assert.match(await page.textContent("#connect-status"),
        new RegExp(`^Could not connect to 127\\.0\\.0\\.1:${hole.port}\\. .*Disconnect \\(DisconnectFromORV\\)`));
      assert.equal(await waitState(page, "unconnected"), "Not recording: not connected to a recording server");
      await other.page.waitForSelector("#busy", { state: "hidden" });
      await other.page.close();
      assert.deepEqual(other.problems, []);

      // The failed connect holds its slot: the next one answers 0 at once.
      await connectMain(page, main.port);
      await page.waitForSelector("#timeline li[data-kind='call'] >> text=→ 0 >> nth=1");
      assert.match(await page.textContent("#connect-status"),
        /^ConnectToORV answered 0: the main server's link from the earlier connect is still in place .*Press Disconnect \(DisconnectFromORV\) first, then Connect again\.$/);
      await shoot(page, "connect-0");
      await page.click("#disconnect-btn");
      await page.waitForSelector("#main-pill[data-state='none']");
      await page.click("#connect-btn");
      await waitState(page, "connected");
      await page.click("#disconnect-btn");
      await waitState(page, "unconnected");
      await page.close();
      assert.deepEqual(problems, []);
    } finally {
      hole.close();
    }
  });

  test("the note's start time takes its 14 bytes and no more", async () => {
    const { page, problems } = await openDesk(browser, bridge);
    await connectMain(page, main.port);
    await waitState(page, "connected");
    await logIn(page);
    await waitState(page, "logged_in");
    // A note goes with a call id.
    await page.keyboard.press("F8");
    await page.waitForFunction(() => /^\d{8}-2001-\d{4}$/.test(document.getElementById("call-callid").value));
    await page.click("summary >> text=After-call note");
    // The field shows all 14 characters it takes.
    const fits = await page.$eval("#pstart", (el) => el.scrollWidth <= el.clientWidth);
    assert.ok(fits, "14 digits fit the field");
    await page.fill("#pstart", "");
    await page.focus("#pstart");
    await page.keyboard.type("202612131002301");
    assert.equal(await page.inputValue("#pstart"), "20261213100230");
    await page.click("#pstart-now");
    assert.match(await page.inputValue("#pstart"), /^\d{14}$/);
    await page.fill("#pdesc", "callback");
    const n = main.packets("C_POST_INFO").length;
    await page.click("#post-form button[type='submit']");
    const sent = await until(() => main.packets("C_POST_INFO")[n], undefined, "C_POST_INFO");
    assert.equal(sent.Start, await page.inputValue("#pstart"));
    // Eight Korean characters are 16 bytes: refused on the page, not sent.
    await page.fill("#pstart", "오전열시이분삼초");
    await page.click("#post-form button[type='submit']");
    assert.equal(await page.$eval("#pstart", (el) => el.validity.customError), true);
    assert.equal(main.packets("C_POST_INFO").length, n + 1);
    await page.click("#disconnect-btn");
    await waitState(page, "unconnected");
    await page.close();
    assert.deepEqual(problems, []);
  });
});

describe("the desk across a bridge restart and while closed", () => {
  let sim;
  let browser;

  before(async () => {
    fs.mkdirSync(OUT_DIR, { recursive: true });
    sim = await Sim.start();
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    await sim?.stop();
  });

  test("a bridge restarted under a logged-in page: links unknown, then a prompt to log in again", async () => {
    let bridge = await Bridge.start();
    const { port } = bridge;
    // One profile for both pages: a page opened later remembers the bridge it saw.
    const context = await browser.newContext({ viewport: { width: 1360, height: 820 } });
    try {
      const { page, problems } = await openDesk(browser, bridge, context);
      await connectMain(page, sim.port);
      await waitState(page, "connected");
      await logIn(page);
      assert.equal(await waitState(page, "logged_in"), "Recording: logged in as A100 on 2001");

      await bridge.stop();
      await page.waitForSelector("#bridge-pill[data-state='lost']");
      // Nothing is known while it is away: not the last state of anything.
      assert.equal(await page.textContent("#main-state"), "unknown");
      assert.equal(await page.textContent("#sub-state"), "unknown");
      assert.match(await headline(page), /^Recording state unknown/);
      await shoot(page, "bridge-down");

      bridge = await Bridge.start({ port });
      await page.waitForSelector("#relogin:not([hidden])", { timeout: LONG });
      await page.waitForSelector("#bridge-pill[data-state='open']");
      assert.equal(await waitState(page, "unconnected"), "Not recording: not connected to a recording server");
      // The last servers and agent are filled in, the password is not, and
      // the cursor waits in it.
      const fields = {};
      for (const id of ["rl-main-host", "rl-main-port", "rl-sub-host", "rl-ext", "rl-aid", "rl-tenant", "rl-pwd"]) {
        fields[id] = await page.inputValue(`#${id}`);
      }
      assert.deepEqual(fields, { "rl-main-host": "127.0.0.1", "rl-main-port": String(sim.port), "rl-sub-host": "",
        "rl-ext": "2001", "rl-aid": "A100", "rl-tenant": "T1", "rl-pwd": "" });
      await until(() => page.evaluate(() => document.activeElement?.id === "rl-pwd"), undefined, "focus on the password");
      assert.match(await page.textContent("#relogin-why"), /login of A100 on 2001 went with it/);
      await shoot(page, "session-lost");

      await page.keyboard.type("1234");
      await page.keyboard.press("Enter");
      assert.equal(await waitState(page, "logged_in"), "Recording: logged in as A100 on 2001");
      await page.waitForSelector("#relogin", { state: "hidden" });
      assert.equal(await page.inputValue("#rl-pwd"), "");
      const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }));
      assert.doesNotMatch(stored, /1234/, "the password is never kept");
      await page.close();
      // The socket's failed attempts and the client's probes while the bridge was down.
      assert.deepEqual(unexpected(problems, /WebSocket connection to .* failed/, /requestfailed: .*ERR_CONNECTION_REFUSED/,
        /console: Failed to load resource: net::ERR_CONNECTION_REFUSED/), []);

      // Restarted again with no page open: the next page asks all the same.
      await bridge.stop();
      bridge = await Bridge.start({ port });
      const later = await openDesk(browser, bridge, context);
      await later.page.waitForSelector("#relogin:not([hidden])");
      assert.equal(await later.page.inputValue("#rl-aid"), "A100");
      assert.equal(await later.page.inputValue("#rl-main-port"), String(sim.port));
      await until(() => later.page.evaluate(() => document.activeElement?.id === "rl-pwd"), undefined, "focus");
      // Escape puts the prompt away; the headline still says what holds.
      await later.page.keyboard.press("Escape");
      await later.page.waitForSelector("#relogin", { state: "hidden" });
      assert.equal(await headline(later.page), "Not recording: not connected to a recording server");
      await later.page.close();
      assert.deepEqual(later.problems, []);
    } finally {
      await context.close();
      await bridge.stop();
    }
  });

  test("a forced log-out while no page was open is seen in the next page", async () => {
    const bridge = await Bridge.start();
    try {
      const first = await openDesk(browser, bridge);
      await connectMain(first.page, sim.port);
      await waitState(first.page, "connected");
      await logIn(first.page);
      await waitState(first.page, "logged_in");
      await first.page.close();
      assert.deepEqual(first.problems, []);
      await until(() => openConnections(bridge.port) === 0, undefined, "the bridge letting go of the page");

      const from = sim.out.length;
      assert.match(await sim.command("alarm 2001 A999"), /^ok/);
      // With nobody to show it to, the box counts as answered at once, and
      // the link's receive thread ends: the server sees the link close.
      await sim.waitLine((l) => l.includes('"event":"close"'), undefined, from);

      const { page, problems } = await openDesk(browser, bridge);
      const text = await waitState(page, "forced_out");
      assert.match(text, /^Not recording: logged out by the server at \d\d:\d\d$/);
      const missed = page.locator("#timeline li[data-missed='1']");
      await until(async () => (await missed.count()) >= 1, undefined, "missed notices");
      const lines = await missed.allTextContents();
      assert.ok(lines.some((l) => /missed.*message box.*녹취경고/.test(l)), lines.join("\n"));
      await shoot(page, "missed");
      // Handed over once: a later page starts clean.
      const again = await openDesk(browser, bridge);
      await waitState(again.page, "forced_out");
      assert.equal(await again.page.locator("#timeline li[data-missed='1']").count(), 0);
      await again.page.close();
      await page.click("#disconnect-btn");
      await waitState(page, "unconnected");
      await page.close();
      assert.deepEqual(problems, []);
      assert.deepEqual(again.problems, []);
    } finally {
      await bridge.stop();
    }
  });
});
