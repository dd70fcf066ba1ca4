/*
 * Tessor C API: the agent-seat client for call recording, for hosts written
 * in C or any language with a C foreign-function interface.
 *
 * Threads. A control belongs to the thread that activates it (the host
 * thread): every method, property and event runs there. Call a control
 * from any other thread and the call is refused with TESSOR_E_WRONG_THREAD.
 * Results from the servers reach the host thread through its host loop,
 * which the host runs (tessor_loop_run_for) or embeds in its own loop
 * (tessor_loop_fd, tessor_loop_dispatch, tessor_loop_next_deadline_ms).
 *
 * Texts. Every text in and out of this API is UTF-8. The library converts
 * to and from code page 949; a character that code page lacks, and any
 * invalid UTF-8 sequence, becomes '?'.
 *
 * Errors. Every entry point answers a status code and never lets a C++
 * exception out.
 */
#ifndef TESSOR_TESSOR_H
#define TESSOR_TESSOR_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
/* tessor.dll: exported while the library itself is built, imported by hosts
   (TESSOR_STATIC for a host that compiles the sources in). */
#if defined(TESSOR_BUILDING_DLL)
#define TESSOR_API __declspec(dllexport)
#elif defined(TESSOR_STATIC)
#define TESSOR_API
#else
#define TESSOR_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TESSOR_API __attribute__((visibility("default")))
#else
#define TESSOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define TESSOR_PROGID_CONTROL "TESSOR.TessorCtrl.1"
#define TESSOR_PROGID_PROPPAGE "TESSOR.TessorPropPage.1"
#define TESSOR_VERSION_TEXT "1.0.0.28"
/* The version of these headers; tessor_version_numbers answers the
   library's own. */
#define TESSOR_VERSION_MAJOR 1
#define TESSOR_VERSION_MINOR 0
#define TESSOR_VERSION_PATCH 0
#define TESSOR_VERSION_BUILD 28

/* DISPIDs of the methods and properties (tessor_invoke_id,
   tessor_get_property_id, tessor_set_property_id). */
/* generated:dispids (tools/gen/Surface.cpp from the member table; do not edit) */
#define TESSOR_DISPID_CONNECT_TO_ORV 1
#define TESSOR_DISPID_LOGIN_TO_ORV 2
#define TESSOR_DISPID_LOG_OFF_FROM_ORV 3
#define TESSOR_DISPID_GET_CALL_ID 4
#define TESSOR_DISPID_CALL_ID 5 /* property CallID */
#define TESSOR_DISPID_SEND_MARK_INFO 6
#define TESSOR_DISPID_SEND_BASIC_INFO 7
#define TESSOR_DISPID_SEND_POST_INFO 8
#define TESSOR_DISPID_SEND_EXTEND_INFO 9
#define TESSOR_DISPID_CONNECT_TO_ORV2 10
#define TESSOR_DISPID_LOGIN_TO_ORV2 11
#define TESSOR_DISPID_LOG_OFF_FROM_ORV2 12
#define TESSOR_DISPID_SET_SELECTION_RECORD 13
#define TESSOR_DISPID_START_SELECT_RECORD 14
#define TESSOR_DISPID_STOP_SELECT_RECORD 15
#define TESSOR_DISPID_SET_INTERVAL 16
#define TESSOR_DISPID_A_STATUS 17 /* property AStatus */
#define TESSOR_DISPID_R_TYPE 18 /* property RType */
#define TESSOR_DISPID_GET_VERSION 19
#define TESSOR_DISPID_OCX_VERSION 20 /* property OcxVersion */
#define TESSOR_DISPID_DISCONNECT_FROM_ORV 21
/* end generated:dispids */

/* DISPIDs of the events (the dispid argument of a tessor_event_fn). */
/* generated:event-dispids (tools/gen/Surface.cpp from the member table; do not edit) */
#define TESSOR_DISPID_EVENT_SET_CALL_ID 1
#define TESSOR_DISPID_EVENT_LOGIN_SUCCESS 2
#define TESSOR_DISPID_EVENT_REC_TYPE_CHANGE 3
#define TESSOR_DISPID_EVENT_AGENT_STATUS_CHANGE 4
#define TESSOR_DISPID_EVENT_DISCONNECTED 5
#define TESSOR_DISPID_EVENT_SET_CURRENT_CALL_ID 6
#define TESSOR_DISPID_EVENT_SET_TEL_NUMBER 7
/* end generated:event-dispids */

