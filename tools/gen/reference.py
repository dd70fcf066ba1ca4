#!/usr/bin/env python3
"""Writes docs/reference.md, the host developer's reference, from the
control's interface description.

The member table (DISPIDs, names, kinds, types, parameters in dispatch
order, help texts) is read from the built library through the Python
binding; the Korean texts come from the one table in tools/gen/texts.py.
What neither can say (limits, results, log lines, meaning of arguments) is
in NOTES below, keyed by member name: every member of the table needs its
notes and every note its member, or the tool fails.

    TESSOR_LIBRARY=build/default/module/libtessor.so.1 \\
        python3 tools/gen/reference.py > docs/reference.md
    python3 tools/gen/reference.py --check docs/reference.md   # the drift test
"""
import difflib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "python"))
sys.path.insert(0, HERE)

from texts import TEXTS  # noqa: E402

TEXT = {name: text for name, _, text in TEXTS}

# The byte limits of the argument checks: a text of this many bytes (in
# code page 949) or more is refused with the text named here.
LIMITS = {
    "ExtNo": (24, "TEXT_REFUSE_EXTNO"),
    "AID": (32, "TEXT_REFUSE_AID"),
    "Tenant": (32, "TEXT_REFUSE_TENANT"),
    "PWD": (32, "TEXT_REFUSE_PWD"),
    "CallID": (128, "TEXT_REFUSE_CALLID"),
    "ANI": (24, "TEXT_REFUSE_ANI"),
    "DNIS": (24, "TEXT_REFUSE_DNIS"),
    "desc": (128, "TEXT_REFUSE_DESC"),
    "start": (15, "TEXT_REFUSE_START"),
    "name": (64, "TEXT_REFUSE_NAME"),
    "cid": (32, "TEXT_REFUSE_CID"),
    "ctel": (24, "TEXT_REFUSE_CTEL"),
    "info1": (1024, "TEXT_REFUSE_INFO1"),
    "info2": (1024, "TEXT_REFUSE_INFO2"),
    "info3": (256, "TEXT_REFUSE_INFO3"),
    "info4": (256, "TEXT_REFUSE_INFO4"),
    "info5": (256, "TEXT_REFUSE_INFO5"),
}
# The login and log-off methods name AID and Tenant with their own texts.
LOGIN_TEXTS = {"AID": "TEXT_REFUSE_AID_LOGIN", "Tenant": "TEXT_REFUSE_TENANT_LOGIN"}

ROUTED = ("Sent on the main link; when that send fails, on the sub link; when both fail the log gets "
          "\"%s\". Nothing is sent or logged by the routing while the main slot is empty." % TEXT["TEXT_NO_LINK"])
NO_CALLID = "An empty CallID is not sent: the log gets \"%s\"." % TEXT["TEXT_NO_CALLID"]
EVERY_LINK = "Sent on every link present (main, then sub); results are not used."

