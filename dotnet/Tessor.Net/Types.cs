// The link state and the session as .NET types (tessor_link_state,
// tessor_session); the numbers are the C API's.
using System;

namespace Tessor.Net
{
    public enum LinkSlot { Main = 0, Sub = 1 }

    public enum LinkStateKind { None = 0, Connected = 1, Receiving = 2, Lost = 3, Unconnected = 4 }

    // generated:csharp-session-states (tools/gen/Surface.cpp from the state tables; do not edit)
    /// <summary>The seat's session state (tessor_session_state).</summary>
    public enum SessionState
    {
        Unconnected = 0,
        Connected = 1,
        LoggingIn = 2,
        LoggedIn = 3,
        Degraded = 4,
        Reconnecting = 5,
        LoggedOut = 6,
        Refused = 7,
        ForcedOut = 8,
    }

    /// <summary>A slot's login state on its link (tessor_login_state).</summary>
    public enum LoginState
    {
        Idle = 0,
        Pending = 1,
        Accepted = 2,
        Refused = 3,
        Off = 4,
    }
    // end generated:csharp-session-states

    // The server's login result codes (TESSOR_LOGIN_*); other values pass as sent.
    public static class LoginResults
    {
        public const int UnknownAgent = 0, WrongPassword = 1, AlreadyLoggedIn = 2, Accepted = 3, Failed = 4,
            TooMany = 5, WrongTenant = 6, NotRecordable = 7;
    }

    // The argument of the Disconnected event (TESSOR_DISCONNECT_*).
    public static class DisconnectReasons
    {
        public const ushort LogOffOk = 0, LogOffFailed = 1, LinkLost = 2, Forced = 9;
    }

    public sealed class LinkState
    {
        internal LinkState(Native.LinkState s)
        {
            State = (LinkStateKind)s.State;
            Server = Utf8.Read(s.Server);
            Port = s.Port;
        }

        public LinkStateKind State { get; private set; }
        public string Server { get; private set; } // "" when none
        public int Port { get; private set; }      // 0..65535, 0 when none

        public override string ToString() { return State + " " + Server + ":" + Port; }
    }

    public sealed class SessionSlot
    {
        internal SessionSlot(Native.SessionSlot s)
        {
            Link = new LinkState(s.Link);
            Login = (LoginState)s.Login;
            RefusedCode = s.RefusedCode;
        }

        public LinkState Link { get; private set; }
        public LoginState Login { get; private set; }
        public int RefusedCode { get; private set; } // the server's code when refused, else -1
    }

    public sealed class Session
    {
        internal Session(Native.Session s)
        {
            State = (SessionState)s.State;
            Since = DateTimeOffset.FromUnixTimeMilliseconds(s.SinceMs);
            Reason = Utf8.Read(s.Reason);
            HasAgent = s.HasAgent != 0;
            Ext = Utf8.Read(s.Ext);
            Aid = Utf8.Read(s.Aid);
            Tenant = Utf8.Read(s.Tenant);
            Main = new SessionSlot(s.Slot0);
            Sub = new SessionSlot(s.Slot1);
        }

        public SessionState State { get; private set; }
        public DateTimeOffset Since { get; private set; }
        public string Reason { get; private set; } // short English reason, "" when none
        public bool HasAgent { get; private set; }
        public string Ext { get; private set; }    // the agent of the last login sent; never the password
        public string Aid { get; private set; }
        public string Tenant { get; private set; }
        public SessionSlot Main { get; private set; }
        public SessionSlot Sub { get; private set; }
    }

    public sealed class LinkStateChangedEventArgs : EventArgs
    {
        internal LinkStateChangedEventArgs(LinkSlot slot, LinkState state) { Slot = slot; State = state; }
        public LinkSlot Slot { get; private set; }
        public LinkState State { get; private set; }
    }

    public sealed class LoginResultEventArgs : EventArgs
    {
        internal LoginResultEventArgs(LinkSlot slot, int result) { Slot = slot; Result = result; }
        public LinkSlot Slot { get; private set; }
        public int Result { get; private set; } // LoginResults
    }

    public sealed class SessionChangedEventArgs : EventArgs
    {
        internal SessionChangedEventArgs(Session session) { Session = session; }
        public Session Session { get; private set; }
    }

    // Every event of the control by name, with its arguments as the library sent them.
    public sealed class ControlEventArgs : EventArgs
    {
        internal ControlEventArgs(int dispId, string name, object[] args) { DispId = dispId; Name = name; Args = args; }
        public int DispId { get; private set; }
        public string Name { get; private set; }
        public object[] Args { get; private set; }
    }

    public sealed class HandlerExceptionEventArgs : EventArgs
    {
        internal HandlerExceptionEventArgs(Exception e, string where) { Exception = e; Where = where; }
        public Exception Exception { get; private set; }
        public string Where { get; private set; } // "event SetCallID", "presenter", "log hook"...
    }

    public sealed class TessorException : Exception
    {
        internal TessorException(TessorStatus status, string what)
            : base(what + ": " + TessorLibrary.StatusText(status)) { Status = status; }
        public TessorStatus Status { get; private set; }
    }

    // The box the library asks for: caption, text (UTF-16 here) and the
    // Windows MB_* style bits; answer the button (1 = OK).
    public delegate int MessageBoxPresenter(string caption, string text, uint style);
}