/* The six window messages of the control (tessor_send_window_message). */
#define TESSOR_WM_SET_CALLID 0x465          /* the call id waiting in the manager */
#define TESSOR_WM_LOGIN_SUCCESS 0x466       /* lparam: record type */
#define TESSOR_WM_RECTYPE_CHANGE 0x467      /* lparam: record type */
#define TESSOR_WM_AGENT_STATUS_CHANGE 0x468 /* lparam: agent status */
#define TESSOR_WM_DISCONNECTED 0x469        /* lparam: reason, as below */
#define TESSOR_WM_SET_TELNUMBER 0x46A       /* the telephone number in the manager */

/* The argument of the Disconnected event. */
#define TESSOR_DISCONNECT_LOGOFF_OK 0     /* log-off answered: success */
#define TESSOR_DISCONNECT_LOGOFF_FAILED 1 /* log-off answered: failure */
#define TESSOR_DISCONNECT_LINK_LOST 2     /* a link was lost; it is being reconnected */
#define TESSOR_DISCONNECT_FORCED 9        /* the server logged the agent out */

/* generated:status (tools/gen/Surface.cpp from the status table; do not edit) */
typedef enum tessor_status {
  TESSOR_OK = 0,
  TESSOR_E_INVALID_ARG = 1,    /* a null pointer or an invalid handle */
  TESSOR_E_WRONG_THREAD = 2,   /* not the control's host thread */
  TESSOR_E_UNKNOWN_NAME = 3,   /* no such method, property or DISPID */
  TESSOR_E_ARG_COUNT = 4,      /* wrong number of arguments */
  TESSOR_E_ARG_TYPE = 5,       /* an argument of the wrong type */
  TESSOR_E_OUT_OF_RANGE = 6,   /* an integer outside its 16-bit range */
  TESSOR_E_UNKNOWN_PROGID = 7, /* the factory knows no such class */
  TESSOR_E_NOT_A_PROPERTY = 8,
  TESSOR_E_NOT_A_METHOD = 9,
  TESSOR_E_STATE = 10,         /* e.g. activating twice */
  TESSOR_E_INTERNAL = 11,      /* out of memory or an unexpected failure */
  TESSOR_E_READ_ONLY = 12,     /* a write to a read-only property */
  TESSOR_E_THREAD_ENDED = 13   /* the host thread is exiting: only tessor_destroy works */
} tessor_status;
/* end generated:status */

typedef enum tessor_type {
  TESSOR_EMPTY = 0,     /* no value (a method without a result) */
  TESSOR_TEXT = 1,      /* text: UTF-8 in 'text'; a null 'text' is an absent text */
  TESSOR_I2 = 2,        /* signed 16-bit in 'i' */
  TESSOR_UI2 = 3,       /* unsigned 16-bit in 'i' */
  TESSOR_I4 = 4,        /* any integer in 'i'; checked against the parameter's range */
  TESSOR_BOOL = 5       /* 0 or 1 in 'i' */
} tessor_type;

typedef struct tessor_value {
  tessor_type type;
  int32_t i;
  const char* text;
} tessor_value;

typedef struct tessor_control tessor_control;

/* Event sink: called on the host thread, synchronously, as the event fires.
   args[] and their texts are valid during the call only. The sink may call
   any function of this API, tessor_invoke and tessor_destroy included. */
typedef void (*tessor_event_fn)(void* user, int dispid, const char* name, const tessor_value* args, size_t nargs);

/* Message-box presenter: called on the thread that shows the box (often a
   receive thread); blocks until the agent closes the box and answers the
   button (1 = OK). style holds the Windows MB_* bits. */
typedef int (*tessor_msgbox_fn)(void* user, const char* caption, const char* text, unsigned style);

TESSOR_API const char* tessor_version(void);
TESSOR_API const char* tessor_status_text(tessor_status status);

/* The factory: creates a control by its ProgID. No window, link or thread
   exists until tessor_activate. */
TESSOR_API tessor_status tessor_create(const char* progid, tessor_control** out);
/* Creates the control's window on the calling thread, which becomes its
   host thread. */
