// Types of the tessor-bridge client (tessor.js).

/** A 16-bit signed integer, -32768..32767. */
export type I2 = number;
/** A text; null passes an absent text. */
export type Text = string | null;

export declare const PROTOCOL: "tessor.v1";
export declare const DEFAULT_PORT: 5180;
export declare const IDOK: 1, IDCANCEL: 2, IDABORT: 3, IDRETRY: 4, IDIGNORE: 5, IDYES: 6, IDNO: 7;

export type MethodName =
  | "ConnectToORV" | "LoginToORV" | "LogOffFromORV" | "GetCallID" | "SendMarkInfo" | "SendBasicInfo"
  | "SendPostInfo" | "SendExtendInfo" | "ConnectToORV2" | "LoginToORV2" | "LogOffFromORV2"
  | "SetSelectionRecord" | "StartSelectRecord" | "StopSelectRecord" | "SetInterval" | "GetVersion"
  | "DisconnectFromORV";
export declare const METHODS: Readonly<Record<MethodName, readonly string[]>>;
export declare const PROPERTIES: readonly PropertyName[];
export declare const EVENTS: readonly ControlEventName[];

export interface Properties {
  CallID: string;
  /** Agent status; 3 after a successful login. */
  AStatus: number;
  /** Record type. */
  RType: number;
  OcxVersion: string;
}
export type PropertyName = keyof Properties;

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

export interface Hello {
  protocol: number;
  version: string;
  properties: Properties;
  links?: Links;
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

export type ErrorCode =
  | "unknown_name" | "arg_count" | "arg_type" | "out_of_range" | "bad_request"
  | "bridge_lost" | "bridge_unreachable" | "closed" | "timeout";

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
}

export interface Seat {
  /** The WebSocket address in use. */
  readonly url: string;
  /** Kept current from the hello, the events and get/set answers. */
  readonly properties: Readonly<Properties>;
  readonly links: Readonly<Links>;
  /** The control's version from the hello, e.g. "1.0.0.28". */
  readonly version: string;
  readonly protocol: number;
  /** True between a hello and the socket's loss. */
  readonly connected: boolean;
  /** Boxes open now, oldest first. */
  readonly messageBoxes: MessageBox[];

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
  set<P extends PropertyName>(prop: P, value: Properties[P]): Promise<Properties[P]>;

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

/** Opens the seat; resolves after the bridge's hello, rejects with "bridge_unreachable". */
export declare function connect(url?: string | URL | null, options?: ConnectOptions): Promise<Seat>;
