// Tessor.Net under mono against libtessor.so and orv-sim (ORV_SIM): a
// session end to end, the thread every event arrives on, the presenter and
// Korean text, a control released from the finalizer thread or a worker,
// and handlers that throw. The tests run on the main thread, the host
// thread of every control they create.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Threading;

namespace Tessor.Net.Tests
{
    // orv-sim on a free port of 127.0.0.1.
    sealed class Sim : IDisposable
    {
        readonly Process m_proc;
        readonly ManualResetEvent m_listening = new ManualResetEvent(false);
        int m_nPort; // written by the output reader before m_listening is set

        public Sim()
        {
            string path = Environment.GetEnvironmentVariable("ORV_SIM");
            if (string.IsNullOrEmpty(path)) throw new InvalidOperationException("ORV_SIM is not set");
            m_proc = new Process
            {
                StartInfo = new ProcessStartInfo(path, "--port 0")
                {
                    UseShellExecute = false, RedirectStandardInput = true, RedirectStandardOutput = true
                }
            };
            m_proc.OutputDataReceived += (s, e) =>
            {
                // {"event":"listening",...,"port":N}
                if (e.Data == null || !e.Data.Contains("\"listening\"")) return;
                int at = e.Data.IndexOf("\"port\":", StringComparison.Ordinal);
                if (at < 0) return;
                string digits = new string(e.Data.Skip(at + 7).SkipWhile(c => c == ' ').TakeWhile(char.IsDigit).ToArray());
                m_nPort = int.Parse(digits);
                m_listening.Set();
            };
            m_proc.Start();
            m_proc.BeginOutputReadLine();
            if (!m_listening.WaitOne(WrapperTests.WAIT_MS)) throw new InvalidOperationException("orv-sim did not listen");
        }

        // The control takes the port as an I2: its low 16 bits, signed.
        public short Port { get { return unchecked((short)m_nPort); } }

        public void Dispose()
        {
            if (!m_proc.HasExited) m_proc.Kill();
            m_proc.WaitForExit(5000);
            m_proc.Dispose();
        }
    }

    public sealed class WrapperTests : IDisposable
    {
        internal const int WAIT_MS = 10000;
        readonly int m_nHost = Thread.CurrentThread.ManagedThreadId;
        readonly List<string> m_offHost = new List<string>(); // handlers that ran on another thread
        readonly List<HandlerExceptionEventArgs> m_thrown = new List<HandlerExceptionEventArgs>();
        readonly EventHandler<HandlerExceptionEventArgs> m_onThrown;

        public WrapperTests()
        {
            m_onThrown = (s, e) => { lock (m_thrown) m_thrown.Add(e); };
            TessorLibrary.HandlerException += m_onThrown;
        }

        public void Dispose()
        {
            TessorLibrary.HandlerException -= m_onThrown;
            TessorLibrary.UseDefaultMessageBox();
            TessorLibrary.SetLogHook(null);
        }

        void OnHost(string what)
        {
            if (Thread.CurrentThread.ManagedThreadId != m_nHost) m_offHost.Add(what);
        }

        static bool Wait(Func<bool> done) { return TessorLibrary.RunUntil(done, WAIT_MS); }