TESSOR_API tessor_status tessor_activate(tessor_control* ctl);
/* Destroys the control (its window, both links, their threads). From
   inside one of the control's own events the destruction completes as soon
   as the event handler has returned to the host loop. It also works while
   the host thread exits after the library has ended its per-thread state
   (a host's thread_local holder destroyed late): every other call on the
   control then answers TESSOR_E_THREAD_ENDED. */
TESSOR_API tessor_status tessor_destroy(tessor_control* ctl);
/* Any thread: queues the control's destruction onto its host thread. The
   next dispatch of the host loop there (tessor_loop_run_for, _run_until,
   _dispatch, or a loop adapter) destroys it as tessor_destroy does, then
   calls done(user) on the host thread (done may be NULL; it is called also
   when the control was destroyed otherwise meanwhile). Until then the
   control lives on, its events included. When the host thread has ended,
   nothing runs its loop any more: the calling thread destroys the control
   itself and calls done(user) before this returns; a destruction still
   queued when the host thread ends runs in that thread's exit.
   TESSOR_E_INVALID_ARG for a handle that is not live. */
TESSOR_API tessor_status tessor_post_destroy(tessor_control* ctl, void (*done)(void* user), void* user);

/* Methods, in dispatch order. Text results stay valid until the next call
   on the same control. */
TESSOR_API tessor_status tessor_invoke(tessor_control* ctl, const char* name, const tessor_value* args, size_t nargs,
                                       tessor_value* result);
TESSOR_API tessor_status tessor_invoke_id(tessor_control* ctl, int dispid, const tessor_value* args, size_t nargs,
                                          tessor_value* result);
TESSOR_API tessor_status tessor_get_property(tessor_control* ctl, const char* name, tessor_value* value);
TESSOR_API tessor_status tessor_set_property(tessor_control* ctl, const char* name, const tessor_value* value);
TESSOR_API tessor_status tessor_get_property_id(tessor_control* ctl, int dispid, tessor_value* value);
TESSOR_API tessor_status tessor_set_property_id(tessor_control* ctl, int dispid, const tessor_value* value);

/* Event sinks: any number per control; *cookie identifies the connection. */
TESSOR_API tessor_status tessor_connect_events(tessor_control* ctl, tessor_event_fn fn, void* user, int* cookie);
TESSOR_API tessor_status tessor_disconnect_events(tessor_control* ctl, int cookie);

/* The process-wide message-box presenter; fn NULL restores the default.
   On Windows the default is a modal MessageBoxW box owned by the host
   thread's active window, as a desktop shows its own boxes; on other
   systems, and with TESSOR_MSGBOX=stderr in the environment (unattended
   runs), the box is written to standard error and counts closed with OK. */
TESSOR_API void tessor_set_msgbox_presenter(tessor_msgbox_fn fn, void* user);
/* Windows' own box as a presenter (a tessor_msgbox_fn): a modal MessageBoxW
   box owned by owner (an HWND; NULL: task-modal, owned by nothing), with
   the style's icon, foreground and topmost bits. Answers the button. On
   other systems it writes the box to standard error and answers 1 (OK). */
TESSOR_API int tessor_win32_message_box(void* owner, const char* caption, const char* text, unsigned style);
/* Installs tessor_win32_message_box as the presenter with owner (an HWND
   or NULL): for a host that wants its boxes on one window of its own, or a
   language that cannot pass a C function (.NET's P/Invoke). Any thread. */
TESSOR_API void tessor_win32_use_message_boxes(void* owner);

/* Sends one of the control's window messages (for example WM_SET_CALLID,
   0x465) with wParam 0 and waits until the host thread has handled it, as a
   receive thread does. Callable from any thread but the host thread's own
   loop must be running for it to return. */
TESSOR_API tessor_status tessor_send_window_message(tessor_control* ctl, unsigned msg, intptr_t lparam);

/* The host loop of the calling thread. */
TESSOR_API tessor_status tessor_loop_run_for(int ms);
/* Runs until pred(user) answers non-zero or ms pass; answers pred's last value. */
TESSOR_API int tessor_loop_run_until(int (*pred)(void* user), void* user, int ms);
/* A descriptor that polls readable while work is waiting or a timer is due
   (keep-alives, reconnection): a host that watches only this descriptor and
   calls tessor_loop_dispatch when it turns readable misses nothing. Watch it
   for reading only; it stays readable until the dispatch. */
