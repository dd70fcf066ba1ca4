// What belongs to the process rather than to one control: the version, the
// message-box presenter, the log hook, the host loop of the calling thread,
// and the event that receives exceptions thrown by the host's handlers.
using System;
using System.Diagnostics;
using System.Runtime.ExceptionServices;

namespace Tessor.Net
{
    public static class TessorLibrary
    {
        public const string ControlProgId = "TESSOR.TessorCtrl.1";

        public static string Version { get { return Utf8.Read(Native.tessor_version()); } }

        public static string StatusText(TessorStatus status)
        {
            return Utf8.Read(Native.tessor_status_text((int)status));
        }

        // An exception thrown by a handler the library called (an event, the
        // presenter, the log hook, the link-state, login-result or session
        // handler) is caught before it reaches native code and raised here,
        // on the thread where it was thrown (the host thread, except for the
        // presenter and the log hook). Without a subscriber it goes to
        // System.Diagnostics.Trace. An exception thrown by a subscriber of
        // this event itself is dropped.
        public static event EventHandler<HandlerExceptionEventArgs> HandlerException;

        internal static void Report(Exception e, string where)
        {
            try
            {
                var h = HandlerException;
                if (h != null) h(null, new HandlerExceptionEventArgs(e, where));
                else Trace.TraceError("Tessor.Net: {0} threw {1}", where, e);
            }
            catch (Exception)
            {
                // Nothing may travel on into the library.
            }
        }

        // ---- the message box -------------------------------------------------------

        // The presenter: the library calls it on the thread that shows the box
        // (often a receive thread, not the host thread) and waits for its
        // answer. A WinForms host shows the box on its own form with
        // form.Invoke. Null restores the library's default box. The presenter
        // belongs to the process, as in the library.
        public static void SetMessageBoxPresenter(MessageBoxPresenter presenter)
        {
            lock (s_lock)
            {
                s_presenter = presenter;
                Native.tessor_set_msgbox_presenter(presenter != null ? Callbacks.MsgBox : null, IntPtr.Zero);
            }
        }

        public static void UseDefaultMessageBox() { SetMessageBoxPresenter(null); }

        internal static int Present(IntPtr caption, IntPtr text, uint style)
        {
            var p = s_presenter;
            if (p == null) return 1;
            try
            {
                return p(Utf8.Read(caption), Utf8.Read(text), style);
            }
            catch (Exception e)
            {
                Report(e, "presenter");
                return 1; // closed with OK, as the default counts it
            }
        }

        // ---- the log hook ------------------------------------------------------------

        // Every diagnostic line (passwords masked), on the thread that wrote
        // it, one call at a time. Null removes it; once this returns, the
        // previous hook is no longer running.
        public static void SetLogHook(Action<string> hook)
        {
            lock (s_lock)
            {
                if (hook != null)
                {
                    s_logHook = hook;
                    Native.tessor_set_log_hook(Callbacks.Log, IntPtr.Zero);
                }
                else
                {
                    Native.tessor_set_log_hook(null, IntPtr.Zero);
                    s_logHook = null;
                }
            }
        }

        internal static void Log(IntPtr line)
        {
            var h = s_logHook;
            if (h == null) return;
            try
            {
                h(Utf8.Read(line));
            }
            catch (Exception e)
            {
                Report(e, "log hook");
            }
        }

        // ---- the host loop of the calling thread ------------------------------------
        // A WinForms or WPF host needs none of these on Windows: its message
        // loop dispatches the library's work. A console host, or one on Linux,
        // runs the loop here or watches LoopFd / LoopHandle.

        public static void RunFor(int ms)
        {
            Check(Native.tessor_loop_run_for(ms), "RunFor");
        }

        // Runs the loop until done() answers true or ms pass; answers done()'s
        // last value. An exception thrown by done() ends the wait and is
        // thrown here, after the loop has returned.
        public static bool RunUntil(Func<bool> done, int ms)
        {
            if (done == null) throw new ArgumentNullException("done");
            var wait = new Wait { Done = done };
            IntPtr id = Callbacks.Waits.Add(wait);
            try
            {
                bool result = Native.tessor_loop_run_until(Callbacks.Pred, id, ms) != 0;
                if (wait.Error != null) ExceptionDispatchInfo.Capture(wait.Error).Throw();
                return result;
            }
            finally
            {
                Callbacks.Waits.Remove(id);
            }
        }

        public static int Dispatch() { return Native.tessor_loop_dispatch(); }
        public static int LoopFd { get { return Native.tessor_loop_fd(); } }
        public static IntPtr LoopHandle { get { return Native.tessor_loop_handle(); } }
        public static int NextDeadlineMs { get { return Native.tessor_loop_next_deadline_ms(); } }

        internal sealed class Wait
        {
            internal Func<bool> Done;
            internal Exception Error;
        }

        internal static void Check(int status, string what)
        {
            if (status != 0) throw new TessorException((TessorStatus)status, what);
        }

        private static readonly object s_lock = new object(); // orders the setters; the calls read the fields
        private static volatile MessageBoxPresenter s_presenter;
        private static volatile Action<string> s_logHook;
    }
}
