/*
 * Describes the control's automation interface as tables of members and dispatches host calls
 * through them. Each entry gives a dispid, name, kind, result type and parameter list, and
 * property entries also carry their getter and setter. InvokeMethod, GetProperty and SetProperty
 * all check, in this order, that the call is on the host thread, that the member has the right
 * kind, and that every argument converts, before the control is touched. A bad call therefore
 * changes nothing. Both tables are built once on first use and kept on the heap for the life of
 * the process. The name and dispid lookups search only the interface table.
 */
#include "control/Dispatch.h"

#include "common/Texts.h"

namespace tessor {

namespace {

// Short aliases for the parameter types of the tables below.
constexpr VT T = VT::BSTR;
constexpr VT I2 = VT::I2;

// The properties' accessors; SetProperty has converted the value already.
CVariant GetCallID(const CTessorCtrl& c) { return CVariant::Text(c.GetCallIDProperty()); }
// SetProperty never hands this a null text: an absent value arrives here as "".
void SetCallID(CTessorCtrl& c, const CVariant& v) { c.SetCallIDProperty(v.str); }
CVariant GetAStatus(const CTessorCtrl& c) { return CVariant::UI2(c.GetAStatus()); }
// The value was range-checked to 0..65535 by ToUI2 in SetProperty, so the cast keeps it unchanged.
void SetAStatus(CTessorCtrl& c, const CVariant& v) { c.SetAStatus(static_cast<uint16_t>(v.n)); }
CVariant GetRType(const CTessorCtrl& c) { return CVariant::UI2(c.GetRType()); }
void SetRType(CTessorCtrl& c, const CVariant& v) { c.SetRType(static_cast<uint16_t>(v.n)); }
CVariant GetOcxVersion(const CTessorCtrl& c) { return CVariant::Text(c.GetOcxVersion()); }
void SetOcxVersion(CTessorCtrl& c, const CVariant& v) { c.SetOcxVersion(v.str); }

std::vector<SMemberDesc> BuildInterface() {
  using K = EMemberKind;
  constexpr bool ORIGINAL = true;
  // The dispids here must match the case labels in InvokeMethod. Properties 5, 17, 18 and 20 have
  // no case there, because InvokeMethod rejects them as not a method first. SendExtendInfo's
  // twelve texts set the size of InvokeMethod's text array, and no method takes more than one I2.
  return {
      {1, "ConnectToORV", K::kMethod, VT::I2, {{"server", T}, {"port", I2}}, true},
      {2, "LoginToORV", K::kMethod, VT::I2, {{"ExtNo", T}, {"AID", T}, {"PWD", T}, {"Tenant", T}}, true},
      {3, "LogOffFromORV", K::kMethod, VT::I2, {{"ExtNo", T}, {"AID", T}, {"Tenant", T}}, true},
      {4, "GetCallID", K::kMethod, VT::EMPTY, {{"ExtNo", T}, {"AID", T}, {"Tenant", T}}, true},
      {5, "CallID", K::kProperty, VT::BSTR, {}, false, ORIGINAL, GetCallID, SetCallID},
      {6, "SendMarkInfo", K::kMethod, VT::EMPTY, {{"ExtNo", T}, {"CallID", T}, {"AID", T}, {"Tenant", T}}, true},
      {7, "SendBasicInfo", K::kMethod, VT::EMPTY,
       {{"ExtNo", T}, {"CallID", T}, {"ANI", T}, {"DNIS", T}, {"AID", T}, {"Tenant", T}, {"type", I2}}, true},
      {8, "SendPostInfo", K::kMethod, VT::EMPTY,
       {{"ExtNo", T}, {"CallID", T}, {"start", T}, {"desc", T}, {"AID", T}, {"Tenant", T}}, true},
      {9, "SendExtendInfo", K::kMethod, VT::EMPTY,
       {{"ExtNo", T}, {"CallID", T}, {"name", T}, {"cid", T}, {"ctel", T}, {"info1", T}, {"info2", T},
        {"info3", T}, {"info4", T}, {"info5", T}, {"AID", T}, {"Tenant", T}},
       true},
      {10, "ConnectToORV2", K::kMethod, VT::I2, {{"server", T}, {"port", I2}}, true},
      {11, "LoginToORV2", K::kMethod, VT::I2, {{"ExtNo", T}, {"AID", T}, {"PWD", T}, {"Tenant", T}}, true},
      {12, "LogOffFromORV2", K::kMethod, VT::I2, {{"ExtNo", T}, {"AID", T}, {"Tenant", T}}, true},
      {13, "SetSelectionRecord", K::kMethod, VT::EMPTY, {{"ExtNo", T}, {"CallID", T}, {"AID", T}, {"Tenant", T}},
       true},
      {14, "StartSelectRecord", K::kMethod, VT::EMPTY, {{"ExtNo", T}, {"CallID", T}, {"AID", T}, {"Tenant", T}},
       true},
      {15, "StopSelectRecord", K::kMethod, VT::EMPTY, {{"ExtNo", T}, {"CallID", T}, {"AID", T}, {"Tenant", T}},
       true},
      {16, "SetInterval", K::kMethod, VT::EMPTY, {{"interval", I2}}, true},
      {17, "AStatus", K::kProperty, VT::UI2, {}, false, ORIGINAL, GetAStatus, SetAStatus},
      {18, "RType", K::kProperty, VT::UI2, {}, false, ORIGINAL, GetRType, SetRType},
      {19, "GetVersion", K::kMethod, VT::BSTR, {}, true},
      {20, "OcxVersion", K::kProperty, VT::BSTR, {}, false, ORIGINAL, GetOcxVersion, SetOcxVersion},
      {21, "DisconnectFromORV", K::kMethod, VT::BOOL, {}, false},
  };
}

// Event entries only describe the outgoing interface; FindMember never returns them.
std::vector<SMemberDesc> BuildEvents() {
  using K = EMemberKind;
  constexpr VT UI2 = VT::UI2;
  return {
      {DISPID_EVENT_SETCALLID, "SetCallID", K::kEvent, VT::EMPTY, {{"CallID", T}}, true},
      {DISPID_EVENT_LOGINSUCCESS, "LoginSuccess", K::kEvent, VT::EMPTY, {{"type", UI2}}, true},
      {DISPID_EVENT_RECTYPECHANGE, "RecTypeChange", K::kEvent, VT::EMPTY, {{"type", UI2}}, true},
      {DISPID_EVENT_AGENTSTATUSCHANGE, "AgentStatusChange", K::kEvent, VT::EMPTY, {{"status", UI2}}, true},
      {DISPID_EVENT_DISCONNECTED, "Disconnected", K::kEvent, VT::EMPTY, {{"status", UI2}}, true},
      {DISPID_EVENT_SETCURRENTCALLID, "SetCurrentCallID", K::kEvent, VT::EMPTY, {{"CallID", T}}, true},
      {DISPID_EVENT_SETTELNUMBER, "SetTelNumber", K::kEvent, VT::EMPTY, {{"Phone", T}}, true},
  };
}

// Host values accepted for a parameter: texts for texts, and for an I2
// any integer that fits 16 signed bits.
EDispStatus ToText(const CVariant& v, const char** out) {
  // An empty variant means the argument is absent, and the method receives a null pointer for it.
  if (v.vt == VT::EMPTY) {
    *out = nullptr;  // absent
    return DISP_OK;
  }
  // Only text is accepted, so an integer passed for a text parameter is a type error. TextOrNull
  // may still yield null.
  if (v.vt != VT::BSTR) return DISP_BAD_ARG_TYPE;
  *out = v.TextOrNull();
  return DISP_OK;
}

EDispStatus ToI2(const CVariant& v, int16_t* out) {
  // Example: an I4 of 70000 is the right kind but fails the range check, and so does a UI2 of
  // 40000. An I4 of -5 passes.
  if (v.vt != VT::I2 && v.vt != VT::I4 && v.vt != VT::UI2) return DISP_BAD_ARG_TYPE;
  if (v.n < -32768 || v.n > 32767) return DISP_OUT_OF_RANGE;
  *out = static_cast<int16_t>(v.n);
  return DISP_OK;
}

EDispStatus ToUI2(const CVariant& v, uint16_t* out) {
  // Example: -1 gives DISP_OUT_OF_RANGE, while 65535 passes.
  if (v.vt != VT::I2 && v.vt != VT::I4 && v.vt != VT::UI2) return DISP_BAD_ARG_TYPE;
  if (v.n < 0 || v.n > 65535) return DISP_OUT_OF_RANGE;
  *out = static_cast<uint16_t>(v.n);
  return DISP_OK;
}

}  // namespace

const SLibraryDesc& LibraryDescription() {
  static const SLibraryDesc desc{"TessorLib", 1, 0, 0x409, "Tessor", "_DTessor", "_DTessorEvents"};
  return desc;
}

const std::vector<SMemberDesc>& InterfaceDescription() {
  // The table is built on the first call and never freed, so pointers into it stay valid for the
  // rest of the process.
  static const std::vector<SMemberDesc>* table = new std::vector<SMemberDesc>(BuildInterface());
  return *table;
}

const std::vector<SMemberDesc>& EventDescription() {
  static const std::vector<SMemberDesc>* table = new std::vector<SMemberDesc>(BuildEvents());
  return *table;
}

// Interface members come first, then events, each in table order.
std::vector<const SMemberDesc*> AllMembers() {
  std::vector<const SMemberDesc*> out;
  for (const auto& m : InterfaceDescription()) out.push_back(&m);
  for (const auto& m : EventDescription()) out.push_back(&m);
  return out;
}

std::string HelpString(const SMemberDesc& m) {
  // Members built without the help flag get an empty string; the rest get the table's prefix text
  // followed by their name.
  if (!m.bHelp) return std::string();
  return std::string(GetText(TEXT_HELP_METHOD_PREFIX)) + m.szName;
}

// A linear search of the interface table only, so an event name is not found here.
const SMemberDesc* FindMember(const std::string& name) {
  for (const auto& m : InterfaceDescription())
    if (name == m.szName) return &m;
  return nullptr;
}

const SMemberDesc* FindMember(int dispid) {
  for (const auto& m : InterfaceDescription())
    if (m.nDispId == dispid) return &m;
  return nullptr;
}

EDispStatus InvokeMethod(CTessorCtrl& ctrl, const SMemberDesc& m, const std::vector<CVariant>& args,
                         CVariant* pResult) {
  // The thread check comes first, so a call from the wrong thread is refused even when its
  // arguments would also be wrong.
  if (!ctrl.CalledOnHostThread()) return DISP_WRONG_THREAD;
  if (m.kind != EMemberKind::kMethod) return DISP_NOT_A_METHOD;
  if (args.size() != m.params.size()) return DISP_BAD_ARG_COUNT;
  // Convert every argument before anything runs: a bad one changes nothing.
  const char* t[12] = {nullptr};
  int16_t n = 0;
  int ti = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    EDispStatus st = m.params[i].vt == VT::BSTR ? ToText(args[i], &t[ti++]) : ToI2(args[i], &n);
    if (st != DISP_OK) return st;
  }
  CTessorCtrl::CBusyScope busy(ctrl);
  CVariant result;
  switch (m.nDispId) {
    case 1: result = CVariant::I2(ctrl.ConnectToORV(t[0], n)); break;
    case 2: result = CVariant::I2(ctrl.LoginToORV(t[0], t[1], t[2], t[3])); break;
    case 3: result = CVariant::I2(ctrl.LogOffFromORV(t[0], t[1], t[2])); break;
    // Methods without a result leave result as a default-constructed CVariant.
    case 4: ctrl.GetCallID(t[0], t[1], t[2]); break;
    case 6: ctrl.SendMarkInfo(t[0], t[1], t[2], t[3]); break;
    case 7: ctrl.SendBasicInfo(t[0], t[1], t[2], t[3], t[4], t[5], n); break;
    case 8: ctrl.SendPostInfo(t[0], t[1], t[2], t[3], t[4], t[5]); break;
    case 9: ctrl.SendExtendInfo(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10], t[11]); break;
    case 10: result = CVariant::I2(ctrl.ConnectToORV2(t[0], n)); break;
    case 11: result = CVariant::I2(ctrl.LoginToORV2(t[0], t[1], t[2], t[3])); break;
    case 12: result = CVariant::I2(ctrl.LogOffFromORV2(t[0], t[1], t[2])); break;
    case 13: ctrl.SetSelectionRecord(t[0], t[1], t[2], t[3]); break;
    case 14: ctrl.StartSelectRecord(t[0], t[1], t[2], t[3]); break;
    case 15: ctrl.StopSelectRecord(t[0], t[1], t[2], t[3]); break;
    case 16: ctrl.SetInterval(n); break;
    case 19: result = CVariant::Text(ctrl.GetVersion()); break;
    case 21: result = CVariant::Bool(ctrl.DisconnectFromORV()); break;
    // A table member with no case reaches this point after its arguments converted, and nothing on
    // the control is called. pResult is left untouched.
    default: return DISP_UNKNOWN_NAME;
  }
  // A null pResult is allowed: the result is then discarded.
  if (pResult != nullptr) *pResult = result;
  return DISP_OK;
}

