// The mirrors of the control's surface: every list that other languages
// and documents keep of the members, status codes and session and login
// states, rendered from the tables (control/Dispatch, control/Statuses,
// control/Session) and written into marked
// regions of the files that hold them.
//
// A region is the lines between a line that holds "generated:NAME" and
// one that holds "end generated:NAME" (in whatever comment the file's
// language has); the marker lines themselves are kept by hand.
#pragma once

#include <string>
#include <vector>

#include "control/Dispatch.h"
#include "control/Session.h"
#include "control/Statuses.h"

namespace tessor::surface {

// What the renderers read: the tables, or a test's own.
struct STables {
  std::vector<const SMemberDesc*> members;  // methods and properties, then events
  std::vector<SStatusDesc> statuses;        // in code order
  std::vector<SStateDesc> sessionStates;    // in code order
  std::vector<SStateDesc> loginStates;      // in code order
};
STables BuiltInTables();

struct SRegion {
  const char* szFile;  // relative to the source root
  const char* szName;
  std::string (*pfnRender)(const STables&);
};
// Every region of every mirror, file by file.
const std::vector<SRegion>& Regions();

// TESSOR_DISPID_<this>: "ConnectToORV2" -> "CONNECT_TO_ORV2", "AStatus" -> "A_STATUS".
std::string MacroName(const std::string& name);

// Lists kept by hand, because they say more than the tables can (the
// client's typed methods, the events' arguments as they fire): each names
// what of `text` disagrees with the tables, "" when nothing does.
struct SHandKept {
  const char* szFile;
  const char* szWhat;
  std::string (*pfnCheck)(const STables&, const std::string& text);
};
const std::vector<SHandKept>& HandKept();

// Replaces region `name` of `text` by `body` (lines, each ending in '\n').
// False (and *pError says why) when the markers are missing or repeated.
bool ReplaceRegion(const std::string& text, const std::string& name, const std::string& body, std::string* pOut,
                   std::string* pError);

// The dispinterfaces of the type library's IDL: the original's members only.
std::string RenderIdl(const STables& t);

}  // namespace tessor::surface
