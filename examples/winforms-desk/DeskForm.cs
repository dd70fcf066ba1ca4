// A small WinForms agent desk on Tessor.Net: a login panel and a status
// line with the session's headline (is the agent being recorded?), the
// links and the last message box. Built against the NuGet package's
// assembly (lib/net472/Tessor.Net.dll):
//   mcs -target:winexe -r:System.Windows.Forms.dll -r:System.Drawing.dll -r:Tessor.Net.dll DeskForm.cs
// Options fill the panel: --server H --port N --ext E --aid A --password P
// --tenant T, and --login presses "Log in" once the form is shown.
using System;
using System.Drawing;
using System.Windows.Forms;
using Tessor.Net;

sealed class DeskForm : Form
{
    // All of the form's state belongs to the UI thread, which is also the
    // control's host thread: the events arrive there.
    readonly TessorControl m_ctl;
    readonly TextBox m_server = new TextBox { Text = "127.0.0.1" };
    readonly TextBox m_port = new TextBox { Text = "5100" };
    readonly TextBox m_ext = new TextBox { Text = "2001" };
    readonly TextBox m_aid = new TextBox { Text = "A100" };
    readonly TextBox m_pwd = new TextBox { UseSystemPasswordChar = true };
    readonly TextBox m_tenant = new TextBox { Text = "T1" };
    readonly Button m_login = new Button { Text = "Log in", AutoSize = true };
    readonly Button m_logOff = new Button { Text = "Log off", AutoSize = true };
    readonly Label m_headline = new Label { AutoSize = false, Height = 48, Dock = DockStyle.Top };
    readonly Label m_links = new Label { AutoSize = false, Height = 40, Dock = DockStyle.Top };
    readonly Label m_lastBox = new Label { AutoSize = false, Height = 40, Dock = DockStyle.Top };
    readonly Timer m_pump = new Timer { Interval = 20 };

    public DeskForm(string[] args)
    {
        Text = "Tessor agent desk (WinForms)";
        ClientSize = new Size(700, 260);
        ReadOptions(args);

        var panel = new TableLayoutPanel { ColumnCount = 2, Dock = DockStyle.Left, Width = 300, Padding = new Padding(8) };
        AddRow(panel, "Server", m_server);
        AddRow(panel, "Port", m_port);
        AddRow(panel, "Extension", m_ext);
        AddRow(panel, "Agent id", m_aid);
        AddRow(panel, "Password", m_pwd);
        AddRow(panel, "Tenant", m_tenant);
        var buttons = new FlowLayoutPanel { AutoSize = true };
        buttons.Controls.Add(m_login);
        buttons.Controls.Add(m_logOff);
        panel.Controls.Add(buttons);
        panel.SetColumnSpan(buttons, 2);

        var status = new Panel { Dock = DockStyle.Fill, Padding = new Padding(8) };
        m_headline.Font = new Font(Font.FontFamily, Font.Size * 1.4f, FontStyle.Bold);
        // Docked to the top in reverse order: the headline ends up first.
        status.Controls.Add(m_lastBox);
        status.Controls.Add(m_links);
        status.Controls.Add(m_headline);
        Controls.Add(status);
        Controls.Add(panel);

        m_ctl = new TessorControl(); // this (UI) thread becomes its host thread
        m_ctl.SessionChanged += (s, e) => ShowSession(e.Session);
        m_ctl.LinkStateChanged += (s, e) => ShowLinks();
        // Raised on the thread where the handler threw, which may be a library thread.
        TessorLibrary.HandlerException += (s, e) => ShowMessage(e.Where + ": " + e.Exception.Message);
        // The library's boxes (a refused login, the forced log-out warning)
        // appear on the form rather than as dialogs. The presenter may run on
        // a library thread: hand the text over and answer OK at once.
        TessorLibrary.SetMessageBoxPresenter((caption, text, style) =>
        {
            ShowMessage("Last message at " + DateTime.Now.ToString("HH:mm:ss") + " (" + caption + "): " + text);
            return 1; // IDOK
        });
        m_login.Click += (s, e) => LogIn();
        m_logOff.Click += (s, e) => m_ctl.LogOffFromORV(m_ext.Text, m_aid.Text, m_tenant.Text);
        // On Windows the library's work reaches this thread through its own
        // window and the message loop runs it. Elsewhere (mono on Linux) the
        // loop is a file descriptor that WinForms does not watch: run its due
        // work from a timer on this thread.
        if (TessorLibrary.LoopFd >= 0)
        {
            m_pump.Tick += (s, e) => TessorLibrary.Dispatch();
            m_pump.Start();
        }
        FormClosed += (s, e) =>
        {
            m_pump.Stop();
            TessorLibrary.UseDefaultMessageBox(); // the presenter above needs the form
            m_ctl.Dispose(); // on the host thread: destroyed at once
        };
        ShowSession(m_ctl.Session);
        ShowLinks();
    }

