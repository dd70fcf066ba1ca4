// The status codes of the C API (tessor_status), described once: their
// numbers, names, texts and the codes the bridge answers them with. The
// C API's texts come from here; tessor.h, the Python constants, the
// bridge's codes and the web client's types are generated from it
// (tools/gen/Surface.cpp, with a drift test).
#pragma once

#include <vector>

namespace tessor {

struct SStatusDesc {
  int nCode;
  const char* szName;        // after "TESSOR_": "OK", "E_INVALID_ARG"...
  const char* szText;        // tessor_status_text
  const char* szNote;        // the header's comment; "" for none
  const char* szBridgeCode;  // the bridge's error code; nullptr for TESSOR_OK
};

// In code order, from 0 without gaps.
const std::vector<SStatusDesc>& StatusDescription();
// nullptr for a code outside the table.
const SStatusDesc* FindStatus(int nCode);

}  // namespace tessor
