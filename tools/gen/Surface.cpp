/*
 * Renders, from one set of tables, the bodies of generated regions in other source files, and
 * checks hand-kept files against the same tables. BuiltInTables gathers the members (dispids,
 * kinds, parameter types), the status codes with their bridge codes, and the session and login
 * states. Regions pairs each file path and region name with a renderer that turns STables into
 * that region's body, and ReplaceRegion puts such a body between the lines marked "generated:NAME"
 * and "end generated:NAME". HandKept checks answer "" when a file agrees and a message when it
 * does not; RenderIdl writes the dispinterfaces of the original members.
 */
#include "tools/gen/Surface.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace tessor::surface {

namespace {

bool IsEvent(const SMemberDesc* m) { return m->kind == EMemberKind::kEvent; }
bool IsProperty(const SMemberDesc* m) { return m->kind == EMemberKind::kProperty; }
bool IsMethod(const SMemberDesc* m) { return m->kind == EMemberKind::kMethod; }

// Keeps the order of t.members, so every list generated from it follows the table's order.
template <class Pred>
std::vector<const SMemberDesc*> Select(const STables& t, Pred pred) {
  std::vector<const SMemberDesc*> out;
  for (const SMemberDesc* m : t.members)
    if (pred(m)) out.push_back(m);
  return out;
}

// No escaping: the text is placed between the quotes as it is.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Items joined by sep, starting after `first`, continued on lines that
// start with `indent`, none longer than 118 columns.
std::string Wrap(const std::string& first, const std::vector<std::string>& items, const std::string& sep,
                 const std::string& indent, const std::string& last) {
  // Each piece is an item plus sep, or plus last for the final item. A break happens when the
  // piece, without its trailing blanks, would pass column 118, and only when the line holds more
  // than the indent, so an item longer than a line still goes on a line of its own. Trailing
  // blanks are cut before each break, which drops the blank of ", " at line ends.
  std::string out, line = first;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string piece = items[i] + (i + 1 < items.size() ? sep : last);
    std::string trimmed = piece;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    if (line.size() + trimmed.size() > 118 && line.size() > indent.size()) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
      line = indent;
    }
    line += piece;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return out + line + "\n";
}

// A TypeScript union of `items`, continued on lines that start with "  | ".
std::string Union(const std::string& first, const std::vector<std::string>& items) {
  // rfind answers npos without a newline, and npos + 1 wraps to 0. With "export type MethodName
  // =\n  | ", out keeps the first line and line starts as "  | ", so the first item is written
  // right after it.
  const size_t cut = first.rfind('\n') + 1;  // 0 without one
  std::string out = first.substr(0, cut), line = first.substr(cut);
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string piece = (i > 0 ? " | " : "") + items[i];
    // The +1 leaves room for the closing ';'; the first item never breaks, however long.
    if (i > 0 && line.size() + piece.size() + 1 > 118) {
      out += line + "\n";
      line = "  | " + items[i];
    } else {
      line += piece;
    }
  }
  return out + line + ";\n";
}

// Every VT besides these three, such as I2, UI2 and I4, is a number.
const char* JsType(VT vt) {
  switch (vt) {
    case VT::BSTR: return "string";
    case VT::BOOL: return "boolean";
    case VT::EMPTY: return "null";
    default: return "number";
  }
}

// EMPTY falls to "0" here, while JsType calls it null.
const char* JsInitial(VT vt) {
  switch (vt) {
    case VT::BSTR: return "\"\"";
    case VT::BOOL: return "false";
    default: return "0";
  }
}

// The bridge's codes, each once, in the order of the statuses.
std::vector<std::string> BridgeCodes(const STables& t) {
  // A code shared by several statuses is kept once, where it first appears; statuses with a null
  // code add nothing.
  std::vector<std::string> out;
  for (const auto& s : t.statuses)
    if (s.szBridgeCode != nullptr && std::find(out.begin(), out.end(), s.szBridgeCode) == out.end())
      out.push_back(s.szBridgeCode);
  return out;
}

// ---- include/tessor/tessor.h ----------------------------------------------------

