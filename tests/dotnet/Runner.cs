// A small test runner: every public method marked [Test] of the classes in
// this assembly, in order, on the main thread (the host thread of the
// controls the tests create). Closes with "N passed, N failed".
using System;
using System.Linq;
using System.Reflection;

namespace Tessor.Net.Tests
{
    [AttributeUsage(AttributeTargets.Method)]
    public sealed class TestAttribute : Attribute { }

    public sealed class AssertionException : Exception
    {
        public AssertionException(string message) : base(message) { }
    }

    public static class Assert
    {
        public static void True(bool condition, string what)
        {
            if (!condition) throw new AssertionException(what);
        }

        public static void Equal<T>(T want, T have, string what)
        {
            if (!Equals(want, have)) throw new AssertionException(what + ": want <" + want + ">, have <" + have + ">");
        }

        public static TException Throws<TException>(Action a, string what) where TException : Exception
        {
            try
            {
                a();
            }
            catch (TException e)
            {
                return e;
            }
            throw new AssertionException(what + ": no " + typeof(TException).Name);
        }
    }

    public static class Runner
    {
        public static int Main(string[] args)
        {
            int passed = 0, failed = 0;
            var tests = typeof(Runner).Assembly.GetTypes()
                .SelectMany(t => t.GetMethods(BindingFlags.Public | BindingFlags.Instance | BindingFlags.Static)
                                  .Where(m => m.GetCustomAttributes(typeof(TestAttribute), false).Length > 0))
                .Where(m => args.Length == 0 || args.Any(a => m.Name.Contains(a)))
                .ToList();
            foreach (var m in tests)
            {
                string name = m.DeclaringType.Name + "." + m.Name;
                object fixture = m.IsStatic ? null : Activator.CreateInstance(m.DeclaringType);
                try
                {
                    m.Invoke(fixture, null);
                    Console.WriteLine("PASS " + name);
                    ++passed;
                }
                catch (TargetInvocationException e)
                {
                    Console.WriteLine("FAIL " + name + ": " + e.InnerException);
                    ++failed;
                }
                finally
                {
                    var d = fixture as IDisposable;
                    if (d != null) d.Dispose();
                }
            }
            Console.WriteLine(passed + " passed, " + failed + " failed");
            return failed == 0 && passed > 0 ? 0 : 1;
        }
    }
}