# Per member: what it does, its checks, its result, its log lines.
NOTES = {
    "ConnectToORV": dict(
        does="Connects the main link and starts its receive thread. Sets g_bRun before the attempt "
             "(also when it fails). Up to four attempts, each waiting up to 1 s, with a 2 s pause after each "
             "failed one: a server that does not answer holds the host thread about 12 s. A failed link object "
             "stays in the slot, so a second ConnectToORV answers 0 until DisconnectFromORV.",
        result="1 connected, 0 not (or a link object is already in the main slot).",
        logs=["ConnectToORV : SERVER(server), PORT(port)", "ConnectToORV Success. | ConnectToORV Fail."]),
    "ConnectToORV2": dict(
        does="Connects the sub link: one attempt (up to about 1 s). When a login is stored (the module-wide "
             "last login), it is sent again on the new link at once.",
        result="1 connected, 0 not (or a link object is already in the sub slot).",
        logs=["ConnectToORV2 : SERVER(server), PORT(port)", "QuickConnect - socket Connect fail (failed)",
              "the login lines of LoginToORV (a stored login), or 2 - TENANT(..), AID(..), PWD(****), DN(..)"]),
    "LoginToORV": dict(
        does="Sends the login on the main link and stores it as the module-wide last login, which every "
             "reconnection (of any control in the process) sends again. PWD is not checked; the packet "
             "carries its first 31 bytes. The answer arrives as LoginSuccess or as a message box.",
        result="1 when a link object is in the main slot (the packet was handed to it), else 0; 0 when refused.",
        logs=["TENANT(..), AID(..), DN(..) login packet send success | ... send fail",
              "1- TENANT(..), AID(..), PWD(****), DN(..)",
              "LoginToORV : Tenant(..), DN(..), ID(..), PWD(****)"],
        checks=["ExtNo", "AID", "Tenant"], login=True),
    "LoginToORV2": dict(
        does="LoginToORV on the sub link; PWD is checked too.",
        result="1 when a link object is in the sub slot, else 0; 0 when refused.",
        logs=["the two login packet lines of LoginToORV", "LoginToORV2 : Tenant(..), DN(..), ID(..), PWD(****)"],
        checks=["ExtNo", "AID", "PWD", "Tenant"], login=True),
    "LogOffFromORV": dict(
        does="Sends the log-off on the main link. The answer arrives as Disconnected(0) or Disconnected(1).",
        result="1 when a link object is in the main slot, else 0; 0 when refused.",
        logs=["LogOffFromORV : Tenant(..), DN(..), ID(..)"],
        checks=["ExtNo", "AID", "Tenant"], login=True),
    "LogOffFromORV2": dict(
        does="LogOffFromORV on the sub link.",
        result="1 when a link object is in the sub slot, else 0; 0 when refused.",
        logs=["LogOffFromORV2 : Tenant(..), DN(..), ID(..)"],
        checks=["ExtNo", "AID", "Tenant"], login=True),
    "GetCallID": dict(
        does="Asks for the id of the call being recorded. " + ROUTED +
             " The answer fires SetCallID, then SetCurrentCallID, and sets CallID.",
        result="none.",
        logs=["call GetCallID.", "GetCallID : Tenant(..), DN(..), ID(..)"],
        checks=["ExtNo", "AID", "Tenant"]),
    "SendMarkInfo": dict(
        does="Marks the call with the present time. " + NO_CALLID + " " + ROUTED + " The server does not answer.",
        result="none.", prefix="SendMarkInfo : ",
        logs=["SendMarkInfo : Tenant(..), DN(..), ID(..), CALLID(..)"],
        checks=["ExtNo", "AID", "CallID", "Tenant"]),
    "SendBasicInfo": dict(
        does="The calling (ANI) and dialled (DNIS) number and the call type. ANI and DNIS given as the text "
             "\"(null)\" (or absent) are sent empty. " + NO_CALLID + " " + ROUTED,
        result="none.", prefix="SendBasicInfo : ",
        logs=["SendBasicInfo : Tenant(..), DN(..), ID(..), CALLID(..), ANI(..), DNIS(..), TYPE(type)"],
        checks=["ExtNo", "AID", "ANI", "DNIS", "CallID", "Tenant"]),
    "SendPostInfo": dict(
        does="The after-call note (desc) with the call's start time (start). \"(null)\" in desc or start is "
             "sent empty. " + NO_CALLID + " " + ROUTED,
        result="none.", prefix="SendPostInfo : ",
        logs=["SendPostInfo : Tenant(..), DN(..), ID(..), CALLID(..), DESC(..)"],
        checks=["ExtNo", "AID", "desc", "CallID", "start", "Tenant"]),
    "SendExtendInfo": dict(
        does="Customer data. A call whose twelve arguments all equal the previous call's (ASCII letters "
             "without regard to case) is not sent. \"(null)\" in name, cid, ctel or info1..info5 is sent "
             "empty. The arguments are remembered before the checks, a refused call's too. " + NO_CALLID +
             " " + ROUTED,
        result="none.", prefix="SendExtendInfo : ",
        logs=["SendExtendInfo : Tenant(..), DN(..), ID(..), CALLID(..), NAME(..), CID(..), CTEL(..), "
              "INFO1(..) ... INFO5(..)",
              "SendExtendInfo All info duplicate - EXTNO(..), CALLID(..), ... TENANT(..)"],
        checks=["ExtNo", "AID", "CallID", "Tenant", "info1", "info2", "info3", "info4", "info5", "name", "cid",
                "ctel"]),
    "SetSelectionRecord": dict(
        does="Marks the call for selective recording. An empty CallID logs \"%s\" and sends nothing, even "
             "with no link. " % TEXT["TEXT_NO_CALLID"] + EVERY_LINK,
        result="none.",
        logs=["SetSelectionRecord : Tenant(..), DN(..), ID(..), CALLID(..)"],
        checks=["ExtNo", "AID", "CallID", "Tenant"]),
    "StartSelectRecord": dict(
        does="Starts selective recording. " + EVERY_LINK,
        result="none.",
        logs=["StartSelectRecord : Tenant(..), DN(..), ID(..), CALLID(..)"],
        checks=["ExtNo", "AID", "CallID", "Tenant"]),
    "StopSelectRecord": dict(
        does="Stops selective recording. " + EVERY_LINK,
        result="none.",
        logs=["StopSelectRecord : Tenant(..), DN(..), ID(..), CALLID(..)"],
        checks=["ExtNo", "AID", "CallID", "Tenant"]),
    "SetInterval": dict(
        does="Any I2. When a call id arrives empty and the interval is above 0, the host thread (and the "
             "receive thread delivering the id) sleep interval seconds before SetCallID fires.",
        result="none.", logs=["SetInterval - interval", "Sleep - interval * 1000 (after such a pause)"]),
    "GetVersion": dict(does="The control's version.", result="\"1.0.0.28\".", logs=[]),
    "DisconnectFromORV": dict(
        does="Clears g_bRun (module-wide: the receive threads of every control in the process end quietly) "
             "and tears both links down, waiting up to 500 ms for each receive thread. The reconnection timers "
             "stay armed and find the slots empty.",
        result="TRUE, always.",
        logs=["ReceiveProcess stopped (from each receive thread)"]),
    # Properties
    "CallID": dict(does="The last call id the server delivered (set before SetCallID fires); the host may "
                        "write it.", logs=[]),
    "AStatus": dict(does="The agent status: 3 after LoginSuccess; the value of each AgentStatusChange.", logs=[]),
    "RType": dict(does="The record type of LoginSuccess and of each RecTypeChange.", logs=[]),
    "OcxVersion": dict(does="\"1.0.0.28\" until the host writes it.", logs=[]),
    # Events
    "SetCallID": dict(does="A call id arrived (GetCallID's answer). Declared with one text parameter, fired "
                           "with none: read the CallID property, or wait for SetCurrentCallID, which follows."),
    "LoginSuccess": dict(does="The login answer with result 3 (success): type is the record type. AStatus "
                              "becomes 3 and RType the type. Other results open a message box instead."),
    "RecTypeChange": dict(does="The server changed the record type; RType follows."),
    "AgentStatusChange": dict(does="The server changed the agent status; AStatus follows."),
    "Disconnected": dict(does="status 0: a log-off answered with success; 1: a log-off answered with failure; "
                              "2: a link was lost (it is reconnected every 5 s and logged in again); 9: the "
                              "server logged the agent out because the same agent logged in elsewhere (g_bRun "
                              "is cleared; the warning box follows). Which link it is about: the link-state "
                              "handler of the C API (below)."),
    "SetCurrentCallID": dict(does="The call id itself (up to 127 bytes; \"\" when the server had none), "
                                  "right after SetCallID."),
    "SetTelNumber": dict(does="Never fired by the system: nothing sets the number. A host sending the "
                              "window message WM_SET_TELNUMBER (0x46A) gets it with \"\"."),
}