std::string HeaderDispids(const STables& t) {
  std::string out;
  // Everything but events. A read-only property outside the type library gets the note "property
  // NAME, read-only; not in the type library".
  for (const SMemberDesc* m : Select(t, [](auto* m) { return !IsEvent(m); })) {
    std::string note;
    if (IsProperty(m)) note = std::string("property ") + m->szName + (m->ReadOnly() ? ", read-only" : "");
    if (!m->bOriginal) note += std::string(note.empty() ? "" : "; ") + "not in the type library";
    out += "#define TESSOR_DISPID_" + MacroName(m->szName) + " " + std::to_string(m->nDispId);
    out += note.empty() ? "\n" : " /* " + note + " */\n";
  }
  return out;
}

std::string HeaderEventDispids(const STables& t) {
  std::string out;
  for (const SMemberDesc* m : Select(t, IsEvent)) {
    // The EVENT_ infix keeps an event's macro apart from a method or property whose name gives the
    // same MacroName.
    out += "#define TESSOR_DISPID_EVENT_" + MacroName(m->szName) + " " + std::to_string(m->nDispId);
    out += m->bOriginal ? "\n" : " /* not in the type library */\n";
  }
  return out;
}

struct SEnumRow {
  std::string strName;  // after the prefix
  int nCode;
  std::string strNote;  // "" for none
};

// "typedef enum TYPE { PREFIX_NAME = N, /* note */ ... } TYPE;", the notes
// in one column.
std::string CEnum(const std::string& type, const std::string& prefix, const std::vector<SEnumRow>& rows) {
  std::vector<std::string> heads;
  size_t width = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    heads.push_back("  " + prefix + rows[i].strName + " = " + std::to_string(rows[i].nCode) +
                    (i + 1 < rows.size() ? "," : ""));
    if (!rows[i].strNote.empty()) width = std::max(width, heads.back().size());
  }
  std::string out = "typedef enum " + type + " {\n";
  for (size_t i = 0; i < heads.size(); ++i) {
    std::string line = heads[i];
    // width + 1 never falls below line.size() here, since width is the largest size over noted
    // rows and this row has a note.
    if (!rows[i].strNote.empty()) line += std::string(width + 1 - line.size(), ' ') + "/* " + rows[i].strNote + " */";
    out += line + "\n";
  }
  return out + "} " + type + ";\n";
}