        [Test]
        public void ASessionEndToEnd()
        {
            using (var sim = new Sim())
            using (var ctl = new TessorControl())
            {
                var events = new List<string>();
                var sessions = new List<SessionState>();
                var links = new List<string>();
                ushort loginType = 0;
                string currentCallId = null;
                ctl.ControlEvent += (s, e) => { OnHost(e.Name); events.Add(e.Name); };
                ctl.LoginSuccess += (s, e) => { OnHost("LoginSuccess"); loginType = e.Type; };
                ctl.SetCurrentCallID += (s, e) => { OnHost("SetCurrentCallID"); currentCallId = e.CallID; };
                ctl.SessionChanged += (s, e) => { OnHost("session"); sessions.Add(e.Session.State); };
                ctl.LinkStateChanged += (s, e) => { OnHost("link"); links.Add(e.Slot + " " + e.State.State); };

                Assert.Equal((short)1, ctl.ConnectToORV("127.0.0.1", sim.Port), "ConnectToORV");
                Assert.True(Wait(() => ctl.GetLinkState(LinkSlot.Main).State == LinkStateKind.Receiving), "receiving");
                var link = ctl.GetLinkState(LinkSlot.Main);
                Assert.Equal("127.0.0.1", link.Server, "server");
                Assert.Equal(sim.Port, unchecked((short)link.Port), "port");

                Assert.Equal((short)1, ctl.LoginToORV("2001", "A100", "1234", "T1"), "LoginToORV");
                Assert.True(Wait(() => loginType != 0), "LoginSuccess");
                Assert.Equal((ushort)2, loginType, "record type");
                Assert.Equal((ushort)3, ctl.AStatus, "AStatus");
                Assert.Equal((ushort)2, ctl.RType, "RType");
                Assert.True(Wait(() => ctl.Session.State == SessionState.LoggedIn), "logged in");
                var session = ctl.Session;
                Assert.Equal("2001", session.Ext, "ext");
                Assert.Equal("A100", session.Aid, "aid");
                Assert.Equal("T1", session.Tenant, "tenant");
                Assert.True(session.HasAgent, "has agent");
                Assert.Equal(LoginState.Accepted, session.Main.Login, "main slot login");
                Assert.Equal(LinkStateKind.None, session.Sub.Link.State, "no sub link");
                Assert.True(session.Since.Year >= 2024, "since " + session.Since);

                ctl.GetCallID("2001", "A100", "T1");
                Assert.True(Wait(() => currentCallId != null), "SetCurrentCallID");
                Assert.True(currentCallId.Length > 0, "a call id");
                Assert.Equal(currentCallId, ctl.CallID, "CallID property");
                Assert.Equal("1.0.0.28", ctl.GetVersion(), "GetVersion");

                Assert.True(ctl.DisconnectFromORV(), "DisconnectFromORV");
                Assert.True(sessions.Contains(SessionState.Connected) && sessions.Contains(SessionState.LoggingIn) &&
                            sessions.IndexOf(SessionState.LoggingIn) < sessions.IndexOf(SessionState.LoggedIn),
                            "session changes " + string.Join(",", sessions));
                Assert.Equal(SessionState.Unconnected, ctl.Session.State, "after DisconnectFromORV");
                Assert.True(links.Contains("Main Receiving"), "link changes " + string.Join(",", links));
                Assert.True(events.Contains("LoginSuccess") && events.Contains("SetCurrentCallID"),
                            "events " + string.Join(",", events));
                Assert.Equal(0, m_offHost.Count, "handlers off the host thread: " + string.Join(",", m_offHost));
            }
        }

        // A receive thread's message (here a worker's) reaches the handler on the
        // host thread, while the host runs its loop.
        [Test]
        public void EventsFromAnotherThreadArriveOnTheHostThread()
        {
            using (var ctl = new TessorControl())
            {
                var statuses = new List<ushort>();
                ctl.AgentStatusChange += (s, e) => { OnHost("AgentStatusChange"); statuses.Add(e.Status); };
                Exception sent = null;
                var done = new ManualResetEvent(false);
                var worker = new Thread(() =>
                {
                    try
                    {
                        ctl.SendWindowMessage(0x468, 5); // WM_AGENT_STATUS_CHANGE
                        ctl.SendWindowMessage(0x468, 0xFFFF);
                    }
                    catch (Exception e)
                    {
                        sent = e;
                    }
                    done.Set();
                });
                worker.Start();
                Assert.True(Wait(() => done.WaitOne(0)), "sent");
                worker.Join();
                Assert.True(sent == null, "SendWindowMessage: " + sent);
                Assert.Equal("5,65535", string.Join(",", statuses), "statuses (a UI2 past 32767 too)");
                Assert.Equal(0, m_offHost.Count, "handlers off the host thread");

                // The control itself refuses every other thread.
                TessorException refused = null;
                var t = new Thread(() =>
                {
                    try { var v = ctl.AStatus; } catch (TessorException e) { refused = e; }
                });
                t.Start();
                t.Join();
                Assert.True(refused != null && refused.Status == TessorStatus.WrongThread, "off-thread read: " + refused);
            }
        }

