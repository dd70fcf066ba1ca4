// The control's members, events and status codes, rendered from the member
// and status tables by tools/gen (tessor-surface --write); the regions
// between the markers are checked by tools.SurfaceMirrorsMatchTheTables.
using System;

namespace Tessor.Net
{
    // generated:csharp-status (tools/gen/Surface.cpp from the status table; do not edit)
    /// <summary>The library's status codes (tessor_status).</summary>
    public enum TessorStatus
    {
        /// <summary>TESSOR_OK: ok</summary>
        Ok = 0,
        /// <summary>TESSOR_E_INVALID_ARG: invalid argument (a null pointer or an invalid handle)</summary>
        InvalidArg = 1,
        /// <summary>TESSOR_E_WRONG_THREAD: called from a thread other than the control's host thread</summary>
        WrongThread = 2,
        /// <summary>TESSOR_E_UNKNOWN_NAME: no such method, property or DISPID</summary>
        UnknownName = 3,
        /// <summary>TESSOR_E_ARG_COUNT: wrong number of arguments</summary>
        ArgCount = 4,
        /// <summary>TESSOR_E_ARG_TYPE: an argument of the wrong type</summary>
        ArgType = 5,
        /// <summary>TESSOR_E_OUT_OF_RANGE: an integer outside its 16-bit range</summary>
        OutOfRange = 6,
        /// <summary>TESSOR_E_UNKNOWN_PROGID: no control class of that ProgID</summary>
        UnknownProgid = 7,
        /// <summary>TESSOR_E_NOT_A_PROPERTY: not a property</summary>
        NotAProperty = 8,
        /// <summary>TESSOR_E_NOT_A_METHOD: not a method</summary>
        NotAMethod = 9,
        /// <summary>TESSOR_E_STATE: not possible in the control's present state</summary>
        State = 10,
        /// <summary>TESSOR_E_INTERNAL: internal failure</summary>
        Internal = 11,
        /// <summary>TESSOR_E_READ_ONLY: the property cannot be written</summary>
        ReadOnly = 12,
        /// <summary>TESSOR_E_THREAD_ENDED: the host thread is exiting: only tessor_destroy is possible</summary>
        ThreadEnded = 13,
    }
    // end generated:csharp-status

    // generated:csharp-event-args (tools/gen/Surface.cpp from the member table; do not edit)
    /// <summary>The arguments of the event SetCallID (DISPID 1).</summary>
    public sealed class SetCallIDEventArgs : EventArgs
    {
        public SetCallIDEventArgs(string callID)
        {
            CallID = callID;
        }
        public string CallID { get; private set; }
    }

    /// <summary>The arguments of the event LoginSuccess (DISPID 2).</summary>
    public sealed class LoginSuccessEventArgs : EventArgs
    {
        public LoginSuccessEventArgs(ushort type)
        {
            Type = type;
        }
        public ushort Type { get; private set; }
    }

    /// <summary>The arguments of the event RecTypeChange (DISPID 3).</summary>
    public sealed class RecTypeChangeEventArgs : EventArgs
    {
        public RecTypeChangeEventArgs(ushort type)
        {
            Type = type;
        }
        public ushort Type { get; private set; }
    }

    /// <summary>The arguments of the event AgentStatusChange (DISPID 4).</summary>
    public sealed class AgentStatusChangeEventArgs : EventArgs
    {
        public AgentStatusChangeEventArgs(ushort status)
        {
            Status = status;
        }
        public ushort Status { get; private set; }
    }

    /// <summary>The arguments of the event Disconnected (DISPID 5).</summary>
    public sealed class DisconnectedEventArgs : EventArgs
    {
        public DisconnectedEventArgs(ushort status)
        {
            Status = status;
        }
        public ushort Status { get; private set; }
    }

    /// <summary>The arguments of the event SetCurrentCallID (DISPID 6).</summary>
    public sealed class SetCurrentCallIDEventArgs : EventArgs
    {
        public SetCurrentCallIDEventArgs(string callID)
        {
            CallID = callID;
        }
        public string CallID { get; private set; }
    }

    /// <summary>The arguments of the event SetTelNumber (DISPID 7).</summary>
    public sealed class SetTelNumberEventArgs : EventArgs
    {
        public SetTelNumberEventArgs(string phone)
        {
            Phone = phone;
        }
        public string Phone { get; private set; }
    }
    // end generated:csharp-event-args

    public sealed partial class TessorControl
    {
        // generated:csharp-members (tools/gen/Surface.cpp from the member table; do not edit)
        /// <summary>The method ConnectToORV (DISPID 1).</summary>
        public short ConnectToORV(string server, short port)
        {
            return As<short>(InvokeId(1, server, port));
        }

        /// <summary>The method LoginToORV (DISPID 2).</summary>
        public short LoginToORV(string extNo, string aid, string pwd, string tenant)
        {
            return As<short>(InvokeId(2, extNo, aid, pwd, tenant));
        }

        /// <summary>The method LogOffFromORV (DISPID 3).</summary>
        public short LogOffFromORV(string extNo, string aid, string tenant)
        {
            return As<short>(InvokeId(3, extNo, aid, tenant));
        }

        /// <summary>The method GetCallID (DISPID 4).</summary>
        public void GetCallID(string extNo, string aid, string tenant)
        {
            InvokeId(4, extNo, aid, tenant);
        }

        /// <summary>The method SendMarkInfo (DISPID 6).</summary>
        public void SendMarkInfo(string extNo, string callID, string aid, string tenant)
        {
            InvokeId(6, extNo, callID, aid, tenant);
        }

        /// <summary>The method SendBasicInfo (DISPID 7).</summary>
        public void SendBasicInfo(string extNo, string callID, string ani, string dnis, string aid, string tenant, short type)
        {
            InvokeId(7, extNo, callID, ani, dnis, aid, tenant, type);
        }

