// Compiled (not run) by web/test/run: the declarations must accept this use
// of the client and reject the marked misuses.
import { checkBridge, connect, IDOK, TessorError, type MessageBox, type Seat } from "../tessor.js";

async function check(): Promise<void> {
  const r = await checkBridge(null, { handshakeTimeout: 2000 });
  if (!r.ok && r.reason === "no_policy") console.log(r.origin, r.bridge, r.message);
  // @ts-expect-error the reasons are a closed list
  if (r.reason === "blocked") return;
}

async function desk(): Promise<void> {
  const seat: Seat = await connect("ws://127.0.0.1:5180/v1", { minDelay: 100 });
  const r: number = await seat.LoginToORV("2001", "A100", "1234", null);
  const v: string = await seat.GetVersion();
  const ok: true = await seat.DisconnectFromORV();
  const none: null = await seat.SendBasicInfo("2001", "id", "ani", "dnis", "A100", "T1", 1);
  const status: number = await seat.get("AStatus");
  const id: string = await seat.set("CallID", "x");
  const off = seat.on("SetCurrentCallID", (callId) => callId.toUpperCase());
  off();
  seat.on("LoginSuccess", (type) => type.toFixed());
  seat.on("links", (links) => links.main.state === "receiving");
  const [reason] = await seat.next("Disconnected", 1000);
  seat.onMessageBox((box: MessageBox) => (box.icon === "error" ? IDOK : undefined));
  seat.onMessageBox(async (box) => {
    box.signal.addEventListener("abort", () => undefined);
    return box.defaultButton;
  });
  try {
    await seat.call("Anything", 1, "two");
  } catch (e) {
    if (e instanceof TessorError && e.code === "arg_count") return;
  }
  // @ts-expect-error a port is a number
  await seat.ConnectToORV("127.0.0.1", "5100");
  // @ts-expect-error LoginToORV takes four texts
  await seat.LoginToORV("2001", "A100");
  // @ts-expect-error no such property
  await seat.get("Nope");
  // @ts-expect-error no such event
  seat.on("LoginFailed", () => undefined);
  // @ts-expect-error CallID is a text
  await seat.set("CallID", 5);
  await seat.close();
  void [r, v, ok, none, status, id, reason];
}
void desk;

async function sessionUse(seat: Seat): Promise<void> {
  const state: string | undefined = seat.session?.state;
  const ext: string | undefined = seat.session?.agent?.ext;
  seat.on("session", (s) => s.reason?.length);
  seat.on("session-lost", ({ previous, instance }) => previous.state === "logged_in" && instance);
  for (const m of seat.missed) if ("event" in m) void m.time;
  for (const c of seat.inFlight) void (c.age + c.started);
  const inst: string | null = seat.instance;
  // @ts-expect-error no such session state
  if (seat.session?.state === "online") return;
  try {
    await connect();
  } catch (e) {
    if (e instanceof TessorError && (e.code === "bridge_refused" || e.code === "bridge_unreachable")) return;
  }
  void [state, ext, inst];
}
void sessionUse;