        // A handler may dispose of its own control: the library completes the
        // destruction once the handler has returned to the loop.
        [Test]
        public void AHandlerMayDisposeItsControl()
        {
            int before = Callbacks.Controls.Count;
            var ctl = new TessorControl();
            IntPtr raw = ctl.Handle.DangerousGetHandle();
            int seen = 0;
            ctl.Disconnected += (s, e) => { ++seen; ctl.Dispose(); };
            var done = false;
            var worker = new Thread(() => { ctl.SendWindowMessage(0x469, DisconnectReasons.LinkLost); done = true; });
            worker.Start();
            Assert.True(Wait(() => done), "sent");
            worker.Join();
            TessorLibrary.RunFor(50);
            Assert.Equal(1, seen, "Disconnected");
            Assert.True(ctl.IsDisposed, "disposed");
            Assert.Equal(before, Callbacks.Controls.Count, "forgotten");
            Assert.Equal(1, tessor_post_destroy(raw, IntPtr.Zero, IntPtr.Zero), "still live");
        }

        [Test]
        public void ThePresenterShowsARefusalInKorean()
        {
            var boxes = new List<string>();
            int presenterThread = 0;
            TessorLibrary.SetMessageBoxPresenter((caption, text, style) =>
            {
                lock (boxes) boxes.Add(caption + "|" + text + "|" + style);
                presenterThread = Thread.CurrentThread.ManagedThreadId;
                return 1;
            });
            using (var sim = new Sim())
            using (var ctl = new TessorControl())
            {
                var results = new List<int>();
                ctl.LoginResult += (s, e) => { OnHost("LoginResult"); results.Add(e.Result); };
                Assert.Equal((short)1, ctl.ConnectToORV("127.0.0.1", sim.Port), "ConnectToORV");
                Assert.Equal((short)1, ctl.LoginToORV("2001", "NOBODY", "1234", "T1"), "LoginToORV");
                Assert.True(Wait(() => { lock (boxes) return boxes.Count > 0 && results.Count > 0; }), "a box and a result");
                string box;
                lock (boxes) box = boxes[0];
                var parts = box.Split('|');
                Assert.True(parts[0].Length > 0, "a caption");
                Assert.True(parts[1].Any(c => c >= '\uAC00' && c <= '\uD7A3'), "Hangul in the text: " + parts[1]);
                Assert.Equal(LoginResults.UnknownAgent, results[0], "the refusal");
                Assert.True(Wait(() => ctl.Session.State == SessionState.Refused), "refused");
                Assert.True(presenterThread != 0, "presenter ran");
                ctl.DisconnectFromORV();
            }
        }

        [Test]
        public void KoreanTextsRoundTrip()
        {
            using (var ctl = new TessorControl())
            {
                ctl.CallID = "상담-7 녹취";
                Assert.Equal("상담-7 녹취", ctl.CallID, "CallID");
                ctl.CallID = "a\uD800b"; // a lone surrogate: no CP949 character
                Assert.Equal("a?b", ctl.CallID, "lone surrogate");
                ctl.CallID = null;       // an absent text
                Assert.Equal("", ctl.CallID, "absent");
                Assert.Equal("1.0.0.28", ctl.OcxVersion, "OcxVersion");
                Assert.Equal("1.0.0.28", TessorLibrary.Version, "Version");
            }
        }

        [Test]
        public void TheLogHookSeesLinesWithoutThePassword()
        {
            var lines = new List<string>();
            TessorLibrary.SetLogHook(line => { lock (lines) lines.Add(line); });
            using (var sim = new Sim())
            using (var ctl = new TessorControl())
            {
                TessorLibrary.SetMessageBoxPresenter((c, t, s) => 1);
                ctl.ConnectToORV("127.0.0.1", sim.Port);
                ctl.LoginToORV("2001", "A100", "pw-비밀-42", "T1");
                Assert.True(Wait(() => { lock (lines) return lines.Any(l => l.Contains("A100")); }), "a line of the login");
                TessorLibrary.SetLogHook(null);
                ctl.DisconnectFromORV();
            }
            lock (lines) Assert.True(!lines.Any(l => l.Contains("pw-비밀-42")), "the password is masked");
        }

