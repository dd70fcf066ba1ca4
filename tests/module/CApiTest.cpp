// The C API of libtessor.so as a host sees it: factory, argument checks,
// host-thread rule, text conversion, events, window messages, destruction
// from inside an event, and a full round trip against a loopback peer.
#include "tessor/tessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/module/CApiTestUtil.h"
#include "tests/module/ModuleTestSupport.h"
#include "tests/support/Wait.h"

namespace tessor::moduletest {
namespace {

// The test's own copies of the window message numbers. DispidConstantsMatchTheMemberTable compares
// them with the library's TESSOR_WM_* constants, so a change in the header fails that test instead
// of silently changing what the other tests send.
constexpr unsigned WM_SET_CALLID = 0x465;
constexpr unsigned WM_LOGIN_SUCCESS = 0x466;
constexpr unsigned WM_RECTYPE_CHANGE = 0x467;
constexpr unsigned WM_AGENT_STATUS_CHANGE = 0x468;
constexpr unsigned WM_DISCONNECTED = 0x469;
constexpr unsigned WM_SET_TELNUMBER = 0x46a;

// Each test gets a fresh control created on the test thread but not yet activated. A test that
// destroys the control itself, or leaves it bound to another thread, sets m_p to nullptr so
// TearDown skips the destroy.
class CApiTest : public ::testing::Test {
 protected:
  // The log directory is prepared before the control exists. Its path is kept so the round-trip
  // tests can read the control's log lines back with LogHas.
  void SetUp() override {
    m_strLogDir = FreshLogDir();
    // If this assertion fails, m_p stays nullptr, and TearDown's null check then keeps it from
    // destroying a handle that was never made.
    ASSERT_EQ(tessor_create(TESSOR_PROGID_CONTROL, &m_p), TESSOR_OK);
    ASSERT_NE(m_p, nullptr);
  }
  void TearDown() override {
    // Destroying a handle that is already gone returns TESSOR_E_INVALID_ARG and would fail this
    // expectation. Tests that end the control themselves therefore clear m_p first.
    if (m_p != nullptr) {
      EXPECT_EQ(tessor_destroy(m_p), TESSOR_OK);
    }
    // The message box presenter is set for the whole library, not per control. Clearing it here
    // keeps a presenter whose user pointer refers to a finished test's stack from being called by
    // later tests.
    tessor_set_msgbox_presenter(nullptr, nullptr);
  }
  // Activation binds the control to the calling thread and makes it accept window messages. A
  // second activation returns TESSOR_E_STATE, so each test calls this at most once.
  void Activate() { ASSERT_EQ(tessor_activate(m_p), TESSOR_OK); }
  // The recorder pointer is the sink's user data. The returned cookie is what
  // tessor_disconnect_events takes. The check is EXPECT rather than ASSERT, so a failed connect
  // yields cookie 0 instead of leaving the function early.
  int Connect(CRecorder* rec) {
    int cookie = 0;
    EXPECT_EQ(tessor_connect_events(m_p, &CRecorder::Sink, rec, &cookie), TESSOR_OK);
    return cookie;
  }
  // args is taken by value, so its storage lives until tessor_invoke returns. An empty list is
  // passed as a null pointer with count zero, the pair the C API accepts for no arguments.
  tessor_status Invoke(const char* name, std::vector<tessor_value> args, tessor_value* result = nullptr) {
    return tessor_invoke(m_p, name, args.empty() ? nullptr : args.data(), args.size(), result);
  }
  // A null text pointer is turned into the marker "(null)". Building a std::string from a null
  // pointer would be undefined, and the marker makes such a result fail visibly against any
  // expected text.
  std::string GetText(const char* prop) {
    tessor_value v{};
    EXPECT_EQ(tessor_get_property(m_p, prop, &v), TESSOR_OK);
    EXPECT_EQ(v.type, TESSOR_TEXT);
    return v.text != nullptr ? v.text : "(null)";
  }
  // Numeric properties come back typed TESSOR_UI2, with the value in the i field.
  int32_t GetNumber(const char* prop) {
    tessor_value v{};
    EXPECT_EQ(tessor_get_property(m_p, prop, &v), TESSOR_OK);
    EXPECT_EQ(v.type, TESSOR_UI2);
    return v.i;
  }
  // Sends a window message from a second thread, as a receive thread does,
  // running the host loop until it has been handled.
  void SendFromThread(unsigned msg, intptr_t lparam) {
    // Both flags are written on the sending thread and read on this one, so they are atomics.
    std::atomic<bool> done{false};
    std::atomic<int> status{-1};
    // tessor_send_window_message from a non-host thread waits until the host thread has handled
    // the message, so this thread stays blocked until then.
    std::thread t([&] {
      status = tessor_send_window_message(m_p, msg, lparam);
      done = true;
    });
    // This thread is the activated host thread. RunUntil runs its loop, which dispatches the
    // queued message. Joining before the loop ran would wait on a sender that is itself waiting
    // for this thread.
    EXPECT_TRUE(RunUntil([&] { return done.load(); }, WAIT_MS));
    t.join();
    EXPECT_EQ(status.load(), TESSOR_OK);
  }

