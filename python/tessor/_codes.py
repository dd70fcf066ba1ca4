"""The C API's status codes (tessor_status) and the names of the session and
login states, generated from the library's tables; tessor re-exports them."""

# generated:status (tools/gen/Surface.cpp from the status table; do not edit)
OK = 0
E_INVALID_ARG = 1
E_WRONG_THREAD = 2
E_UNKNOWN_NAME = 3
E_ARG_COUNT = 4
E_ARG_TYPE = 5
E_OUT_OF_RANGE = 6
E_UNKNOWN_PROGID = 7
E_NOT_A_PROPERTY = 8
E_NOT_A_METHOD = 9
E_STATE = 10
E_INTERNAL = 11
E_READ_ONLY = 12
E_THREAD_ENDED = 13
# end generated:status

# generated:session-states (tools/gen/Surface.cpp from the state tables; do not edit)
SESSION_STATES = (
    "unconnected",
    "connected",
    "logging_in",
    "logged_in",
    "degraded",
    "reconnecting",
    "logged_out",
    "refused",
    "forced_out",
)
LOGIN_STATES = (
    "idle",
    "pending",
    "accepted",
    "refused",
    "off",
)
# end generated:session-states