TYPE_NAMES = {0: "void", 1: "BSTR", 2: "I2", 3: "UI2", 4: "I4", 5: "BOOL"}
# A member the table does not mark as the original interface's.
BEYOND = " (beyond the original interface: not in the type library)"


def box_text(name):
    return TEXT[name].replace("\n", "\\n")


def member_section(m):
    notes = NOTES[m.name]
    out = []
    params = ", ".join("%s %s" % (TYPE_NAMES[t], n) for n, t in m.params)
    if m.kind == 0:
        out.append("### %s\n" % m.name)
        out.append("`%s %s(%s)` — DISPID %d%s%s\n" % (TYPE_NAMES[m.result], m.name, params, m.dispid,
                                                       ", help \"%s\"" % m.help if m.help else ", no help text",
                                                       "" if m.original else BEYOND))
        out.append(notes["does"] + "\n")
        checks = notes.get("checks", [])
        if checks:
            out.append("Checked in this order; the first text that is too long refuses the call (nothing is "
                       "sent) and logs its text%s:\n" % (" after \"%s\"" % notes["prefix"] if "prefix" in notes
                                                         else ""))
            out.append("| parameter | at most | refusal text |\n|---|---:|---|")
            for p in checks:
                limit, text = LIMITS[p]
                if notes.get("login") and p in LOGIN_TEXTS:
                    text = LOGIN_TEXTS[p]
                out.append("| %s | %d bytes | %s |" % (p, limit - 1, TEXT[text].replace("%d", str(limit))))
            out.append("")
        out.append("Result: " + notes["result"] + "\n")
        if notes["logs"]:
            out.append("Log lines:\n")
            out.extend("- `%s`" % line for line in notes["logs"])
            out.append("")
    elif m.kind == 1:
        out.append("| %s | %d | %s | %s | %s |" % (m.name, m.dispid, TYPE_NAMES[m.result],
                                                  "read only" if m.read_only else "read and write",
                                                  notes["does"] + ("" if m.original else BEYOND)))
    else:
        out.append("| %s(%s) | %d | %s |" % (m.name, params, m.dispid, notes["does"] + ("" if m.original else BEYOND)))
    return "\n".join(out)