  std::string m_strLogDir;
  tessor_control* m_p = nullptr;
};

// ---- module data ---------------------------------------------------------------

TEST(CApiModule, VersionIsTheProjectVersionEverywhere) {
  // The literal and both header macros must agree, so a version bump has to change all three
  // together.
  EXPECT_STREQ(tessor_version(), "1.0.0.28");
  EXPECT_STREQ(tessor_version(), TESSOR_VERSION_TEXT);
  EXPECT_STREQ(tessor_version(), TESSOR_PROJECT_VERSION);
}

// Each part starts at -1, so a part the call failed to write shows up as "-1" in the joined text.
TEST(CApiModule, VersionNumbersMatchTheText) {
  int major = -1, minor = -1, patch = -1, build = -1;
  tessor_version_numbers(&major, &minor, &patch, &build);
  EXPECT_EQ(std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + "." +
                std::to_string(build),
            tessor_version());
  EXPECT_EQ(major, TESSOR_VERSION_MAJOR);
  EXPECT_EQ(build, TESSOR_VERSION_BUILD);
  // Each null out pointer is simply not written.
  tessor_version_numbers(nullptr, nullptr, nullptr, nullptr);  // skipped, no crash
}

// The public constants against the interface description.
TEST(CApiModule, DispidConstantsMatchTheMemberTable) {
  // The order of this table is the order of the member table: entry i is checked against
  // tessor_member_at(i). So it lists the interface members first and the events after them.
  const std::pair<int, const char*> members[] = {
      {TESSOR_DISPID_CONNECT_TO_ORV, "ConnectToORV"},
      {TESSOR_DISPID_LOGIN_TO_ORV, "LoginToORV"},
      {TESSOR_DISPID_LOG_OFF_FROM_ORV, "LogOffFromORV"},
      {TESSOR_DISPID_GET_CALL_ID, "GetCallID"},
      {TESSOR_DISPID_CALL_ID, "CallID"},
      {TESSOR_DISPID_SEND_MARK_INFO, "SendMarkInfo"},
      {TESSOR_DISPID_SEND_BASIC_INFO, "SendBasicInfo"},
      {TESSOR_DISPID_SEND_POST_INFO, "SendPostInfo"},
      {TESSOR_DISPID_SEND_EXTEND_INFO, "SendExtendInfo"},
      {TESSOR_DISPID_CONNECT_TO_ORV2, "ConnectToORV2"},
      {TESSOR_DISPID_LOGIN_TO_ORV2, "LoginToORV2"},
      {TESSOR_DISPID_LOG_OFF_FROM_ORV2, "LogOffFromORV2"},
      {TESSOR_DISPID_SET_SELECTION_RECORD, "SetSelectionRecord"},
      {TESSOR_DISPID_START_SELECT_RECORD, "StartSelectRecord"},
      {TESSOR_DISPID_STOP_SELECT_RECORD, "StopSelectRecord"},
      {TESSOR_DISPID_SET_INTERVAL, "SetInterval"},
      {TESSOR_DISPID_A_STATUS, "AStatus"},
      {TESSOR_DISPID_R_TYPE, "RType"},
      {TESSOR_DISPID_GET_VERSION, "GetVersion"},
      {TESSOR_DISPID_OCX_VERSION, "OcxVersion"},
      {TESSOR_DISPID_DISCONNECT_FROM_ORV, "DisconnectFromORV"},
      {TESSOR_DISPID_EVENT_SET_CALL_ID, "SetCallID"},
      {TESSOR_DISPID_EVENT_LOGIN_SUCCESS, "LoginSuccess"},
      {TESSOR_DISPID_EVENT_REC_TYPE_CHANGE, "RecTypeChange"},
      {TESSOR_DISPID_EVENT_AGENT_STATUS_CHANGE, "AgentStatusChange"},
      {TESSOR_DISPID_EVENT_DISCONNECTED, "Disconnected"},
      {TESSOR_DISPID_EVENT_SET_CURRENT_CALL_ID, "SetCurrentCallID"},
      {TESSOR_DISPID_EVENT_SET_TEL_NUMBER, "SetTelNumber"},
  };
  // The count must match before the loop, so the loop never indexes past either table.
  ASSERT_EQ(std::size(members), tessor_member_count());
  for (size_t i = 0; i < tessor_member_count(); ++i) {
    tessor_member_info info{};
    ASSERT_EQ(tessor_member_at(i, &info), TESSOR_OK);
    EXPECT_EQ(info.dispid, members[i].first) << info.name;
    EXPECT_STREQ(info.name, members[i].second);
  }
  // These compare the library's message numbers with the test's own copies used by SendFromThread.
  EXPECT_EQ(TESSOR_WM_SET_CALLID, WM_SET_CALLID);
  EXPECT_EQ(TESSOR_WM_LOGIN_SUCCESS, WM_LOGIN_SUCCESS);
  EXPECT_EQ(TESSOR_WM_RECTYPE_CHANGE, WM_RECTYPE_CHANGE);
  EXPECT_EQ(TESSOR_WM_AGENT_STATUS_CHANGE, WM_AGENT_STATUS_CHANGE);
  EXPECT_EQ(TESSOR_WM_DISCONNECTED, WM_DISCONNECTED);
  EXPECT_EQ(TESSOR_WM_SET_TELNUMBER, WM_SET_TELNUMBER);
}

// Only the exact control ProgID is accepted. The refused list shows that the match is exact and
// case-sensitive: another version suffix, a lowercase spelling, no suffix, the empty string and
// the property page's ProgID are all refused.
TEST(CApiModule, FactoryCreatesOnlyTheControl) {
  FreshLogDir();
  tessor_control* p = nullptr;
  ASSERT_EQ(tessor_create(TESSOR_PROGID_CONTROL, &p), TESSOR_OK);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(tessor_destroy(p), TESSOR_OK);

  const char* refused[] = {TESSOR_PROGID_PROPPAGE, "TESSOR.TessorCtrl.2", "tessor.tessorctrl.1", "", "TESSOR.TessorCtrl"};
  for (const char* progid : refused) {
    SCOPED_TRACE(progid);
    // The out pointer is preset to a non-null value, so the test can see that a refused create
    // clears it to nullptr.
    tessor_control* q = reinterpret_cast<tessor_control*>(0x1);
    EXPECT_EQ(tessor_create(progid, &q), TESSOR_E_UNKNOWN_PROGID);
    EXPECT_EQ(q, nullptr);
  }
}

// The identifiers were chosen once; hosts may have stored them.
TEST(CApiModule, RegistrationDataIsFixed) {
  // The returned buffer is copied into a std::string before being searched.
  const std::string info = tessor_registration_info();
  const char* lines[] = {
      "version=1.0.0.28",
      "control.progid=TESSOR.TessorCtrl.1",
      "control.clsid={4B1987AD-CBF5-4C61-A92B-1ED89EE5D226}",
      "control.typename=TESSOR.TessorCtrl.1",
      "control.threading=Apartment",
      "control.miscstatus=0x20191",
      "control.category.1=CATID_SafeForScripting",
      "control.category.1.description=Controls that are safely scriptable",
      "control.category.2=CATID_SafeForInitializing",
      "control.category.2.description=Controls safely initializable from persistent data",
      "proppage.progid=TESSOR.TessorPropPage.1",
      "proppage.clsid={7A17CC9B-3132-4062-B7F9-A3EEA4E3B908}",
      "proppage.typename=Tessor Property Page",
      "proppage.caption=일반",
      "typelib.id={F22DEBC8-F42E-4AD7-87B7-E263A557764B}",
      "typelib.name=TessorLib",
      "typelib.version=1.0",
      "typelib.lcid=0x409",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    // Each expected line must be followed by a newline, so a value cannot match as a mere prefix.
    // For example, "typelib.version=1.0" would not be found inside "typelib.version=1.05\n".
    EXPECT_NE(info.find(std::string(line) + "\n"), std::string::npos) << info;
  }
  // EXPECT_EQ on two const char* compares addresses, so both calls must return the same buffer.
  EXPECT_EQ(tessor_registration_info(), tessor_registration_info()) << "one stable buffer";
}

// The loop walks every integer from TESSOR_OK to TESSOR_E_THREAD_ENDED, so the status enum must
// have no gaps in that range. Each text must differ from the fallback and from every earlier text.
TEST(CApiModule, StatusTextsAreDistinct) {
  std::vector<std::string> seen;
  for (int s = TESSOR_OK; s <= TESSOR_E_THREAD_ENDED; ++s) {
    const std::string text = tessor_status_text(static_cast<tessor_status>(s));
    EXPECT_NE(text, "unknown status") << s;
    for (const auto& other : seen) EXPECT_NE(text, other) << s;
    seen.push_back(text);
  }
  // A value outside the enum, such as 99, falls back to the shared text.
  EXPECT_STREQ(tessor_status_text(static_cast<tessor_status>(99)), "unknown status");
}

TEST(CApiModule, MemberTableDescribesInterfaceThenEvents) {
  // There are 28 entries, so index 28 is one past the end and must be refused, not read.
  ASSERT_EQ(tessor_member_count(), 28u);
  tessor_member_info m{};
  EXPECT_EQ(tessor_member_at(28, &m), TESSOR_E_INVALID_ARG);
  EXPECT_EQ(tessor_member_at(0, nullptr), TESSOR_E_INVALID_ARG);

  // kind follows the table's own usage: 0 for methods such as ConnectToORV, 1 for properties such
  // as CallID, 2 for events such as SetCallID.
  struct SWant {
    const char* name;
    int dispid, kind;
    tessor_type result;
    std::vector<std::pair<const char*, tessor_type>> params;
    const char* help;
  };
  // This is a sample, not the full table. Event dispids start again at 1 and overlap the method
  // dispids, for example event SetCallID and method ConnectToORV both use 1. So each entry is
  // found by name and kind together, not by dispid.
  const SWant wants[] = {
      {"ConnectToORV", 1, 0, TESSOR_I2, {{"server", TESSOR_TEXT}, {"port", TESSOR_I2}}, "메서드 ConnectToORV"},
      {"GetCallID", 4, 0, TESSOR_EMPTY, {{"ExtNo", TESSOR_TEXT}, {"AID", TESSOR_TEXT}, {"Tenant", TESSOR_TEXT}},
       "메서드 GetCallID"},
      {"CallID", 5, 1, TESSOR_TEXT, {}, ""},
      {"SendBasicInfo", 7, 0, TESSOR_EMPTY,
       {{"ExtNo", TESSOR_TEXT}, {"CallID", TESSOR_TEXT}, {"ANI", TESSOR_TEXT}, {"DNIS", TESSOR_TEXT},
        {"AID", TESSOR_TEXT}, {"Tenant", TESSOR_TEXT}, {"type", TESSOR_I2}},
       "메서드 SendBasicInfo"},
      {"AStatus", 17, 1, TESSOR_UI2, {}, ""},
      {"GetVersion", 19, 0, TESSOR_TEXT, {}, "메서드 GetVersion"},
      {"OcxVersion", 20, 1, TESSOR_TEXT, {}, ""},
      {"DisconnectFromORV", 21, 0, TESSOR_BOOL, {}, ""},
      {"SetCallID", 1, 2, TESSOR_EMPTY, {{"CallID", TESSOR_TEXT}}, "메서드 SetCallID"},
      {"LoginSuccess", 2, 2, TESSOR_EMPTY, {{"type", TESSOR_UI2}}, "메서드 LoginSuccess"},
      {"SetTelNumber", 7, 2, TESSOR_EMPTY, {{"Phone", TESSOR_TEXT}}, "메서드 SetTelNumber"},
  };
  std::vector<tessor_member_info> all(tessor_member_count());
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(tessor_member_at(i, &all[i]), TESSOR_OK);
  // Entries 0 to 20 must be the 21 interface members and entries 21 to 27 the 7 events. Any
  // reordering of the table breaks this split.
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].kind == 2, i >= 21) << all[i].name;
  for (const SWant& w : wants) {
    SCOPED_TRACE(w.name);
    const tessor_member_info* found = nullptr;
    // There is no break, so the last match wins; with unique name and kind pairs there is only one
    // match.
    for (const auto& info : all)
      if (std::strcmp(info.name, w.name) == 0 && info.kind == w.kind) found = &info;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->dispid, w.dispid);
    EXPECT_EQ(found->result, w.result);
    EXPECT_STREQ(found->help, w.help);
    // nparams is asserted first, so the loop below never reads past param_names or param_types.
    ASSERT_EQ(found->nparams, w.params.size());
    for (size_t p = 0; p < w.params.size(); ++p) {
      EXPECT_STREQ(found->param_names[p], w.params[p].first);
      EXPECT_EQ(found->param_types[p], w.params[p].second);
    }
  }
  // The storage is built once: a second look gives the same pointers.
  tessor_member_info again{};
  ASSERT_EQ(tessor_member_at(0, &again), TESSOR_OK);
  // These compare pointers, not texts: equal addresses show the strings were built once and not
  // rebuilt per call.
  EXPECT_EQ(again.name, all[0].name);
  EXPECT_EQ(again.help, all[0].help);
}