TESSOR_API int tessor_loop_fd(void);
/* Runs due work without blocking; answers the number of handlers run. */
TESSOR_API int tessor_loop_dispatch(void);
/* Windows: a HANDLE (manual-reset event) that is signalled while work is
   queued or a timer is due; wait on it where POSIX hosts watch
   tessor_loop_fd (which answers -1 there), then call tessor_loop_dispatch.
   A host running its own message loop (GetMessage/DispatchMessage) on the
   thread needs neither: the loop's window dispatches by itself. NULL on
   other systems. */
TESSOR_API void* tessor_loop_handle(void);
/* Milliseconds until the next timer is due, 0 when work waits, -1 when none. */
TESSOR_API int tessor_loop_next_deadline_ms(void);
/* How many calls of tessor_loop_run_for, _run_until and _dispatch are
   running on the calling thread: 0 outside them, 2 in a handler run by a
   tessor_loop_run_for that a handler run by another loop call called. */
TESSOR_API int tessor_loop_depth(void);

/* The library's version (the numbers of tessor_version()). Null pointers
   are skipped. */
TESSOR_API void tessor_version_numbers(int* major, int* minor, int* patch, int* build);

/* Link state, beyond the automation interface: which link is up, being
   received from, or waiting to be reconnected. The automation events are
   unchanged by it. */
typedef enum tessor_link_slot { TESSOR_LINK_MAIN = 0, TESSOR_LINK_SUB = 1 } tessor_link_slot;
typedef enum tessor_link_state_kind {
  TESSOR_LINK_NONE = 0,       /* no link object in the slot */
  TESSOR_LINK_CONNECTED = 1,  /* connected, no receive thread */
  TESSOR_LINK_RECEIVING = 2,  /* connected, its receive thread runs */
  TESSOR_LINK_LOST = 3,       /* lost; waiting to be reconnected (every 5 s) */
  TESSOR_LINK_UNCONNECTED = 4 /* a link object that is not connected and that
                                 nothing reconnects (a ConnectToORV that
                                 failed, or a link whose receive thread ended
                                 after a forced log-out); DisconnectFromORV
                                 clears it */
} tessor_link_state_kind;
typedef struct tessor_link_state {
  tessor_link_state_kind state;
  char server[256]; /* UTF-8, "" when none; a longer text is cut at a character boundary */
  int port;         /* the TCP port, 0..65535 (also for a port given as a negative
                       16-bit value); 0 when none; when lost, the port the
                       reconnection uses */
} tessor_link_state;
/* "none", "connected", "receiving", "lost", "unconnected"; "?" for any other value. */
TESSOR_API const char* tessor_link_state_name(tessor_link_state_kind state);
/* Host thread. */
TESSOR_API tessor_status tessor_get_link_state(tessor_control* ctl, tessor_link_slot slot, tessor_link_state* out);
/* Called on the host thread, between handlers (never inside a method call
   or an event), once per change of a slot's state. It may call any
   function of this API, tessor_destroy included. */
typedef void (*tessor_link_state_fn)(void* user, tessor_link_slot slot, const tessor_link_state* state);
/* Host thread; fn NULL removes it. One handler per control. */
TESSOR_API tessor_status tessor_set_link_state_handler(tessor_control* ctl, tessor_link_state_fn fn, void* user);

/* Login results, beyond the automation interface: each C_LOGIN_RESULT a
   link receives, with its slot and the result code the server sent. The
   automation interface shows a refusal only as a message box in Korean;
   this tells a host which refusal it was. 3 is an acceptance (LoginSuccess
   has fired just before); any other value is passed on as the server sent
   it, also those the control otherwise ignores (8 and above). A result
   received by a link that has meanwhile left its slot (lost and replaced)
   is not reported. */