std::string Upper(const std::string& name) {
  std::string out;
  // The cast to unsigned char keeps std::toupper defined for bytes above 127.
  for (char c : name) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::vector<SEnumRow> StateRows(const std::vector<SStateDesc>& states) {
  std::vector<SEnumRow> rows;
  // State names are upper-cased for the C enum, e.g. a state "logged_in" becomes
  // TESSOR_SESSION_LOGGED_IN.
  for (const auto& s : states) rows.push_back({Upper(s.szName), s.nCode, s.szNote});
  return rows;
}

std::string HeaderStatus(const STables& t) {
  std::vector<SEnumRow> rows;
  // Status names are used as they are; the prefix TESSOR_ is added by CEnum.
  for (const auto& s : t.statuses) rows.push_back({s.szName, s.nCode, s.szNote});
  return CEnum("tessor_status", "TESSOR_", rows);
}

std::string HeaderSessionStates(const STables& t) {
  return CEnum("tessor_session_state", "TESSOR_SESSION_", StateRows(t.sessionStates));
}

std::string HeaderLoginStates(const STables& t) {
  return CEnum("tessor_login_state", "TESSOR_LOGIN_STATE_", StateRows(t.loginStates));
}

std::vector<std::string> QuotedNames(const std::vector<SStateDesc>& states) {
  std::vector<std::string> out;
  for (const auto& s : states) out.push_back(Quote(s.szName));
  return out;
}

// ---- python/tessor/_codes.py --------------------------------------------------------

std::string PythonStatus(const STables& t) {
  std::string out;
  // One assignment per status, name and code, in table order.
  for (const auto& s : t.statuses) out += std::string(s.szName) + " = " + std::to_string(s.nCode) + "\n";
  return out;
}

std::string PythonStates(const STables& t) {
  auto tuple = [](const std::string& name, const std::vector<SStateDesc>& states) {
    std::string out = name + " = (\n";
    for (const auto& q : QuotedNames(states)) out += "    " + q + ",\n";
    return out + ")\n";
  };
  return tuple("SESSION_STATES", t.sessionStates) + tuple("LOGIN_STATES", t.loginStates);
}

std::string TsStates(const STables& t) {
  // The session union starts on its own line after a two-blank indent; the login union starts on
  // the declaration's line.
  return Union("export type SessionStateName =\n  ", QuotedNames(t.sessionStates)) +
         Union("export type SessionLoginState = ", QuotedNames(t.loginStates));
}

// ---- tools/bridge/Messages.cpp: CodeOf ----------------------------------------------

std::string BridgeCodeOf(const STables& t) {
  std::string out;
  // Only statuses with a bridge code get a case; two statuses sharing a code each get their own
  // case.
  for (const auto& s : t.statuses)
    if (s.szBridgeCode != nullptr)
      out += "    case TESSOR_" + std::string(s.szName) + ": return " + Quote(s.szBridgeCode) + ";\n";
  return out;
}

// ---- web/tessor.js ------------------------------------------------------------------

std::string JsMembers(const STables& t) {
  std::string out =
      "// The control's methods: name -> parameter names in call order (an\n"
      "// \"I2:\" prefix marks a 16-bit signed integer, every other one is a text).\n"
      "export const METHODS = Object.freeze({\n";
  for (const SMemberDesc* m : Select(t, IsMethod)) {
    std::vector<std::string> params;
    for (const auto& p : m->params)
      params.push_back(Quote((p.vt == VT::BSTR ? std::string() : std::string(VtName(p.vt)) + ":") + p.szName));
    // A method without parameters is written on one line, since Wrap with no items would drop the
    // closing "],".
    out += params.empty() ? std::string("  ") + m->szName + ": [],\n"
                          : Wrap(std::string("  ") + m->szName + ": [", params, ", ", "    ", "],");
  }
  out += "});\n\n";
  std::vector<std::string> props, events, initial;
  for (const SMemberDesc* m : Select(t, IsProperty)) {
    props.push_back(Quote(m->szName));
    // Each property's value before the hello is its JsInitial, e.g. false for a BOOL property.
    initial.push_back(std::string(m->szName) + ": " + JsInitial(m->vtResult));
  }
  for (const SMemberDesc* m : Select(t, IsEvent)) events.push_back(Quote(m->szName));
  out += Wrap("export const PROPERTIES = Object.freeze([", props, ", ", "  ", "]);");
  out += "\n";
  out += Wrap("export const EVENTS = Object.freeze([", events, ", ", "  ", "]);");
  out += "\n// The properties until the bridge's hello tells their values.\n";
  out += Wrap("const INITIAL_PROPERTIES = Object.freeze({ ", initial, ", ", "  ", " });");
  return out;
}

// ---- web/tessor.d.ts ----------------------------------------------------------------

std::string TsMethodNames(const STables& t) {
  std::vector<std::string> names;
  for (const SMemberDesc* m : Select(t, IsMethod)) names.push_back(Quote(m->szName));
  // The first line is "export type MethodName =", and every method, the first one too, starts
  // after a "|".
  return Union("export type MethodName =\n  | ", names);
}

std::string TsProperties(const STables& t) {
  std::string out = "export interface Properties {\n";
  std::vector<std::string> writable;
  for (const SMemberDesc* m : Select(t, IsProperty)) {
    // A read-only property is marked twice, in its doc comment and as a readonly member; only
    // writable ones enter WritablePropertyName.
    out += std::string("  /** DISPID ") + std::to_string(m->nDispId) + ", " + VtName(m->vtResult) +
           (m->ReadOnly() ? ", read-only" : "") + ". */\n";
    out += std::string("  ") + (m->ReadOnly() ? "readonly " : "") + m->szName + ": " + JsType(m->vtResult) + ";\n";
    if (!m->ReadOnly()) writable.push_back(Quote(m->szName));
  }
  out += "}\nexport type PropertyName = keyof Properties;\n";
  out += "/** The properties set() may write. */\n";
  // With no writable property Union would leave the type empty, so never is written instead.
  out += writable.empty() ? "export type WritablePropertyName = never;\n"
                          : Union("export type WritablePropertyName = ", writable);
  return out;
}

std::string TsBridgeCodes(const STables& t) {
  std::vector<std::string> codes;
  for (const auto& c : BridgeCodes(t)) codes.push_back(Quote(c));
  return "/** The codes the bridge refuses a request with. */\n" +
         Union("export type BridgeErrorCode = ", codes);
}

// ---- docs/web.md --------------------------------------------------------------------

std::string WebMdSurface(const STables& t) {
  std::string out = "| property | type | before the hello | access |\n|---|---|---|---|\n";
  // The "before the hello" column repeats JsInitial, the same values INITIAL_PROPERTIES gets in
  // web/tessor.js.
  for (const SMemberDesc* m : Select(t, IsProperty))
    out += std::string("| `") + m->szName + "` | " + JsType(m->vtResult) + " | `" + JsInitial(m->vtResult) +
           "` | " + (m->ReadOnly() ? "read only (`set` answers `read_only`)" : "read and write") + " |\n";
  out += "\nEvents: ";
  std::vector<std::string> events;
  for (const SMemberDesc* m : Select(t, IsEvent)) events.push_back(std::string("`") + m->szName + "`");
  for (size_t i = 0; i < events.size(); ++i) out += events[i] + (i + 1 < events.size() ? ", " : ".\n");
  out += "\n| error code | the bridge's answer to |\n|---|---|\n";
  // Each code lists every status that maps to it, joined by "; ", in status order; bad_request
  // also covers a message the bridge cannot read, which no status stands for.
  for (const auto& code : BridgeCodes(t)) {
    std::string causes;
    for (const auto& s : t.statuses)
      if (s.szBridgeCode != nullptr && code == s.szBridgeCode)
        causes += std::string(causes.empty() ? "" : "; ") + s.szText + " (`TESSOR_" + s.szName + "`)";
    if (code == "bad_request") causes = "a message it cannot read; " + causes;
    out += "| `" + code + "` | " + causes + " |\n";
  }
  return out;
}

// ---- fuzz/corpus/generate.py ----------------------------------------------------------

std::string FuzzMembers(const STables& t) {
  std::vector<std::string> names, texts, i2s;
  // MEMBERS holds methods and properties; TEXTS_OF and I2_OF count a method's text and I2
  // parameters and leave out a method with none, e.g. parameters (BSTR, I2, BSTR) give 2 and 1.
  // Each continuation indent is as wide as its opening text, so wrapped items line up under the
  // first.
  for (const SMemberDesc* m : Select(t, [](auto* m) { return !IsEvent(m); })) {
    names.push_back(Quote(m->szName));
    if (!IsMethod(m)) continue;
    int nText = 0, nI2 = 0;
    for (const auto& p : m->params) {
      if (p.vt == VT::BSTR) ++nText;
      if (p.vt == VT::I2) ++nI2;
    }
    if (nText > 0) texts.push_back(Quote(m->szName) + ": " + std::to_string(nText));
    if (nI2 > 0) i2s.push_back(Quote(m->szName) + ": " + std::to_string(nI2));
  }
  return Wrap("MEMBERS = [", names, ", ", "           ", "]") + Wrap("TEXTS_OF = {", texts, ", ", "            ", "}") +
         Wrap("I2_OF = {", i2s, ", ", "         ", "}");
}

// ---- dotnet/Tessor.Net/Surface.cs ---------------------------------------------------

const char* CsType(VT vt) {
  // Every VT listed here has a C# name; a value outside the switch becomes object.
  switch (vt) {
    case VT::BSTR: return "string";
    case VT::I2: return "short";
    case VT::UI2: return "ushort";
    case VT::I4: return "int";
    case VT::BOOL: return "bool";
    case VT::EMPTY: return "void";
  }
  return "object";
}

// "ExtNo" -> "extNo", "AID" -> "aid", "CallID" -> "callID": the leading
// capitals lowered, but not the first of the next word.
std::string CsParam(const std::string& name) {
  std::string out = name;
  // Trace: "AID" has 3 leading capitals, the whole name, so all are lowered to "aid"; "URLPath"
  // has 4, the last starts the next word, so 3 are lowered to "urlPath"; a single capital is
  // always lowered. A result that is a C# keyword in the list gets an '@', e.g. "Int" gives
  // "@int".
  size_t n = 0;
  while (n < out.size() && std::isupper(static_cast<unsigned char>(out[n]))) ++n;
  const size_t lower = n > 1 && n < out.size() ? n - 1 : n;
  for (size_t i = 0; i < lower; ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  static const char* const kKeywords[] = {"base", "class", "default", "event", "in", "int", "object", "operator",
                                          "out", "params", "ref", "string"};
  for (const char* k : kKeywords)
    if (out == k) return "@" + out;
  return out;
}

std::string CsUpperFirst(const std::string& name) {
  std::string out = name;
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// "E_INVALID_ARG" -> "InvalidArg", "OK" -> "Ok".
std::string CsStatusName(const std::string& name) {
  // rfind at 0 tests for a leading "E_". The first letter of each word keeps its case and the rest
  // are lowered: "LOGGED_IN" gives "LoggedIn", "NOT_CONNECTED" gives "NotConnected".
  std::string rest = name.rfind("E_", 0) == 0 ? name.substr(2) : name, out;
  bool start = true;
  for (char c : rest) {
    if (c == '_') {
      start = true;
      continue;
    }
    out += start ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    start = false;
  }
  return out;
}

std::string CsStatus(const STables& t) {
  std::string out = "    /// <summary>The library's status codes (tessor_status).</summary>\n"
                    "    public enum TessorStatus\n    {\n";
  for (const auto& s : t.statuses)
    out += std::string("        /// <summary>TESSOR_") + s.szName + ": " + s.szText + "</summary>\n        " + CsStatusName(s.szName) + " = " +
           std::to_string(s.nCode) + ",\n";
  return out + "    }\n";
}

std::string CsStates(const STables& t) {
  auto cs = [](const std::string& name, const char* what, const std::vector<SStateDesc>& states) {
    std::string out = std::string("    /// <summary>") + what + "</summary>\n    public enum " + name + "\n    {\n";
    for (const auto& s : states)
      out += "        " + CsStatusName(Upper(s.szName)) + " = " + std::to_string(s.nCode) + ",\n";
    return out + "    }\n";
  };
  return cs("SessionState", "The seat's session state (tessor_session_state).", t.sessionStates) + "\n" +
         cs("LoginState", "A slot's login state on its link (tessor_login_state).", t.loginStates);
}

std::string CsEventArgs(const STables& t) {
  std::string out;
  for (const SMemberDesc* m : Select(t, IsEvent)) {
    // Each event becomes a sealed EventArgs class whose constructor takes the parameters in order,
    // with CsParam names, and fills one public property per parameter that only the class can set.
    const std::string cls = std::string(m->szName) + "EventArgs";
    out += std::string("    /// <summary>The arguments of the event ") + m->szName + " (DISPID " +
           std::to_string(m->nDispId) + ").</summary>\n";
    out += "    public sealed class " + cls + " : EventArgs\n    {\n";
    std::string params, sets;
    for (const auto& p : m->params) {
      params += (params.empty() ? "" : ", ") + std::string(CsType(p.vt)) + " " + CsParam(p.szName);
      sets += "            " + CsUpperFirst(p.szName) + " = " + CsParam(p.szName) + ";\n";
    }
    out += "        public " + cls + "(" + params + ")\n        {\n" + sets + "        }\n";
    for (const auto& p : m->params)
      out += std::string("        public ") + CsType(p.vt) + " " + CsUpperFirst(p.szName) + " { get; private set; }\n";
    out += "    }\n\n";
  }
  // Each class ends with "}\n\n"; dropping the last character leaves one newline after the final
  // class.
  if (!out.empty()) out.pop_back();  // no blank line before the region's end
  return out;
}

std::string CsMembers(const STables& t) {
  std::string out;
  for (const SMemberDesc* m : Select(t, IsMethod)) {
    std::string params, args;
    for (const auto& p : m->params) {
      params += (params.empty() ? "" : ", ") + std::string(CsType(p.vt)) + " " + CsParam(p.szName);
      // args puts ", " before each parameter, so a method without parameters calls InvokeId with
      // the dispid alone.
      args += ", " + CsParam(p.szName);
    }
    out += std::string("        /// <summary>The method ") + m->szName + " (DISPID " + std::to_string(m->nDispId) +
           ").</summary>\n";
    out += std::string("        public ") + CsType(m->vtResult) + " " + m->szName + "(" + params + ")\n        {\n";
    const std::string call = "InvokeId(" + std::to_string(m->nDispId) + args + ")";
    // A void method only invokes; any other returns the answer converted by As<T> to its C# type.
    out += m->vtResult == VT::EMPTY ? "            " + call + ";\n"
                                    : std::string("            return As<") + CsType(m->vtResult) + ">(" + call + ");\n";
    out += "        }\n\n";
  }
  for (const SMemberDesc* m : Select(t, IsProperty)) {
    const std::string id = std::to_string(m->nDispId);
    out += std::string("        /// <summary>The property ") + m->szName + " (DISPID " + id +
           (m->ReadOnly() ? ", read-only" : "") + ").</summary>\n";
    out += std::string("        public ") + CsType(m->vtResult) + " " + m->szName + "\n        {\n";
    out += std::string("            get { return As<") + CsType(m->vtResult) + ">(GetPropertyId(" + id + ")); }\n";
    // A read-only property gets a getter and no setter.
    if (!m->ReadOnly()) out += "            set { SetPropertyId(" + id + ", value); }\n";
    out += "        }\n\n";
  }
  for (const SMemberDesc* m : Select(t, IsEvent))
    out += std::string("        /// <summary>Raised on the host thread (DISPID ") + std::to_string(m->nDispId) +
           ").</summary>\n        public event EventHandler<" + m->szName + "EventArgs> " + m->szName + ";\n";
  out += "\n        // Raises the typed event of `dispid` with the library's arguments\n"
         "        // (a missing one is null or 0).\n"
         "        private void RaiseTyped(int dispid, object[] args)\n        {\n            switch (dispid)\n"
         "            {\n";
  // One case per event dispid: argument i is read with As<T>(args, i) by the parameter's type and
  // handed to the typed handler, if one is attached.
  for (const SMemberDesc* m : Select(t, IsEvent)) {
    std::string args;
    for (size_t i = 0; i < m->params.size(); ++i)
      args += (i > 0 ? ", " : "") + std::string("As<") + CsType(m->params[i].vt) + ">(args, " + std::to_string(i) + ")";
    out += "                case " + std::to_string(m->nDispId) + ":\n";
    out += std::string("                    if (") + m->szName + " != null) " + m->szName + "(this, new " + m->szName +
           "EventArgs(" + args + "));\n                    break;\n";
  }
  return out + "            }\n        }\n";
}

// ---- hand-kept: web/tessor.d.ts ------------------------------------------------------

// The text with every run of white space made one space, and none just
// inside parentheses.
std::string Squeezed(const std::string& text) {
  std::string out;
  // Trace: "Foo(\n  a:  Text )" becomes "Foo(a: Text)": white space at the start, after a blank or
  // after '(' is dropped, other runs become one blank, and a blank before ')' is removed.
  for (char c : text) {
    const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (space && (out.empty() || out.back() == ' ' || out.back() == '(')) continue;
    if (c == ')' && !out.empty() && out.back() == ' ') out.pop_back();
    out += space ? ' ' : c;
  }
  return out;
}

// Seat's typed methods: "Name(param: Text, port: I2)" for every method.
std::string CheckTsSeatMethods(const STables& t, const std::string& text) {
  const std::string flat = Squeezed(text);
  std::string missing;
  for (const SMemberDesc* m : Select(t, IsMethod)) {
    // The leading blank lets the name match only after white space, so "Name(" is not found inside
    // "OtherName("; text parameters are typed Text, others by VtName. The signature stops at "):
    // Promise<", so the result type is not compared.
    std::string sig = std::string(" ") + m->szName + "(";
    for (size_t i = 0; i < m->params.size(); ++i)
      sig += (i > 0 ? ", " : "") + std::string(m->params[i].szName) + ": " +
             (m->params[i].vt == VT::BSTR ? "Text" : VtName(m->params[i].vt));
    sig += "): Promise<";
    if (flat.find(sig) == std::string::npos) missing += (missing.empty() ? "" : ", ") + sig.substr(1);
  }
  // Answers "" when every method is found, else one message naming all the signatures that are
  // not.
  return missing.empty() ? "" : "no typed method " + missing;
}

// ControlEvents: one key per event, and no other.
std::string CheckTsControlEvents(const STables& t, const std::string& text) {
  const size_t start = text.find("export interface ControlEvents {");
  if (start == std::string::npos) return "no interface ControlEvents";
  // Without a "\n}" after the start, end is npos and the body runs to the end of the text.
  const size_t end = text.find("\n}", start);
  std::istringstream body(text.substr(start, end - start));
  std::vector<std::string> keys, want;
  for (std::string line; std::getline(body, line);) {
    // A key line is two blanks then a capital; the key runs to the ':' or, without one, to the
    // line's end.
    if (line.size() < 3 || line[0] != ' ' || line[1] != ' ' || !std::isupper(static_cast<unsigned char>(line[2])))
      continue;
    keys.push_back(line.substr(2, line.find(':') - 2));
  }
  for (const SMemberDesc* m : Select(t, IsEvent)) want.emplace_back(m->szName);
  // Keys must equal the event names in table order, one each: a missing, extra, repeated or
  // reordered key gives the message.
  if (keys == want) return "";
  std::string have;
  for (const auto& k : keys) have += (have.empty() ? "" : ", ") + k;
  return "ControlEvents has " + have + "; the events are " + [&] {
    std::string w;
    for (const auto& k : want) w += (w.empty() ? "" : ", ") + k;
    return w;
  }();
}

}  // namespace

const std::vector<SHandKept>& HandKept() {
  static const std::vector<SHandKept> checks = {
      {"web/tessor.d.ts", "Seat's typed methods", CheckTsSeatMethods},
      {"web/tessor.d.ts", "ControlEvents", CheckTsControlEvents},
  };
  return checks;
}

STables BuiltInTables() {
  STables t;
  // Each table comes from its own description function, and members keep that function's order.
  t.members = AllMembers();
  t.statuses = StatusDescription();
  t.sessionStates = SessionStateDescription();
  t.loginStates = LoginStateDescription();
  return t;
}

std::string MacroName(const std::string& name) {
  std::string out;
  // An underscore goes before a capital that follows a lower-case letter, or that ends a run of
  // capitals before a lower-case one: "CallID" gives "CALL_ID", "GetURLPath" gives "GET_URL_PATH".
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (i > 0 && std::isupper(c)) {
      const unsigned char prev = static_cast<unsigned char>(name[i - 1]);
      const bool nextLower = i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1]));
      if (std::islower(prev) || (std::isupper(prev) && nextLower)) out += '_';
    }
    out += static_cast<char>(std::toupper(c));
  }
  return out;
}

