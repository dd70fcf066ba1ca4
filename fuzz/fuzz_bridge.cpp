// The bridge's message handler on any bytes as a text frame, against a
// recording control port. Checked on every frame: the answer is one JSON
// object carrying either a result or an error with one of the five codes;
// an error reaches nothing; a call that reaches the control has exactly the
// parameters of its method with texts and I2s in range; a box answer has a
// button in range.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/FuzzSupport.h"
#include "tools/bridge/Messages.h"

namespace tessor::fuzz {
namespace {

using nlohmann::json;

class CCheckingPort : public bridge::IControlPort {
 public:
  explicit CCheckingPort(const std::vector<bridge::SMember>& members) : m_members(members) {}
  tessor_status Invoke(const char* name, const tessor_value* args, size_t nargs, tessor_value* result) override {
    ++m_nTouches;
    const bridge::SMember* m = Find(name, 0);
    FUZZ_CHECK(m != nullptr);
    FUZZ_CHECK(nargs == m->vecParams.size());
    for (size_t i = 0; i < nargs; ++i) CheckValue(args[i], m->vecParams[i]);
    *result = tessor_value{};
    if (m->eType == TESSOR_TEXT) *result = tessor_value{TESSOR_TEXT, 0, "1.0.0.28"};
    if (m->eType == TESSOR_I2) *result = tessor_value{TESSOR_I2, -1, nullptr};
    if (m->eType == TESSOR_BOOL) *result = tessor_value{TESSOR_BOOL, 1, nullptr};
    return TESSOR_OK;
  }
  tessor_status Get(const char* name, tessor_value* value) override {
    ++m_nTouches;
    const bridge::SMember* m = Find(name, 1);
    FUZZ_CHECK(m != nullptr);
    *value = m->eType == TESSOR_TEXT ? tessor_value{TESSOR_TEXT, 0, "\xff text"} : tessor_value{m->eType, 65535, nullptr};
    return TESSOR_OK;
  }
  tessor_status Set(const char* name, const tessor_value* value) override {
    ++m_nTouches;
    const bridge::SMember* m = Find(name, 1);
    FUZZ_CHECK(m != nullptr);
    CheckValue(*value, m->eType);
    return TESSOR_OK;
  }
  size_t m_nTouches = 0;

 private:
  const bridge::SMember* Find(const char* name, int kind) const {
    for (const auto& m : m_members)
      if (m.strName == name && m.nKind == kind) return &m;
    return nullptr;
  }
  static void CheckValue(const tessor_value& v, tessor_type t) {
    FUZZ_CHECK(v.type == t);
    if (t == TESSOR_I2) FUZZ_CHECK(v.i >= -32768 && v.i <= 32767);
    if (t == TESSOR_UI2) FUZZ_CHECK(v.i >= 0 && v.i <= 65535);
    if (t == TESSOR_TEXT && v.text != nullptr) (void)std::string_view(v.text).size();
  }
  const std::vector<bridge::SMember>& m_members;
};

}  // namespace
}  // namespace tessor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessor::fuzz;
  static const std::vector<tessor::bridge::SMember> members = tessor::bridge::ReadMembers();
  CCheckingPort port(members);
  tessor::bridge::CMessageHandler handler(port, members);
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  const tessor::bridge::SHandled h = handler.Handle(frame);

  if (h.strAnswer.empty()) {
    FUZZ_CHECK(h.box && !h.bError);  // only a box answer without id goes unanswered
  } else {
    const json answer = json::parse(h.strAnswer, nullptr, false);
    FUZZ_CHECK(answer.is_object() && answer.contains("id"));
    FUZZ_CHECK(answer["id"].is_null() || answer["id"].is_number_integer());
    FUZZ_CHECK(answer.contains("result") != answer.contains("error"));
    if (h.bError) {
      FUZZ_CHECK(answer.contains("error"));
      const json& code = answer["error"]["code"];
      FUZZ_CHECK(code == "unknown_name" || code == "arg_count" || code == "arg_type" || code == "out_of_range" ||
                 code == "bad_request");
      FUZZ_CHECK(answer["error"]["message"].is_string());
      FUZZ_CHECK(port.m_nTouches == 0);
      FUZZ_CHECK(!h.box);
    }
  }
  if (h.box) FUZZ_CHECK(h.box->nButton >= 0 && h.box->nButton <= tessor::bridge::MAX_BUTTON && port.m_nTouches == 0);
  return 0;
}
