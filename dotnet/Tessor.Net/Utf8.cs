// UTF-8 by hand over byte arrays: .NET Framework lacks UTF-8 string
// marshalling (Marshal.PtrToStringUTF8, StringToCoTaskMemUTF8, LPUTF8Str),
// and the ANSI conversions would use the system's code page.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Tessor.Net
{
    internal static class Utf8
    {
        // NUL-terminated UTF-8 bytes of s; null for null (an absent text).
        internal static byte[] Bytes(string s)
        {
            if (s == null) return null;
            var bytes = new byte[Encoding.UTF8.GetByteCount(s) + 1];
            Encoding.UTF8.GetBytes(s, 0, s.Length, bytes, 0);
            return bytes;
        }

        // A copy of s in unmanaged memory, for a pointer inside a struct;
        // free it with Marshal.FreeHGlobal. Zero for null.
        internal static IntPtr Alloc(string s)
        {
            var bytes = Bytes(s);
            if (bytes == null) return IntPtr.Zero;
            var p = Marshal.AllocHGlobal(bytes.Length);
            Marshal.Copy(bytes, 0, p, bytes.Length);
            return p;
        }

        // The NUL-terminated UTF-8 text at p; null for a zero pointer.
        internal static string Read(IntPtr p)
        {
            if (p == IntPtr.Zero) return null;
            int n = 0;
            while (Marshal.ReadByte(p, n) != 0) ++n;
            var bytes = new byte[n];
            Marshal.Copy(p, bytes, 0, n);
            return Encoding.UTF8.GetString(bytes);
        }

        // The text of a fixed char array of a struct, up to its first NUL.
        internal static string Read(byte[] field)
        {
            if (field == null) return "";
            int n = Array.IndexOf(field, (byte)0);
            return Encoding.UTF8.GetString(field, 0, n < 0 ? field.Length : n);
        }
    }
}