const std::vector<SRegion>& Regions() {
  // A file may hold several regions, each found by its own name; include/tessor/tessor.h has five.
  static const std::vector<SRegion> regions = {
      {"include/tessor/tessor.h", "dispids", HeaderDispids},
      {"include/tessor/tessor.h", "event-dispids", HeaderEventDispids},
      {"include/tessor/tessor.h", "session-states", HeaderSessionStates},
      {"include/tessor/tessor.h", "login-states", HeaderLoginStates},
      {"python/tessor/_codes.py", "session-states", PythonStates},
      {"web/tessor.d.ts", "session-states", TsStates},
      {"dotnet/Tessor.Net/Types.cs", "csharp-session-states", CsStates},
      {"include/tessor/tessor.h", "status", HeaderStatus},
      {"python/tessor/_codes.py", "status", PythonStatus},
      {"tools/bridge/Messages.cpp", "bridge-codes", BridgeCodeOf},
      {"web/tessor.js", "members", JsMembers},
      {"web/tessor.d.ts", "method-names", TsMethodNames},
      {"web/tessor.d.ts", "properties", TsProperties},
      {"web/tessor.d.ts", "bridge-codes", TsBridgeCodes},
      {"docs/web.md", "surface", WebMdSurface},
      {"fuzz/corpus/generate.py", "members", FuzzMembers},
      {"dotnet/Tessor.Net/Surface.cs", "csharp-status", CsStatus},
      {"dotnet/Tessor.Net/Surface.cs", "csharp-event-args", CsEventArgs},
      {"dotnet/Tessor.Net/Surface.cs", "csharp-members", CsMembers},
  };
  return regions;
}