#define TESSOR_LOGIN_UNKNOWN_AGENT 0      /* no such agent id */
#define TESSOR_LOGIN_WRONG_PASSWORD 1
#define TESSOR_LOGIN_ALREADY_LOGGED_IN 2  /* the agent id is logged in elsewhere */
#define TESSOR_LOGIN_ACCEPTED 3
#define TESSOR_LOGIN_FAILED 4             /* for a reason the server does not give */
#define TESSOR_LOGIN_TOO_MANY 5           /* the maximum number of logins is reached */
#define TESSOR_LOGIN_WRONG_TENANT 6
#define TESSOR_LOGIN_NOT_RECORDABLE 7     /* the extension cannot be recorded */
/* Called on the host thread once per result, as the host loop handles the
   link's answer: in the order each link received what it carries (across
   the two links, in arrival order), after LoginSuccess for an acceptance,
   before the session change the answer causes and before anything the
   same link received later. Like an event, it may therefore run inside a
   handler that runs the host loop itself. A refusal is reported while its
   box may still be open. It may call any function of this API,
   tessor_destroy included. */
typedef void (*tessor_login_result_fn)(void* user, tessor_link_slot slot, int result);
/* Host thread; fn NULL removes it. One handler per control. */
TESSOR_API tessor_status tessor_set_login_result_handler(tessor_control* ctl, tessor_login_result_fn fn, void* user);

/* The seat's session: whether the agent's calls are being recorded, kept by
   the library from each link's requests and answers in the order they
   travel (each answer is paired with the request it answers on its link).
   Structs that can grow carry their own size first: the caller sets 'size'
   to sizeof the struct it was compiled with, and the library fills in only
   the fields that fit (a larger, newer struct gets the fields this library
   knows, the rest zeroed). */
/* generated:session-states (tools/gen/Surface.cpp from the session state table; do not edit) */
typedef enum tessor_session_state {
  TESSOR_SESSION_UNCONNECTED = 0,  /* no link is receiving and none waits to reconnect */
  TESSOR_SESSION_CONNECTED = 1,    /* a link is receiving; no slot is recording */
  TESSOR_SESSION_LOGGING_IN = 2,   /* a login is pending; no slot is recording */
  TESSOR_SESSION_LOGGED_IN = 3,    /* every slot in use is recording */
  TESSOR_SESSION_DEGRADED = 4,     /* a slot records, another slot in use does not */
  TESSOR_SESSION_RECONNECTING = 5, /* no slot records; a slot that recorded waits to reconnect */
  TESSOR_SESSION_LOGGED_OUT = 6,   /* the host's latest login or log-off call was a log-off */
  TESSOR_SESSION_REFUSED = 7,      /* the latest login sent was refused */
  TESSOR_SESSION_FORCED_OUT = 8    /* the server logged the agent out; no login sent since */
} tessor_session_state;
/* end generated:session-states */
/* A slot's login state on its current link. */
/* generated:login-states (tools/gen/Surface.cpp from the login state table; do not edit) */
typedef enum tessor_login_state {
  TESSOR_LOGIN_STATE_IDLE = 0,    /* no login on this link since it connected */
  TESSOR_LOGIN_STATE_PENDING = 1, /* a login was sent and not yet answered */
  TESSOR_LOGIN_STATE_ACCEPTED = 2,
  TESSOR_LOGIN_STATE_REFUSED = 3, /* with the server's code in refused_code */
  TESSOR_LOGIN_STATE_OFF = 4      /* a log-off was sent on it */
} tessor_login_state;
/* end generated:login-states */
typedef struct tessor_session_slot {
  tessor_link_state link;
  tessor_login_state login;
  int refused_code;  /* the server's result code when refused, else -1 */
} tessor_session_slot;
typedef struct tessor_session {
  size_t size;                   /* set by the caller: sizeof(tessor_session) */
  tessor_session_state state;
  int64_t since_ms;              /* when the state was entered, ms since the epoch */
  char reason[512];              /* UTF-8 short English reason, "" when none */
  int has_agent;                 /* 0 before the first login */
  char ext[64];                  /* the agent of the last login sent, UTF-8; */
  char aid[64];                  /* never the password */
  char tenant[64];
  tessor_session_slot slot[2];   /* [TESSOR_LINK_MAIN], [TESSOR_LINK_SUB]; not "slots",
                                    which Qt defines as a macro */
} tessor_session;
/* "unconnected", "connected", "logging_in", "logged_in", "degraded",
   "reconnecting", "logged_out", "refused", "forced_out"; "?" otherwise. */
