// What the desk's headline says: whether the agent's calls are being
// recorded, in one line, from the seat's session record and its links.
// No page and no socket here, so node reads it as well as the browser.

const SLOTS = ["main", "sub"];

const pad = (n, w = 2) => String(n).padStart(w, "0");

// "10:02" in the page's own time zone.
export function hhmm(ms) {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// "10:02:03", with the day in front ("12-12 22:14:03") when it is not today.
export function stamp(ms, now = Date.now()) {
  const d = new Date(ms);
  const t = `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
  return d.toDateString() === new Date(now).toDateString() ? t : `${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${t}`;
}

function who(agent) {
  const aid = agent?.aid || "?";
  return agent?.ext ? `${aid} on ${agent.ext}` : aid;
}

const inUse = (links) => SLOTS.filter((s) => links?.[s] && links[s].state !== "none");

function lostLinks(names) {
  return names.length === 1 ? `${names[0]} link lost` : `${names.join(" and ")} links lost`;
}

// The headline for a session (null before the bridge sent one), the links
// the seat reported, and whether the bridge is reachable at all. Answers
// {tone, headline, detail}; tone is "ok" (recording), "risk" (recording
// over one link only), "bad" (not recording), "pending" (a login waits for
// its answer) or "unknown" (the page cannot tell).
export function describeSession(session, links, bridgeUp = true) {
  if (!bridgeUp) {
    return { tone: "unknown", headline: "Recording state unknown: no contact with the bridge, retrying",
      detail: "The recording links may still be up; the desk cannot see them until the bridge answers." };
  }
  if (!session) {
    return { tone: "unknown", headline: "Recording state unknown: the bridge has not said", detail: "" };
  }
  const since = session.since ? `since ${stamp(session.since)}` : "";
  const reason = session.reason || "";
  const detail = (...parts) => parts.filter(Boolean).join(" · ");
  const agent = session.agent || {};
  const used = inUse(links);
  const up = used.filter((s) => links[s].state === "receiving");
  const down = used.filter((s) => links[s].state !== "receiving");
  switch (session.state) {
    case "logged_in":
      return { tone: "ok", headline: `Recording: logged in as ${who(agent)}`,
        detail: detail(since, agent.tenant && `tenant ${agent.tenant}`, used.length > 1 && "over main and sub") };
    case "degraded": {
      // A link that receives without a login records nothing: should the
      // other fail, recording stops.
      const slots = session.slots || {};
      const notIn = SLOTS.filter((s) => slots[s]?.link === "receiving" && slots[s]?.login !== "accepted");
      if (notIn.length) {
        const over = SLOTS.find((s) => slots[s]?.link === "receiving" && slots[s]?.login === "accepted");
        return { tone: "risk", headline: `At risk: ${notIn[0]} link not logged in`,
          detail: detail(since, `recording over ${over || "the other"} only`, `logged in as ${who(agent)}`,
            `log in again to record over ${notIn[0]} too`) };
      }
      const retrying = down.some((s) => links[s].state === "lost") || down.length === 0;
      return { tone: "risk",
        headline: `At risk: ${lostLinks(down.length ? down : ["one"])}, recording over ${up[0] || "the other"}, ` +
          (retrying ? "reconnecting" : "not reconnecting"),
        detail: detail(since, `logged in as ${who(agent)}`,
          !retrying && "Disconnect and connect again to bring the lost link back") };
    }
    case "reconnecting":
      return { tone: "bad", headline: `Not recording: ${lostLinks(used.length ? used : ["all"])}, reconnecting`,
        detail: detail(since, `logged in as ${who(agent)}`, "the login is sent again when a link is back") };
    case "logging_in":
      return { tone: "pending", headline: `Not recording yet: logging in as ${who(agent)}…`, detail: since };
    case "refused":
      return { tone: "bad", headline: `Not recording: ${reason || "login refused"}`,
        detail: detail(since, `login of ${who(agent)} refused`) };
    case "forced_out":
      return { tone: "bad", headline: `Not recording: logged out by the server at ${hhmm(session.since)}`,
        detail: detail(reason.replace(/^logged out by the server:\s*/, ""), `${who(agent)} must log in again`) };
    case "logged_out":
      return { tone: "bad", headline: `Not recording: logged off at ${hhmm(session.since)}`,
        detail: detail(reason, agent.aid && `${who(agent)} logged off`) };
    case "connected":
      return { tone: "bad", headline: `Not recording: ${reason || "connected, not logged in"}`,
        detail: detail(since, reason ? "connected, not logged in" : "log in to start recording") };
    case "unconnected":
      return { tone: "bad", headline: `Not recording: ${reason || "not connected to a recording server"}`,
        detail: detail(since, down.length ? "a failed connect holds its slot until Disconnect" : "") };
    default:
      return { tone: "unknown", headline: `Recording state unknown: ${session.state}`, detail: since };
  }
}

// The control takes a port as a 16-bit signed integer and connects to its
// low 16 bits, so 60000 travels as -5536. Answers null for no valid port.
export function portToI2(port) {
  const n = typeof port === "number" ? port : Number(String(port).trim());
  if (!Number.isInteger(n) || n < 1 || n > 65535) return null;
  return n > 32767 ? n - 65536 : n;
}

// A text's length on the wire: code page 949 takes one byte for ASCII and
// two for a Korean (or any other) character.
export function wireLength(text) {
  let n = 0;
  for (const ch of String(text)) n += ch.codePointAt(0) < 0x80 ? 1 : 2;
  return n;
}

// "20261213100203": the form of the 14-byte time stamps the server keeps.
export function timeStamp(ms = Date.now()) {
  const d = new Date(ms);
  return `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}` +
    `${pad(d.getHours())}${pad(d.getMinutes())}${pad(d.getSeconds())}`;
}
