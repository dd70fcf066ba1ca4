// The desk's headline texts and its field rules, without a browser.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { describeSession, hhmm, portToI2, wireLength } from "../desk/session.js";

const agent = { ext: "2001", aid: "A100", tenant: "T1" };
const link = (state, port = 5100) => ({ state, server: state === "none" ? "" : "127.0.0.1", port });
const links = (main, sub = "none") => ({ main: link(main), sub: link(sub, 5101) });
// Today at 10:02:30: a time of another day is shown with its date.
const today = new Date();
const at = new Date(today.getFullYear(), today.getMonth(), today.getDate(), 10, 2, 30).getTime();
const session = (state, reason = null) => ({ state, since: at, reason, agent });

describe("the session headline", () => {
  test("says for each state whether calls are recorded", () => {
    const cases = [
      ["logged_in", null, links("receiving"), "ok", "Recording: logged in as A100 on 2001"],
      ["logged_in", null, links("receiving", "receiving"), "ok", "Recording: logged in as A100 on 2001"],
      ["degraded", null, links("lost", "receiving"), "risk",
        "At risk: main link lost, recording over sub, reconnecting"],
      ["degraded", null, links("receiving", "lost"), "risk",
        "At risk: sub link lost, recording over main, reconnecting"],
      // A link nothing reconnects must not be promised back.
      ["degraded", null, links("receiving", "unconnected"), "risk",
        "At risk: sub link lost, recording over main, not reconnecting"],
      ["reconnecting", null, links("lost", "lost"), "bad", "Not recording: main and sub links lost, reconnecting"],
      ["reconnecting", null, links("lost"), "bad", "Not recording: main link lost, reconnecting"],
      ["logging_in", null, links("receiving"), "pending", "Not recording yet: logging in as A100 on 2001…"],
      ["refused", "wrong password", links("receiving"), "bad", "Not recording: wrong password"],
      ["refused", null, links("receiving"), "bad", "Not recording: login refused"],
      ["forced_out", null, links("unconnected"), "bad", "Not recording: logged out by the server at 10:02"],
      ["logged_out", null, links("receiving"), "bad", "Not recording: logged off at 10:02"],
      ["connected", null, links("receiving"), "bad", "Not recording: connected, not logged in"],
      ["connected", "no answer to the login", links("receiving"), "bad", "Not recording: no answer to the login"],
      ["unconnected", null, links("none"), "bad", "Not recording: not connected to a recording server"],
    ];
    for (const [state, reason, l, tone, headline] of cases) {
      const got = describeSession(session(state, reason), l);
      assert.deepEqual([got.tone, got.headline], [tone, headline], `${state} ${reason} ${JSON.stringify(l)}`);
    }
    // Each slot's login, from the session record: a sub link that receives
    // and is not logged in puts the recording at risk.
    const slot = (link, login) => ({ link, login, code: null });
    const slotCases = [
      [{ main: slot("receiving", "accepted"), sub: slot("receiving", "idle") }, "At risk: sub link not logged in"],
      [{ main: slot("receiving", "pending"), sub: slot("receiving", "accepted") }, "At risk: main link not logged in"],
      [{ main: slot("receiving", "accepted"), sub: slot("lost", "accepted") },
        "At risk: sub link lost, recording over main, reconnecting"],
    ];
    for (const [slots, headline] of slotCases) {
      const got = describeSession({ ...session("degraded"), slots },
        links(slots.main.link, slots.sub.link));
      assert.deepEqual([got.tone, got.headline], ["risk", headline], JSON.stringify(slots));
    }
  });

  test("never claims a state it cannot know", () => {
    // The bridge away: whatever the last session said no longer holds.
    const away = describeSession(session("logged_in"), links("receiving"), false);
    assert.equal(away.tone, "unknown");
    assert.doesNotMatch(away.headline, /^Recording:/);
    assert.equal(describeSession(null, links("none")).tone, "unknown");
    assert.equal(describeSession(session("something_new"), links("none")).tone, "unknown");
  });

  test("keeps the reason and the time where the headline has no room for them", () => {
    const forced = describeSession(session("forced_out", "A999 logged in on 2001"), links("unconnected"));
    assert.match(forced.detail, /A999 logged in on 2001/);
    assert.match(describeSession(session("refused", "wrong password"), links("receiving")).detail, /since 10:02:30/);
    assert.equal(hhmm(at), "10:02");
  });
});

describe("the desk's fields", () => {
  test("a port is passed as the control's 16-bit value, whose low 16 bits it connects to", () => {
    const cases = [["1", 1], ["5100", 5100], ["32767", 32767], ["32768", -32768], ["60000", -5536], ["65535", -1],
      [" 5100 ", 5100], ["0", null], ["65536", null], ["-1", null], ["51.5", null], ["", null], ["x", null]];
    for (const [input, want] of cases) {
      const got = portToI2(input);
      assert.equal(got, want, JSON.stringify(input));
      if (got !== null) assert.equal(got & 0xffff, Number(input), `low 16 bits of ${input}`);
    }
  });

  test("a text's wire length counts a Korean character as two bytes", () => {
    for (const [text, n] of [["20261213100230", 14], ["", 0], ["홍길동", 6], ["10시", 4]]) {
      assert.equal(wireLength(text), n, text);
    }
  });
});