namespace {

// The marker "generated:NAME" as a whole word on the line.
bool HasMarker(const std::string& line, const std::string& marker) {
  // Only the right side is checked: "generated:status" matches at the end of a line or before a
  // character other than a letter, digit or '-', so not in "generated:statuses" or
  // "generated:status-x". The left side is free, so an end line also holds its start marker.
  for (size_t at = line.find(marker); at != std::string::npos; at = line.find(marker, at + 1)) {
    const size_t end = at + marker.size();
    if (end == line.size() || !(std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '-')) return true;
  }
  return false;
}

}  // namespace

bool ReplaceRegion(const std::string& text, const std::string& name, const std::string& body, std::string* pOut,
                   std::string* pError) {
  const std::string startMark = "generated:" + name, endMark = "end generated:" + name;
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  int start = -1, end = -1, nStarts = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    // End markers are tested first, since "end generated:NAME" also contains "generated:NAME".
    // Only the first end after the start counts; an end before any start is ignored.
    if (HasMarker(lines[i], endMark)) {
      if (end < 0 && start >= 0) end = static_cast<int>(i);
    } else if (HasMarker(lines[i], startMark)) {
      ++nStarts;
      if (start < 0) start = static_cast<int>(i);
    }
  }
  // A region needs exactly one start line and an end after it; the error names which of these
  // failed.
  if (nStarts != 1 || end < 0) {
    *pError = nStarts == 0 ? "no line marks \"" + startMark + "\""
              : nStarts > 1 ? "\"" + startMark + "\" marks more than one line"
                            : "no \"" + endMark + "\" after its start";
    return false;
  }
  std::string out;
  // The start and end lines stay, and the lines between are replaced by body as it is, so its last
  // line needs its own newline.
  for (int i = 0; i <= start; ++i) out += lines[static_cast<size_t>(i)] + "\n";
  out += body;
  for (size_t i = static_cast<size_t>(end); i < lines.size(); ++i) out += lines[i] + "\n";
  // Every kept line got a '\n', so a text that had no final newline loses the last one again.
  if (!text.empty() && text.back() != '\n') out.pop_back();
  *pOut = out;
  return true;
}