    bool m_bLoginOnShow;

    void ReadOptions(string[] args)
    {
        for (int i = 0; i < args.Length; i++)
        {
            string value = i + 1 < args.Length ? args[i + 1] : "";
            switch (args[i])
            {
                case "--server": m_server.Text = value; i++; break;
                case "--port": m_port.Text = value; i++; break;
                case "--ext": m_ext.Text = value; i++; break;
                case "--aid": m_aid.Text = value; i++; break;
                case "--password": m_pwd.Text = value; i++; break;
                case "--tenant": m_tenant.Text = value; i++; break;
                case "--login": m_bLoginOnShow = true; break;
            }
        }
        Shown += (s, e) => { if (m_bLoginOnShow) m_login.PerformClick(); };
    }

    static void AddRow(TableLayoutPanel panel, string caption, Control field)
    {
        panel.Controls.Add(new Label { Text = caption, AutoSize = true, Anchor = AnchorStyles.Left });
        field.Width = 160;
        panel.Controls.Add(field);
    }

    void LogIn()
    {
        LinkStateKind main = m_ctl.GetLinkState(LinkSlot.Main).State;
        if (main != LinkStateKind.Connected && main != LinkStateKind.Receiving)
        {
            ushort port;
            if (!ushort.TryParse(m_port.Text, out port))
            {
                m_lastBox.Text = "The port is a number from 1 to 65535.";
                return;
            }
            // The control takes the port as an I2: its low 16 bits, signed.
            if (m_ctl.ConnectToORV(m_server.Text, unchecked((short)port)) != 1)
            {
                m_lastBox.Text = "No connection to " + m_server.Text + ":" + port + ".";
                ShowLinks();
                return;
            }
        }
        m_ctl.LoginToORV(m_ext.Text, m_aid.Text, m_pwd.Text, m_tenant.Text);
        m_pwd.Text = ""; // the desk keeps no password
    }

    // Any thread: the label is updated on the UI thread, without waiting for it.
    void ShowMessage(string text)
    {
        if (!InvokeRequired) m_lastBox.Text = text;
        else if (IsHandleCreated) BeginInvoke(new Action(() => m_lastBox.Text = text));
    }

    void ShowLinks()
    {
        m_links.Text = "Main: " + LinkText(m_ctl.GetLinkState(LinkSlot.Main)) + "\nSub: "
            + LinkText(m_ctl.GetLinkState(LinkSlot.Sub));
    }

    static string LinkText(Tessor.Net.LinkState s) // WinForms has a LinkState too (LinkLabel's)
    {
        return s.State == LinkStateKind.None ? "none" : s.State.ToString().ToLowerInvariant() + " (" + s.Server + ":" + s.Port + ")";
    }

    // One line: are the agent's calls being recorded, and if not, why.
    void ShowSession(Session s)
    {
        string who = s.Aid + " on " + s.Ext;
        string at = s.Since.ToLocalTime().ToString("HH:mm");
        switch (s.State)
        {
            case SessionState.LoggedIn: m_headline.Text = "Recording: logged in as " + who; break;
            case SessionState.Degraded: m_headline.Text = "At risk: a link in use is not recording, reconnecting"; break;
            case SessionState.Reconnecting: m_headline.Text = "Not recording: links lost, reconnecting"; break;
            case SessionState.LoggingIn: m_headline.Text = "Not recording yet: logging in as " + who + "\u2026"; break;
            case SessionState.Refused:
                m_headline.Text = "Not recording: " + (s.Reason.Length > 0 ? s.Reason : "login refused"); break;
            case SessionState.ForcedOut: m_headline.Text = "Not recording: logged out by the server at " + at; break;
            case SessionState.LoggedOut: m_headline.Text = "Not recording: logged off at " + at; break;
            case SessionState.Connected: m_headline.Text = "Not recording: connected, not logged in"; break;
            default: m_headline.Text = "Not recording: not connected to a recording server"; break;
        }
        Console.WriteLine("headline: " + m_headline.Text); // for scripts that watch the desk
        m_headline.ForeColor = s.State == SessionState.LoggedIn ? Color.DarkGreen
            : s.State == SessionState.Degraded ? Color.DarkOrange : Color.DarkRed;
        ShowLinks();
    }

    [STAThread]
    static void Main(string[] args)
    {
        Application.EnableVisualStyles();
        Application.Run(new DeskForm(args));
    }
}