// ---- argument checks --------------------------------------------------------------

TEST_F(CApiTest, NullPointersAreRefused) {
  // Every call runs while the cases array is initialised, left to right, on the creating thread
  // with the control not yet activated. Each one gets a single null where a pointer is required.
  tessor_value v{};
  tessor_value arg = Text("x");
  int cookie = 0;
  tessor_control* out = nullptr;
  auto sink = &CRecorder::Sink;
  struct SCase {
    const char* what;
    tessor_status got;
  };
  const SCase cases[] = {
      {"create progid", tessor_create(nullptr, &out)},
      {"create out", tessor_create(TESSOR_PROGID_CONTROL, nullptr)},
      {"activate", tessor_activate(nullptr)},
      {"destroy", tessor_destroy(nullptr)},
      {"invoke handle", tessor_invoke(nullptr, "GetVersion", nullptr, 0, &v)},
      {"invoke name", tessor_invoke(m_p, nullptr, nullptr, 0, &v)},
      {"invoke args", tessor_invoke(m_p, "SetInterval", nullptr, 1, &v)},
      {"invoke_id handle", tessor_invoke_id(nullptr, 19, nullptr, 0, &v)},
      {"invoke_id args", tessor_invoke_id(m_p, 16, nullptr, 1, &v)},
      {"get handle", tessor_get_property(nullptr, "CallID", &v)},
      {"get name", tessor_get_property(m_p, nullptr, &v)},
      {"get value", tessor_get_property(m_p, "CallID", nullptr)},
      {"set handle", tessor_set_property(nullptr, "CallID", &arg)},
      {"set name", tessor_set_property(m_p, nullptr, &arg)},
      {"set value", tessor_set_property(m_p, "CallID", nullptr)},
      {"get_id handle", tessor_get_property_id(nullptr, 5, &v)},
      {"get_id value", tessor_get_property_id(m_p, 5, nullptr)},
      {"set_id handle", tessor_set_property_id(nullptr, 5, &arg)},
      {"set_id value", tessor_set_property_id(m_p, 5, nullptr)},
      {"connect handle", tessor_connect_events(nullptr, sink, nullptr, &cookie)},
      {"connect fn", tessor_connect_events(m_p, nullptr, nullptr, &cookie)},
      {"connect cookie", tessor_connect_events(m_p, sink, nullptr, nullptr)},
      {"disconnect handle", tessor_disconnect_events(nullptr, 1)},
      {"send handle", tessor_send_window_message(nullptr, WM_LOGIN_SUCCESS, 0)},
      {"member out", tessor_member_at(0, nullptr)},
  };
  // Every entry point reports a null as TESSOR_E_INVALID_ARG rather than a call-specific status.
  for (const SCase& c : cases) EXPECT_EQ(c.got, TESSOR_E_INVALID_ARG) << c.what;
  // A result pointer is optional.
  EXPECT_EQ(tessor_invoke(m_p, "GetVersion", nullptr, 0, nullptr), TESSOR_OK);
}

