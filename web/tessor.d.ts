// Types of the tessor-bridge client (tessor.js).

/** A 16-bit signed integer, -32768..32767. */
export type I2 = number;
/** A text; null passes an absent text. */
export type Text = string | null;

export declare const PROTOCOL: "tessor.v1";
export declare const DEFAULT_PORT: 5180;
export declare const IDOK: 1, IDCANCEL: 2, IDABORT: 3, IDRETRY: 4, IDIGNORE: 5, IDYES: 6, IDNO: 7;

// generated:method-names (tools/gen/Surface.cpp from the member table; do not edit)
export type MethodName =
  | "ConnectToORV" | "LoginToORV" | "LogOffFromORV" | "GetCallID" | "SendMarkInfo" | "SendBasicInfo" | "SendPostInfo"
  | "SendExtendInfo" | "ConnectToORV2" | "LoginToORV2" | "LogOffFromORV2" | "SetSelectionRecord"
  | "StartSelectRecord" | "StopSelectRecord" | "SetInterval" | "GetVersion" | "DisconnectFromORV";
// end generated:method-names
export declare const METHODS: Readonly<Record<MethodName, readonly string[]>>;
export declare const PROPERTIES: readonly PropertyName[];
export declare const EVENTS: readonly ControlEventName[];

// generated:properties (tools/gen/Surface.cpp from the member table; do not edit)
export interface Properties {
  /** DISPID 5, BSTR. */
  CallID: string;
  /** DISPID 17, UI2. */
  AStatus: number;
  /** DISPID 18, UI2. */
  RType: number;
  /** DISPID 20, BSTR. */
  OcxVersion: string;
}
export type PropertyName = keyof Properties;
/** The properties set() may write. */
export type WritablePropertyName = "CallID" | "AStatus" | "RType" | "OcxVersion";
// end generated:properties

/** "lost": waiting for the 5 s reconnection; "unconnected": nothing will retry it (a failed connect, a forced log-out). */
export type LinkStateName = "none" | "connected" | "receiving" | "lost" | "unconnected";
export interface LinkState {
  state: LinkStateName;
  /** "" when none. */
  server: string;
  /** 0 when none. */
  port: number;
}
export interface Links {
  main: LinkState;
  sub: LinkState;
}

/**
 * Whether the agent's calls are being recorded: the library's session record,
 * which the bridge forwards as it is. The first of these that holds:
 * - "forced_out": the server logged the agent out; no login sent since.
 * - "refused": the server refused the last login (reason says why); no login sent since.
 * - "logged_out": the agent logged off; no login sent since.
 * - "logging_in": a login was sent and no link has accepted it yet (10 s at most,
 *   then the state the links give, with the reason "no answer to the login").
 * - "logged_in": recording; every link in use is receiving.
 * - "degraded": recording over one link while another link in use is down.
 * - "reconnecting": logged in, but no link is receiving; the library reconnects.
 * - "connected": a link is receiving, nobody is logged in.
 * - "unconnected": no link is receiving.
 */
// generated:session-states (tools/gen/Surface.cpp from the state tables; do not edit)
export type SessionStateName =
  "unconnected" | "connected" | "logging_in" | "logged_in" | "degraded" | "reconnecting" | "logged_out" | "refused"
  | "forced_out";
export type SessionLoginState = "idle" | "pending" | "accepted" | "refused" | "off";
// end generated:session-states
/** The agent of the last login sent (never the password). */
export interface SessionAgent {
  ext: string;
  aid: string;
  tenant: string;
}
export interface Session {
  state: SessionStateName;
  /** When the state began, ms since the epoch (the bridge's clock). */
  since: number;
  /** Null, or a short English reason, e.g. "wrong password", "no answer to the login". */
  reason: string | null;
  /** Null before the first login. */
  agent: SessionAgent | null;
  /** Each slot's link and its login on that link, as the library pairs them. */
  slots: { main: SessionSlot; sub: SessionSlot };
}
/** A slot's login on its current link. */
export interface SessionSlot {
  /** The link's state (as in links). */
  link: LinkStateName;
  login: SessionLoginState;
  /** The server's result code when refused, else null. */
  code: number | null;
}

/** An event or box that fired while no page was connected: the frame that would have been sent, and when. */
export type MissedFrame =
  | { event: ControlEventName; args: unknown[]; time: number }
  | { msgbox: number; caption: string; text: string; style: number; time: number };

/** A request of this client that the bridge has not answered yet. */
export interface InFlightCall {
  id: number;
  /** The method's name, or "get Prop" / "set Prop". */
  name: string;
  /** Its arguments; a password reads "****". */
  args: unknown[];
  /** When it was sent, ms since the epoch. */
  started: number;
  /** How long it has been waiting, in ms, when inFlight was read. */
  age: number;
}