EDispStatus GetProperty(CTessorCtrl& ctrl, const SMemberDesc& m, CVariant* pValue) {
  if (!ctrl.CalledOnHostThread()) return DISP_WRONG_THREAD;
  if (m.kind != EMemberKind::kProperty) return DISP_NOT_A_PROPERTY;
  // A property entry without a getter is reported as an unknown name, not as a wrong kind.
  if (m.pfnGet == nullptr) return DISP_UNKNOWN_NAME;
  CVariant v = m.pfnGet(ctrl);
  if (pValue != nullptr) *pValue = std::move(v);
  return DISP_OK;
}

EDispStatus SetProperty(CTessorCtrl& ctrl, const SMemberDesc& m, const CVariant& value) {
  if (!ctrl.CalledOnHostThread()) return DISP_WRONG_THREAD;
  if (m.kind != EMemberKind::kProperty) return DISP_NOT_A_PROPERTY;
  if (m.ReadOnly()) return DISP_READ_ONLY;
  // Text properties turn an absent value into "". Every other property goes through ToUI2, so its
  // setter only ever sees a value in 0..65535.
  if (m.vtResult == VT::BSTR) {
    const char* text = nullptr;
    EDispStatus st = ToText(value, &text);
    if (st != DISP_OK) return st;
    m.pfnSet(ctrl, CVariant::Text(text != nullptr ? text : ""));
    return DISP_OK;
  }
  uint16_t u = 0;
  EDispStatus st = ToUI2(value, &u);
  if (st != DISP_OK) return st;
  m.pfnSet(ctrl, CVariant::UI2(u));
  return DISP_OK;
}

const char* DispStatusText(EDispStatus status) {
  // Every status has a text here. The fallback answers for a value outside the enumeration.
  switch (status) {
    case DISP_OK: return "ok";
    case DISP_WRONG_THREAD: return "called from a thread other than the control's host thread";
    case DISP_UNKNOWN_NAME: return "unknown method or property";
    case DISP_BAD_ARG_COUNT: return "wrong number of arguments";
    case DISP_BAD_ARG_TYPE: return "wrong argument type";
    case DISP_OUT_OF_RANGE: return "integer out of range";
    case DISP_NOT_A_PROPERTY: return "not a property";
    case DISP_NOT_A_METHOD: return "not a method";
    case DISP_READ_ONLY: return "a read-only property";
  }
  return "unknown status";
}

const char* VtName(VT vt) {
  switch (vt) {
    // The empty type is named "void" because it is the result type of methods that return nothing.
    case VT::EMPTY: return "void";
    case VT::BSTR: return "BSTR";
    case VT::I2: return "I2";
    case VT::UI2: return "UI2";
    case VT::I4: return "I4";
    case VT::BOOL: return "BOOL";
  }
  return "?";
}

}  // namespace tessor