// The stale handle was a real control until just now. The two other values never were. Every entry
// point, destroy included, must refuse all three, so a handle cannot be destroyed twice.
TEST_F(CApiTest, StaleAndGarbageHandlesAreRefused) {
  tessor_control* stale = nullptr;
  ASSERT_EQ(tessor_create(TESSOR_PROGID_CONTROL, &stale), TESSOR_OK);
  ASSERT_EQ(tessor_destroy(stale), TESSOR_OK);
  // Never dereferenced: the registry refuses them first.
  alignas(16) static char garbage[256];
  // The buffer is filled with a fixed byte pattern so its contents are the same on every run.
  std::memset(garbage, 0xA5, sizeof(garbage));
  tessor_control* bad[] = {stale, reinterpret_cast<tessor_control*>(garbage),
                           reinterpret_cast<tessor_control*>(uintptr_t{0xdeadbeef})};
  // The full set of handle-taking calls is repeated for each bad handle, so no single entry point
  // can skip the registry check.
  for (tessor_control* h : bad) {
    tessor_value v{};
    tessor_value arg = Text("x");
    int cookie = 0;
    EXPECT_EQ(tessor_activate(h), TESSOR_E_INVALID_ARG);
    EXPECT_EQ(tessor_invoke(h, "GetVersion", nullptr, 0, &v), TESSOR_E_INVALID_ARG);
    EXPECT_EQ(tessor_invoke_id(h, 19, nullptr, 0, &v), TESSOR_E_INVALID_ARG);
    EXPECT_EQ(tessor_get_property(h, "CallID", &v), TESSOR_E_INVALID_ARG);
    EXPECT_EQ(tessor_set_property(h, "CallID", &arg), TESSOR_E_INVALID_ARG);
    EXPECT_EQ(tessor_get_property_id(h, 5, &v), TESSOR_E_INVALID_ARG);
    EXPECT_EQ(tessor_set_property_id(h, 5, &arg), TESSOR_E_INVALID_ARG);
    EXPECT_EQ(tessor_connect_events(h, &CRecorder::Sink, nullptr, &cookie), TESSOR_E_INVALID_ARG);
    EXPECT_EQ(tessor_disconnect_events(h, 1), TESSOR_E_INVALID_ARG);
    EXPECT_EQ(tessor_send_window_message(h, WM_LOGIN_SUCCESS, 1), TESSOR_E_INVALID_ARG);
    EXPECT_EQ(tessor_destroy(h), TESSOR_E_INVALID_ARG);
  }
}

// The lookups separate unknown names from known names used the wrong way.
TEST_F(CApiTest, UnknownNamesAndWrongKinds) {
  tessor_value v{};
  tessor_value arg = Text("x");
  EXPECT_EQ(Invoke("NoSuchMethod", {}), TESSOR_E_UNKNOWN_NAME);
  EXPECT_EQ(Invoke("getversion", {}), TESSOR_E_UNKNOWN_NAME) << "names are case-sensitive";
  // Invoke looks only at interface members, so an event name counts as unknown, not as a wrong
  // kind.
  EXPECT_EQ(Invoke("LoginSuccess", {I2(1)}), TESSOR_E_UNKNOWN_NAME) << "events are not invocable";
  // CallID exists but is a property, which gives the wrong-kind status instead of the unknown-name
  // status.
  EXPECT_EQ(Invoke("CallID", {}), TESSOR_E_NOT_A_METHOD);
  EXPECT_EQ(tessor_invoke_id(m_p, 99, nullptr, 0, &v), TESSOR_E_UNKNOWN_NAME);
  EXPECT_EQ(tessor_invoke_id(m_p, 5, nullptr, 0, &v), TESSOR_E_NOT_A_METHOD);
  EXPECT_EQ(tessor_get_property(m_p, "NoSuch", &v), TESSOR_E_UNKNOWN_NAME);
  EXPECT_EQ(tessor_get_property(m_p, "GetVersion", &v), TESSOR_E_NOT_A_PROPERTY);
  EXPECT_EQ(tessor_set_property(m_p, "NoSuch", &arg), TESSOR_E_UNKNOWN_NAME);
  EXPECT_EQ(tessor_set_property(m_p, "ConnectToORV", &arg), TESSOR_E_NOT_A_PROPERTY);
  // No member has dispid 0, while dispid 1 is the method ConnectToORV and dispid 21 is the method
  // DisconnectFromORV.
  EXPECT_EQ(tessor_get_property_id(m_p, 0, &v), TESSOR_E_UNKNOWN_NAME);
  EXPECT_EQ(tessor_get_property_id(m_p, 1, &v), TESSOR_E_NOT_A_PROPERTY);
  EXPECT_EQ(tessor_set_property_id(m_p, 21, &arg), TESSOR_E_NOT_A_PROPERTY);
  // A cookie that was never handed out is refused like a bad argument.
  EXPECT_EQ(tessor_disconnect_events(m_p, 12345), TESSOR_E_INVALID_ARG);
}

// The SetInterval rows show its parameter is range-checked as a 16-bit signed value whatever
// numeric type carries it. I4 32767 and -32768 pass, but I4 32768 and -32769 fail. I2 40000 and
// UI2 32768 fail too, as does UI2 -1. BOOL, text and an unknown type code are refused as wrong
// types, not converted.
TEST_F(CApiTest, ArgumentCountTypeAndRange) {
  struct SCase {
    const char* method;
    std::vector<tessor_value> args;
    tessor_status want;
  };
  const SCase cases[] = {
      {"GetVersion", {Text("x")}, TESSOR_E_ARG_COUNT},
      {"ConnectToORV", {Text("127.0.0.1")}, TESSOR_E_ARG_COUNT},
      {"GetCallID", {Text("a"), Text("b")}, TESSOR_E_ARG_COUNT},
      {"SetInterval", {}, TESSOR_E_ARG_COUNT},
      {"ConnectToORV", {I2(1), I2(5100)}, TESSOR_E_ARG_TYPE},
      {"ConnectToORV", {Text("127.0.0.1"), Text("5100")}, TESSOR_E_ARG_TYPE},
      {"SetInterval", {Num(TESSOR_BOOL, 1)}, TESSOR_E_ARG_TYPE},
      {"SetInterval", {Text("1")}, TESSOR_E_ARG_TYPE},
      {"SetInterval", {NotAType(77)}, TESSOR_E_ARG_TYPE},
      {"GetCallID", {Text("a"), I2(1), Text("c")}, TESSOR_E_ARG_TYPE},
      {"SetInterval", {Num(TESSOR_I4, 32768)}, TESSOR_E_OUT_OF_RANGE},
      {"SetInterval", {Num(TESSOR_I4, -32769)}, TESSOR_E_OUT_OF_RANGE},
      {"SetInterval", {I2(40000)}, TESSOR_E_OUT_OF_RANGE},
      {"SetInterval", {Num(TESSOR_UI2, 32768)}, TESSOR_E_OUT_OF_RANGE},
      {"SetInterval", {Num(TESSOR_UI2, -1)}, TESSOR_E_OUT_OF_RANGE},
      {"SetInterval", {Num(TESSOR_I4, 32767)}, TESSOR_OK},
      {"SetInterval", {Num(TESSOR_I4, -32768)}, TESSOR_OK},
      {"SetInterval", {Num(TESSOR_UI2, 0)}, TESSOR_OK},
      {"SetInterval", {I2(0)}, TESSOR_OK},
      // An empty value or a null text is an absent text.
      {"GetCallID", {Num(TESSOR_EMPTY, 0), Text(nullptr), Text("T1")}, TESSOR_OK},
  };
  // The trace names the method and the argument count, because several rows share a method name.
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " with " + std::to_string(c.args.size()) + " args");
    EXPECT_EQ(Invoke(c.method, c.args), c.want);
  }
}