        // Controls the host dropped without Dispose: the finalizer thread posts
        // their destruction, which the host loop carries out.
        [Test]
        public void AControlDroppedOrDisposedOffItsHostThreadIsDestroyedThere()
        {
            int before = Callbacks.Controls.Count;
            var dropped = DropControls(3);
            for (int i = 0; i < 5 && Callbacks.Controls.Count > before; ++i)
            {
                GC.Collect();
                GC.WaitForPendingFinalizers();
                Wait(() => Callbacks.Controls.Count == before);
            }
            Assert.Equal(before, Callbacks.Controls.Count, "controls left after the finalizers and the loop");
            // The library no longer knows them (no control has been created since).
            foreach (var p in dropped)
                Assert.Equal(1 /* TESSOR_E_INVALID_ARG */, tessor_post_destroy(p, IntPtr.Zero, IntPtr.Zero), "still live");

            // Disposed on a worker: posted as well, and refused no longer.
            var ctl = new TessorControl();
            IntPtr raw = ctl.Handle.DangerousGetHandle();
            var t = new Thread(ctl.Dispose);
            t.Start();
            t.Join();
            Assert.True(ctl.IsDisposed, "disposed");
            Assert.True(Wait(() => Callbacks.Controls.Count == before), "destroyed by the host loop");
            Assert.Equal(1, tessor_post_destroy(raw, IntPtr.Zero, IntPtr.Zero), "still live");
            Assert.Throws<ObjectDisposedException>(() => { var v = ctl.AStatus; }, "a disposed control");
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        static List<IntPtr> DropControls(int n)
        {
            var raw = new List<IntPtr>();
            for (int i = 0; i < n; ++i)
            {
                var ctl = new TessorControl();
                ctl.CallID = "dropped " + i;
                raw.Add(ctl.Handle.DangerousGetHandle());
            }
            return raw;
        }

        // Answers TESSOR_E_INVALID_ARG for a control that is not live (done may be null).
        [DllImport("tessor", CallingConvention = CallingConvention.Cdecl)]
        static extern int tessor_post_destroy(IntPtr ctl, IntPtr done, IntPtr user);

        [Test]
        public void AHandlerThatThrowsIsReportedAndTheRestGoesOn()
        {
            using (var ctl = new TessorControl())
            {
                var seen = new List<string>();
                ctl.RecTypeChange += (s, e) => { throw new InvalidOperationException("handler " + e.Type); };
                ctl.ControlEvent += (s, e) => seen.Add(e.Name);
                ctl.LinkStateChanged += (s, e) => { throw new ApplicationException("link"); };
                var done = false;
                var worker = new Thread(() => { ctl.SendWindowMessage(0x467, 2); ctl.SendWindowMessage(0x467, 1); done = true; });
                worker.Start();
                Assert.True(Wait(() => done), "sent");
                worker.Join();
                Assert.Equal("RecTypeChange,RecTypeChange", string.Join(",", seen), "both events, and ControlEvent after each");
                lock (m_thrown)
                {
                    Assert.Equal(2, m_thrown.Count, "reported");
                    Assert.True(m_thrown[0].Exception is InvalidOperationException && m_thrown[0].Where.Contains("RecTypeChange"),
                                "what: " + m_thrown[0].Where + " " + m_thrown[0].Exception);
                }
                Assert.Equal((ushort)1, ctl.RType, "the control went on");

                // The presenter, on the library's thread: reported, the box counted closed.
                TessorLibrary.SetMessageBoxPresenter((c, t, s) => { throw new InvalidOperationException("presenter"); });
                using (var sim = new Sim())
                {
                    ctl.ConnectToORV("127.0.0.1", sim.Port);
                    ctl.LoginToORV("2001", "NOBODY", "1234", "T1");
                    Assert.True(Wait(() => { lock (m_thrown) return m_thrown.Any(e => e.Where == "presenter"); }),
                                "the presenter's exception");
                    Assert.True(m_thrown.Any(e => e.Where == "LinkStateChanged"), "the link handler's exception");
                    ctl.DisconnectFromORV();
                }
            }
            // RunUntil's own condition: thrown to its caller, once the loop has returned.
            var thrown = Assert.Throws<FormatException>(
                () => TessorLibrary.RunUntil(() => { throw new FormatException("pred"); }, WAIT_MS), "RunUntil");
            Assert.Equal("pred", thrown.Message, "the same exception");
        }
    }
}
