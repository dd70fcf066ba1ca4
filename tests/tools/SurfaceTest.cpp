// Tests of the surface's generator: a member or status added to the tables
// reaches every mirror (and a member beyond the original interface stays
// out of the type library), and regions are found and replaced by their
// markers only. That the files in the tree match the tables is the test
// tools.SurfaceMirrorsMatchTheTables.
#include "tools/gen/Surface.h"

#include <gtest/gtest.h>

#include <string>

namespace tessor::surface {
namespace {

// Returns a bool, so where it is summed below, each name adds 0 or 1, and a count is how many
// distinct names appear, not how often they occur.
bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The built-in tables with a method, a read-only text property and an
// event beyond the original interface, and one more status.
struct SExtended {
  // A method with dispid 91 that returns BSTR and takes one I2 parameter named which; the mirrors
  // are expected to render it as GetSession(short which) in C# and as "I2:which" in JS.
  SMemberDesc method{91, "GetSession", EMemberKind::kMethod, VT::BSTR, {{"which", VT::I2}}, false, false};
  // A property with dispid 90 and no parameters; the constructor gives it only a getter, which is
  // why the mirrors must render it read-only.
  SMemberDesc prop{90, "ProbeProperty", EMemberKind::kProperty, VT::BSTR, {}, false, false};
  // An event with dispid 20 and one BSTR argument named state; its return type is EMPTY.
  SMemberDesc event{20, "SessionChange", EMemberKind::kEvent, VT::EMPTY, {{"state", VT::BSTR}}, false, false};
  // A copy of the built-in tables; the constructor inserts addresses of this object's own members
  // into it, so the tables are only valid while this SExtended lives.
  STables tables = BuiltInTables();

