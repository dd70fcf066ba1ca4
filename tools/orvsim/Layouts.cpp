// The message layouts as the simulator sees them (see Layouts.h).
#include "tools/orvsim/Layouts.h"

#include <initializer_list>

#include "link/Protocol.h"

namespace tessor::orvsim {

// Gives the name shown in each JSON line; any code not listed, from either direction, shows as
// "UNKNOWN".
const char* CodeName(uint16_t code) {
  switch (code) {
    case C_LOGIN: return "C_LOGIN";
    case C_LOGIN_RESULT: return "C_LOGIN_RESULT";
    case C_LOGOUT: return "C_LOGOUT";
    case C_LOGOUT_RESULT: return "C_LOGOUT_RESULT";
    case C_BASIC_INFO: return "C_BASIC_INFO";
    case C_EXTEND_INFO: return "C_EXTEND_INFO";
    case C_POST_INFO: return "C_POST_INFO";
    case C_MARK_INFO: return "C_MARK_INFO";
    case C_GET_RECORD_CALLID: return "C_GET_RECORD_CALLID";
    case C_GET_RECORD_CALLID_RESPONSE: return "C_GET_RECORD_CALLID_RESPONSE";
    case C_KEEP_ALIVE: return "C_KEEP_ALIVE";
    case C_SET_SELECTION_RECORD: return "C_SET_SELECTION_RECORD";
    case C_RECORD_TYPE_CHANGED: return "C_RECORD_TYPE_CHANGED";
    case C_AGENT_STATUS_CHANGED: return "C_AGENT_STATUS_CHANGED";
    case C_START_SELECT_RECORD: return "C_START_SELECT_RECORD";
    case C_STOP_SELECT_RECORD: return "C_STOP_SELECT_RECORD";
    case C_LOGOUT_ALARM: return "C_LOGOUT_ALARM";
    default: return "UNKNOWN";
  }
}


// Sizes include the header, since HandlePacket compares them with HEADER_LENGTH plus the declared
// body. Codes only the server sends return 0 and so can never match, which leaves them printed but
// unanswered.
size_t ClientPacketSize(uint16_t code) {
  switch (code) {
    case C_LOGIN: return SIZE_LOGIN;
    case C_LOGOUT: return SIZE_LOGOUT;
    case C_BASIC_INFO: return SIZE_BASIC_INFO;
    case C_EXTEND_INFO: return SIZE_EXTEND_INFO;
    case C_POST_INFO: return SIZE_POST_INFO;
    case C_MARK_INFO: return SIZE_MARK_INFO;
    case C_GET_RECORD_CALLID: return SIZE_GET_RECORD_CALLID;
    case C_KEEP_ALIVE: return SIZE_KEEP_ALIVE;
    // The three selection codes share one layout and one size.
    case C_SET_SELECTION_RECORD:
    case C_START_SELECT_RECORD:
    case C_STOP_SELECT_RECORD: return SIZE_SELECTION;
    default: return 0;
  }
}

namespace {

// The fields every information and selection packet starts with, then extra.
std::vector<SField> WithHead(std::initializer_list<SField> extra) {
  using namespace layout;
  // Every information and selection packet starts with the same four fields at the INFO_ offsets.
  // The extra fields follow in the order given, and since the output keeps key order, they print
  // in that order.
  std::vector<SField> f = {{"AID", INFO_AID, W_AID, EField::kText},
                           {"Tenant", INFO_TENANT, W_TENANT, EField::kText},
                           {"CallID", INFO_CALLID, W_CALLID, EField::kText},
                           {"ExtNo", INFO_EXTNO, W_EXTNO, EField::kText}};
  f.insert(f.end(), extra);
  return f;
}

}  // namespace

// The list is used for packets in both directions. Numeric kinds carry width 0 because AddFields
// takes 1 or 2 bytes from the kind, and PWD is marked secret so it prints as "****". An unlisted
// code gives an empty list, so no fields are added.
std::vector<SField> FieldsOf(uint16_t code) {
  using namespace layout;
  switch (code) {
    case C_LOGIN:
      return {{"ExtNo", LOGIN_EXTNO, W_EXTNO, EField::kText},
              {"Tenant", LOGIN_TENANT, W_TENANT, EField::kText},
              {"AID", LOGIN_AID, W_AID, EField::kText},
              {"PWD", LOGIN_PWD, W_PWD, EField::kSecret}};
    case C_LOGOUT:
      return {{"ExtNo", LOGOUT_EXTNO, W_EXTNO, EField::kText},
              {"Tenant", LOGOUT_TENANT, W_TENANT, EField::kText},
              {"AID", LOGOUT_AID, W_AID, EField::kText}};
    case C_GET_RECORD_CALLID:
      return {{"AID", GETCALLID_AID, W_AID, EField::kText},
              {"Tenant", GETCALLID_TENANT, W_TENANT, EField::kText},
              {"ExtNo", GETCALLID_EXTNO, W_EXTNO, EField::kText}};
    case C_MARK_INFO:
      return WithHead({{"Time", MARK_TIME, W_TIME, EField::kText}});
    case C_BASIC_INFO:
      return WithHead({{"ANI", BASIC_ANI, W_ANI, EField::kText},
                       {"DNIS", BASIC_DNIS, W_DNIS, EField::kText},
                       {"Type", BASIC_TYPE, 0, EField::kI16}});
    case C_POST_INFO:
      return WithHead({{"Start", POST_START, W_TIME, EField::kText},
                       {"Desc", POST_DESC, W_DESC, EField::kText}});
    case C_EXTEND_INFO:
      return WithHead({{"CID", EXTEND_CID, W_CID, EField::kText},
                       {"CTel", EXTEND_CTEL, W_CTEL, EField::kText},
                       {"Name", EXTEND_NAME, W_NAME, EField::kText},
                       {"Info1", EXTEND_INFO1, W_INFO12, EField::kText},
                       {"Info2", EXTEND_INFO2, W_INFO12, EField::kText},
                       {"Info3", EXTEND_INFO3, W_INFO345, EField::kText},
                       {"Info4", EXTEND_INFO4, W_INFO345, EField::kText},
                       {"Info5", EXTEND_INFO5, W_INFO345, EField::kText}});
    case C_SET_SELECTION_RECORD:
    case C_START_SELECT_RECORD:
    case C_STOP_SELECT_RECORD:
      return WithHead({{"Flag", SELECTION_FLAG, 0, EField::kU8}});
    case C_LOGIN_RESULT:
      // These are the answers the simulator sends. They are listed so that its own outgoing
      // packets print with their fields too.
      return {{"Result", LOGIN_RESULT_CODE, 0, EField::kU16}, {"RecordType", LOGIN_RESULT_RECTYPE, 0, EField::kU16}};
    case C_LOGOUT_RESULT:
      return {{"Flag", LOGOUT_RESULT_FLAG, 0, EField::kU8}};
    case C_GET_RECORD_CALLID_RESPONSE:
      return {{"CallID", CALLID_RESPONSE_CALLID, W_CALLID, EField::kText}};
    case C_RECORD_TYPE_CHANGED:
      return {{"RecordType", CHANGED_VALUE, 0, EField::kU16}};
    case C_AGENT_STATUS_CHANGED:
      return {{"AgentStatus", CHANGED_VALUE, 0, EField::kU16}};
    case C_LOGOUT_ALARM:
      return {{"Agent", LOGOUT_ALARM_AGENT, W_ALARM_AGENT, EField::kText}};
    default:
      return {};
  }
}

// The string starts as width+1 zero bytes for GetText to write into, then is cut to the length
// GetText returns.
std::string FieldText(const uint8_t* field, size_t width) {
  std::string text(width + 1, '\0');
  text.resize(GetText(field, width, text.data()));
  return text;
}

}  // namespace tessor::orvsim
