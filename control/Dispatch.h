// The dispatch layer: invokes the control's methods and properties by
// DISPID or by name with host values, and describes the interface (the
// static table that stands in for the type library).
//
// Every entry checks the host-thread rule first: a call from any other
// thread is refused with DISP_WRONG_THREAD, never run.
#pragma once

#include <string>
#include <vector>

#include "control/TessorCtrl.h"
#include "control/Variant.h"

namespace tessor {

enum EDispStatus {
  DISP_OK = 0,
  DISP_WRONG_THREAD,
  DISP_UNKNOWN_NAME,
  DISP_BAD_ARG_COUNT,
  DISP_BAD_ARG_TYPE,
  DISP_OUT_OF_RANGE,
  DISP_NOT_A_PROPERTY,
  DISP_NOT_A_METHOD,
  DISP_READ_ONLY,
};

enum class EMemberKind { kMethod, kProperty, kEvent };

struct SParamDesc {
  const char* szName;
  VT vt;
};

// One member of the interface. This table is the one description of the
// surface: the C API hands it out (tessor_member_at, _ex), and the header's
// DISPIDs, the clients' lists and the reference are generated from it
// (tools/gen/Surface.cpp, with a drift test).
struct SMemberDesc {
  int nDispId;
  const char* szName;
  EMemberKind kind;
  VT vtResult;  // methods: EMPTY for none; properties: their type
  std::vector<SParamDesc> params;
  bool bHelp;   // "메서드 <name>" (all but DisconnectFromORV and the properties)
  // A member of the original automation interface: only these may enter
  // the Windows type library; anything added later is offered elsewhere.
  bool bOriginal = true;
  // Properties: read by pfnGet; written by pfnSet with a value already of
  // the property's type (BSTR as CP949, UI2 in range). A read-only
  // property has no setter and refuses writes with DISP_READ_ONLY.
  CVariant (*pfnGet)(const CTessorCtrl&) = nullptr;
  void (*pfnSet)(CTessorCtrl&, const CVariant&) = nullptr;

  bool ReadOnly() const { return kind == EMemberKind::kProperty && pfnSet == nullptr; }
};

// The library, the class and its two interfaces.
struct SLibraryDesc {
  const char* szLibrary;       // "TessorLib"
  int nMajor, nMinor, nLcid;   // 1, 0, 0x409
  const char* szClass;         // "Tessor"
  const char* szDispatch;      // "_DTessor"
  const char* szEvents;        // "_DTessorEvents"
};

const SLibraryDesc& LibraryDescription();
const std::vector<SMemberDesc>& InterfaceDescription();  // methods and properties
const std::vector<SMemberDesc>& EventDescription();
// Methods and properties, then events: the order of tessor_member_at.
std::vector<const SMemberDesc*> AllMembers();
// The help string of a member in CP949 ("" when it has none).
std::string HelpString(const SMemberDesc& m);

// Finds a member of the dispatch interface by name (case-sensitive).
const SMemberDesc* FindMember(const std::string& name);
const SMemberDesc* FindMember(int dispid);

// Calls a method with its arguments in dispatch order.
EDispStatus InvokeMethod(CTessorCtrl& ctrl, const SMemberDesc& m, const std::vector<CVariant>& args,
                         CVariant* pResult);
EDispStatus GetProperty(CTessorCtrl& ctrl, const SMemberDesc& m, CVariant* pValue);
EDispStatus SetProperty(CTessorCtrl& ctrl, const SMemberDesc& m, const CVariant& value);

const char* DispStatusText(EDispStatus status);
const char* VtName(VT vt);

}  // namespace tessor