TESSOR_API const char* tessor_session_state_name(tessor_session_state state);
/* "idle", "pending", "accepted", "refused", "off"; "?" otherwise. */
TESSOR_API const char* tessor_login_state_name(tessor_login_state state);
/* Host thread. out->size must be set; TESSOR_E_INVALID_ARG when it is
   smaller than the struct's first version. */
TESSOR_API tessor_status tessor_get_session(tessor_control* ctl, tessor_session* out);
/* Called on the host thread once per change of the record's state, reason
   or agent (the slots are as they are at that moment), in order with the
   events that caused it: for a server's answer or forced log-out, right
   after its login result and before anything the same link received
   later; for a method call (a connect, login, log-off or
   DisconnectFromORV), before the call returns; for a change of a link's
   state or the 10 s login time-out, between handlers. Like an event, it
   may run inside a handler that runs the host loop itself. The state at
   creation (unconnected) is not reported. 'session' is valid during the
   call only (its size is the library's). It may call any function of this
   API, tessor_destroy included. */
typedef void (*tessor_session_fn)(void* user, const tessor_session* session);
/* Host thread; fn NULL removes it. One handler per control. */
TESSOR_API tessor_status tessor_set_session_handler(tessor_control* ctl, tessor_session_fn fn, void* user);

/* Process-wide log hook: every diagnostic line, UTF-8, without its line
   end, passwords already masked, on the thread that wrote it, after it went
   to the daily file. Calls are serialised (one at a time); a line that the
   hook itself causes goes to the file only. Once this returns, the previous
   hook is no longer running (unless it is called from inside that hook).
   fn NULL removes it. */
typedef void (*tessor_log_fn)(void* user, const char* line);
TESSOR_API void tessor_set_log_hook(tessor_log_fn fn, void* user);

/* The interface description (the type library's content). */
typedef struct tessor_member_info {
  int dispid;
  const char* name;
  int kind;               /* 0 method, 1 property, 2 event */
  tessor_type result;     /* methods: result; properties: type */
  size_t nparams;
  const char* const* param_names;
  const tessor_type* param_types;
  const char* help;       /* UTF-8, "" when none */
} tessor_member_info;

TESSOR_API size_t tessor_member_count(void);
TESSOR_API tessor_status tessor_member_at(size_t index, tessor_member_info* out);

/* The same member with the facts that came later. The struct grows at its
   end: set size to sizeof(tessor_member_info_ex) (zero the rest); the
   library fills what it knows of that many bytes and sets size to the
   bytes it filled, so a host built against a later header can tell which
   fields an older library left alone. TESSOR_E_INVALID_ARG for a size
   smaller than the first version (size and info). */
typedef struct tessor_member_info_ex {
  size_t size;
  tessor_member_info info;
  int read_only; /* 1: a property that can be read but not written
                    (a write answers TESSOR_E_READ_ONLY) */
  int original;  /* 1: a member of the original automation interface (the
                    type library's); 0: added beyond it */
} tessor_member_info_ex;
TESSOR_API tessor_status tessor_member_at_ex(size_t index, tessor_member_info_ex* out);
/* Registration data of the module as "key=value" lines (ProgIDs, class and
   library identifiers, version, threading model, misc status). */
TESSOR_API const char* tessor_registration_info(void);

/* Notes on particular answers:
   - tessor_create with TESSOR_PROGID_PROPPAGE answers TESSOR_E_UNKNOWN_PROGID:
     the property page is registered but it is no control.
   - tessor_send_window_message answers TESSOR_E_STATE before tessor_activate
     and TESSOR_E_INVALID_ARG for a message below WM_USER (0x400): creation,
     destruction, paint and timer messages belong to the library.
   - tessor_loop_run_for answers TESSOR_E_INVALID_ARG for a negative ms;
     tessor_loop_run_until with a null pred runs the loop for ms and answers 0.
   - tessor_member_at answers TESSOR_E_INVALID_ARG for an index from
     tessor_member_count() on; the strings it hands out live as long as the
     process. Events come last (kind 2).
   - tessor_disconnect_events answers TESSOR_E_INVALID_ARG for a cookie that
     is not connected. */

#ifdef __cplusplus
}
#endif

#endif /* TESSOR_TESSOR_H */