        /// <summary>The method SendPostInfo (DISPID 8).</summary>
        public void SendPostInfo(string extNo, string callID, string start, string desc, string aid, string tenant)
        {
            InvokeId(8, extNo, callID, start, desc, aid, tenant);
        }

        /// <summary>The method SendExtendInfo (DISPID 9).</summary>
        public void SendExtendInfo(string extNo, string callID, string name, string cid, string ctel, string info1, string info2, string info3, string info4, string info5, string aid, string tenant)
        {
            InvokeId(9, extNo, callID, name, cid, ctel, info1, info2, info3, info4, info5, aid, tenant);
        }

        /// <summary>The method ConnectToORV2 (DISPID 10).</summary>
        public short ConnectToORV2(string server, short port)
        {
            return As<short>(InvokeId(10, server, port));
        }

        /// <summary>The method LoginToORV2 (DISPID 11).</summary>
        public short LoginToORV2(string extNo, string aid, string pwd, string tenant)
        {
            return As<short>(InvokeId(11, extNo, aid, pwd, tenant));
        }

        /// <summary>The method LogOffFromORV2 (DISPID 12).</summary>
        public short LogOffFromORV2(string extNo, string aid, string tenant)
        {
            return As<short>(InvokeId(12, extNo, aid, tenant));
        }

        /// <summary>The method SetSelectionRecord (DISPID 13).</summary>
        public void SetSelectionRecord(string extNo, string callID, string aid, string tenant)
        {
            InvokeId(13, extNo, callID, aid, tenant);
        }

        /// <summary>The method StartSelectRecord (DISPID 14).</summary>
        public void StartSelectRecord(string extNo, string callID, string aid, string tenant)
        {
            InvokeId(14, extNo, callID, aid, tenant);
        }

        /// <summary>The method StopSelectRecord (DISPID 15).</summary>
        public void StopSelectRecord(string extNo, string callID, string aid, string tenant)
        {
            InvokeId(15, extNo, callID, aid, tenant);
        }

        /// <summary>The method SetInterval (DISPID 16).</summary>
        public void SetInterval(short interval)
        {
            InvokeId(16, interval);
        }

        /// <summary>The method GetVersion (DISPID 19).</summary>
        public string GetVersion()
        {
            return As<string>(InvokeId(19));
        }

        /// <summary>The method DisconnectFromORV (DISPID 21).</summary>
        public bool DisconnectFromORV()
        {
            return As<bool>(InvokeId(21));
        }

        /// <summary>The property CallID (DISPID 5).</summary>
        public string CallID
        {
            get { return As<string>(GetPropertyId(5)); }
            set { SetPropertyId(5, value); }
        }

        /// <summary>The property AStatus (DISPID 17).</summary>
        public ushort AStatus
        {
            get { return As<ushort>(GetPropertyId(17)); }
            set { SetPropertyId(17, value); }
        }

        /// <summary>The property RType (DISPID 18).</summary>
        public ushort RType
        {
            get { return As<ushort>(GetPropertyId(18)); }
            set { SetPropertyId(18, value); }
        }

        /// <summary>The property OcxVersion (DISPID 20).</summary>
        public string OcxVersion
        {
            get { return As<string>(GetPropertyId(20)); }
            set { SetPropertyId(20, value); }
        }

        /// <summary>Raised on the host thread (DISPID 1).</summary>
        public event EventHandler<SetCallIDEventArgs> SetCallID;
        /// <summary>Raised on the host thread (DISPID 2).</summary>
        public event EventHandler<LoginSuccessEventArgs> LoginSuccess;
        /// <summary>Raised on the host thread (DISPID 3).</summary>
        public event EventHandler<RecTypeChangeEventArgs> RecTypeChange;
        /// <summary>Raised on the host thread (DISPID 4).</summary>
        public event EventHandler<AgentStatusChangeEventArgs> AgentStatusChange;
        /// <summary>Raised on the host thread (DISPID 5).</summary>
        public event EventHandler<DisconnectedEventArgs> Disconnected;
        /// <summary>Raised on the host thread (DISPID 6).</summary>
        public event EventHandler<SetCurrentCallIDEventArgs> SetCurrentCallID;
        /// <summary>Raised on the host thread (DISPID 7).</summary>
        public event EventHandler<SetTelNumberEventArgs> SetTelNumber;

        // Raises the typed event of `dispid` with the library's arguments
        // (a missing one is null or 0).
        private void RaiseTyped(int dispid, object[] args)
        {
            switch (dispid)
            {
                case 1:
                    if (SetCallID != null) SetCallID(this, new SetCallIDEventArgs(As<string>(args, 0)));
                    break;
                case 2:
                    if (LoginSuccess != null) LoginSuccess(this, new LoginSuccessEventArgs(As<ushort>(args, 0)));
                    break;
                case 3:
                    if (RecTypeChange != null) RecTypeChange(this, new RecTypeChangeEventArgs(As<ushort>(args, 0)));
                    break;
                case 4:
                    if (AgentStatusChange != null) AgentStatusChange(this, new AgentStatusChangeEventArgs(As<ushort>(args, 0)));
                    break;
                case 5:
                    if (Disconnected != null) Disconnected(this, new DisconnectedEventArgs(As<ushort>(args, 0)));
                    break;
                case 6:
                    if (SetCurrentCallID != null) SetCurrentCallID(this, new SetCurrentCallIDEventArgs(As<string>(args, 0)));
                    break;
                case 7:
                    if (SetTelNumber != null) SetTelNumber(this, new SetTelNumberEventArgs(As<string>(args, 0)));
                    break;
            }
        }
        // end generated:csharp-members
    }
}
