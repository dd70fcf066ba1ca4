// The bridge's messages: one JSON object per text frame. Parsing and
// checking a client's frame, running it on the control through a narrow
// port, and writing every frame the bridge sends. No I/O here.
#pragma once

#include <tessor/tessor.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessor::bridge {

// A method or property of the control, from its interface description.
struct SMember {
  std::string strName;
  int nKind = 0;                  // 0 method, 1 property
  tessor_type eType = TESSOR_EMPTY;  // methods: result; properties: type
  std::vector<tessor_type> vecParams;
};

// Methods and properties (not events) of the library's description.
std::vector<SMember> ReadMembers();

// What the handler needs of the control; the bridge's port is the C API,
// the fuzzer's a recorder.
class IControlPort {
 public:
  virtual ~IControlPort() = default;
  virtual tessor_status Invoke(const char* name, const tessor_value* args, size_t nargs, tessor_value* result) = 0;
  virtual tessor_status Get(const char* name, tessor_value* value) = 0;
  virtual tessor_status Set(const char* name, const tessor_value* value) = 0;
};

// The agent closed box nBox with nButton.
struct SBoxAnswer {
  int64_t nBox = 0;
  int nButton = 0;
};

// A method that ran on the control: what the seat's session learns from it.
struct SCallRun {
  std::string strName;
  std::vector<std::string> vecArgs;  // texts as given (null as ""), integers in decimal
  int32_t nResult = 0;               // the I2 result, 0 for none
};

struct SHandled {
  std::string strAnswer;           // the frame to send back; empty: none
  std::optional<SBoxAnswer> box;   // to be applied by the caller
  std::optional<SCallRun> call;    // a method that ran
  bool bError = false;             // the answer is an error (nothing reached the control)
  std::string strCode;             // the error's code when bError
  std::string strCall;             // a call's method name as asked; empty for anything else
};

constexpr int MAX_BUTTON = 65535;

class CMessageHandler {
 public:
  CMessageHandler(IControlPort& port, std::vector<SMember> members);
  // Any bytes; never throws.
  SHandled Handle(std::string_view frame);

 private:
  SHandled HandleFrame(std::string_view frame, std::string* pCall);
  const SMember* Find(const std::string& name) const;
  IControlPort& m_port;
  std::vector<SMember> m_vecMembers;
};

// ---- frames the bridge sends (texts UTF-8, any invalid byte replaced) ----

std::string ValueJson(const tessor_value& value);  // one JSON value
std::string EventFrame(const char* name, const tessor_value* args, size_t nargs);
// "links" object of both slots; a slot's state is null when it could not be read.
std::string LinksObject(const tessor_link_state* main, const tessor_link_state* sub);
std::string LinksFrame(const std::string& linksObject);
// propertiesObject: {"CallID": ..., ...}
std::string HelloFrame(const std::string& propertiesObject, const std::string& linksObject);
// With the seat's session object, the bridge's instance id and the missed
// frames (each a JSON object).
std::string HelloFrame(const std::string& propertiesObject, const std::string& linksObject,
                       const std::string& sessionObject, const std::string& instance,
                       const std::vector<std::string>& missed);
// The library's session record as pages get it: {"state", "since",
// "reason" (null when none), "agent" ({"ext", "aid", "tenant"}, null before
// the first login), "slots": {"main"|"sub": {"link": STATE, "login": LOGIN,
// "code": the server's refusal code or null}}}. Never the password.
std::string SessionObject(const tessor_session& session);
std::string SessionFrame(const std::string& sessionObject);
// A frame that fired while no client was connected, with "time" added.
std::string MissedEntry(const std::string& frame, int64_t timeMs);
std::string BoxFrame(int64_t box, const std::string& caption, const std::string& text, unsigned style);
std::string BoxClosedFrame(int64_t box);

}  // namespace tessor::bridge
