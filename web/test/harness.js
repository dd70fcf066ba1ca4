// Test helpers: start tessor-bridge and orv-sim on free loopback ports and
// talk to them. Binaries come from $TESSOR_BUILD_DIR (default build/default).
import { spawn } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

export const WEB_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const ROOT = path.resolve(WEB_DIR, "..");
export const BUILD_DIR = path.resolve(ROOT, process.env.TESSOR_BUILD_DIR || "build/default");
export const OUT_DIR = path.resolve(BUILD_DIR, "web-test");

export const BRIDGE_BIN = path.join(BUILD_DIR, "tools/bridge/tessor-bridge");
export const SIM_BIN = path.join(BUILD_DIR, "tools/orvsim/orv-sim");

const DEADLINE = 15000;
const SANITIZER_RE = /^(==\d+==ERROR: |WARNING: ThreadSanitizer|SUMMARY: \w+Sanitizer|.*: runtime error: )/;

// Resolves when pred() holds, polling cheaply; rejects after ms.
export async function until(pred, ms = DEADLINE, what = "condition") {
  const end = Date.now() + ms;
  for (;;) {
    const v = await pred();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

function tryPort(port) {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.on("error", () => resolve(0));
    s.listen(port, "127.0.0.1", () => {
      const got = s.address().port;
      s.close(() => resolve(got));
    });
  });
}

// A free loopback port. The control takes a server's port as a 16-bit signed
// integer, so a port for a simulator is drawn below 32768 (the kernel's
// ephemeral ones lie above).
export async function freePort(forControl = true) {
  if (!forControl) return tryPort(0);
  for (;;) {
    const port = await tryPort(20000 + Math.floor(Math.random() * 12000));
    if (port) return port;
  }
}

// A child process whose output lines are kept and can be waited for.
class Proc {
  constructor(bin, args, name) {
    if (!fs.existsSync(bin)) throw new Error(`${bin} is missing: build it first`);
    this.name = name;
    this.out = [];
    this.err = [];
    this.child = spawn(bin, args, { stdio: ["pipe", "pipe", "pipe"] });
    this.exited = new Promise((resolve) => this.child.on("exit", (code, signal) => resolve({ code, signal })));
    readline.createInterface({ input: this.child.stdout }).on("line", (l) => this.out.push(l));
    readline.createInterface({ input: this.child.stderr }).on("line", (l) => this.err.push(l));
  }

  waitLine(pred, ms = DEADLINE, from = 0, stream = "out") {
    return until(() => this[stream].slice(from).find(pred), ms, `${this.name} output`);
  }

  // Ends the process; a sanitizer's report on its standard error fails the
  // test that stops it (the tests also run against the asan and tsan builds).
  // A null signal waits for the process to end by itself.
  async stop(signal = "SIGTERM") {
    if (signal && this.child.exitCode === null && this.child.signalCode === null) this.child.kill(signal);
    const result = await this.exited;
    const report = this.err.findIndex((l) => SANITIZER_RE.test(l));
    if (report >= 0) throw new Error(`${this.name}: ${this.err.slice(report, report + 30).join("\n")}`);
    return result;
  }
}

export class Bridge extends Proc {
  // opts: port (0 = free), sim (port for --sim), origins [], web (dir, default WEB_DIR)
  static async start(opts = {}) {
    // --config /dev/null: no settings of the machine or the user.
    const args = ["--config", "/dev/null", "--port", String(opts.port ?? 0), "--web", opts.web ?? WEB_DIR];
    for (const o of opts.origins ?? []) args.push("--origin", o);
    if (opts.sim) args.push("--sim", String(opts.sim));
    return Bridge.launchWith(BRIDGE_BIN, args, "tessor-bridge");
  }

  // A bridge started as bin with args (a wrapper such as scripts/wine-run
  // and the program, for the Windows build), ready once it listens.
  static async launchWith(bin, args, name, ms = DEADLINE) {
    const b = new Bridge(bin, args, name);
    const line = await b.waitLine((l) => /^listening http:\/\/127\.0\.0\.1:\d+\/\r?$/.test(l), ms);
    b.port = Number(/:(\d+)\//.exec(line)[1]);
    b.http = `http://127.0.0.1:${b.port}`;
    b.ws = `ws://127.0.0.1:${b.port}/v1`;
    return b;
  }
}

export class Sim extends Proc {
  static async start(port) {
    const s = new Sim(SIM_BIN, ["--port", String(port ?? (await freePort()))], "orv-sim");
    const line = await s.waitLine((l) => l.includes('"event":"listening"'));
    s.port = JSON.parse(line).port;
    return s;
  }

  // Runs one simulator command and resolves with its answer ("ok ..." or "error: ...").
  async command(cmd) {
    const from = this.out.length;
    this.child.stdin.write(cmd + "\n");
    const line = await this.waitLine((l) => {
      if (!l.includes('"event":"result"')) return false;
      return JSON.parse(l).command === cmd;
    }, DEADLINE, from);
    return JSON.parse(line).result;
  }

  // The decoded packets received so far (optionally of one name).
  packets(name) {
    return this.out
      .filter((l) => l.startsWith('{"dir":"in"'))
      .map((l) => JSON.parse(l))
      .filter((p) => !name || p.name === name);
  }

  waitPacket(name, pred = () => true) {
    return until(() => this.packets(name).find(pred), DEADLINE, `packet ${name}`);
  }
}

// ---- browser pages ---------------------------------------------------------------

const require = createRequire(import.meta.url);
export const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";

// Debian's chromium, driven by playwright-core (never a browser download).
export async function launch() {
  const { chromium } = require("playwright-core");
  return chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox", "--disable-gpu"] });
}

// Watches a page for what a person would not notice but a broken page shows:
// uncaught errors, console errors, failed requests and error responses. Each
// one lands in `problems` unless the test named it as expected (a RegExp or
// a function of the text, given in `expect` here or later through
// problems.expect(...)), so a test ends with
//   assert.deepEqual(problems, []);
// Texts: "pageerror: …", "console: …", "requestfailed: URL (reason)",
// "response: STATUS URL".
export function watchPage(page, expect = []) {
  const expected = [...expect];
  const problems = [];
  const note = (text) => {
    if (!expected.some((e) => (e instanceof RegExp ? e.test(text) : e(text)))) problems.push(text);
  };
  Object.defineProperty(problems, "expect", {
    value: (...more) => expected.push(...more),
    enumerable: false,
  });
  page.on("pageerror", (e) => note(`pageerror: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "error") note(`console: ${m.text()}`);
  });
  page.on("requestfailed", (r) => note(`requestfailed: ${r.url()} (${r.failure()?.errorText ?? "?"})`));
  page.on("response", (r) => {
    if (r.status() >= 400) note(`response: ${r.status()} ${r.url()}`);
  });
  return problems;
}

// A page of the desk's size, watched (see watchPage).
export async function newPage(browser, expect = []) {
  const page = await browser.newPage({ viewport: { width: 1360, height: 820 } });
  return { page, problems: watchPage(page, expect) };
}