export interface Hello {
  protocol: number;
  version: string;
  properties: Properties;
  links?: Links;
  session?: Session;
  /** New whenever the bridge process (and its control) is new. */
  instance?: string;
  /** What fired while no page was connected (the last 32); handed to one page only. */
  missed?: MissedFrame[];
}

/** The control's events and the arguments each firing passes. */
export interface ControlEvents {
  /** No argument: read properties.CallID (or wait for SetCurrentCallID). */
  SetCallID: [];
  /** The record type. */
  LoginSuccess: [type: number];
  RecTypeChange: [type: number];
  AgentStatusChange: [status: number];
  /** 0 or 1 after a log-off, 2 when a link was lost, 9 on a forced log-out. */
  Disconnected: [status: number];
  SetCurrentCallID: [CallID: string];
  SetTelNumber: [Phone: string];
}
export type ControlEventName = keyof ControlEvents;

/** The seat's own events besides the control's. */
export interface SeatEvents extends ControlEvents {
  /** Every control event, after its own handlers. */
  event: [name: ControlEventName, args: unknown[]];
  /** A link changed state (also once after each hello). */
  links: [links: Links];
  /** The session changed (also once after each hello). */
  session: [session: Session];
  /** Reconnected to a new bridge instance while the agent was logged in (or logging in): the login is gone. */
  "session-lost": [info: { previous: Session; instance: string | null }];
  /** A property changed (also once after each hello). */
  properties: [properties: Properties];
  /** A message box opened. */
  msgbox: [box: MessageBox];
  /** A box closed without this client answering it (answered elsewhere, or the bridge went away). */
  "msgbox-closed": [box: MessageBox];
  /** The socket dropped; calls in flight were rejected with "bridge_lost"; reconnection begins. */
  "bridge-lost": [info: { code: number; reason: string }];
  /** The socket is back; properties and links were refreshed from the new hello. */
  "bridge-back": [hello: Hello];
  /** The bridge refused a frame it could not tie to a request. */
  error: [error: TessorError];
}
export type SeatEventName = keyof SeatEvents;

export type ButtonId = 1 | 2 | 3 | 4 | 5 | 6 | 7;
export interface Button {
  id: ButtonId;
  label: string;
}
export type BoxIcon = "error" | "question" | "warning" | "information" | "none";

export interface StyleDescription {
  buttons: Button[];
  defaultButton: ButtonId;
  icon: BoxIcon;
  topmost: boolean;
}
export declare function describeStyle(style: number): StyleDescription;

export interface MessageBox extends StyleDescription {
  readonly id: number;
  readonly caption: string;
  readonly text: string;
  /** The Windows MB_* bits. */
  readonly style: number;
  /** Aborted when the box was closed elsewhere; reason "answered_elsewhere", "bridge_lost" or "closed". */
  readonly signal: AbortSignal;
  readonly answered: boolean;
  readonly open: boolean;
  /** Closes the box for every client; false when it was no longer open. */
  answer(button?: ButtonId): boolean;
}

/** What the message-box handler returns: a button answers the box; nothing leaves it open. */
export type MessageBoxHandler = (box: MessageBox) => ButtonId | void | Promise<ButtonId | void>;

// generated:bridge-codes (tools/gen/Surface.cpp from the status table; do not edit)
/** The codes the bridge refuses a request with. */
export type BridgeErrorCode = "bad_request" | "unknown_name" | "arg_count" | "arg_type" | "out_of_range"
  | "read_only";
// end generated:bridge-codes
export type ErrorCode =
  | BridgeErrorCode
  | "bridge_lost" | "bridge_unreachable" | "bridge_refused" | "closed" | "timeout";

export declare class TessorError extends Error {
  readonly code: ErrorCode;
  constructor(code: ErrorCode, message?: string);
}

export interface ConnectOptions {
  /** The WebSocket class; default globalThis.WebSocket (under node < 22 pass the "ws" package's). */
  WebSocket?: unknown;
  /** Reconnect when the socket drops (default true). */
  reconnect?: boolean;
  /** First and longest pause between attempts, in ms (default 250 and 5000; doubled each time, with jitter). */
  minDelay?: number;
  maxDelay?: number;
  /** Rejects a request with "timeout" after this many ms (default 0: wait; a connect may block for long). */
  timeout?: number;
  /** The fetch used to tell bridge_refused from bridge_unreachable; default globalThis.fetch. */
  fetch?: unknown;
  /** A socket without the bridge's hello this many ms after its opening has failed (default 10000). */
  handshakeTimeout?: number;
}