// AStatus takes 0 to 65535, so I4 65536 and -1 are out of range. Text is never converted to a
// number, and numbers are never converted to text. Every refused write must leave the initial
// values in place.
TEST_F(CApiTest, PropertyWritesCheckTypeAndRangeAndChangeNothingWhenRefused) {
  struct SCase {
    const char* prop;
    tessor_value value;
    tessor_status want;
  };
  const SCase cases[] = {
      {"AStatus", Num(TESSOR_I4, 65536), TESSOR_E_OUT_OF_RANGE},
      {"AStatus", Num(TESSOR_I4, -1), TESSOR_E_OUT_OF_RANGE},
      {"AStatus", Text("3"), TESSOR_E_ARG_TYPE},
      {"RType", Num(TESSOR_BOOL, 1), TESSOR_E_ARG_TYPE},
      {"CallID", I2(5), TESSOR_E_ARG_TYPE},
      {"OcxVersion", Num(TESSOR_UI2, 1), TESSOR_E_ARG_TYPE},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.prop);
    EXPECT_EQ(tessor_set_property(m_p, c.prop, &c.value), c.want);
  }
  // These are the values of a new control, which prove that none of the refused writes above
  // landed.
  EXPECT_EQ(GetNumber("AStatus"), 0);
  EXPECT_EQ(GetNumber("RType"), 0);
  EXPECT_EQ(GetText("CallID"), "");
  EXPECT_EQ(GetText("OcxVersion"), "1.0.0.28");

  // 65535 is the top of AStatus's range and is accepted, showing the upper bound is inclusive.
  const tessor_value big = Num(TESSOR_I4, 65535);
  EXPECT_EQ(tessor_set_property(m_p, "AStatus", &big), TESSOR_OK);
  EXPECT_EQ(GetNumber("AStatus"), 65535);
  const tessor_value rtype = Num(TESSOR_UI2, 7);
  // By dispid, the UI2 value 7 is written and read back with the same type and value.
  EXPECT_EQ(tessor_set_property_id(m_p, 18, &rtype), TESSOR_OK);
  tessor_value v{};
  ASSERT_EQ(tessor_get_property_id(m_p, 18, &v), TESSOR_OK);
  EXPECT_EQ(v.type, TESSOR_UI2);
  EXPECT_EQ(v.i, 7);
  // An empty value written to a text property clears it to the empty text, the same as a null text
  // argument.
  const tessor_value empty = Num(TESSOR_EMPTY, 0);
  EXPECT_EQ(tessor_set_property(m_p, "CallID", &empty), TESSOR_OK);
  EXPECT_EQ(GetText("CallID"), "");
}

TEST_F(CApiTest, NewControlAnswersItsInitialValues) {
  tessor_value r{};
  ASSERT_EQ(Invoke("GetVersion", {}, &r), TESSOR_OK);
  EXPECT_EQ(r.type, TESSOR_TEXT);
  EXPECT_STREQ(r.text, "1.0.0.28");
  // Dispid 21 is DisconnectFromORV. With no links open it still returns TRUE, as a BOOL with i
  // equal to 1.
  ASSERT_EQ(tessor_invoke_id(m_p, 21, nullptr, 0, &r), TESSOR_OK);
  EXPECT_EQ(r.type, TESSOR_BOOL);
  EXPECT_EQ(r.i, 1) << "DisconnectFromORV without links is TRUE";
  EXPECT_EQ(GetText("CallID"), "");
  EXPECT_EQ(GetNumber("AStatus"), 0);
  EXPECT_EQ(GetNumber("RType"), 0);
  // OcxVersion can be overwritten, but GetVersion keeps answering the library version, so the two
  // are independent.
  const tessor_value mine = Text("9.9");
  ASSERT_EQ(tessor_set_property(m_p, "OcxVersion", &mine), TESSOR_OK);
  EXPECT_EQ(GetText("OcxVersion"), "9.9");
  ASSERT_EQ(Invoke("GetVersion", {}, &r), TESSOR_OK);
  EXPECT_STREQ(r.text, "1.0.0.28");
}

// ---- threads -------------------------------------------------------------------------

TEST_F(CApiTest, OtherThreadsAreRefusedAndChangeNothing) {
  // The control is activated here, so this thread is the host thread and the lambda's thread is
  // not.
  Activate();
  std::vector<std::pair<const char*, tessor_status>> got;
  tessor_status again = TESSOR_OK;
  std::thread t([&] {
    tessor_value v{};
    tessor_value arg = Text("changed");
    tessor_value interval = I2(1);
    int cookie = 0;
    // The calls run left to right inside the initializer, with destroy last. Since every call is
    // refused, the order changes nothing, and the handle is still alive for the activate that
    // follows.
    got = {
        {"invoke", tessor_invoke(m_p, "GetVersion", nullptr, 0, &v)},
        {"invoke unknown", tessor_invoke(m_p, "NoSuch", nullptr, 0, &v)},
        {"invoke_id", tessor_invoke_id(m_p, 16, &interval, 1, &v)},
        {"get", tessor_get_property(m_p, "CallID", &v)},
        {"set", tessor_set_property(m_p, "CallID", &arg)},
        {"get_id", tessor_get_property_id(m_p, 17, &v)},
        {"set_id", tessor_set_property_id(m_p, 5, &arg)},
        {"connect", tessor_connect_events(m_p, &CRecorder::Sink, nullptr, &cookie)},
        {"disconnect", tessor_disconnect_events(m_p, 1)},
        {"destroy", tessor_destroy(m_p)},
    };
    // Activating a control that is already active gives TESSOR_E_STATE, not TESSOR_E_WRONG_THREAD,
    // even from a foreign thread.
    again = tessor_activate(m_p);
  });
  // join orders the thread's writes to got and again before the reads below, so plain variables
  // are enough here.
  t.join();
  for (const auto& [what, status] : got) EXPECT_EQ(status, TESSOR_E_WRONG_THREAD) << what;
  EXPECT_EQ(again, TESSOR_E_STATE) << "activating twice, whichever thread asks";
  EXPECT_EQ(GetText("CallID"), "") << "a refused write changed nothing";
  tessor_value v{};
  EXPECT_EQ(tessor_invoke(m_p, "GetVersion", nullptr, 0, &v), TESSOR_OK) << "still alive and usable here";
}

TEST_F(CApiTest, ActivationBindsTheActivatingThread) {
  // Created here, activated (and so owned) by another thread.
  std::atomic<int> activated{-1}, ownCall{-1}, destroyed{-1};
  std::thread t([&] {
    activated = tessor_activate(m_p);
    tessor_value v{};
    ownCall = tessor_invoke(m_p, "GetVersion", nullptr, 0, &v);
    // Our check from the creating thread happens while this thread waits.
  });
  t.join();
  EXPECT_EQ(activated.load(), TESSOR_OK);
  EXPECT_EQ(ownCall.load(), TESSOR_OK);
  tessor_value v{};
  EXPECT_EQ(tessor_invoke(m_p, "GetVersion", nullptr, 0, &v), TESSOR_E_WRONG_THREAD);
  // The creating thread is now foreign to the control, so even destroy is refused.
  EXPECT_EQ(tessor_destroy(m_p), TESSOR_E_WRONG_THREAD);
  // Its host thread is gone; a fresh thread may not destroy it either, so
  // the handle stays (the process end releases it).
  std::thread u([&] { destroyed = tessor_destroy(m_p); });
  u.join();
  EXPECT_EQ(destroyed.load(), TESSOR_E_WRONG_THREAD);
  // m_p is cleared because TearDown's destroy on this thread would get TESSOR_E_WRONG_THREAD and
  // fail.
  m_p = nullptr;
}

// ---- window messages and events ---------------------------------------------------------

