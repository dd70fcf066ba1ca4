#include "tools/bridge/Messages.h"


#include <cmath>
#include <cstring>
#include <exception>

#include <nlohmann/json.hpp>

namespace tessor::bridge {

namespace {

using json = nlohmann::json;

// No valid message nests deeper than its argument list.
constexpr int MAX_DEPTH = 8;

std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

json IdOf(const std::optional<int64_t>& id) { return id ? json(*id) : json(nullptr); }

// {"id":N,"result":V}, written out: the answer of every call, with the
// keys in the order a JSON object of the two would dump them.
std::string Answer(const std::optional<int64_t>& id, const json& result) {
  std::string out = "{\"id\":";
  out += id ? std::to_string(*id) : "null";
  out += ",\"result\":";
  out += Dump(result);
  out += '}';
  return out;
}

// True when the frame cannot nest deeper than MAX_DEPTH: fewer opening
// brackets than that, inside strings or not. Such a frame (every call of a
// page) is parsed without the depth callback.
bool ShallowFrame(std::string_view frame) {
  int n = 0;
  for (char c : frame)
    if ((c == '{' || c == '[') && ++n > MAX_DEPTH) return false;
  return true;
}

SHandled Error(const std::optional<int64_t>& id, const char* code, const std::string& message) {
  SHandled h;
  h.bError = true;
  h.strCode = code;
  h.strAnswer = Dump(json{{"id", IdOf(id)}, {"error", {{"code", code}, {"message", message}}}});
  return h;
}

const char* CodeOf(tessor_status st) {
  switch (st) {
    // generated:bridge-codes (tools/gen/Surface.cpp from the status table; do not edit)
    case TESSOR_E_INVALID_ARG: return "bad_request";
    case TESSOR_E_WRONG_THREAD: return "bad_request";
    case TESSOR_E_UNKNOWN_NAME: return "unknown_name";
    case TESSOR_E_ARG_COUNT: return "arg_count";
    case TESSOR_E_ARG_TYPE: return "arg_type";
    case TESSOR_E_OUT_OF_RANGE: return "out_of_range";
    case TESSOR_E_UNKNOWN_PROGID: return "bad_request";
    case TESSOR_E_NOT_A_PROPERTY: return "unknown_name";
    case TESSOR_E_NOT_A_METHOD: return "unknown_name";
    case TESSOR_E_STATE: return "bad_request";
    case TESSOR_E_INTERNAL: return "bad_request";
    case TESSOR_E_READ_ONLY: return "read_only";
    case TESSOR_E_THREAD_ENDED: return "bad_request";
    // end generated:bridge-codes
    default: return "bad_request";
  }
}

json ToJson(const tessor_value& v) {
  switch (v.type) {
    case TESSOR_EMPTY: return nullptr;
    case TESSOR_TEXT: return v.text != nullptr ? json(v.text) : json(nullptr);
    case TESSOR_BOOL: return v.i != 0;
    case TESSOR_I2:
    case TESSOR_UI2:
    case TESSOR_I4: return v.i;
  }
  return nullptr;
}

enum class EInt { kOk, kNotInteger, kOutOfRange };

// A JSON number as an integer in [lo, hi]. A number written with a fraction
// part of zero (5.0) counts as that integer.
EInt ToInteger(const json& j, int64_t lo, int64_t hi, int32_t* out) {
  if (j.is_number_integer()) {
    if (j.is_number_unsigned()) {
      const uint64_t u = j.get<uint64_t>();
      if (u > static_cast<uint64_t>(hi)) return EInt::kOutOfRange;
      *out = static_cast<int32_t>(u);
      return EInt::kOk;
    }
    const int64_t n = j.get<int64_t>();
    if (n < lo || n > hi) return EInt::kOutOfRange;
    *out = static_cast<int32_t>(n);
    return EInt::kOk;
  }
  if (j.is_number_float()) {
    const double d = j.get<double>();
    if (!std::isfinite(d) || std::floor(d) != d) return EInt::kNotInteger;
    if (d < static_cast<double>(lo) || d > static_cast<double>(hi)) return EInt::kOutOfRange;
    *out = static_cast<int32_t>(d);
    return EInt::kOk;
  }
  return EInt::kNotInteger;
}

const char* TypeName(tessor_type t) {
  switch (t) {
    case TESSOR_TEXT: return "a text (string or null)";
    case TESSOR_I2: return "an integer from -32768 to 32767";
    case TESSOR_UI2: return "an integer from 0 to 65535";
    default: return "a value";
  }
}

void RangeOf(tessor_type t, int64_t* lo, int64_t* hi) {
  if (t == TESSOR_UI2) {
    *lo = 0;
    *hi = 65535;
  } else {
    *lo = -32768;
    *hi = 32767;
  }
}

// One host value from JSON for a parameter of type t. Answers an error code
// or nullptr; *why says what was wrong.
const char* ToValue(const json& j, tessor_type t, tessor_value* v, std::string* why) {
  v->type = t;
  if (t == TESSOR_TEXT) {
    if (j.is_null()) {
      v->text = nullptr;
      return nullptr;
    }
    if (!j.is_string()) {
      *why = "is not " + std::string(TypeName(t));
      return "arg_type";
    }
    v->text = j.get_ref<const std::string&>().c_str();
    return nullptr;
  }
  int64_t lo = 0, hi = 0;
  RangeOf(t, &lo, &hi);
  switch (ToInteger(j, lo, hi, &v->i)) {
    case EInt::kOk: return nullptr;
    case EInt::kOutOfRange: *why = "is outside " + std::to_string(lo) + ".." + std::to_string(hi); return "out_of_range";
    case EInt::kNotInteger: break;
  }
  *why = "is not " + std::string(TypeName(t));
  return "arg_type";
}

// A name as an error message quotes it: a long one is cut.
std::string Short(const std::string& name) { return name.size() <= 64 ? name : name.substr(0, 64) + "..."; }

bool OnlyKeys(const json& j, std::initializer_list<const char*> keys, std::string* extra) {
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool known = false;
    for (const char* k : keys)
      if (it.key() == k) known = true;
    if (!known) {
      *extra = Short(it.key());
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<SMember> ReadMembers() {
  std::vector<SMember> members;
  const size_t n = tessor_member_count();
  for (size_t i = 0; i < n; ++i) {
    tessor_member_info info{};
    if (tessor_member_at(i, &info) != TESSOR_OK || info.name == nullptr || info.kind > 1) continue;
    SMember m;
    m.strName = info.name;
    m.nKind = info.kind;
    m.eType = info.result;
    for (size_t k = 0; k < info.nparams; ++k)
      m.vecParams.push_back(info.param_types != nullptr ? info.param_types[k] : TESSOR_TEXT);
    members.push_back(std::move(m));
  }
  return members;
}

CMessageHandler::CMessageHandler(IControlPort& port, std::vector<SMember> members)
    : m_port(port), m_vecMembers(std::move(members)) {}

const SMember* CMessageHandler::Find(const std::string& name) const {
  for (const SMember& m : m_vecMembers)
    if (m.strName == name) return &m;
  return nullptr;
}

SHandled CMessageHandler::Handle(std::string_view frame) {
  std::string call;
  SHandled h = HandleFrame(frame, &call);
  h.strCall = std::move(call);
  return h;
}

SHandled CMessageHandler::HandleFrame(std::string_view frame, std::string* pCall) {
  try {
    bool bTooDeep = false;
    json::parser_callback_t limit;
    if (!ShallowFrame(frame))
      limit = [&bTooDeep](int depth, json::parse_event_t, json&) {
        if (depth > MAX_DEPTH) bTooDeep = true;
        return depth <= MAX_DEPTH;
      };
    const json msg = json::parse(frame.begin(), frame.end(), limit, false);
    if (msg.is_discarded()) return Error(std::nullopt, "bad_request", "not JSON");
    if (bTooDeep) return Error(std::nullopt, "bad_request", "nested too deeply");
    if (!msg.is_object()) return Error(std::nullopt, "bad_request", "a message is a JSON object");

    std::optional<int64_t> id;
    if (auto it = msg.find("id"); it != msg.end()) {
      if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX))
        return Error(std::nullopt, "bad_request", "id is an integer");
      id = it->get<int64_t>();
    }

    int verbs = 0;
    for (const char* k : {"call", "get", "set", "msgbox"}) verbs += msg.contains(k) ? 1 : 0;
    if (verbs != 1) return Error(id, "bad_request", "a message has exactly one of call, get, set and msgbox");
    std::string extra;

    if (auto it = msg.find("msgbox"); it != msg.end()) {
      if (!OnlyKeys(msg, {"id", "msgbox", "button"}, &extra))
        return Error(id, "bad_request", "unexpected key \"" + extra + "\"");
      auto button = msg.find("button");
      if (!it->is_number_integer()) return Error(id, "bad_request", "msgbox is the box's number");
      if (button == msg.end()) return Error(id, "bad_request", "button is missing");
      int32_t b = 0;
      switch (ToInteger(*button, 0, MAX_BUTTON, &b)) {
        case EInt::kOk: break;
        case EInt::kOutOfRange: return Error(id, "out_of_range", "button is outside 0.." + std::to_string(MAX_BUTTON));
        case EInt::kNotInteger: return Error(id, "arg_type", "button is an integer");
      }
      SHandled h;
      h.box = SBoxAnswer{it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX ? -1 : it->get<int64_t>(), b};
      if (id) h.strAnswer = Answer(id, nullptr);
      return h;
    }

    if (auto it = msg.find("call"); it != msg.end()) {
      if (!OnlyKeys(msg, {"id", "call", "args"}, &extra))
        return Error(id, "bad_request", "unexpected key \"" + extra + "\"");
      if (!it->is_string()) return Error(id, "bad_request", "call is a method's name");
      const std::string& name = it->get_ref<const std::string&>();
      *pCall = name;
      static const json kNoArgs = json::array();
      auto a = msg.find("args");
      const json& args = a != msg.end() ? *a : kNoArgs;
      if (!args.is_array()) return Error(id, "bad_request", "args is an array");
      const SMember* m = Find(name);
      if (m == nullptr || m->nKind != 0)
        return Error(id, "unknown_name", m != nullptr ? "'" + name + "' is a property: use get or set"
                                                      : "no method '" + Short(name) + "'");
      if (args.size() != m->vecParams.size())
        return Error(id, "arg_count", name + " takes " + std::to_string(m->vecParams.size()) + " arguments, got " +
                                          std::to_string(args.size()));
      std::vector<tessor_value> values(args.size());
      for (size_t i = 0; i < args.size(); ++i) {
        std::string why;
        if (const char* code = ToValue(args[i], m->vecParams[i], &values[i], &why))
          return Error(id, code, name + " argument " + std::to_string(i + 1) + " " + why);
      }
      tessor_value result{};
      const tessor_status st = m_port.Invoke(name.c_str(), values.data(), values.size(), &result);
      if (st != TESSOR_OK) return Error(id, CodeOf(st), tessor_status_text(st));
      SHandled h;
      h.strAnswer = Answer(id, ToJson(result));
      SCallRun run;
      run.strName = name;
      for (const tessor_value& v : values)
        run.vecArgs.push_back(v.type == TESSOR_TEXT ? (v.text != nullptr ? v.text : "") : std::to_string(v.i));
      run.nResult = result.type == TESSOR_I2 || result.type == TESSOR_I4 || result.type == TESSOR_UI2 ? result.i : 0;
      h.call = std::move(run);
      return h;
    }

    const bool bSet = msg.contains("set");
    const json& prop = bSet ? msg["set"] : msg["get"];
    if (bSet ? !OnlyKeys(msg, {"id", "set", "value"}, &extra) : !OnlyKeys(msg, {"id", "get"}, &extra))
      return Error(id, "bad_request", "unexpected key \"" + extra + "\"");
    if (!prop.is_string()) return Error(id, "bad_request", "a property's name is a string");
    const std::string& name = prop.get_ref<const std::string&>();
    const SMember* m = Find(name);
    if (m == nullptr || m->nKind != 1)
      return Error(id, "unknown_name",
                   m != nullptr ? "'" + name + "' is a method: use call" : "no property '" + Short(name) + "'");
    if (bSet) {
      auto v = msg.find("value");
      if (v == msg.end()) return Error(id, "bad_request", "value is missing");
      tessor_value value{};
      std::string why;
      if (const char* code = ToValue(*v, m->eType, &value, &why)) return Error(id, code, name + " value " + why);
      const tessor_status st = m_port.Set(name.c_str(), &value);
      if (st != TESSOR_OK) return Error(id, CodeOf(st), tessor_status_text(st));
    }
    tessor_value now{};
    const tessor_status st = m_port.Get(name.c_str(), &now);
    if (st != TESSOR_OK) return Error(id, CodeOf(st), tessor_status_text(st));
    SHandled h;
    h.strAnswer = Answer(id, ToJson(now));
    return h;
  } catch (const std::exception&) {
    // Out of memory while building an answer: the frame is refused as a whole.
    return Error(std::nullopt, "bad_request", "the message could not be handled");
  }
}

std::string ValueJson(const tessor_value& value) { return Dump(ToJson(value)); }

std::string EventFrame(const char* name, const tessor_value* args, size_t nargs) {
  json a = json::array();
  for (size_t i = 0; i < nargs; ++i) a.push_back(ToJson(args[i]));
  return Dump(json{{"event", name != nullptr ? name : ""}, {"args", std::move(a)}});
}

std::string LinksObject(const tessor_link_state* main, const tessor_link_state* sub) {
  auto slot = [](const tessor_link_state* s) -> json {
    if (s == nullptr) return nullptr;
    const char* name = tessor_link_state_name(s->state);
    return json{{"state", name != nullptr ? name : "none"},
                {"server", std::string(s->server, strnlen(s->server, sizeof(s->server)))},
                {"port", s->port}};
  };
  return Dump(json{{"main", slot(main)}, {"sub", slot(sub)}});
}

std::string LinksFrame(const std::string& linksObject) { return "{\"links\":" + linksObject + "}"; }

std::string HelloFrame(const std::string& propertiesObject, const std::string& linksObject) {
  json hello{{"protocol", 1},
             {"version", tessor_version()},
             {"properties", json::parse(propertiesObject, nullptr, false)},
             {"links", json::parse(linksObject, nullptr, false)}};
  return Dump(json{{"hello", std::move(hello)}});
}

std::string HelloFrame(const std::string& propertiesObject, const std::string& linksObject,
                       const std::string& sessionObject, const std::string& instance,
                       const std::vector<std::string>& missed) {
  json m = json::array();
  for (const std::string& f : missed) m.push_back(json::parse(f, nullptr, false));
  json hello{{"protocol", 1},
             {"version", tessor_version()},
             {"properties", json::parse(propertiesObject, nullptr, false)},
             {"links", json::parse(linksObject, nullptr, false)},
             {"session", json::parse(sessionObject, nullptr, false)},
             {"instance", instance},
             {"missed", std::move(m)}};
  return Dump(json{{"hello", std::move(hello)}});
}

std::string SessionObject(const tessor_session& s) {
  auto text = [](const char* field, size_t size) { return std::string(field, strnlen(field, size)); };
  json agent = nullptr;
  if (s.has_agent)
    agent = json{{"ext", text(s.ext, sizeof(s.ext))},
                 {"aid", text(s.aid, sizeof(s.aid))},
                 {"tenant", text(s.tenant, sizeof(s.tenant))}};
  json slots = json::object();
  const char* names[] = {"main", "sub"};
  for (int i = 0; i < 2; ++i) {
    const tessor_session_slot& slot = s.slot[i];
    slots[names[i]] = json{{"link", tessor_link_state_name(slot.link.state)},
                           {"login", tessor_login_state_name(slot.login)},
                           {"code", slot.login == TESSOR_LOGIN_STATE_REFUSED ? json(slot.refused_code) : json(nullptr)}};
  }
  const std::string reason = text(s.reason, sizeof(s.reason));
  return Dump(json{{"state", tessor_session_state_name(s.state)},
                   {"since", s.since_ms},
                   {"reason", reason.empty() ? json(nullptr) : json(reason)},
                   {"agent", std::move(agent)},
                   {"slots", std::move(slots)}});
}

std::string SessionFrame(const std::string& sessionObject) { return "{\"session\":" + sessionObject + "}"; }

std::string MissedEntry(const std::string& frame, int64_t timeMs) {
  json j = json::parse(frame, nullptr, false);
  if (!j.is_object()) j = json::object();
  j["time"] = timeMs;
  return Dump(j);
}

std::string BoxFrame(int64_t box, const std::string& caption, const std::string& text, unsigned style) {
  return Dump(json{{"msgbox", box}, {"caption", caption}, {"text", text}, {"style", style}});
}

std::string BoxClosedFrame(int64_t box) { return Dump(json{{"msgbox_closed", box}}); }

}  // namespace tessor::bridge
