// The control. It belongs to the thread that creates it (the host thread):
// every member, and every event, runs there; a call from another thread
// throws a TessorException with TessorStatus.WrongThread. In a WinForms or
// WPF desktop that is the UI thread, whose message loop dispatches the
// library's work on Windows.
using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace Tessor.Net
{
    // The control's handle. Released on its host thread (Dispose there) it
    // is destroyed at once; released anywhere else (the finalizer thread, a
    // worker's Dispose) its destruction is posted to the host thread
    // (tessor_post_destroy), which carries it out at its next dispatch of the
    // host loop: tessor_destroy from another thread would be refused and the
    // control leaked.
    public sealed class TessorControlHandle : SafeHandle
    {
        internal TessorControlHandle() : base(IntPtr.Zero, true) { }

        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }

        // Set once, before the handle is handed out; read by ReleaseHandle.
        internal int HostThreadId;
        internal IntPtr Id; // in Callbacks.Controls

        internal void Set(IntPtr ctl) { SetHandle(ctl); }

        protected override bool ReleaseHandle()
        {
            if (Thread.CurrentThread.ManagedThreadId == HostThreadId)
            {
                Native.tessor_destroy(handle);
                Callbacks.Controls.Remove(Id);
                return true;
            }
            // Callbacks.Destroyed forgets the id once the host thread has
            // destroyed it; until then its events find no control and are dropped.
            if (Native.tessor_post_destroy(handle, Callbacks.Destroyed, Id) == 0) return true;
            Callbacks.Controls.Remove(Id); // not live: nothing will call Destroyed
            return false;
        }
    }

    public sealed partial class TessorControl : IDisposable
    {
        private readonly TessorControlHandle m_handle; // host thread; its release any thread

        // Creates and activates the control on the calling thread, which
        // becomes its host thread.
        public TessorControl()
        {
            var h = new TessorControlHandle();
            IntPtr ctl;
            TessorLibrary.Check(Native.tessor_create(Utf8.Bytes(TessorLibrary.ControlProgId), out ctl), "create");
            h.HostThreadId = Thread.CurrentThread.ManagedThreadId;
            h.Id = Callbacks.Controls.Add(new WeakReference(this));
            h.Set(ctl);
            m_handle = h;
            int st = Native.tessor_activate(ctl);
            if (st == 0)
            {
                int cookie;
                st = Native.tessor_connect_events(ctl, Callbacks.Event, h.Id, out cookie);
            }
            if (st == 0) st = Native.tessor_set_link_state_handler(ctl, Callbacks.LinkState, h.Id);
            if (st == 0) st = Native.tessor_set_login_result_handler(ctl, Callbacks.LoginResult, h.Id);
            if (st == 0) st = Native.tessor_set_session_handler(ctl, Callbacks.Session, h.Id);
            if (st != 0)
            {
                h.Dispose();
                TessorLibrary.Check(st, "activate");
            }
        }

        // Releases the control: on the host thread at once; on any other
        // thread at the host loop's next dispatch there. The finalizer does
        // the same for a control that was never disposed.
        public void Dispose() { m_handle.Dispose(); }

        public TessorControlHandle Handle { get { return m_handle; } }
        public bool IsDisposed { get { return m_handle.IsClosed; } }

        // ---- events beyond the typed ones -------------------------------------------

        // Every event by name, after its typed event.
        public event EventHandler<ControlEventArgs> ControlEvent;
        public event EventHandler<LinkStateChangedEventArgs> LinkStateChanged;
        public event EventHandler<LoginResultEventArgs> LoginResult;
        public event EventHandler<SessionChangedEventArgs> SessionChanged;

        // ---- state -----------------------------------------------------------------------

        public LinkState GetLinkState(LinkSlot slot)
        {
            Native.LinkState s;
            TessorLibrary.Check(Native.tessor_get_link_state(m_handle, (int)slot, out s), "GetLinkState");
            return new LinkState(s);
        }

        public Session Session
        {
            get
            {
                var s = new Native.Session { Size = new UIntPtr((uint)Marshal.SizeOf(typeof(Native.Session))) };
                TessorLibrary.Check(Native.tessor_get_session(m_handle, ref s), "Session");
                return new Session(s);
            }
        }

        // Sends one of the control's window messages (0x465..0x46A) as a
        // receive thread does; any thread, while the host loop runs.
        public void SendWindowMessage(uint msg, long lparam)
        {
            TessorLibrary.Check(Native.tessor_send_window_message(m_handle, msg, new IntPtr(lparam)),
                                "SendWindowMessage");
        }

        // ---- calls by DISPID (the generated members use these) ------------------------------

        private object InvokeId(int dispid, params object[] args)
        {
            var values = new Native.Value[args.Length];
            try
            {
                for (int i = 0; i < args.Length; ++i) values[i] = ToValue(args[i]);
                Native.Value result;
                TessorLibrary.Check(Native.tessor_invoke_id(m_handle, dispid, values, new UIntPtr((uint)values.Length),
                                                            out result), "DISPID " + dispid);
                return FromValue(result); // a text result lives until the next call: read it now
            }
            finally
            {
                foreach (var v in values) if (v.Text != IntPtr.Zero) Marshal.FreeHGlobal(v.Text);
            }
        }

        private object GetPropertyId(int dispid)
        {
            Native.Value v;
            TessorLibrary.Check(Native.tessor_get_property_id(m_handle, dispid, out v), "DISPID " + dispid);
            return FromValue(v);
        }

        private void SetPropertyId(int dispid, object value)
        {
            var v = ToValue(value);
            try
            {
                TessorLibrary.Check(Native.tessor_set_property_id(m_handle, dispid, ref v), "DISPID " + dispid);
            }
            finally
            {
                if (v.Text != IntPtr.Zero) Marshal.FreeHGlobal(v.Text);
            }
        }

        private static Native.Value ToValue(object o)
        {
            if (o == null) return new Native.Value { Type = Native.TEXT }; // an absent text
            if (o is string) return new Native.Value { Type = Native.TEXT, Text = Utf8.Alloc((string)o) };
            if (o is short) return new Native.Value { Type = Native.I2, I = (short)o };
            if (o is ushort) return new Native.Value { Type = Native.UI2, I = (ushort)o };
            if (o is int) return new Native.Value { Type = Native.I4, I = (int)o };
            if (o is bool) return new Native.Value { Type = Native.BOOL, I = (bool)o ? 1 : 0 };
            throw new ArgumentException("no C API type for " + o.GetType());
        }

        private static object FromValue(Native.Value v)
        {
            switch (v.Type)
            {
                case Native.TEXT: return Utf8.Read(v.Text) ?? "";
                case Native.I2: return (short)v.I;
                case Native.UI2: return (ushort)v.I;
                case Native.I4: return v.I;
                case Native.BOOL: return v.I != 0;
                default: return null;
            }
        }

        private static T As<T>(object[] args, int i)
        {
            return As<T>(i < args.Length ? args[i] : null);
        }

        // A value of the library as the type the table gives: the library
        // may send a number in another integer type (an event's UI2 as I2),
        // which is converted as C would, keeping the low bits.
        private static T As<T>(object v)
        {
            if (v is T) return (T)v;
            long n;
            if (v is short) n = (short)v;
            else if (v is ushort) n = (ushort)v;
            else if (v is int) n = (int)v;
            else if (v is bool) n = (bool)v ? 1 : 0;
            else return default(T);
            object r;
            if (typeof(T) == typeof(short)) r = unchecked((short)n);
            else if (typeof(T) == typeof(ushort)) r = unchecked((ushort)n);
            else if (typeof(T) == typeof(int)) r = unchecked((int)n);
            else if (typeof(T) == typeof(bool)) r = n != 0;
            else return default(T);
            return (T)r;
        }

        // ---- from the library (Callbacks.cs), on the host thread ---------------------------------

        internal void OnNativeEvent(int dispid, IntPtr name, IntPtr args, int nargs)
        {
            var values = new object[nargs];
            int size = Marshal.SizeOf(typeof(Native.Value));
            for (int i = 0; i < nargs; ++i)
            {
                var v = (Native.Value)Marshal.PtrToStructure(new IntPtr(args.ToInt64() + (long)i * size),
                                                             typeof(Native.Value));
                values[i] = FromValue(v);
            }
            string text = Utf8.Read(name);
            // The typed event and ControlEvent are guarded apart: one throwing does not stop the other.
            Guard("event " + text, () => RaiseTyped(dispid, values));
            var h = ControlEvent;
            if (h != null) Guard("event " + text, () => h(this, new ControlEventArgs(dispid, text, values)));
        }

        internal void OnNativeLinkState(int slot, IntPtr state)
        {
            var s = (Native.LinkState)Marshal.PtrToStructure(state, typeof(Native.LinkState));
            var h = LinkStateChanged;
            if (h != null) h(this, new LinkStateChangedEventArgs((LinkSlot)slot, new LinkState(s)));
        }

        internal void OnNativeLoginResult(int slot, int result)
        {
            var h = LoginResult;
            if (h != null) h(this, new LoginResultEventArgs((LinkSlot)slot, result));
        }

        internal void OnNativeSession(IntPtr session)
        {
            var h = SessionChanged;
            if (h == null) return;
            // The library's struct may be older (smaller) than ours: copy what it has.
            int mine = Marshal.SizeOf(typeof(Native.Session));
            int theirs = (int)Math.Min((ulong)mine, Marshal.ReadIntPtr(session).ToInt64() < 0 ? 0UL
                                                   : (ulong)Marshal.ReadIntPtr(session).ToInt64());
            IntPtr copy = Marshal.AllocHGlobal(mine);
            try
            {
                var zero = new byte[mine];
                Marshal.Copy(zero, 0, copy, mine);
                var bytes = new byte[theirs];
                Marshal.Copy(session, bytes, 0, theirs);
                Marshal.Copy(bytes, 0, copy, theirs);
                var s = (Native.Session)Marshal.PtrToStructure(copy, typeof(Native.Session));
                h(this, new SessionChangedEventArgs(new Session(s)));
            }
            finally
            {
                Marshal.FreeHGlobal(copy);
            }
        }

        private static void Guard(string where, Action a)
        {
            try
            {
                a();
            }
            catch (Exception e)
            {
                TessorLibrary.Report(e, where);
            }
        }
    }
}