TEST_F(CApiTest, WindowMessagesBecomeEventsWithSignedArguments) {
  // The rows run in order on one control, and the AStatus and RType columns carry state from row
  // to row. LoginSuccess sets AStatus to 3 and RType to the lparam. AgentStatusChange sets only
  // AStatus. RecTypeChange sets only RType. Disconnected changes neither.
  Activate();
  CRecorder rec;
  Connect(&rec);
  struct SCase {
    unsigned msg;
    intptr_t lparam;
    const char* event;
    int32_t arg;
    int32_t astatus, rtype;
  };
  // Only the low 16 bits of lparam are used. The event argument reads them as signed, while RType
  // stores them unsigned. For example, 0x1FFFF gives 0xFFFF, which is -1 in RecTypeChange but
  // 65535 in RType; 0x8000 gives -32768 in the event but RType 32768.
  const SCase cases[] = {
      {WM_LOGIN_SUCCESS, 5, "LoginSuccess", 5, 3, 5},
      {WM_AGENT_STATUS_CHANGE, 1, "AgentStatusChange", 1, 1, 5},
      {WM_RECTYPE_CHANGE, 0x1FFFF, "RecTypeChange", -1, 1, 65535},
      {WM_DISCONNECTED, 9, "Disconnected", 9, 1, 65535},
      {WM_LOGIN_SUCCESS, 0x8000, "LoginSuccess", -32768, 3, 32768},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.event);
    rec.Clear();
    SendFromThread(c.msg, c.lparam);
    ASSERT_EQ(rec.Events().size(), 1u);
    const SEvent& e = rec.Events()[0];
    EXPECT_EQ(e.name, c.event);
    ASSERT_EQ(e.args.size(), 1u);
    EXPECT_EQ(e.args[0].type, TESSOR_I2);
    EXPECT_EQ(e.args[0].i, c.arg);
    EXPECT_EQ(GetNumber("AStatus"), c.astatus);
    EXPECT_EQ(GetNumber("RType"), c.rtype);
  }

  rec.Clear();
  // SetTelNumber carries one text argument, empty here with lparam 0, and uses event dispid 7.
  SendFromThread(WM_SET_TELNUMBER, 0);
  ASSERT_EQ(rec.Events().size(), 1u);
  EXPECT_EQ(rec.Events()[0].name, "SetTelNumber");
  EXPECT_EQ(rec.Events()[0].dispid, 7);
  ASSERT_EQ(rec.Events()[0].args.size(), 1u);
  EXPECT_EQ(rec.Events()[0].args[0].type, TESSOR_TEXT);
  EXPECT_EQ(rec.Events()[0].args[0].text, "");

  // From the host thread itself the handler runs at once.
  rec.Clear();
  // No loop run is needed here, because the event has already been recorded when the call returns.
  EXPECT_EQ(tessor_send_window_message(m_p, WM_DISCONNECTED, 2), TESSOR_OK);
  ASSERT_EQ(rec.Count("Disconnected"), 1);
  EXPECT_EQ(rec.Last("Disconnected")->args[0].i, 2);
}

TEST_F(CApiTest, WindowMessageStates) {
  EXPECT_EQ(tessor_send_window_message(m_p, WM_LOGIN_SUCCESS, 1), TESSOR_E_STATE) << "no window yet";
  Activate();
  // The second activation fails even after a successful first one.
  EXPECT_EQ(tessor_activate(m_p), TESSOR_E_STATE);
  // Message numbers below 0x0400, such as 0x03FF, are refused as arguments. 0x0400 is accepted but
  // has no handler, and AStatus stays 0 to show it had no effect.
  for (unsigned msg : {0x0001u, 0x0002u, 0x000Fu, 0x0113u, 0x03FFu})
    EXPECT_EQ(tessor_send_window_message(m_p, msg, 0), TESSOR_E_INVALID_ARG) << msg;
  EXPECT_EQ(tessor_send_window_message(m_p, 0x0400, 0), TESSOR_OK) << "unknown user messages are ignored";
  EXPECT_EQ(GetNumber("AStatus"), 0);
}

// Each connected sink receives each event. Cookies are distinct, and a cookie becomes invalid once
// it has been used to disconnect.
TEST_F(CApiTest, SinksConnectAndDisconnect) {
  Activate();
  CRecorder a, b;
  const int ca = Connect(&a);
  const int cb = Connect(&b);
  EXPECT_NE(ca, cb);
  SendFromThread(WM_DISCONNECTED, 1);
  EXPECT_EQ(a.Count("Disconnected"), 1);
  EXPECT_EQ(b.Count("Disconnected"), 1);
  EXPECT_EQ(tessor_disconnect_events(m_p, ca), TESSOR_OK);
  EXPECT_EQ(tessor_disconnect_events(m_p, ca), TESSOR_E_INVALID_ARG);
  SendFromThread(WM_DISCONNECTED, 1);
  EXPECT_EQ(a.Count("Disconnected"), 1);
  EXPECT_EQ(b.Count("Disconnected"), 2);

  // A sink that disconnects itself while it runs.
  int self = 0;
  CRecorder c;
  ASSERT_EQ(tessor_connect_events(m_p, &CRecorder::Sink, &c, &self), TESSOR_OK);
  // The callback runs inside the sink call on the host thread during SendFromThread's loop run, so
  // it disconnects its own sink while the event is being delivered.
  c.OnEvent([&](const SEvent&) { EXPECT_EQ(tessor_disconnect_events(m_p, self), TESSOR_OK); });
  SendFromThread(WM_DISCONNECTED, 1);
  SendFromThread(WM_DISCONNECTED, 1);
  // The first send reached c and removed it, so the second send did not reach c. b had 2 events
  // before, so the two sends here bring it to 4.
  EXPECT_EQ(c.Count("Disconnected"), 1);
  EXPECT_EQ(b.Count("Disconnected"), 4);
}

TEST_F(CApiTest, DestroyFromInsideAnEventCompletesInTheLoop) {
  Activate();
  CRecorder first, second;
  Connect(&first);
  Connect(&second);
  // A copy of the handle is kept because m_p is cleared below while the callback still needs the
  // value.
  tessor_control* p = m_p;
  // The first sink destroys the control in the middle of event delivery. The second sink,
  // connected after it, must then not be called.
  first.OnEvent([&](const SEvent&) {
    EXPECT_EQ(tessor_destroy(p), TESSOR_OK);
    // The handle is gone for every later call, also inside the event.
    tessor_value v{};
    EXPECT_EQ(tessor_invoke(p, "GetVersion", nullptr, 0, &v), TESSOR_E_INVALID_ARG);
  });
  SendFromThread(WM_LOGIN_SUCCESS, 2);
  // m_p is cleared only after the send returns, because the sending thread reads m_p when it
  // starts. TearDown must also not destroy the control again.
  m_p = nullptr;
  EXPECT_EQ(first.Count("LoginSuccess"), 1);
  EXPECT_EQ(second.Count("LoginSuccess"), 0) << "no sink runs after the destruction";
  // 50 ms of loop running lets the part of the destruction that was put off during the event
  // finish.
  EXPECT_EQ(tessor_loop_run_for(50), TESSOR_OK);  // the deferred part runs here
  // Once the deferred work is done, the handle is refused like any other dead handle.
  EXPECT_EQ(tessor_destroy(p), TESSOR_E_INVALID_ARG);
}

TEST_F(CApiTest, DestroyInsideAnEventDuringAHostThreadSend) {
  Activate();
  CRecorder rec;
  Connect(&rec);
  tessor_control* p = m_p;
  // The destroy happens inside a send made on the host thread itself, which runs the handler at
  // once.
  rec.OnEvent([&](const SEvent&) { EXPECT_EQ(tessor_destroy(p), TESSOR_OK); });
  // The send still reports success, even though the control was destroyed while the send was in
  // progress.
  EXPECT_EQ(tessor_send_window_message(p, WM_DISCONNECTED, 0), TESSOR_OK);
  m_p = nullptr;
  EXPECT_EQ(rec.Count("Disconnected"), 1);
  // This runs the deferred part of the destruction.
  EXPECT_EQ(tessor_loop_run_for(50), TESSOR_OK);
}