  SExtended() {
    prop.pfnGet = [](const CTessorCtrl&) { return CVariant::Text(""); };
    // This scan assumes the built-in members include at least one event.
    auto firstEvent = tables.members.begin();
    while ((*firstEvent)->kind != EMemberKind::kEvent) ++firstEvent;
    // Insert invalidates the old iterator, so the returned one is reused; +1 points back at the
    // first event, so the property lands after the method and both sit before every event.
    firstEvent = tables.members.insert(firstEvent, &method) + 1;
    tables.members.insert(firstEvent, &prop);
    tables.members.push_back(&event);
    // The code is the table's current size, so a table of N statuses gives the probe code N, just
    // past the last one if codes run from 0.
    tables.statuses.push_back({static_cast<int>(tables.statuses.size()), "E_PROBE", "probe text", "probe note",
                               "probe_code"});
    // Numbered the same way from its own table, so a probe state in one table does not depend on
    // the length of another.
    tables.sessionStates.push_back({static_cast<int>(tables.sessionStates.size()), "probe_state", "probe note"});
    tables.loginStates.push_back({static_cast<int>(tables.loginStates.size()), "probe_login", ""});
  }
};

TEST(Surface, AnAddedMemberOrStatusReachesEveryMirror) {
  SExtended x;
  const STables plain = BuiltInTables();
  // Every region is rendered from both the plain and the extended tables, so any region that
  // ignores the additions fails here.
  for (const SRegion& r : Regions()) {
    SCOPED_TRACE(std::string(r.szFile) + " " + r.szName);
    const std::string before = r.pfnRender(plain), after = r.pfnRender(x.tables);
    EXPECT_NE(before, after) << "the region ignores what was added";
    // A region only has to show at least one added name, because a status region, for example, has
    // no reason to mention a member.
    int nBefore = 0, nAfter = 0;
    for (const char* added : {"GetSession", "GET_SESSION", "ProbeProperty", "PROBE_PROPERTY", "SessionChange",
                              "SESSION_CHANGE", "E_PROBE", "probe_code", "probe_state", "PROBE_STATE", "ProbeState",
                              "probe_login", "PROBE_LOGIN", "ProbeLogin"}) {
      nBefore += Has(before, added);
      nAfter += Has(after, added);
    }
    EXPECT_EQ(nBefore, 0);
    EXPECT_GT(nAfter, 0) << after;
  }
  // The particular forms of the property in a few of them.
  auto render = [&](const char* file, const char* name) {
    // A linear search by file and region name; on a miss it records a failure and returns an empty
    // string, so the check that follows fails too.
    for (const SRegion& r : Regions())
      if (std::string(r.szFile) == file && std::string(r.szName) == name) return r.pfnRender(x.tables);
    ADD_FAILURE() << file << " " << name;
    return std::string();
  };
  // Members beyond the original interface carry a "not in the type library" note next to their
  // dispid.
  EXPECT_TRUE(Has(render("include/tessor/tessor.h", "dispids"),
                  "#define TESSOR_DISPID_PROBE_PROPERTY 90 /* property ProbeProperty, read-only; not in the type "
                  "library */\n"));
  EXPECT_TRUE(Has(render("include/tessor/tessor.h", "event-dispids"),
                  "#define TESSOR_DISPID_EVENT_SESSION_CHANGE 20 /* not in the type library */\n"));
  const std::string status = render("include/tessor/tessor.h", "status");
  // The probe is the last status, numbered after the table's own.
  const std::string probe = std::to_string(x.tables.statuses.back().nCode);
  EXPECT_TRUE(Has(status, "  TESSOR_E_READ_ONLY = 12, "));
  EXPECT_TRUE(Has(status, "  TESSOR_E_PROBE = " + probe + " "));
  EXPECT_TRUE(Has(status, "/* probe note */\n} tessor_status;\n"));
  // A session state and a login state added to their tables.
  const std::string probeState = std::to_string(x.tables.sessionStates.back().nCode);
  const std::string sessionEnum = render("include/tessor/tessor.h", "session-states");
  EXPECT_TRUE(Has(sessionEnum, "  TESSOR_SESSION_PROBE_STATE = " + probeState + " "));
  EXPECT_TRUE(Has(sessionEnum, "/* probe note */\n} tessor_session_state;\n"));
  EXPECT_TRUE(Has(render("include/tessor/tessor.h", "login-states"), "  TESSOR_LOGIN_STATE_PROBE_LOGIN = "));
  EXPECT_TRUE(Has(render("web/tessor.d.ts", "session-states"), "\"probe_state\""));
  EXPECT_TRUE(Has(render("python/tessor/_codes.py", "session-states"), "    \"probe_login\",\n"));
  EXPECT_TRUE(Has(render("dotnet/Tessor.Net/Types.cs", "csharp-session-states"), "        ProbeState = " + probeState));
  const std::string props = render("web/tessor.d.ts", "properties");
  EXPECT_TRUE(Has(props, "  readonly ProbeProperty: string;\n"));
  // Only the text from WritablePropertyName onward is searched: the property must appear as
  // readonly earlier but must not be in the writable list.
  EXPECT_FALSE(Has(props.substr(props.find("WritablePropertyName")), "ProbeProperty"));
  EXPECT_TRUE(Has(render("web/tessor.js", "members"), "ProbeProperty: \"\""));
  EXPECT_TRUE(Has(render("web/tessor.js", "members"), "  GetSession: [\"I2:which\"],\n"));
  EXPECT_TRUE(Has(render("fuzz/corpus/generate.py", "members"), "\"GetSession\": 1}"));
  const std::string cs = render("dotnet/Tessor.Net/Surface.cs", "csharp-members");
  EXPECT_TRUE(Has(cs, "        public string GetSession(short which)\n"));
  EXPECT_TRUE(Has(cs, "get { return As<string>(GetPropertyId(90)); }"));
  EXPECT_FALSE(Has(cs, "SetPropertyId(90,")) << "a read-only property has no setter";
  EXPECT_TRUE(Has(cs, "public event EventHandler<SessionChangeEventArgs> SessionChange;"));
  EXPECT_TRUE(Has(render("dotnet/Tessor.Net/Surface.cs", "csharp-status"), "        Probe = " + probe + ",\n"));
  EXPECT_TRUE(Has(render("tools/bridge/Messages.cpp", "bridge-codes"),
                  "    case TESSOR_E_PROBE: return \"probe_code\";\n"));
}

TEST(Surface, TheTypeLibraryTakesTheOriginalMembersOnly) {
  SExtended x;
  // The IDL is rendered from the extended tables, yet none of the three additions may appear in
  // it.
  const std::string idl = RenderIdl(x.tables);
  EXPECT_FALSE(Has(idl, "ProbeProperty"));
  EXPECT_FALSE(Has(idl, "GetSession"));
  EXPECT_FALSE(Has(idl, "SessionChange"));
  // Every built-in member must appear in the IDL, preceded by a space, as it would be after a type
  // or an id attribute.
  for (const SMemberDesc* m : BuiltInTables().members) EXPECT_TRUE(Has(idl, std::string(" ") + m->szName)) << m->szName;
  EXPECT_TRUE(Has(idl, "dispinterface _DTessor {"));
  EXPECT_TRUE(Has(idl, "dispinterface _DTessorEvents {"));
  EXPECT_TRUE(Has(idl, "    [id(5)] BSTR CallID;\n"));
  EXPECT_TRUE(Has(idl, "] short ConnectToORV(BSTR server, short port);\n"));
  EXPECT_TRUE(Has(idl, "    [id(21)] VARIANT_BOOL DisconnectFromORV();\n"));
}

// The lists kept by hand are checked against the tables, entry by entry.
TEST(Surface, HandKeptListsAreChecked) {
  SExtended x;
  // A table holding only the added method and event, so each hand-kept list is compared with
  // exactly these two entries.
  STables t;
  t.members = {&x.method, &x.event};
  // A check returns an empty string when the text matches the table, and a message otherwise.
  auto check = [&](const char* what, const std::string& text) {
    for (const SHandKept& h : HandKept())
      if (std::string(h.szWhat) == what) return h.pfnCheck(t, text);
    ADD_FAILURE() << what;
    return std::string();
  };
  EXPECT_EQ(check("Seat's typed methods", "interface Seat {\n  GetSession(which: I2): Promise<string>;\n}"), "");
  // Line breaks and indentation inside a declaration are accepted.
  EXPECT_EQ(check("Seat's typed methods", "interface Seat {\n  GetSession(\n    which: I2):\n Promise<string>;"), "");
  EXPECT_NE(check("Seat's typed methods", "interface Seat {\n  GetSession(which: Text): Promise<string>;\n}"), "");
  // A name that differs by one letter counts as missing, because the match is on the whole name.
  EXPECT_NE(check("Seat's typed methods", "interface Seat {\n  GetSessions(which: I2): Promise<string>;\n}"), "");
  const std::string events = "export interface ControlEvents {\n  /** note */\n  SessionChange: [state: string];\n";
  EXPECT_EQ(check("ControlEvents", events + "}\n"), "");
  // An event that is not in the table fails, just as a missing one does.
  EXPECT_NE(check("ControlEvents", events + "  Other: [];\n}\n"), "");
  EXPECT_NE(check("ControlEvents", "export interface ControlEvents {\n}\n"), "");
  EXPECT_NE(check("ControlEvents", ""), "");
}

TEST(Surface, MacroNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"ConnectToORV", "CONNECT_TO_ORV"}, {"ConnectToORV2", "CONNECT_TO_ORV2"}, {"LogOffFromORV", "LOG_OFF_FROM_ORV"},
      {"CallID", "CALL_ID"},              {"AStatus", "A_STATUS"},            {"RType", "R_TYPE"},
      {"OcxVersion", "OCX_VERSION"},      {"SetCurrentCallID", "SET_CURRENT_CALL_ID"},
  };
  // Words split where a lower-case letter meets a capital, and before the last capital of a
  // capital run that is followed by lower case, e.g. CallID gives CALL_ID and AStatus gives
  // A_STATUS; a trailing digit stays attached (ORV2).
  for (const auto& [name, macro] : cases) EXPECT_EQ(MacroName(name), macro);
}

