// The client's connection under both WebSocket classes it meets in node:
// node's own (Node 20 fires only `error` when nothing listens, never
// `close`) and the ws package. A connect to nothing settles, a seat whose
// bridge went away comes back when it returns, and a port that takes the
// connection but never answers fails within the handshake time-out.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { createRequire } from "node:module";
import net from "node:net";

import { connect, TessorError } from "../tessor.js";
import { Bridge, freePort, until } from "./harness.js";

const require = createRequire(import.meta.url);

const CLASSES = [
  // web/test/run starts node with --experimental-websocket where node needs it.
  ["node's own WebSocket", globalThis.WebSocket],
  ["the ws package", require("ws")],
];

for (const [name, WebSocket] of CLASSES) {
  describe(`with ${name}`, () => {
    test("the class is there", () => {
      assert.equal(typeof WebSocket, "function", "node 20 needs --experimental-websocket (web/test/run passes it)");
    });

    test("a connect to a port where nothing listens rejects", async () => {
      const port = await freePort();
      await assert.rejects(connect(`ws://127.0.0.1:${port}/v1`, { WebSocket }),
        (e) => e instanceof TessorError && e.code === "bridge_unreachable");
    });

    test("a seat retries until its bridge is back", async () => {
      let bridge = await Bridge.start();
      const port = bridge.port;
      // Counts the client's attempts, so the test knows when some have failed.
      let attempts = 0;
      class Counted extends WebSocket {
        constructor(...args) {
          super(...args);
          ++attempts;
        }
      }
      const seat = await connect(bridge.ws, { WebSocket: Counted, minDelay: 50, maxDelay: 200 });
      try {
        const lost = seat.next("bridge-lost", 10000);
        await bridge.stop();
        await lost;
        // Several attempts meet a refused port before the bridge returns.
        const before = attempts;
        await until(() => attempts >= before + 3, 10000, "three attempts on a refused port");
        const back = seat.next("bridge-back", 20000);
        bridge = await Bridge.start({ port });
        await back;
        assert.equal(seat.connected, true);
        assert.equal(await seat.GetVersion(), "1.0.0.28");
      } finally {
        await seat.close();
        await bridge.stop();
      }
    });

    test("a port that never answers the handshake fails in the client's own time", async () => {
      const sockets = new Set();
      const silent = net.createServer((s) => sockets.add(s));
      await new Promise((r) => silent.listen(0, "127.0.0.1", r));
      try {
        const started = Date.now();
        await assert.rejects(connect(`ws://127.0.0.1:${silent.address().port}/v1`, { WebSocket, handshakeTimeout: 300 }),
          (e) => e instanceof TessorError && e.code === "bridge_unreachable" && /no hello .* within 300 ms/.test(e.message));
        assert.ok(Date.now() - started < 10000);
      } finally {
        for (const s of sockets) s.destroy();
        silent.close();
      }
    });
  });
}