TEST_F(CApiTest, APendingSendIsReleasedWhenTheControlIsDestroyed) {
  Activate();
  std::atomic<bool> done{false};
  std::atomic<int> status{-1};
  // The sender blocks because this thread only waits and never dispatches.
  std::thread t([&] {
    status = tessor_send_window_message(m_p, WM_LOGIN_SUCCESS, 1);
    done = true;
  });
  // The send is queued (work is waiting) but never dispatched: the host
  // destroys the control instead, which must release the sender.
  ASSERT_TRUE(WaitUntil([&] { return tessor_loop_next_deadline_ms() == 0; }, WAIT_MS));
  ASSERT_EQ(tessor_destroy(m_p), TESSOR_OK);
  m_p = nullptr;
  EXPECT_TRUE(WaitUntil([&] { return done.load(); }, WAIT_MS));
  t.join();
  // The released sender reports TESSOR_OK, not an error, although its message was never handled.
  EXPECT_EQ(status.load(), TESSOR_OK);
}

// ---- texts -------------------------------------------------------------------------------

TEST_F(CApiTest, TextsRoundTripThroughCodePage949) {
  struct SCase {
    const char* in;
    const char* out;
  };
  // Each invalid, cut or unmappable sequence becomes a single '?', and the bytes around it are
  // kept. For example, "\xc3(" starts a two-byte UTF-8 sequence that "(" cannot continue, so it
  // becomes "?(". The four-byte emoji sequence likewise becomes one '?'. Valid text, empty text
  // included, comes back unchanged.
  const SCase cases[] = {
      {"20240305-0001", "20240305-0001"},
      {"가나다 상담", "가나다 상담"},
      {"call\xff" "id", "call?id"},          // invalid UTF-8
      {"\xc3(", "?("},                        // a cut sequence
      {"smile \xf0\x9f\x98\x80", "smile ?"},  // a character CP949 lacks
      {"", ""},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.in);
    const tessor_value v = Text(c.in);
    // CallID is used because it is a writable text property, so each input goes in and comes back
    // out through the conversion.
    ASSERT_EQ(tessor_set_property(m_p, "CallID", &v), TESSOR_OK);
    EXPECT_EQ(GetText("CallID"), c.out);
  }
}

// The text pointer in a result stays valid until a later call writes a text result.
TEST_F(CApiTest, TextResultsStayValidUntilTheNextCall) {
  tessor_value r{};
  ASSERT_EQ(Invoke("GetVersion", {}, &r), TESSOR_OK);
  // The copy is taken while r.text is known to be valid, as the reference for the comparison after
  // the next call.
  const std::string copy = r.text;
  tessor_value unused{};
  // AStatus answers with a number, so the text buffer behind r.text is left as it was.
  ASSERT_EQ(tessor_get_property(m_p, "AStatus", &unused), TESSOR_OK);  // no text: r is untouched
  EXPECT_EQ(copy, r.text);
}

// ---- a round trip against a loopback peer ---------------------------------------------------

class CApiRoundTrip : public CApiTest {
 protected:
  void SetUp() override {
    CApiTest::SetUp();
    ASSERT_TRUE(m_peer.Listen());
    Activate();
    Connect(&m_rec);
  }
  void TearDown() override {
    // The control is destroyed before the peer stops, so the control's links are closed from its
    // side while the peer is still running.
    CApiTest::TearDown();
    m_peer.Stop();
  }
  // ConnectToORV and LoginToORV both answer 1 on success.
  void ConnectAndLogin(const char* ext) {
    tessor_value r{};
    ASSERT_EQ(Invoke("ConnectToORV", {Text("127.0.0.1"), PortArg(m_peer.Port())}, &r), TESSOR_OK);
    ASSERT_EQ(r.type, TESSOR_I2);
    ASSERT_EQ(r.i, 1);
    // This waits until the peer has accepted exactly one connection.
    ASSERT_TRUE(m_peer.WaitAccepted(1, WAIT_MS));
    ASSERT_EQ(Invoke("LoginToORV", {Text(ext), Text("A100"), Text("1234"), Text("T1")}, &r), TESSOR_OK);
    EXPECT_EQ(r.i, 1);
    // WaitUntil suffices here without running the loop, because the login packet reaches the peer
    // without any host dispatch.
    ASSERT_TRUE(WaitUntil([&] { return !PacketsWithCode(m_peer, CODE_LOGIN).empty(); }, WAIT_MS));
  }

  CTestPeer m_peer;
  CRecorder m_rec;
};

TEST_F(CApiRoundTrip, ConnectLoginCallIdDisconnect) {
  ConnectAndLogin("2001");
  const auto login = PacketsWithCode(m_peer, CODE_LOGIN);
  ASSERT_EQ(login.size(), 1u);
  // Each field is read at its offset with its fixed width. The texts arrive as given, and the
  // password travels unmasked.
  EXPECT_EQ(Field(login[0], LOGIN_EXTNO_AT, 24), "2001");
  EXPECT_EQ(Field(login[0], LOGIN_AID_AT, 32), "A100");
  EXPECT_EQ(Field(login[0], LOGIN_PWD_AT, 32), "1234");
  EXPECT_EQ(Field(login[0], LOGIN_TENANT_AT, 32), "T1");

  // The login result's first number becomes AStatus. Its second becomes both RType and the
  // LoginSuccess argument. RunUntil is needed because events are delivered on the host thread.
  ASSERT_TRUE(m_peer.Send(LoginResultPacket(3, 2)));
  ASSERT_TRUE(RunUntil([&] { return m_rec.Count("LoginSuccess") > 0; }, WAIT_MS));
  ASSERT_EQ(m_rec.Last("LoginSuccess")->args.size(), 1u);
  EXPECT_EQ(m_rec.Last("LoginSuccess")->args[0].type, TESSOR_I2);
  EXPECT_EQ(m_rec.Last("LoginSuccess")->args[0].i, 2);
  EXPECT_EQ(GetNumber("AStatus"), 3);
  EXPECT_EQ(GetNumber("RType"), 2);

  m_rec.Clear();
  tessor_value r{};
  // GetCallID returns an empty value at once, and the call id arrives later as events.
  ASSERT_EQ(Invoke("GetCallID", {Text("2001"), Text("A100"), Text("T1")}, &r), TESSOR_OK);
  EXPECT_EQ(r.type, TESSOR_EMPTY);
  ASSERT_TRUE(WaitUntil([&] { return !PacketsWithCode(m_peer, CODE_GET_CALLID).empty(); }, WAIT_MS));
  ASSERT_TRUE(m_peer.Send(CallIdPacket("20240305-0001")));
  ASSERT_TRUE(RunUntil([&] { return m_rec.Count("SetCurrentCallID") > 0; }, WAIT_MS));
  // Since Clear, exactly two events must arrive: SetCallID with no arguments, then
  // SetCurrentCallID with dispid 6 and the id text. The CallID property is updated along with
  // them.
  ASSERT_EQ(m_rec.Events().size(), 2u);
  EXPECT_EQ(m_rec.Events()[0].name, "SetCallID");
  EXPECT_TRUE(m_rec.Events()[0].args.empty());
  EXPECT_EQ(m_rec.Events()[1].name, "SetCurrentCallID");
  EXPECT_EQ(m_rec.Events()[1].dispid, 6);
  ASSERT_EQ(m_rec.Events()[1].args.size(), 1u);
  EXPECT_EQ(m_rec.Events()[1].args[0].text, "20240305-0001");
  EXPECT_EQ(GetText("CallID"), "20240305-0001");

  // With a link open, DisconnectFromORV still returns TRUE and closes the connection the peer
  // sees.
  ASSERT_EQ(Invoke("DisconnectFromORV", {}, &r), TESSOR_OK);
  EXPECT_EQ(r.type, TESSOR_BOOL);
  EXPECT_EQ(r.i, 1);
  EXPECT_TRUE(m_peer.WaitPeerClosed(WAIT_MS));
  EXPECT_TRUE(LogHas(m_strLogDir, "SetCurrentCallID : CALLID(20240305-0001)"));
}