TEST(Surface, RegionsAreFoundByTheirWholeMarkers) {
  std::string out, error;
  // The status-texts markers come first and must not count as the status region; the real start
  // marker uses block-comment style and carries a note.
  const std::string text =
      "keep 1\n// generated:status-texts\nother\n// end generated:status-texts\n"
      "/* generated:status (note) */\nold a\nold b\n/* end generated:status */\nkeep 2\n";
  // The markers and everything outside them are kept; only the lines between them are replaced.
  ASSERT_TRUE(ReplaceRegion(text, "status", "new\n", &out, &error)) << error;
  EXPECT_EQ(out,
            "keep 1\n// generated:status-texts\nother\n// end generated:status-texts\n"
            "/* generated:status (note) */\nnew\n/* end generated:status */\nkeep 2\n");
  // The output can be processed again, because its markers survive the replacement.
  ASSERT_TRUE(ReplaceRegion(out, "status", "new\n", &error, &error));

  struct SCase {
    const char* what;
    std::string text;
    const char* error;
  };
  const SCase bad[] = {
      {"no start", "// end generated:x\n", "no line marks"},
      {"no end", "// generated:x\nbody\n", "no \"end generated:x\""},
      {"end before start", "// end generated:x\n// generated:x\n", "no \"end generated:x\""},
      {"two starts", "// generated:x\n// end generated:x\n// generated:x\n// end generated:x\n", "more than one"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    // Cleared so that each case's message is checked on its own.
    error.clear();
    EXPECT_FALSE(ReplaceRegion(c.text, "x", "", &out, &error));
    EXPECT_TRUE(Has(error, c.error)) << error;
  }
}

}  // namespace
}  // namespace tessor::surface