export interface Seat {
  /** The WebSocket address in use. */
  readonly url: string;
  /** The control's values: from the hello, then as the bridge sends their changes (before the event that changed them). */
  readonly properties: Readonly<Properties>;
  readonly links: Readonly<Links>;
  /** The control's version from the hello, e.g. "1.0.0.28". */
  readonly version: string;
  readonly protocol: number;
  /** True between a hello and the socket's loss. */
  readonly connected: boolean;
  /** Boxes open now, oldest first. */
  readonly messageBoxes: MessageBox[];
  /** The seat's session from the bridge; null before the first hello. Kept as last known while the bridge is away. */
  readonly session: Readonly<Session> | null;
  /** The bridge's instance id from the last hello; null before the first. */
  readonly instance: string | null;
  /** What fired while no page was connected, from the last hello ([] when nothing). */
  readonly missed: readonly MissedFrame[];
  /** This client's unanswered requests, oldest first. */
  readonly inFlight: InFlightCall[];

  ConnectToORV(server: Text, port: I2): Promise<number>;
  LoginToORV(ExtNo: Text, AID: Text, PWD: Text, Tenant: Text): Promise<number>;
  LogOffFromORV(ExtNo: Text, AID: Text, Tenant: Text): Promise<number>;
  GetCallID(ExtNo: Text, AID: Text, Tenant: Text): Promise<null>;
  SendMarkInfo(ExtNo: Text, CallID: Text, AID: Text, Tenant: Text): Promise<null>;
  SendBasicInfo(ExtNo: Text, CallID: Text, ANI: Text, DNIS: Text, AID: Text, Tenant: Text, type: I2): Promise<null>;
  SendPostInfo(ExtNo: Text, CallID: Text, start: Text, desc: Text, AID: Text, Tenant: Text): Promise<null>;
  SendExtendInfo(ExtNo: Text, CallID: Text, name: Text, cid: Text, ctel: Text, info1: Text, info2: Text,
    info3: Text, info4: Text, info5: Text, AID: Text, Tenant: Text): Promise<null>;
  ConnectToORV2(server: Text, port: I2): Promise<number>;
  LoginToORV2(ExtNo: Text, AID: Text, PWD: Text, Tenant: Text): Promise<number>;
  LogOffFromORV2(ExtNo: Text, AID: Text, Tenant: Text): Promise<number>;
  SetSelectionRecord(ExtNo: Text, CallID: Text, AID: Text, Tenant: Text): Promise<null>;
  StartSelectRecord(ExtNo: Text, CallID: Text, AID: Text, Tenant: Text): Promise<null>;
  StopSelectRecord(ExtNo: Text, CallID: Text, AID: Text, Tenant: Text): Promise<null>;
  SetInterval(interval: I2): Promise<null>;
  GetVersion(): Promise<string>;
  DisconnectFromORV(): Promise<true>;

  /** Any method by name, untyped. */
  call(name: string, ...args: unknown[]): Promise<unknown>;

  get<P extends PropertyName>(prop: P): Promise<Properties[P]>;
  set<P extends WritablePropertyName>(prop: P, value: Properties[P]): Promise<Properties[P]>;

  /** Returns a function that unsubscribes. */
  on<E extends SeatEventName>(name: E, fn: (...args: SeatEvents[E]) => void): () => void;
  off<E extends SeatEventName>(name: E, fn: (...args: SeatEvents[E]) => void): void;
  /** The arguments of the next firing; rejects with "timeout" after ms (0: never). */
  next<E extends SeatEventName>(name: E, ms?: number): Promise<SeatEvents[E]>;

  /** One handler per seat; boxes already open are handed to it at once. Returns a function that removes it. */
  onMessageBox(fn: MessageBoxHandler | null): () => void;

  /** Closes the socket for good; resolves once the bridge has seen it go. */
  close(): Promise<void>;
}

/** The bridge's WebSocket address for url (default: the page's own bridge, else ws://127.0.0.1:5180/v1). */
export declare function bridgeUrl(url?: string | URL | null): string;

/** The states in which a session counts as logged in (or logging in) for "session-lost". */
export declare const LIVE_SESSION_STATES: readonly SessionStateName[];

/**
 * Opens the seat; resolves after the bridge's hello. Rejects with "bridge_refused" when the bridge
 * answered but refused this page, "bridge_unreachable" when nothing answered.
 */
export declare function connect(url?: string | URL | null, options?: ConnectOptions): Promise<Seat>;

/** What checkBridge found: whether this page's origin may reach the bridge, and if not, why. */
export interface BridgeCheck {
  ok: boolean;
  /** "no_policy": the browser blocked it (Local Network Access, no managed policy); "origin_not_allowed": the bridge refused this page; "bridge_down": nothing answered. */
  reason: "ok" | "no_policy" | "origin_not_allowed" | "bridge_down";
  /** The page's origin ("" outside a page). */
  origin: string;
  /** The bridge's WebSocket address that was tried. */
  bridge: string;
  /** One sentence for the operator, with what to do. */
  message: string;
}
/** Tries the bridge from this page's own origin (default ws://127.0.0.1:5180/v1, or the page's own bridge); never rejects. */
export declare function checkBridge(url?: string | URL | null, options?: ConnectOptions): Promise<BridgeCheck>;