TEST_F(CApiRoundTrip, InvalidUtf8ReachesTheWireAndTheLogAsQuestionMarks) {
  // The invalid byte in the extension number is replaced by '?' on the wire and in the log alike.
  // The log masks the password, while the wire packet carries it.
  ConnectAndLogin("20\xff" "01");
  const auto login = PacketsWithCode(m_peer, CODE_LOGIN);
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(Field(login[0], LOGIN_EXTNO_AT, 24), "20?01");
  EXPECT_TRUE(LogHas(m_strLogDir, "LoginToORV : Tenant(T1), DN(20?01), ID(A100), PWD(****)"));
}

TEST_F(CApiRoundTrip, CallIdInKoreanArrivesAsUtf8) {
  ConnectAndLogin("2001");
  tessor_value r{};
  ASSERT_EQ(Invoke("GetCallID", {Text("2001"), Text("A100"), Text("T1")}, &r), TESSOR_OK);
  ASSERT_TRUE(WaitUntil([&] { return !PacketsWithCode(m_peer, CODE_GET_CALLID).empty(); }, WAIT_MS));
  // "상담-1" in CP949, as a server sends it.
  ASSERT_TRUE(m_peer.Send(CallIdPacket("\xbb\xf3\xb4\xe3-1")));
  ASSERT_TRUE(RunUntil([&] { return m_rec.Count("SetCurrentCallID") > 0; }, WAIT_MS));
  EXPECT_EQ(m_rec.Last("SetCurrentCallID")->args[0].text, "상담-1");
  EXPECT_EQ(GetText("CallID"), "상담-1");
}

// One call to the presenter.
struct SBox {
  std::string caption, text;
  unsigned style = 0;
};

// The user pointer must point to a std::vector<SBox>, and each call appends one entry.
int RecordBox(void* user, const char* caption, const char* text, unsigned style) {
  auto* boxes = static_cast<std::vector<SBox>*>(user);
  boxes->push_back(SBox{caption, text, style});
  return 1;
}

TEST_F(CApiRoundTrip, LoginFailureBoxesReachThePresenterInUtf8) {
  // The presenter is called without the host loop running, so WaitUntil is used below and the
  // boxes are collected on the receive thread.
  std::vector<SBox> boxes;  // written on the receive thread; read after the waits below
  std::atomic<int> nBoxes{0};
  struct SCtx {
    std::vector<SBox>* boxes;
    std::atomic<int>* n;
  } ctx{&boxes, &nBoxes};
  tessor_set_msgbox_presenter(
      [](void* user, const char* caption, const char* text, unsigned style) {
        auto* c = static_cast<SCtx*>(user);
        RecordBox(c->boxes, caption, text, style);
        // The count is raised after push_back. Seeing the count reach a value in WaitUntil
        // therefore also makes that many pushed boxes visible to this thread.
        c->n->fetch_add(1);
        return 1;
      },
      &ctx);
  ConnectAndLogin("2001");
  // Result 0 is expected to give the first box. Result 7 is expected to give a box with a
  // different caption and style. Neither produces a LoginSuccess event.
  ASSERT_TRUE(m_peer.Send(LoginResultPacket(0, 0)));
  ASSERT_TRUE(WaitUntil([&] { return nBoxes.load() >= 1; }, WAIT_MS));
  ASSERT_TRUE(m_peer.Send(LoginResultPacket(7, 0)));
  ASSERT_TRUE(WaitUntil([&] { return nBoxes.load() >= 2; }, WAIT_MS));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, "Tessor");
  EXPECT_EQ(boxes[0].text, "존재하지 않는 아이디입니다.");
  EXPECT_EQ(boxes[0].style, 0x30u);
  EXPECT_EQ(boxes[1].caption, "녹취에러");
  EXPECT_EQ(boxes[1].style, 0x10u);
  EXPECT_EQ(m_rec.Count("LoginSuccess"), 0);
  // The presenter is cleared before boxes and ctx go out of scope, so a late login result cannot
  // write into freed stack memory.
  tessor_set_msgbox_presenter(nullptr, nullptr);
  tessor_value r{};
  EXPECT_EQ(Invoke("DisconnectFromORV", {}, &r), TESSOR_OK);
}

TEST_F(CApiRoundTrip, DestroyWithLinksConnectedClosesThem) {
  ConnectAndLogin("2001");
  // Destroying the control while a link is open closes that link, which the peer sees as a close.
  ASSERT_EQ(tessor_destroy(m_p), TESSOR_OK);
  m_p = nullptr;
  EXPECT_TRUE(m_peer.WaitPeerClosed(WAIT_MS));
}

// ---- the loop ----------------------------------------------------------------------------------

TEST_F(CApiTest, LoopEntryPoints) {
  // A descriptor (POSIX) or an event handle (Windows) to wait on: one of them.
  EXPECT_NE(tessor_loop_fd() >= 0, tessor_loop_handle() != nullptr);
  // A negative run time is refused.
  EXPECT_EQ(tessor_loop_run_for(-1), TESSOR_E_INVALID_ARG);
  // With no predicate, the call returns 0 at once.
  EXPECT_EQ(tessor_loop_run_until(nullptr, nullptr, 0), 0);
  Activate();
  // The keep-alive timer is armed from activation on.
  const int next = tessor_loop_next_deadline_ms();
  // The deadline is expected to lie between 0 and 10000 ms once activation has armed the timer.
  EXPECT_GE(next, 0);
  EXPECT_LE(next, 10000);
  int calls = 0;
  // The predicate returns 0 on its first two calls and 7 on the third. run_until hands back the
  // predicate's first nonzero value, so the result is 7 after three calls.
  auto pred = [](void* user) -> int { return ++*static_cast<int*>(user) >= 3 ? 7 : 0; };
  EXPECT_EQ(tessor_loop_run_until(pred, &calls, WAIT_MS), 7);
  // A message sent from another thread is work waiting: the descriptor
  // turns readable and one dispatch handles it.
  CRecorder rec;
  Connect(&rec);
  std::atomic<bool> done{false};
  std::thread t([&] {
    tessor_send_window_message(m_p, WM_DISCONNECTED, 4);
    done = true;
  });
  // WaitUntil does not dispatch. A deadline of 0 shows the sender's message is queued and waiting.
  ASSERT_TRUE(WaitUntil([&] { return tessor_loop_next_deadline_ms() == 0; }, WAIT_MS));
  int handled = 0;
  // Each tessor_loop_dispatch call returns how much it handled, and handled adds the totals up.
  // The wait ends once something has been handled and the sender has returned.
  ASSERT_TRUE(WaitUntil([&] { return (handled += tessor_loop_dispatch()) > 0 && done.load(); }, WAIT_MS));
  t.join();
  EXPECT_EQ(rec.Count("Disconnected"), 1);
}

}  // namespace
}  // namespace tessor::moduletest