def generate():
    import tessor  # the binding; TESSOR_LIBRARY names the library

    members = tessor.members()
    names = [m.name for m in members]
    missing = [n for n in names if n not in NOTES]
    extra = [n for n in NOTES if n not in names]
    if missing or extra:
        raise SystemExit("reference.py: notes missing for %s; notes without a member: %s" % (missing, extra))
    methods = [m for m in members if m.kind == 0]
    props = [m for m in members if m.kind == 1]
    events = [m for m in members if m.kind == 2]
    w = []
    w.append("# Tessor reference for host developers\n")
    w.append("Generated by `tools/gen/reference.py` from the control's interface description (the member table "
             "the library publishes through `tessor_member_at_ex`), its status table and the text table "
             "`tools/gen/texts.py`; a test fails when this file and the tables drift apart. Do not edit it by "
             "hand.\n")
    w.append("Texts are UTF-8 at the API and code page 949 inside: the byte limits below count CP949 bytes "
             "(a Korean syllable is 2). Types are those of the automation interface: BSTR a text, I2 a signed "
             "16-bit number, UI2 unsigned, BOOL true or false.\n")
    w.append("## Methods, in DISPID order\n")
    w.append("Arguments are given in dispatch order (the order below). An I2 argument outside -32768..32767 "
             "is refused before the call runs (`TESSOR_E_OUT_OF_RANGE`).\n")
    for m in methods:
        w.append(member_section(m))
    w.append("## Properties\n")
    w.append("A write stores the value and marks the control modified; nothing is sent. A write to a read-only "
             "property answers `TESSOR_E_READ_ONLY` and changes nothing.\n")
    w.append("| property | DISPID | type | access | meaning |\n|---|---:|---|---|---|")
    w.extend(member_section(m) for m in props)
    w.append("")
    w.append("## Events\n")
    w.append("Events fire on the host thread, synchronously, while the host loop runs. The 16-bit events "
             "(LoginSuccess, RecTypeChange, AgentStatusChange, Disconnected) are declared UI2 but fire as "
             "signed 16-bit values (I2): 65535 arrives as -1, while the AStatus and RType properties hold "
             "the unsigned value.\n")
    w.append("| event | DISPID | meaning |\n|---|---:|---|")
    w.extend(member_section(m) for m in events)
    w.append("")
    w.append("## Message boxes\n")
    w.append("Shown through the host's presenter (`tessor_set_msgbox_presenter`) on the receive thread that "
             "decoded the packet, which waits until the box is closed; without a presenter the box is a real "
             "modal box on Windows (owned by the host thread's active window) and elsewhere goes to "
             "standard error and counts as closed with OK.\n")
    w.append("| when | caption | style | text |\n|---|---|---|---|")
    for n in (0, 1, 2, 4, 5, 6):
        w.append("| login answer with result %d | Tessor | 0x30 (MB_OK, MB_ICONEXCLAMATION) | %s |"
                 % (n, box_text("TEXT_LOGIN_RESULT_%d" % n)))
    w.append("| login answer with result 7 | %s | 0x10 (MB_OK, MB_ICONERROR) | %s |"
             % (TEXT["TEXT_CAPTION_ERROR"], box_text("TEXT_LOGIN_RESULT_7")))
    w.append("| forced log-out (after Disconnected(9)); the first %%s is the agent the server names, the second "
             "the extension of the last login | %s | 0x50010 (MB_OK, MB_ICONSTOP, MB_SETFOREGROUND, "
             "MB_TOPMOST) | %s |" % (TEXT["TEXT_CAPTION_WARNING"], box_text("TEXT_LOGOUT_ALARM")))
    w.append("\nA login answer with result 3 is LoginSuccess; results of 8 and above show nothing.\n")
    w.append("## State shared by every control of a process\n")
    w.append("- **g_bRun**, the run flag: set by ConnectToORV, cleared by DisconnectFromORV, by a forced "
             "log-out and at module end. While it is clear, the receive threads of *every* control end "
             "quietly and lost links are not reported.\n"
             "- **The last login** (extension, agent, password, tenant): stored by every LoginToORV and "
             "LoginToORV2 of any control and sent again by every reconnection and by ConnectToORV2. A second "
             "control's login is therefore what a reconnection of the first sends: one control per process is "
             "the supported use.\n"
             "- **The port rule** (per control): the port given last, by ConnectToORV or ConnectToORV2, serves "
             "the reconnection of both links; each link keeps its own server text.\n")
    w.append("## What blocks the host thread\n")
    w.append("- ConnectToORV to a server that does not answer: four attempts of up to 1 s with 2 s pauses, "
             "about 12 s. ConnectToORV2 and each reconnection (a timer, on the host thread): one attempt, up "
             "to about 1 s.\n"
             "- Every send (each request, keep-alive every 10 s): up to 100 ms when the socket does not take "
             "the packet.\n"
             "- DisconnectFromORV and destruction: up to 500 ms per receive thread.\n"
             "- SetInterval's pause: interval seconds when a call id arrives empty.\n"
             "- The host's own event handlers: a receive thread waits for them, as it waits for every message "
             "it sends to the host thread.\n")
    w.append("## Calls before activation\n")
    w.append("Methods and properties run before `tessor_activate` (the creating thread is the host thread until "
             "then): a ConnectToORV connects and logins are sent. But the control has no window yet, so the "
             "answers have nowhere to go: events and the keep-alive and reconnection timers are lost until "
             "activation. Activate first.\n")
    w.append("## Ports\n")
    w.append("The port parameters are I2: a port above 32767 is passed as its signed 16-bit value "
             "(port - 65536, e.g. 40000 as -25536); the control uses its low 16 bits. It is logged as that "
             "signed value. The link state (below) reports the real port.\n")
    w.append("## Beyond the automation interface (C API)\n")
    w.append("- **Link state**: `tessor_get_link_state(ctl, TESSOR_LINK_MAIN | TESSOR_LINK_SUB, &state)` "
             "answers none, connected, receiving, lost (waiting for the 5 s reconnection) or unconnected (a "
             "failed connection, or a link after a forced log-out: nothing retries it), with the server text "
             "and port; "
             "`tessor_set_link_state_handler` calls the host on the host thread between handlers, once per "
             "change. Disconnected(2) says that a link was lost; the handler says which.\n"
             "- **Login result**: `tessor_set_login_result_handler` calls the host on the host thread with the "
             "slot and the result code of every C_LOGIN_RESULT (`TESSOR_LOGIN_ACCEPTED` 3, or the refusal: "
             "`TESSOR_LOGIN_WRONG_PASSWORD` and the others), so that a host can tell a refusal without reading "
             "the Korean box; in the order each link received its answers, after LoginSuccess, before anything "
             "the same link received later.\n"
             "- **Session**: `tessor_get_session(ctl, &session)` (set `session.size = sizeof session` first) "
             "answers whether the agent's calls are being recorded: the state (unconnected, connected, "
             "logging_in, logged_in, degraded, reconnecting, logged_out, refused, forced_out), its reason, "
             "since when, the agent of the latest login sent (never the password) and each slot's link and "
             "login state (idle, pending, accepted, refused with the code, off), each answer paired with the "
             "request it answers on its link; `tessor_set_session_handler` calls the host on the host thread "
             "once per change, in order with the events that caused it; `tessor_session_state_name`, "
             "`tessor_login_state_name` name the states.\n"
             "- **Log hook**: `tessor_set_log_hook` hands every log line (UTF-8, no line end, passwords "
             "masked) to the host on the thread that wrote it, after the daily file got it.\n"
             "- **The interface description**: `tessor_member_count` and `tessor_member_at` hand out the table "
             "above (the strings live as long as the process); `tessor_member_at_ex` adds what came later, "
             "whether a property is read-only and whether a member belongs to the original automation interface "
             "(only those enter the type library). Its struct starts with its size, which the host sets: the "
             "library fills what fits and answers the bytes it filled.\n"
             "- **Constants**: `TESSOR_DISPID_*` for every member above, `TESSOR_WM_*` for the six window "
             "messages, `TESSOR_DISCONNECT_*` for the Disconnected statuses, `TESSOR_VERSION_MAJOR`... and "
             "`tessor_version_numbers`.\n")
    w.append("## Status codes\n")
    w.append("What every entry point answers (`tessor_status`), with the text of `tessor_status_text`.\n")
    w.append("| code | name | text |\n|---:|---|---|")
    from tessor import _codes
    names = {v: k for k, v in vars(_codes).items() if k.isupper() and isinstance(v, int)}
    for code in sorted(names):
        w.append("| %d | `TESSOR_%s` | %s |" % (code, names[code], tessor.status_text(code)))
    w.append("")
    w.append("The built-in help texts are those of the interface description, shown above as \"help\".")
    return "\n".join(w) + "\n"


def main(argv):
    if len(argv) == 3 and argv[1] == "--check":
        want = generate()
        with open(argv[2], encoding="utf-8") as f:
            have = f.read()
        if have == want:
            return 0
        sys.stdout.writelines(difflib.unified_diff(have.splitlines(True), want.splitlines(True), argv[2],
                                                   "generated"))
        print("%s differs from the interface description: run tools/gen/reference.py > %s" % (argv[2], argv[2]))
        return 1
    if len(argv) != 1:
        print(__doc__)
        return 2
    sys.stdout.write(generate())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