std::string RenderIdl(const STables& t) {
  // A VT outside the switch is written as "?".
  auto type = [](VT vt) -> std::string {
    switch (vt) {
      case VT::EMPTY: return "void";
      case VT::BSTR: return "BSTR";
      case VT::I2: return "short";
      case VT::UI2: return "unsigned short";
      case VT::I4: return "long";
      case VT::BOOL: return "VARIANT_BOOL";
    }
    return "?";
  };
  auto method = [&](const SMemberDesc* m) {
    std::string s = "    [id(" + std::to_string(m->nDispId) + ")";
    // The help text is written between quotes as it is, with no escaping, and left out when empty.
    const std::string help = HelpString(*m);  // CP949, as the library keeps it
    if (!help.empty()) s += ", helpstring(\"" + help + "\")";
    s += "] " + type(m->vtResult) + " " + m->szName + "(";
    for (size_t i = 0; i < m->params.size(); ++i)
      s += (i > 0 ? ", " : "") + type(m->params[i].vt) + " " + m->params[i].szName;
    return s + ");\n";
  };
  const SLibraryDesc& lib = LibraryDescription();
  std::string out = std::string("dispinterface ") + lib.szDispatch + " {\n  properties:\n";
  // Only members marked original enter the IDL, properties first, then methods; events form the
  // second dispinterface, whose properties section stays empty.
  for (const SMemberDesc* m : Select(t, [](auto* m) { return m->bOriginal && IsProperty(m); }))
    out += "    [id(" + std::to_string(m->nDispId) + ")" + (m->ReadOnly() ? ", readonly" : "") + "] " +
           type(m->vtResult) + " " + m->szName + ";\n";
  out += "  methods:\n";
  for (const SMemberDesc* m : Select(t, [](auto* m) { return m->bOriginal && IsMethod(m); })) out += method(m);
  out += std::string("};\n\ndispinterface ") + lib.szEvents + " {\n  properties:\n  methods:\n";
  for (const SMemberDesc* m : Select(t, [](auto* m) { return m->bOriginal && IsEvent(m); })) out += method(m);
  return out + "};\n";
}

}  // namespace tessor::surface
