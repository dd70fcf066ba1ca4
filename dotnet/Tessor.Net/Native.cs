// The C API as P/Invoke declarations. Every text crosses as NUL-terminated
// UTF-8 bytes (Utf8.cs), never through the marshaller's string
// conversions: .NET Framework has no UTF-8 string marshalling.
using System;
using System.Runtime.InteropServices;

namespace Tessor.Net
{
    internal static class Native
    {
        // The library's name without prefix or suffix: "tessor.dll" on Windows;
        // on Linux mono maps it to libtessor.so (Tessor.Net.dll.config, or
        // LD_LIBRARY_PATH), see docs/host-developers.md.
        internal const string Lib = "tessor";

        [StructLayout(LayoutKind.Sequential)]
        internal struct Value // tessor_value
        {
            internal int Type;
            internal int I;
            internal IntPtr Text; // UTF-8, or zero for an absent text
        }

        internal const int EMPTY = 0, TEXT = 1, I2 = 2, UI2 = 3, I4 = 4, BOOL = 5;

        [StructLayout(LayoutKind.Sequential)]
        internal struct LinkState // tessor_link_state
        {
            internal int State;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 256)] internal byte[] Server;
            internal int Port;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct SessionSlot // tessor_session_slot
        {
            internal LinkState Link;
            internal int Login;
            internal int RefusedCode;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct Session // tessor_session
        {
            internal UIntPtr Size;
            internal int State;
            internal long SinceMs;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 512)] internal byte[] Reason;
            internal int HasAgent;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 64)] internal byte[] Ext;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 64)] internal byte[] Aid;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 64)] internal byte[] Tenant;
            internal SessionSlot Slot0; // slot[TESSOR_LINK_MAIN]
            internal SessionSlot Slot1; // slot[TESSOR_LINK_SUB]
        }

        // Every callback type is Cdecl, the library's only convention. The
        // instances handed to the library are the static fields of Callbacks.cs.
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void EventFn(IntPtr user, int dispid, IntPtr name, IntPtr args, UIntPtr nargs);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int MsgBoxFn(IntPtr user, IntPtr caption, IntPtr text, uint style);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void DoneFn(IntPtr user);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate int PredFn(IntPtr user);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void LinkStateFn(IntPtr user, int slot, IntPtr state);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void LoginResultFn(IntPtr user, int slot, int result);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void SessionFn(IntPtr user, IntPtr session);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void LogFn(IntPtr user, IntPtr line);

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tessor_version();
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tessor_status_text(int status);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int tessor_create(byte[] progid, out IntPtr ctl);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int tessor_activate(IntPtr ctl);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int tessor_destroy(IntPtr ctl);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int tessor_post_destroy(IntPtr ctl, DoneFn done, IntPtr user);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int tessor_invoke_id(TessorControlHandle ctl, int dispid, [In] Value[] args,
                                                    UIntPtr nargs, out Value result);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int tessor_get_property_id(TessorControlHandle ctl, int dispid, out Value value);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int tessor_set_property_id(TessorControlHandle ctl, int dispid, ref Value value);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int tessor_connect_events(IntPtr ctl, EventFn fn, IntPtr user, out int cookie);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void tessor_set_msgbox_presenter(MsgBoxFn fn, IntPtr user);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int tessor_send_window_message(TessorControlHandle ctl, uint msg, IntPtr lparam);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int tessor_loop_run_for(int ms);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int tessor_loop_run_until(PredFn pred, IntPtr user, int ms);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int tessor_loop_fd();
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int tessor_loop_dispatch();
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern IntPtr tessor_loop_handle();
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int tessor_loop_next_deadline_ms();
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int tessor_get_link_state(TessorControlHandle ctl, int slot, out LinkState state);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int tessor_set_link_state_handler(IntPtr ctl, LinkStateFn fn, IntPtr user);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int tessor_set_login_result_handler(IntPtr ctl, LoginResultFn fn, IntPtr user);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int tessor_get_session(TessorControlHandle ctl, ref Session session);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int tessor_set_session_handler(IntPtr ctl, SessionFn fn, IntPtr user);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void tessor_set_log_hook(LogFn fn, IntPtr user);
    }
}
