// The callbacks handed to the library, and how their lifetime is kept.
//
// The rule: the library may call a function pointer for as long as it holds
// it (an event sink until its control is destroyed, which for a control
// released off its host thread is some time after the release; the
// presenter and log hook until they are replaced). A delegate collected
// before then would crash the process, and mono cannot show that fault
// (it keeps a collected delegate's thunk working), so the rule is kept by
// construction: every delegate the library receives is one of the static
// readonly fields below, created once and reachable for the life of the
// AppDomain; nothing else is ever marshalled as a function pointer. The
// 'user' pointer is never a GCHandle either, but a number looked up in a
// table (Table<T>), so a call that arrives after its managed object is
// gone finds nothing and is dropped.
using System;
using System.Collections.Generic;

namespace Tessor.Net
{
    internal static class Callbacks
    {
        internal static readonly Native.EventFn Event = OnEvent;
        internal static readonly Native.LinkStateFn LinkState = OnLinkState;
        internal static readonly Native.LoginResultFn LoginResult = OnLoginResult;
        internal static readonly Native.SessionFn Session = OnSession;
        internal static readonly Native.DoneFn Destroyed = OnDestroyed;
        internal static readonly Native.MsgBoxFn MsgBox = OnMsgBox;
        internal static readonly Native.LogFn Log = OnLog;
        internal static readonly Native.PredFn Pred = OnPred;

        // Controls by id, weakly: an event never keeps its control alive, so
        // a control the host drops is finalized (and released) as usual.
        internal static readonly Table<WeakReference> Controls = new Table<WeakReference>();
        // RunUntil's waits, strongly, for the length of the call.
        internal static readonly Table<TessorLibrary.Wait> Waits = new Table<TessorLibrary.Wait>();

        private static TessorControl ControlOf(IntPtr user)
        {
            var w = Controls.Get(user);
            return w != null ? w.Target as TessorControl : null;
        }

        // Each entry catches everything: no exception may unwind into native code.
        private static void OnEvent(IntPtr user, int dispid, IntPtr name, IntPtr args, UIntPtr nargs)
        {
            try
            {
                var c = ControlOf(user);
                if (c != null) c.OnNativeEvent(dispid, name, args, (int)nargs.ToUInt32());
            }
            catch (Exception e)
            {
                TessorLibrary.Report(e, "event " + dispid);
            }
        }

        private static void OnLinkState(IntPtr user, int slot, IntPtr state)
        {
            try
            {
                var c = ControlOf(user);
                if (c != null) c.OnNativeLinkState(slot, state);
            }
            catch (Exception e)
            {
                TessorLibrary.Report(e, "LinkStateChanged");
            }
        }

        private static void OnLoginResult(IntPtr user, int slot, int result)
        {
            try
            {
                var c = ControlOf(user);
                if (c != null) c.OnNativeLoginResult(slot, result);
            }
            catch (Exception e)
            {
                TessorLibrary.Report(e, "LoginResult");
            }
        }

        private static void OnSession(IntPtr user, IntPtr session)
        {
            try
            {
                var c = ControlOf(user);
                if (c != null) c.OnNativeSession(session);
            }
            catch (Exception e)
            {
                TessorLibrary.Report(e, "SessionChanged");
            }
        }

        // A control released off its host thread: the library has destroyed it.
        private static void OnDestroyed(IntPtr user)
        {
            Controls.Remove(user);
        }

        private static int OnMsgBox(IntPtr user, IntPtr caption, IntPtr text, uint style)
        {
            try
            {
                return TessorLibrary.Present(caption, text, style);
            }
            catch (Exception)
            {
                return 1;
            }
        }

        private static void OnLog(IntPtr user, IntPtr line)
        {
            try
            {
                TessorLibrary.Log(line);
            }
            catch (Exception)
            {
                // Report itself failed; the line is in the file all the same.
            }
        }

        // RunUntil's condition; an exception ends the wait and is thrown by
        // RunUntil once the loop has returned.
        private static int OnPred(IntPtr user)
        {
            var w = Waits.Get(user);
            if (w == null || w.Error != null) return 1;
            try
            {
                return w.Done() ? 1 : 0;
            }
            catch (Exception e)
            {
                w.Error = e;
                return 1;
            }
        }
    }

    // Objects by a number that crosses as the C API's 'user' pointer. Any
    // thread: a lock guards the map (the host threads and the finalizer use it).
    internal sealed class Table<T> where T : class
    {
        private readonly Dictionary<long, T> m_items = new Dictionary<long, T>();
        private long m_nNext = 1;

        internal IntPtr Add(T item)
        {
            lock (m_items)
            {
                long id = m_nNext++;
                m_items.Add(id, item);
                return new IntPtr(id);
            }
        }

        internal T Get(IntPtr id)
        {
            lock (m_items)
            {
                T item;
                return m_items.TryGetValue(id.ToInt64(), out item) ? item : null;
            }
        }

        internal void Remove(IntPtr id)
        {
            lock (m_items) m_items.Remove(id.ToInt64());
        }

        internal int Count
        {
            get { lock (m_items) return m_items.Count; }
        }
    }
}
