// Tests of the control CTessorCtrl: the six window messages and the events
// they fire, the argument checks and log lines of the methods, what they
// hand to the wire, the duplicate test of SendExtendInfo, connecting and
// disconnecting, and a host that disconnects or destroys the control from
// inside an event handler.
#include "control/TessorCtrl.h"

#include <array>
#include <atomic>
#include <thread>
#include <new>
#include <stdexcept>

#include "common/WindowMessages.h"
#include "control/Dispatch.h"
#include "tests/control/ControlHarness.h"

namespace tessor::testing {
namespace {

using platform::LPARAM;
using platform::UINT;

// K converts a UTF-8 literal into the control's two-byte log encoding; the 12-character ExtNo test
// below is 24 bytes after K. This is the line GetCallID writes when no link can take the request.
std::string NoLinkText() { return K("MAIN ORV, SUB ORV 모두 통신이 안됩니다. 네트웍 상태를 점검하십시요."); }
// The line logged when a request that needs a call id gets an empty or absent one and is dropped.
// It comes before that method's own call line.
std::string NoCallIdText() { return K("CALLID 가 NULL 입니다. CALLID를 요청했는지 확인하십시요."); }

class CtrlTest : public ControlFixture {};

// ---- window messages ------------------------------------------------------------

TEST_F(CtrlTest, WindowMessagesSetPropertiesAndFireTheirEvents) {
  // One message and what must hold after it: both properties, the one event with its description,
  // and the single log line, or nothing.
  struct SStep {
    const char* szName;
    UINT msg;
    LPARAM lParam;
    uint16_t nAStatus, nRType;  // afterwards
    const char* szEvent;
    const char* szLogLine;  // or nullptr
  };
  // One sequence: each step starts from the state the previous one left.
  const SStep kSteps[] = {
      {"login success with record type 5", WM_LOGIN_SUCCESS, 5, 3, 5, "LoginSuccess 5", nullptr},
      {"agent status 1 leaves the record type", WM_AGENT_STATUS_CHANGE, 1, 1, 5, "AgentStatusChange 1", nullptr},
      {"record type 2 leaves the status", WM_RECTYPE_CHANGE, 2, 1, 2, "RecTypeChange 2", nullptr},
      {"disconnected changes no property", WM_DISCONNECTED, 2, 1, 2, "Disconnected 2", nullptr},
      {"0xFFFF: property 65535, event -1", WM_AGENT_STATUS_CHANGE, 0xFFFF, 65535, 2, "AgentStatusChange -1",
       nullptr},
      {"record type 0xFFFF", WM_RECTYPE_CHANGE, 0xFFFF, 65535, 65535, "RecTypeChange -1", nullptr},
      {"login success 0xFFFF still sets status 3", WM_LOGIN_SUCCESS, 0xFFFF, 3, 65535, "LoginSuccess -1", nullptr},
      {"only the low 16 bits of lParam count", WM_RECTYPE_CHANGE, 0x12345, 3, 0x2345, "RecTypeChange 9029", nullptr},
      {"disconnected passes any code through", WM_DISCONNECTED, 0xFFFF, 3, 0x2345, "Disconnected -1", nullptr},
      {"telephone number: nothing writes it, so it is empty", WM_SET_TELNUMBER, 0, 3, 0x2345, "SetTelNumber \"\"",
       "SetTelNumber : PHONE()"},
  };
  // The control's own window. Messages are sent to it as the receive threads send them.
  const platform::HWND hWnd = Ctrl().GetSafeHwnd();
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.szName);
    // Events and the log mark are reset per step, but the properties are not: each row's nAStatus
    // and nRType build on the previous row.
    m_sink.m_events.clear();
    const size_t mark = Mark();
    // FromReceiveThread runs the SendMessage on another thread, as a receive thread does, and the
    // host thread handles it.
    ASSERT_TRUE(FromReceiveThread([&] { platform::SendMessage(hWnd, s.msg, 0, s.lParam); }));
    EXPECT_EQ(m_sink.Described(), std::vector<std::string>{s.szEvent});
    ASSERT_EQ(m_sink.m_events.size(), 1u);
    ASSERT_EQ(m_sink.m_events[0].args.size(), 1u);
    // Every event passes one argument, a 16-bit integer, except SetTelNumber, which passes a
    // string.
    EXPECT_EQ(m_sink.m_events[0].args[0].vt, s.msg == WM_SET_TELNUMBER ? VT::BSTR : VT::I2);
    // The properties keep lParam's low 16 bits unsigned, while the event shows them signed. For
    // example, 0x12345 gives RType 0x2345 (9029 as the event), and 0xFFFF gives property 65535 but
    // event -1. WM_LOGIN_SUCCESS always sets AStatus to 3 and puts lParam into RType.
    EXPECT_EQ(Ctrl().GetAStatus(), s.nAStatus);
    EXPECT_EQ(Ctrl().GetRType(), s.nRType);
    EXPECT_EQ(Ctrl().GetCallIDProperty(), "");
    // The window messages change properties without marking the control modified.
    EXPECT_FALSE(Ctrl().IsModified()) << "only a host write marks the control modified";
    EXPECT_EQ(Readable(Since(mark)), s.szLogLine ? Readable({s.szLogLine}) : "");
  }
}

TEST_F(CtrlTest, EmptyCallIdIsReportedAfterTheIntervalOnly) {
  struct SCase {
    const char* szName;
    int16_t nInterval;
    const char* szCallID;
    bool bPause;
  };
  // A call id that is not empty is never delayed. An empty one waits the interval only when the
  // interval is positive; zero and negative intervals report it at once.
  const SCase kCases[] = {
      {"a call id is never held back", 3, "20240305-0001", false},
      {"empty id, interval 3: reported after 3 s", 3, "", true},  // waits for real
      {"empty id, interval 0: at once", 0, "", false},
      {"empty id, interval -5: at once", -5, "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.szName);
    size_t mark = Mark();
    Ctrl().SetInterval(c.nInterval);
    EXPECT_EQ(Ctrl().m_nInterval, c.nInterval);
    // SetInterval stores the value unchanged, negatives included, and logs it as "SetInterval -
    // n".
    EXPECT_EQ(Readable(Since(mark)), Readable({"SetInterval - " + std::to_string(c.nInterval)}));

    m_sink.m_events.clear();
    mark = Mark();
    const uint64_t start = Now();
    uint64_t firedAfter = 0;
    // Records when SetCallID reaches the sink, measured from before the notify. The expected
    // events show it comes first.
    m_sink.m_onEvent = [&](const SEvent& e) {
      if (e.strName == "SetCallID") firedAfter = Now() - start;
    };
    // NotifyCallID returns only after the host thread has delivered both events, so firedAfter and
    // the sink can be read right after.
    ASSERT_TRUE(FromReceiveThread([&] { Ctrl().Manager().NotifyCallID(c.szCallID); }));
    m_sink.m_onEvent = nullptr;

    if (c.bPause) {
      // The 3 s interval must have mostly passed: at least 2.9 s.
      EXPECT_GE(firedAfter, 2900u);
    } else {
      EXPECT_LT(firedAfter, 2000u);
    }
    const std::string id = c.szCallID;
    // SetCallID (dispatch id 1, no argument) comes first, then SetCurrentCallID (dispatch id 6)
    // with the id. For an empty id the property stays empty.
    EXPECT_EQ(m_sink.Described(), (std::vector<std::string>{"SetCallID", "SetCurrentCallID \"" + id + "\""}));
    ASSERT_EQ(m_sink.m_events.size(), 2u);
    EXPECT_EQ(m_sink.m_events[0].nDispId, 1);
    EXPECT_TRUE(m_sink.m_events[0].args.empty()) << "SetCallID passes no argument";
    EXPECT_EQ(m_sink.m_events[1].nDispId, 6);
    EXPECT_EQ(Ctrl().GetCallIDProperty(), id);
    std::vector<std::string> want = {"SetCurrentCallID : CALLID(" + id + ")"};
    // The pause shows in the log as its own line after the CALLID line. Unpaused calls write only
    // the CALLID line.
    if (c.bPause) want.push_back("Sleep - 3 * 1000");
    EXPECT_EQ(Readable(Since(mark)), Readable(want));
  }
}

// ---- argument checks ------------------------------------------------------------

constexpr int kVoid = -1000;  // a method without a result

// One method call and its expectation. Methods without a result return kVoid through the comma
// operator, so every case fits one int-returning signature.
struct SMethodCall {
  std::string strName;
  std::function<int(CTessorCtrl&)> call;
  int nResult;
  std::vector<std::string> lines;  // refusals: the lines written
};

TEST_F(CtrlTest, RefusedArgumentsWriteOneLineAndSendNothing) {
  // Both links are connected, so a request that sends nothing is held back by the argument check,
  // not by a missing link.
  ConnectBoth();
  const std::string ext24(24, '2'), aid32(32, 'b'), aid40(40, 'b'), ten32(32, 'u'), pwd32(32, 'q'), pwd40(40, 'r'),
      call128(128, 'd'), call200(200, 'e'), ani24(24, '6'), dnis24(24, '7'), desc128(128, 'n'),
      start15("202403051200001"), name64(64, 'm'), cid32(32, 'i'), ctel24(24, '8'), info1024(1024, 'x'),
      info256(256, 'y');
  // Twelve two-byte characters make 24 bytes, one over the ExtNo limit, so the length test counts
  // bytes, not characters.
  const std::string kor24 = K("가나다라마바사아자차카타");  // 12 Korean characters, 24 bytes
  ASSERT_EQ(kor24.size(), 24u);
  auto R = [](const char* utf8) { return K(utf8); };
  // The same ExtNo refusal line is shared by the login and GetCallID methods.
  const std::string extMsg = R("입력하신 내선번호 자리수가 24 보다 큽니다.");

  // A refused login returns 0. Where two fields are too long, only the first field the method
  // tests is logged, which is how these rows fix the order of the checks (AID before PWD, PWD
  // before Tenant). GetCallID logs "call GetCallID." before its refusal.
  const std::vector<SMethodCall> kCases = {
      {"LoginToORV, 24-byte ExtNo", [&](CTessorCtrl& c) { return c.LoginToORV(ext24.c_str(), "agent01", "pw", "T1"); },
       0, {extMsg}},
      {"LoginToORV, ExtNo of 12 Korean characters",
       [&](CTessorCtrl& c) { return c.LoginToORV(kor24.c_str(), "agent01", "pw", "T1"); }, 0, {extMsg}},
      {"LoginToORV, ExtNo and AID too long: only the first is logged",
       [&](CTessorCtrl& c) { return c.LoginToORV(ext24.c_str(), aid40.c_str(), "pw", ten32.c_str()); }, 0, {extMsg}},
      {"LoginToORV, 32-byte AID",
       [&](CTessorCtrl& c) { return c.LoginToORV("4001", aid32.c_str(), "pw", "T1"); }, 0,
       {R("입력하신 상담원 ID 자리수가 32 보다 큽니다.")}},
      {"LoginToORV, 32-byte Tenant",
       [&](CTessorCtrl& c) { return c.LoginToORV("4001", "agent01", "pw", ten32.c_str()); }, 0,
       {R("입력하신 테넌트 자리수가 32 보다 큽니다.")}},
      {"LoginToORV2, 32-byte PWD",
       [&](CTessorCtrl& c) { return c.LoginToORV2("4001", "agent01", pwd32.c_str(), "T1"); }, 0,
       {R("입력하신 비밀번호 자리수가 32 보다 큽니다.")}},
      {"LoginToORV2, AID is tested before PWD",
       [&](CTessorCtrl& c) { return c.LoginToORV2("4001", aid32.c_str(), pwd40.c_str(), "T1"); }, 0,
       {R("입력하신 상담원 ID 자리수가 32 보다 큽니다.")}},
      {"LoginToORV2, PWD is tested before Tenant",
       [&](CTessorCtrl& c) { return c.LoginToORV2("4001", "agent01", pwd40.c_str(), ten32.c_str()); }, 0,
       {R("입력하신 비밀번호 자리수가 32 보다 큽니다.")}},
      {"LogOffFromORV, 32-byte AID",
       [&](CTessorCtrl& c) { return c.LogOffFromORV("4001", aid32.c_str(), "T1"); }, 0,
       {R("입력하신 상담원 ID 자리수가 32 보다 큽니다.")}},
      {"LogOffFromORV2, 32-byte Tenant",
       [&](CTessorCtrl& c) { return c.LogOffFromORV2("4001", "agent01", ten32.c_str()); }, 0,
       {R("입력하신 테넌트 자리수가 32 보다 큽니다.")}},
      {"GetCallID, 32-byte AID: its own wording, after the call line",
       [&](CTessorCtrl& c) { return c.GetCallID("4001", aid32.c_str(), "T1"), kVoid; }, kVoid,
       {"call GetCallID.", R("입력하신 상담원ID 자리수가 32 보다 큽니다.")}},
      {"GetCallID, 24-byte ExtNo", [&](CTessorCtrl& c) { return c.GetCallID(ext24.c_str(), "agent01", "T1"), kVoid; },
       kVoid, {"call GetCallID.", extMsg}},
      {"GetCallID, 32-byte Tenant",
       [&](CTessorCtrl& c) { return c.GetCallID("4001", "agent01", ten32.c_str()), kVoid; }, kVoid,
       {"call GetCallID.", R("입력하신 Tenant 자리수가 32 보다 큽니다.")}},
      {"SendMarkInfo, 128-byte CallID",
       [&](CTessorCtrl& c) { return c.SendMarkInfo("4001", call128.c_str(), "agent01", "T1"), kVoid; }, kVoid,
       {R("SendMarkInfo : 입력하신 CALL ID 자리수가 128 보다 큽니다.")}},
      {"SendMarkInfo, AID is tested before CallID",
       [&](CTessorCtrl& c) { return c.SendMarkInfo("4001", call200.c_str(), aid32.c_str(), "T1"), kVoid; }, kVoid,
       {R("SendMarkInfo : 입력하신 상담원ID 자리수가 32 보다 큽니다.")}},
      {"SendMarkInfo, 32-byte Tenant",
       [&](CTessorCtrl& c) { return c.SendMarkInfo("4001", "CALL-1", "agent01", ten32.c_str()), kVoid; }, kVoid,
       {R("SendMarkInfo : 입력하신 Tenant 자리수가 32 보다 큽니다.")}},
      {"SendBasicInfo, ANI is tested before CallID",
       [&](CTessorCtrl& c) {
         return c.SendBasicInfo("4001", call200.c_str(), ani24.c_str(), "1588", "agent01", "T1", 1), kVoid;
       },
       kVoid, {R("SendBasicInfo : 입력하신 ANI 자리수가 24 보다 큽니다.")}},
      {"SendBasicInfo, 24-byte DNIS",
       [&](CTessorCtrl& c) {
         return c.SendBasicInfo("4001", "CALL-1", "0212345678", dnis24.c_str(), "agent01", "T1", 1), kVoid;
       },
       kVoid, {R("SendBasicInfo : 입력하신 DNIS 자리수가 24 보다 큽니다.")}},
      {"SendPostInfo, 15-byte start time",
       [&](CTessorCtrl& c) {
         return c.SendPostInfo("4001", "CALL-1", start15.c_str(), "note", "agent01", "T1"), kVoid;
       },
       kVoid, {R("SendPostInfo : 입력하신 시작시간 자리수가 15 보다 큽니다.")}},
      {"SendPostInfo, desc is tested before CallID",
       [&](CTessorCtrl& c) {
         return c.SendPostInfo("4001", call128.c_str(), "20240305120000", desc128.c_str(), "agent01", "T1"), kVoid;
       },
       kVoid, {R("SendPostInfo : 입력하신 후처리 정보 자리수가 128 보다 큽니다.")}},
      {"SendPostInfo, CallID is tested before start",
       [&](CTessorCtrl& c) {
         return c.SendPostInfo("4001", call128.c_str(), start15.c_str(), "note", "agent01", "T1"), kVoid;
       },
       kVoid, {R("SendPostInfo : 입력하신 CALL ID 자리수가 128 보다 큽니다.")}},
  };
  // SendExtendInfo: one refused field at a time, and the order between two.
  struct SExtend {
    const char* szName;
    int nField;  // parameter index
    std::string value;
    int nSecond;  // a second long field that must not be the one logged, or -1
    std::string second;
    const char* szMessage;
  };
  const SExtend kExtend[] = {
      {"info1 1024", 5, info1024, -1, "", "입력하신 고객정보1 자리수가 1024 보다 큽니다."},
      {"info2 1024", 6, info1024, -1, "", "입력하신 고객정보2 자리수가 1024 보다 큽니다."},
      {"info3 256", 7, info256, -1, "", "입력하신 고객정보3 자리수가 256 보다 큽니다."},
      {"info4 256", 8, info256, -1, "", "입력하신 고객정보4 자리수가 256 보다 큽니다."},
      {"info5 256 is tested before name", 9, info256, 2, name64, "입력하신 고객정보5 자리수가 256 보다 큽니다."},
      {"name 64", 2, name64, -1, "", "입력하신 고객 이름 자리수가 64 보다 큽니다."},
      {"cid 32", 3, cid32, -1, "", "입력하신 고객 ID 자리수가 32 보다 큽니다."},
      {"ctel 24", 4, ctel24, -1, "", "입력하신 고객 전화번호 자리수가 24 보다 큽니다."},
      {"Tenant is tested before info1", 11, ten32, 5, info1024, "입력하신 Tenant 자리수가 32 보다 큽니다."},
      {"CallID is tested before Tenant", 1, call128, 11, ten32, "입력하신 CALL ID 자리수가 128 보다 큽니다."},
  };
  std::vector<SMethodCall> cases = kCases;
  for (const auto& e : kExtend) {
    // Valid values for all twelve parameters. Each case replaces one or two of them, so the case's
    // own fields are the only reason for a refusal.
    std::array<std::string, 12> a = {"4001", "CALL-1", "KIM", "C-77", "0101234567", "i1",
                                     "i2",   "i3",     "i4",  "i5",   "agent01",    "T1"};
    a[static_cast<size_t>(e.nField)] = e.value;
    if (e.nSecond >= 0) a[static_cast<size_t>(e.nSecond)] = e.second;
    // The lambda captures the array by value, so its strings outlive this loop iteration.
    cases.push_back({std::string("SendExtendInfo, ") + e.szName,
                     [a](CTessorCtrl& c) {
                       c.SendExtendInfo(a[0].c_str(), a[1].c_str(), a[2].c_str(), a[3].c_str(), a[4].c_str(),
                                        a[5].c_str(), a[6].c_str(), a[7].c_str(), a[8].c_str(), a[9].c_str(),
                                        a[10].c_str(), a[11].c_str());
                       return kVoid;
                     },
                     kVoid, {K((std::string("SendExtendInfo : ") + e.szMessage).c_str())}});
  }
  // The selective-recording methods log the refusal without a method name.
  cases.push_back({"SetSelectionRecord, 128-byte CallID",
                   [&](CTessorCtrl& c) { return c.SetSelectionRecord("4001", call128.c_str(), "agent01", "T1"), kVoid; },
                   kVoid, {R("입력하신 CALL ID 자리수가 128 보다 큽니다.")}});
  // The ExtNo refusal has no method-name prefix here either, and it comes before the 200-byte
  // CallID.
  cases.push_back({"StartSelectRecord, ExtNo is tested before CallID",
                   [&](CTessorCtrl& c) { return c.StartSelectRecord(ext24.c_str(), call200.c_str(), "agent01", "T1"), kVoid; },
                   kVoid, {extMsg}});
  cases.push_back({"StopSelectRecord, 32-byte AID",
                   [&](CTessorCtrl& c) { return c.StopSelectRecord("4001", "CALL-1", aid32.c_str(), "T1"), kVoid; },
                   kVoid, {R("입력하신 상담원ID 자리수가 32 보다 큽니다.")}});
  cases.push_back({"StopSelectRecord, 32-byte Tenant",
                   [&](CTessorCtrl& c) { return c.StopSelectRecord("4001", "CALL-1", "agent01", ten32.c_str()), kVoid; },
                   kVoid, {R("입력하신 Tenant 자리수가 32 보다 큽니다.")}});

  // Each call must return its result and write exactly the expected lines, nothing more.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.strName);
    const size_t mark = Mark();
    EXPECT_EQ(c.call(Ctrl()), c.nResult);
    EXPECT_EQ(Readable(Since(mark)), Readable(c.lines));
  }
  // Packets are taken once, after all the cases, so this single check shows that none of the
  // refused calls reached either server.
  EXPECT_EQ(Codes(TakeMain()), std::vector<uint16_t>{}) << "a refused request sends nothing";
  EXPECT_EQ(Codes(TakeSub()), std::vector<uint16_t>{});
  // No refused login left a stored login behind, since the stored DN is still empty.
  EXPECT_EQ(LastLogin().DN(), "") << "a refused login stores nothing";
}

// Login, log-off and GetCallID packets each have their own ExtNo offset. Every other code uses the
// shared info layout.
size_t ExtNoOffset(uint16_t code) {
  switch (code) {
    case C_LOGIN: return layout::LOGIN_EXTNO;
    case C_LOGOUT: return layout::LOGOUT_EXTNO;
    case C_GET_RECORD_CALLID: return layout::GETCALLID_EXTNO;
    default: return layout::INFO_EXTNO;
  }
}

TEST_F(CtrlTest, LongestAcceptedValuesAreSentWhole) {
  ConnectBoth();
  // Each value is one byte under the limit that the previous test refuses: ExtNo 23 against 24,
  // AID 31 against 32, CallID 127 against 128, and the start time 14 against 15.
  const std::string ext(23, '1'), aid(31, 'a'), ten(31, 't'), pwd31(31, 'p'), pwd40(40, 'r'), call(127, 'c'),
      ani(23, '5'), dnis(23, '6'), start("20240305120000"), desc(127, 'n'), name(63, 'm'), cid(31, 'i'), ctel(23, '8'),
      info12(1023, 'x'), info345(255, 'y');
  struct SCase {
    const char* szName;
    std::function<int(CTessorCtrl&)> call;
    int nResult;
    std::vector<uint16_t> main, sub;
  };
  // The un-suffixed methods go to main only and the "2" methods to sub only. The three
  // selective-recording methods go to both links. The logins and log-offs return 1 when sent.
  const SCase kCases[] = {
      {"LoginToORV (its password is not tested)",
       [&](CTessorCtrl& c) { return c.LoginToORV(ext.c_str(), aid.c_str(), pwd40.c_str(), ten.c_str()); }, 1,
       {C_LOGIN}, {}},
      {"LoginToORV2", [&](CTessorCtrl& c) { return c.LoginToORV2(ext.c_str(), aid.c_str(), pwd31.c_str(), ten.c_str()); },
       1, {}, {C_LOGIN}},
      {"LogOffFromORV", [&](CTessorCtrl& c) { return c.LogOffFromORV(ext.c_str(), aid.c_str(), ten.c_str()); }, 1,
       {C_LOGOUT}, {}},
      {"LogOffFromORV2", [&](CTessorCtrl& c) { return c.LogOffFromORV2(ext.c_str(), aid.c_str(), ten.c_str()); }, 1,
       {}, {C_LOGOUT}},
      {"GetCallID", [&](CTessorCtrl& c) { return c.GetCallID(ext.c_str(), aid.c_str(), ten.c_str()), kVoid; }, kVoid,
       {C_GET_RECORD_CALLID}, {}},
      {"SendMarkInfo",
       [&](CTessorCtrl& c) { return c.SendMarkInfo(ext.c_str(), call.c_str(), aid.c_str(), ten.c_str()), kVoid; },
       kVoid, {C_MARK_INFO}, {}},
      {"SendBasicInfo",
       [&](CTessorCtrl& c) {
         return c.SendBasicInfo(ext.c_str(), call.c_str(), ani.c_str(), dnis.c_str(), aid.c_str(), ten.c_str(), 1),
                kVoid;
       },
       kVoid, {C_BASIC_INFO}, {}},
      {"SendPostInfo",
       [&](CTessorCtrl& c) {
         return c.SendPostInfo(ext.c_str(), call.c_str(), start.c_str(), desc.c_str(), aid.c_str(), ten.c_str()),
                kVoid;
       },
       kVoid, {C_POST_INFO}, {}},
      {"SendExtendInfo",
       [&](CTessorCtrl& c) {
         c.SendExtendInfo(ext.c_str(), call.c_str(), name.c_str(), cid.c_str(), ctel.c_str(), info12.c_str(),
                          info12.c_str(), info345.c_str(), info345.c_str(), info345.c_str(), aid.c_str(), ten.c_str());
         return kVoid;
       },
       kVoid, {C_EXTEND_INFO}, {}},
      {"SetSelectionRecord goes to every link",
       [&](CTessorCtrl& c) { return c.SetSelectionRecord(ext.c_str(), call.c_str(), aid.c_str(), ten.c_str()), kVoid; },
       kVoid, {C_SET_SELECTION_RECORD}, {C_SET_SELECTION_RECORD}},
      {"StartSelectRecord",
       [&](CTessorCtrl& c) { return c.StartSelectRecord(ext.c_str(), call.c_str(), aid.c_str(), ten.c_str()), kVoid; },
       kVoid, {C_START_SELECT_RECORD}, {C_START_SELECT_RECORD}},
      {"StopSelectRecord",
       [&](CTessorCtrl& c) { return c.StopSelectRecord(ext.c_str(), call.c_str(), aid.c_str(), ten.c_str()), kVoid; },
       kVoid, {C_STOP_SELECT_RECORD}, {C_STOP_SELECT_RECORD}},
  };
  // This word appears in every refusal line of the previous test. Finding it in no line shows that
  // nothing was refused.
  const std::string refusalMark = K("자리수가");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.szName);
    const size_t mark = Mark();
    EXPECT_EQ(c.call(Ctrl()), c.nResult);
    for (const auto& line : Since(mark)) {
      // The line is converted for the failure message only, so a failure reads as text.
      EXPECT_EQ(line.find(refusalMark), std::string::npos) << platform::Cp949ToUtf8(line);
    }
    for (const bool bMain : {true, false}) {
      const auto batch = bMain ? TakeMain() : TakeSub();
      EXPECT_EQ(Codes(batch), bMain ? c.main : c.sub) << (bMain ? "main" : "sub");
      for (const auto& p : batch) {
        // ExtNo arrives whole, at its own offset, in every packet on either link. CallID is
        // checked only on codes whose packets carry it.
        EXPECT_EQ(Field(p, ExtNoOffset(Code(p)), W_EXTNO), ext);
        if (Code(p) != C_LOGIN && Code(p) != C_LOGOUT && Code(p) != C_GET_RECORD_CALLID) {
          EXPECT_EQ(Field(p, layout::INFO_CALLID, W_CALLID), call);
        }
      }
    }
  }
}

// ---- log-in and log-off -------------------------------------------------------------

TEST_F(CtrlTest, LoginCutsALongPasswordOnTheWireAndNeverLogsIt) {
  ConnectBoth();
  const std::string pwd40 = "Zq-secret-0123456789abcdefghijklmnopqrst";
  ASSERT_EQ(pwd40.size(), 40u);
  size_t mark = Mark();
  // LoginToORV accepts a 40-byte password (it does not test its length), and the log shows it only
  // as ****. The three lines come in this order: send result, stored login, call line.
  EXPECT_EQ(Ctrl().LoginToORV("4001", "agent01", pwd40.c_str(), "T1"), 1);
  EXPECT_EQ(Readable(Since(mark)), Readable({"TENANT(T1), AID(agent01), DN(4001) login packet send success",
                                             "1- TENANT(T1), AID(agent01), PWD(****), DN(4001)",
                                             "LoginToORV : Tenant(T1), DN(4001), ID(agent01), PWD(****)"}));
  auto batch = TakeMain();
  ASSERT_EQ(Codes(batch), std::vector<uint16_t>{C_LOGIN});
  EXPECT_EQ(Field(batch[0], layout::LOGIN_EXTNO, W_EXTNO), "4001");
  EXPECT_EQ(Field(batch[0], layout::LOGIN_TENANT, W_TENANT), "T1");
  EXPECT_EQ(Field(batch[0], layout::LOGIN_AID, W_AID), "agent01");
  // Only the first 31 bytes go out, and the byte after them is zero, so the field always ends in a
  // terminator.
  EXPECT_EQ(Field(batch[0], layout::LOGIN_PWD, W_PWD), pwd40.substr(0, 31));
  EXPECT_EQ(batch[0][layout::LOGIN_PWD + 31], 0);
  EXPECT_EQ(LastLogin().Snapshot().strPWD, pwd40) << "kept whole for the next login";

  mark = Mark();
  // LoginToORV2 does test the password, refuses 40 bytes with the 32-byte refusal, and sends
  // nothing.
  EXPECT_EQ(Ctrl().LoginToORV2("4001", "agent01", pwd40.c_str(), "T1"), 0);
  EXPECT_EQ(Readable(Since(mark)), Readable({K("입력하신 비밀번호 자리수가 32 보다 큽니다.")}));
  EXPECT_EQ(Codes(TakeSub()), std::vector<uint16_t>{});

  const std::string pwd31 = pwd40.substr(0, 31);
  mark = Mark();
  EXPECT_EQ(Ctrl().LoginToORV2("4001", "agent01", pwd31.c_str(), "T1"), 1);
  EXPECT_EQ(Readable(Since(mark)), Readable({"TENANT(T1), AID(agent01), DN(4001) login packet send success",
                                             "1- TENANT(T1), AID(agent01), PWD(****), DN(4001)",
                                             "LoginToORV2 : Tenant(T1), DN(4001), ID(agent01), PWD(****)"}));
  batch = TakeSub();
  ASSERT_EQ(Codes(batch), std::vector<uint16_t>{C_LOGIN});
  EXPECT_EQ(Field(batch[0], layout::LOGIN_PWD, W_PWD), pwd31);

  // A reconnecting sub link logs in again with the stored texts; the log
  // still shows no password.
  ASSERT_TRUE(Ctrl().DisconnectFromORV());
  CTestPeer again;
  ASSERT_TRUE(again.Listen());
  // The new sub link logs in by itself on connect. Its first packet carries the password of the
  // last stored login, which is the 31-byte one from LoginToORV2.
  ASSERT_EQ(Ctrl().ConnectToORV2("127.0.0.1", I2(again.Port())), 1);
  ASSERT_TRUE(again.WaitPackets(1, kDeadlineMs, 0));
  EXPECT_EQ(Field(again.Packets(0)[0], layout::LOGIN_PWD, W_PWD), pwd31);
  // The raw log must never hold any part of the password text.
  EXPECT_EQ(m_log.Raw().find("Zq-secret"), std::string::npos) << "a password reached the log";
}

TEST_F(CtrlTest, LoginAndLogOffUseTheirOwnSlotOnly) {
  size_t mark = Mark();
  // With no link at all, the login and log-off methods return 0 but still write their call lines.
  EXPECT_EQ(Ctrl().LoginToORV("4001", "agent01", "pw-4001", "T1"), 0);
  EXPECT_EQ(Ctrl().LogOffFromORV("4001", "agent01", "T1"), 0);
  EXPECT_EQ(Ctrl().LoginToORV2("4001", "agent01", "pw-4001", "T1"), 0);
  EXPECT_EQ(Ctrl().LogOffFromORV2("4001", "agent01", "T1"), 0);
  EXPECT_EQ(Readable(Since(mark)), Readable({"LoginToORV : Tenant(T1), DN(4001), ID(agent01), PWD(****)",
                                             "LogOffFromORV : Tenant(T1), DN(4001), ID(agent01)",
                                             "LoginToORV2 : Tenant(T1), DN(4001), ID(agent01), PWD(****)",
                                             "LogOffFromORV2 : Tenant(T1), DN(4001), ID(agent01)"}));
  EXPECT_EQ(LastLogin().DN(), "") << "no login request reached an encoder";

  // Only the sub server: the main methods do not fall back to it. The run
  // flag as module start leaves it, or the sub link would stop at once.
  g_bRun = true;
  ASSERT_TRUE(m_sub.Listen());
  ASSERT_EQ(Ctrl().ConnectToORV2("127.0.0.1", I2(m_sub.Port())), 1);
  ASSERT_TRUE(m_sub.WaitAccepted(1, kDeadlineMs));
  // The main methods return 0 and send nothing even though a sub link exists, and they store no
  // login.
  EXPECT_EQ(Ctrl().LoginToORV("4001", "agent01", "pw-4001", "T1"), 0);
  EXPECT_EQ(Ctrl().LogOffFromORV("4001", "agent01", "T1"), 0);
  EXPECT_EQ(Codes(TakeSub()), std::vector<uint16_t>{});
  EXPECT_EQ(LastLogin().DN(), "");
  // The "2" methods return 1 and reach the sub server in call order.
  EXPECT_EQ(Ctrl().LoginToORV2("4001", "agent01", "pw-4001", "T1"), 1);
  EXPECT_EQ(Ctrl().LogOffFromORV2("4001", "agent01", "T1"), 1);
  EXPECT_EQ(Codes(TakeSub()), (std::vector<uint16_t>{C_LOGIN, C_LOGOUT}));
}

// Slow: a refused ConnectToORV makes its four attempts.
TEST_F(CtrlTest, AfterAFailedConnectTheMainMethodsUseTheUnconnectedLink) {
  uint16_t refused = 0;
  // RefusedPort gives a port on which connecting fails, so ConnectToORV runs through all its
  // attempts.
  ASSERT_NO_FATAL_FAILURE(RefusedPort(&refused));
  ASSERT_TRUE(m_main.Listen());

  size_t mark = Mark();
  EXPECT_EQ(Ctrl().ConnectToORV("127.0.0.1", I2(refused)), 0);
  EXPECT_TRUE(g_bRun.load()) << "set also when the connect fails";
  EXPECT_EQ(Readable(Since(mark)),
            Readable({"ConnectToORV : SERVER(127.0.0.1), PORT(" + std::to_string(I2(refused)) + ")", "ConnectToORV Fail."}));

  mark = Mark();
  // A link object now sits in the main slot without a connection. LoginToORV returns 1 and logs
  // "send fail" instead of "send success".
  EXPECT_EQ(Ctrl().LoginToORV("4001", "agent01", "pw-4001", "T1"), 1);
  EXPECT_EQ(Readable(Since(mark)), Readable({"TENANT(T1), AID(agent01), DN(4001) login packet send fail",
                                             "1- TENANT(T1), AID(agent01), PWD(****), DN(4001)",
                                             "LoginToORV : Tenant(T1), DN(4001), ID(agent01), PWD(****)"}));
  EXPECT_EQ(LastLogin().DN(), "4001") << "a login whose send failed is stored too";

  mark = Mark();
  EXPECT_EQ(Ctrl().LogOffFromORV("4001", "agent01", "T1"), 1);
  // GetCallID finds no connected link on either side and logs NoLinkText between its own two
  // lines.
  Ctrl().GetCallID("4001", "agent01", "T1");
  EXPECT_EQ(Readable(Since(mark)),
            Readable({"LogOffFromORV : Tenant(T1), DN(4001), ID(agent01)", "call GetCallID.", NoLinkText(),
                      "GetCallID : Tenant(T1), DN(4001), ID(agent01)"}));

  // The slot is taken until DisconnectFromORV empties it.
  mark = Mark();
  const uint64_t start = Now();
  // The failed link still holds the main slot, so this connect is refused in well under 500 ms,
  // without any attempt, even though a server now listens.
  EXPECT_EQ(Ctrl().ConnectToORV("127.0.0.1", I2(m_main.Port())), 0);
  EXPECT_LT(Now() - start, 500u);
  const std::string line = "ConnectToORV : SERVER(127.0.0.1), PORT(" + std::to_string(I2(m_main.Port())) + ")";
  EXPECT_EQ(Readable(Since(mark)), Readable({line, "ConnectToORV Fail."}));
  EXPECT_TRUE(Ctrl().DisconnectFromORV());
  mark = Mark();
  // After DisconnectFromORV has emptied the slot, the same call connects.
  EXPECT_EQ(Ctrl().ConnectToORV("127.0.0.1", I2(m_main.Port())), 1);
  EXPECT_EQ(Readable(Since(mark)), Readable({line, "ConnectToORV Success."}));
  EXPECT_TRUE(m_main.WaitAccepted(1, kDeadlineMs));
}

TEST_F(CtrlTest, PortBeyondI2IsLoggedSignedAndConnectsToItsLow16Bits) {
  if (!m_main.Listen(60000)) GTEST_SKIP() << "port 60000 is taken on this machine";
  const size_t mark = Mark();
  // The port is a signed 16-bit parameter: -5536 read as unsigned is 65536 - 5536 = 60000, which
  // is where the server listens. The log keeps the signed value.
  EXPECT_EQ(Ctrl().ConnectToORV("127.0.0.1", -5536), 1);
  EXPECT_TRUE(m_main.WaitAccepted(1, kDeadlineMs));
  EXPECT_EQ(Readable(Since(mark)), Readable({"ConnectToORV : SERVER(127.0.0.1), PORT(-5536)", "ConnectToORV Success."}));
}

TEST_F(CtrlTest, DisconnectFromORVEndsBothLinksAndALaterConnectToORV2StopsAtOnce) {
  ConnectBoth();
  EXPECT_TRUE(g_bRun.load());
  const uint64_t start = Now();
  // Both links close within 1.5 s. The run flag goes false, both slots are empty, both peers see
  // the close, and each receive thread logs its stop once.
  EXPECT_TRUE(Ctrl().DisconnectFromORV());
  EXPECT_LT(Now() - start, 1500u);
  EXPECT_FALSE(g_bRun.load());
  EXPECT_FALSE(Ctrl().Manager().MainLink());
  EXPECT_FALSE(Ctrl().Manager().SubLink());
  EXPECT_TRUE(m_main.WaitPeerClosed(kDeadlineMs, 0));
  EXPECT_TRUE(m_sub.WaitPeerClosed(kDeadlineMs, 0));
  EXPECT_TRUE(WaitUntil([] { return LiveLinkThreads() == 0; }, kDeadlineMs));
  EXPECT_EQ(CountLines("ReceiveProcess stopped"), 2);

  // g_bRun stays false: the new sub link's thread ends right after the connect.
  CTestPeer again;
  ASSERT_TRUE(again.Listen());
  const size_t mark = Mark();
  // ConnectToORV2 still returns 1 and the peer sees the connection. With the run flag false, the
  // new thread closes the link and logs one stop line.
  EXPECT_EQ(Ctrl().ConnectToORV2("127.0.0.1", I2(again.Port())), 1);
  EXPECT_TRUE(again.WaitPeerClosed(kDeadlineMs, 0));
  EXPECT_TRUE(WaitUntil([] { return LiveLinkThreads() == 0; }, 2000));
  const auto lines = Since(mark);
  const std::string connectLine = "ConnectToORV2 : SERVER(127.0.0.1), PORT(" + std::to_string(I2(again.Port())) + ")";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), connectLine), 1) << Readable(lines);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ReceiveProcess stopped"), 1) << Readable(lines);

  // Messages left pending by the receive threads are handled here. None may turn into an event
  // such as Disconnected.
  platform::CHostLoop::ForCurrentThread()->Dispatch();
  EXPECT_EQ(m_sink.Described(), std::vector<std::string>{}) << "a quiet end reports no lost link";
}

// ---- call information -----------------------------------------------------------------

TEST_F(CtrlTest, NullTextRuleAndTheLinesOfEachRequest) {
  // Both links are connected, so a case that sends nothing was held back by the control itself.
  ConnectBoth();
  struct SFieldCheck {
    size_t nOffset, nWidth;
    std::string value;
  };
  struct SCase {
    const char* szName;
    std::function<void(CTessorCtrl&)> call;
    uint16_t nMain, nSub;  // the code that reaches each server, 0 for none
    std::vector<SFieldCheck> fields;
    std::vector<std::string> lines;
  };
  using namespace layout;
  // Only the exact lowercase "(null)" in an optional field is sent empty; "(NULL)" and "(Null)" go
  // out as written. CallID is never converted. An empty CallID drops the request with
  // NoCallIdText, except in StopSelectRecord, which sends it with flag 1. Type -1 goes out as two
  // 0xFF bytes.
  const SCase kCases[] = {
      {"SendBasicInfo: ANI (null) becomes empty, DNIS (NULL) stays, type -1",
       [](CTessorCtrl& c) { c.SendBasicInfo("4001", "CALL-1", "(null)", "(NULL)", "agent01", "T1", -1); },
       C_BASIC_INFO, 0,
       {{BASIC_ANI, W_ANI, ""}, {BASIC_DNIS, W_DNIS, "(NULL)"}, {BASIC_TYPE, 2, "\xFF\xFF"}},
       {"SendBasicInfo : Tenant(T1), DN(4001), ID(agent01), CALLID(CALL-1), ANI(), DNIS((NULL)), TYPE(-1)"}},
      {"SendPostInfo: start and desc (null) become empty",
       [](CTessorCtrl& c) { c.SendPostInfo("4001", "CALL-1", "(null)", "(null)", "agent01", "T1"); }, C_POST_INFO, 0,
       {{POST_START, W_TIME, ""}, {POST_DESC, W_DESC, ""}},
       {"SendPostInfo : Tenant(T1), DN(4001), ID(agent01), CALLID(CALL-1), DESC()"}},
      {"SendPostInfo: (Null) is not the null text",
       [](CTessorCtrl& c) { c.SendPostInfo("4001", "CALL-1", "20240305120000", "(Null)", "agent01", "T1"); },
       C_POST_INFO, 0, {{POST_START, W_TIME, "20240305120000"}, {POST_DESC, W_DESC, "(Null)"}},
       {"SendPostInfo : Tenant(T1), DN(4001), ID(agent01), CALLID(CALL-1), DESC((Null))"}},
      {"SendExtendInfo: the eight optional fields (null) become empty",
       [](CTessorCtrl& c) {
         c.SendExtendInfo("4001", "CALL-2", "(null)", "(null)", "(null)", "(null)", "(null)", "(null)", "(null)",
                          "(null)", "agent01", "T1");
       },
       C_EXTEND_INFO, 0,
       {{EXTEND_NAME, W_NAME, ""},
        {EXTEND_CID, W_CID, ""},
        {EXTEND_CTEL, W_CTEL, ""},
        {EXTEND_INFO1, W_INFO12, ""},
        {EXTEND_INFO2, W_INFO12, ""},
        {EXTEND_INFO3, W_INFO345, ""},
        {EXTEND_INFO4, W_INFO345, ""},
        {EXTEND_INFO5, W_INFO345, ""}},
       {"SendExtendInfo : Tenant(T1), DN(4001), ID(agent01), CALLID(CALL-2), NAME(), CID(), CTEL(), INFO1(), "
        "INFO2(), INFO3(), INFO4(), INFO5()"}},
      {"SendMarkInfo: the rule leaves CallID alone",
       [](CTessorCtrl& c) { c.SendMarkInfo("4001", "(null)", "agent01", "T1"); }, C_MARK_INFO, 0,
       {{INFO_CALLID, W_CALLID, "(null)"}, {INFO_TENANT, W_TENANT, "T1"}},
       {"SendMarkInfo : Tenant(T1), DN(4001), ID(agent01), CALLID((null))"}},
      {"SendMarkInfo: empty CallID", [](CTessorCtrl& c) { c.SendMarkInfo("4001", "", "agent01", "T1"); }, 0, 0, {},
       {NoCallIdText(), "SendMarkInfo : Tenant(T1), DN(4001), ID(agent01), CALLID()"}},
      {"SetSelectionRecord: empty CallID",
       [](CTessorCtrl& c) { c.SetSelectionRecord("4001", "", "agent01", "T1"); }, 0, 0, {},
       {NoCallIdText(), "SetSelectionRecord : Tenant(T1), DN(4001), ID(agent01), CALLID()"}},
      {"StopSelectRecord: empty CallID is sent",
       [](CTessorCtrl& c) { c.StopSelectRecord("4001", "", "agent01", "T1"); }, C_STOP_SELECT_RECORD,
       C_STOP_SELECT_RECORD, {{INFO_CALLID, W_CALLID, ""}, {SELECTION_FLAG, 1, "\x01"}},
       {"StopSelectRecord : Tenant(T1), DN(4001), ID(agent01), CALLID()"}},
      {"StartSelectRecord", [](CTessorCtrl& c) { c.StartSelectRecord("4001", "CALL-1", "agent01", "T1"); },
       C_START_SELECT_RECORD, C_START_SELECT_RECORD, {{INFO_CALLID, W_CALLID, "CALL-1"}},
       {"StartSelectRecord : Tenant(T1), DN(4001), ID(agent01), CALLID(CALL-1)"}},
      {"GetCallID", [](CTessorCtrl& c) { c.GetCallID("4001", "agent01", "T1"); }, C_GET_RECORD_CALLID, 0,
       {{GETCALLID_EXTNO, W_EXTNO, "4001"}, {GETCALLID_TENANT, W_TENANT, "T1"}},
       {"call GetCallID.", "GetCallID : Tenant(T1), DN(4001), ID(agent01)"}},
      {"LogOffFromORV", [](CTessorCtrl& c) { c.LogOffFromORV("4001", "agent01", "T1"); }, C_LOGOUT, 0,
       {{LOGOUT_AID, W_AID, "agent01"}}, {"LogOffFromORV : Tenant(T1), DN(4001), ID(agent01)"}},
      {"LogOffFromORV2", [](CTessorCtrl& c) { c.LogOffFromORV2("4001", "agent01", "T1"); }, 0, C_LOGOUT,
       {{LOGOUT_TENANT, W_TENANT, "T1"}}, {"LogOffFromORV2 : Tenant(T1), DN(4001), ID(agent01)"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.szName);
    const size_t mark = Mark();
    c.call(Ctrl());
    // The log lines must match before the packets on each link are checked.
    EXPECT_EQ(Readable(Since(mark)), Readable(c.lines));
    for (const bool bMain : {true, false}) {
      SCOPED_TRACE(bMain ? "main" : "sub");
      const uint16_t want = bMain ? c.nMain : c.nSub;
      const auto batch = bMain ? TakeMain() : TakeSub();
      // At most one packet per link. A code of 0 means that link got nothing.
      EXPECT_EQ(Codes(batch), want != 0 ? std::vector<uint16_t>{want} : std::vector<uint16_t>{});
      for (const auto& p : batch) {
        for (const auto& f : c.fields) {
          // Every listed field is checked in each packet taken, on whichever link carried it.
          EXPECT_EQ(Field(p, f.nOffset, f.nWidth), f.value) << "at " << f.nOffset;
        }
      }
    }
  }
}

TEST_F(CtrlTest, SendExtendInfoDropsACallThatRepeatsTheLastOne) {
  using Args = std::array<std::string, 12>;
  // Passes the twelve texts in parameter order. The fields that TakeMain returns come from the
  // main link only.
  auto send = [&](const Args& a) {
    Ctrl().SendExtendInfo(a[0].c_str(), a[1].c_str(), a[2].c_str(), a[3].c_str(), a[4].c_str(), a[5].c_str(),
                          a[6].c_str(), a[7].c_str(), a[8].c_str(), a[9].c_str(), a[10].c_str(), a[11].c_str());
  };
  // The full duplicate line, with every field, as SendExtendInfo writes it when it drops a repeat.
  auto duplicateLine = [](const Args& a) {
    return "SendExtendInfo All info duplicate - EXTNO(" + a[0] + "), CALLID(" + a[1] + "), NAME(" + a[2] +
           "), CID(" + a[3] + "), CTEL(" + a[4] + "), INFO1(" + a[5] + "), INFO2(" + a[6] + "), INFO3(" + a[7] +
           "), INFO4(" + a[8] + "), INFO5(" + a[9] + "), ID(" + a[10] + "), TENANT(" + a[11] + ")";
  };
  const Args base = {"4001", "CALL-1", "KIM", "C-77", "0101234567", "i1", "i2", "i3", "i4", "i5", "agent01", "T1"};
  auto with = [&](Args a, int i, const std::string& v) {
    a[static_cast<size_t>(i)] = v;
    return a;
  };
  constexpr int NAME = 2, INFO1 = 5, TENANT = 11;

  // A new control remembers twelve empty texts.
  size_t mark = Mark();
  send(Args{});
  EXPECT_EQ(Readable(Since(mark)), Readable({duplicateLine(Args{})}));
  // Stored even though no main link takes it.
  mark = Mark();
  // With no link, the call is logged and stored, which is why the first step after ConnectBoth is
  // a duplicate.
  send(base);
  ASSERT_EQ(Since(mark).size(), 1u);
  // rfind with position 0 tests that the line starts with this prefix.
  EXPECT_EQ(Since(mark)[0].rfind("SendExtendInfo : Tenant(T1), DN(4001)", 0), 0u);
  ConnectBoth();

  enum class EOutcome { kSent, kDuplicate, kRefused };
  struct SStep {
    const char* szName;
    Args args;
    EOutcome outcome;
    std::string wireName;  // kSent: the name on the wire
  };
  const Args tenant2 = with(base, TENANT, "T2");
  const Args longInfo = with(tenant2, INFO1, std::string(1024, 'x'));
  // The comparison with the last call ignores ASCII case, byte by byte, and two-byte characters
  // are not exempt. A refused call is still stored, so repeating it counts as a duplicate. A
  // "(null)" name is never a duplicate, while "(NULL)" repeats like any text.
  const SStep kSteps[] = {
      {"the call made while no link existed, again", base, EOutcome::kDuplicate, ""},
      {"kim after KIM: ASCII case only", with(base, NAME, "kim"), EOutcome::kDuplicate, ""},
      {"t1 after T1", with(base, TENANT, "t1"), EOutcome::kDuplicate, ""},
      {"Tenant T2: a byte differs", tenant2, EOutcome::kSent, "KIM"},
      {"the same call twice", tenant2, EOutcome::kDuplicate, ""},
      {"a Korean name", with(tenant2, NAME, K("갂")), EOutcome::kSent, K("갂")},
      // 0x81 0x61 after 0x81 0x41: the trail bytes look like 'a' and 'A'.
      {"another Korean character whose trail byte differs in ASCII case only", with(tenant2, NAME, K("갵")),
       EOutcome::kSent, K("갵")},
      {"a Korean byte differs", with(tenant2, NAME, K("김")), EOutcome::kSent, K("김")},
      {"info1 of 1024 bytes: refused", longInfo, EOutcome::kRefused, ""},
      {"the refused call again: it was stored", longInfo, EOutcome::kDuplicate, ""},
      {"name (null): sent empty", with(tenant2, NAME, "(null)"), EOutcome::kSent, ""},
      {"the same (null) call: never a duplicate", with(tenant2, NAME, "(null)"), EOutcome::kSent, ""},
      {"name (NULL) is a text like any other", with(tenant2, NAME, "(NULL)"), EOutcome::kSent, "(NULL)"},
      {"and repeats like any other", with(tenant2, NAME, "(NULL)"), EOutcome::kDuplicate, ""},
  };
  // Each step is compared with the step before it: the stored texts are whatever the previous call
  // passed, whether sent, dropped or refused.
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.szName);
    mark = Mark();
    send(s.args);
    const auto lines = Since(mark);
    const auto batch = TakeMain();
    switch (s.outcome) {
      case EOutcome::kDuplicate:
        EXPECT_EQ(Readable(lines), Readable({duplicateLine(s.args)}));
        EXPECT_EQ(Codes(batch), std::vector<uint16_t>{});
        break;
      case EOutcome::kRefused:
        EXPECT_EQ(Readable(lines), Readable({K("SendExtendInfo : 입력하신 고객정보1 자리수가 1024 보다 큽니다.")}));
        EXPECT_EQ(Codes(batch), std::vector<uint16_t>{});
        break;
      case EOutcome::kSent:
        ASSERT_EQ(lines.size(), 1u) << Readable(lines);
        EXPECT_EQ(lines[0].rfind("SendExtendInfo : Tenant(", 0), 0u) << Readable(lines);
        ASSERT_EQ(Codes(batch), std::vector<uint16_t>{C_EXTEND_INFO});
        // The sent name is the one on the wire, after any conversion; "(null)" goes out empty.
        EXPECT_EQ(Field(batch[0], layout::EXTEND_NAME, W_NAME), s.wireName);
        EXPECT_EQ(Field(batch[0], layout::INFO_TENANT, W_TENANT), s.args[TENANT]);
        break;
    }
  }
}

// Both links are connected, so dropped requests are held back by the control, not by missing
// links.
TEST_F(CtrlTest, AbsentTextsAreHandedOnAsEmptyFields) {
  ConnectBoth();
  struct SCase {
    const char* szMember;
    uint16_t nMain, nSub;
    std::vector<std::string> lines;
  };
  // For absent texts, the call lines of the three identity fields show "(null)", while the login's
  // send and stored lines show them empty.
  const std::string n3 = "Tenant((null)), DN((null)), ID((null))";
  const SCase kCases[] = {
      {"LoginToORV", C_LOGIN, 0,
       {"TENANT(), AID(), DN() login packet send success", "1- TENANT(), AID(), PWD(****), DN()",
        "LoginToORV : " + n3 + ", PWD(****)"}},
      {"LogOffFromORV", C_LOGOUT, 0, {"LogOffFromORV : " + n3}},
      {"GetCallID", C_GET_RECORD_CALLID, 0, {"call GetCallID.", "GetCallID : " + n3}},
      {"SendMarkInfo", 0, 0, {NoCallIdText(), "SendMarkInfo : " + n3 + ", CALLID((null))"}},
      {"SendBasicInfo", 0, 0, {NoCallIdText(), "SendBasicInfo : " + n3 + ", CALLID((null)), ANI(), DNIS(), TYPE(0)"}},
      {"SendPostInfo", 0, 0, {NoCallIdText(), "SendPostInfo : " + n3 + ", CALLID((null)), DESC()"}},
      {"SendExtendInfo", 0, 0,
       {NoCallIdText(), "SendExtendInfo : " + n3 +
                            ", CALLID((null)), NAME(), CID(), CTEL(), INFO1(), INFO2(), INFO3(), INFO4(), INFO5()"}},
      {"LoginToORV2", 0, C_LOGIN,
       {"TENANT(), AID(), DN() login packet send success", "1- TENANT(), AID(), PWD(****), DN()",
        "LoginToORV2 : " + n3 + ", PWD(****)"}},
      {"LogOffFromORV2", 0, C_LOGOUT, {"LogOffFromORV2 : " + n3}},
      {"SetSelectionRecord", 0, 0, {NoCallIdText(), "SetSelectionRecord : " + n3 + ", CALLID((null))"}},
      {"StartSelectRecord", C_START_SELECT_RECORD, C_START_SELECT_RECORD,
       {"StartSelectRecord : " + n3 + ", CALLID((null))"}},
      {"StopSelectRecord", C_STOP_SELECT_RECORD, C_STOP_SELECT_RECORD, {"StopSelectRecord : " + n3 + ", CALLID((null))"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.szMember);
    // The method is looked up by name in the control's member table and invoked the way a host's
    // automation call would be.
    const SMemberDesc* m = FindMember(c.szMember);
    ASSERT_NE(m, nullptr);
    std::vector<CVariant> args;
    // Each text parameter gets the absent text, and each short parameter gets 0.
    for (const auto& p : m->params) args.push_back(p.vt == VT::BSTR ? CVariant::NullText() : CVariant::I2(0));
    const size_t mark = Mark();
    CVariant result;
    // The method runs through the dispatch path, which must succeed even with every text absent.
    ASSERT_EQ(InvokeMethod(Ctrl(), *m, args, &result), DISP_OK);
    EXPECT_EQ(Readable(Since(mark)), Readable(c.lines));
    for (const bool bMain : {true, false}) {
      SCOPED_TRACE(bMain ? "main" : "sub");
      const uint16_t want = bMain ? c.nMain : c.nSub;
      const auto batch = bMain ? TakeMain() : TakeSub();
      EXPECT_EQ(Codes(batch), want != 0 ? std::vector<uint16_t>{want} : std::vector<uint16_t>{});
      for (const auto& p : batch) {
        // Every text field empty: nothing but zeros behind the header,
        // except the selection flag.
        Packet body(p.begin() + HEADER_LENGTH, p.end());
        // The selective-recording packets carry a selection flag that may be non-zero, so it is
        // cleared before the body is compared.
        if (Code(p) == C_START_SELECT_RECORD || Code(p) == C_STOP_SELECT_RECORD)
          body[layout::SELECTION_FLAG - HEADER_LENGTH] = 0;
        // Every absent text went out as an empty field, so the body after the header is all zeros.
        EXPECT_EQ(body, Packet(body.size(), 0));
      }
    }
  }
}

// ---- a host that acts from inside its event handlers ------------------------------------------

TEST_F(CtrlTest, DisconnectFromORVInsideLoginSuccessReturnsPromptly) {
  ConnectBoth();
  bool called = false, result = false;
  uint64_t took = 0;
  m_sink.m_onEvent = [&](const SEvent& e) {
    if (e.strName != "LoginSuccess") return;
    const uint64_t start = Now();
    result = Ctrl().DisconnectFromORV();  // the main receive thread waits on this very event
    took = Now() - start;
    called = true;
  };
  // A login result with status 3 and record type 2 fires LoginSuccess 2.
  ASSERT_TRUE(m_main.Send(LoginResult(3, 2), 0));
  ASSERT_TRUE(Pump([&] { return called; }));
  m_sink.m_onEvent = nullptr;
  EXPECT_TRUE(result);
  // Disconnecting from inside the event must not hang on the thread that is waiting for that
  // event, and must finish in under 1 s.
  EXPECT_LT(took, 1000u);
  EXPECT_EQ(m_sink.Described(), std::vector<std::string>{"LoginSuccess 2"});
  // The properties set before the event stay after the disconnect.
  EXPECT_EQ(Ctrl().GetAStatus(), 3);
  EXPECT_EQ(Ctrl().GetRType(), 2);
  EXPECT_FALSE(Ctrl().Manager().MainLink());
  EXPECT_FALSE(Ctrl().Manager().SubLink());
  EXPECT_TRUE(WaitUntil([] { return LiveLinkThreads() == 0; }, kDeadlineMs));
  EXPECT_TRUE(m_main.WaitPeerClosed(kDeadlineMs, 0));
  EXPECT_TRUE(m_sub.WaitPeerClosed(kDeadlineMs, 0));
}

TEST_F(CtrlTest, DestroyFromInsideAnEventHandlerWaitsUntilTheHandlerHasReturned) {
  ConnectBoth();
  // Ownership leaves the fixture, so the control is destroyed only once, by Destroy, or by the
  // fixture again if Destroy fails.
  CTessorCtrl* ctrl = m_ctrl.release();
  const platform::HWND hCtrl = ctrl->GetSafeHwnd(), hDlg = ctrl->Manager().GetSafeHwnd();
  CRecordingSink later;  // connected after m_sink
  ctrl->AddSink(&later);
  bool stillThere = false;
  m_sink.m_onEvent = [&](const SEvent& e) {
    if (e.strName != "LoginSuccess") return;
    CTessorCtrl::Destroy(ctrl);
    // The control must still be usable after Destroy while the handler runs. It is freed only once
    // the handler returns.
    stillThere = platform::IsWindow(hCtrl) && ctrl->GetAStatus() == 3;  // the sanitizers see any use after free
  };
  ASSERT_TRUE(m_main.Send(LoginResult(3, 2), 0));
  const bool gone = Pump([&] { return !platform::IsWindow(hCtrl); });
  m_sink.m_onEvent = nullptr;
  // If the window never went away, the fixture takes the control back so its teardown can clean it
  // up.
  if (!gone) m_ctrl.reset(ctrl);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(stillThere);
  EXPECT_FALSE(platform::IsWindow(hDlg));
  // The destruction request also stops delivery to sinks after the current one, so the later sink
  // gets nothing.
  EXPECT_EQ(later.Described(), std::vector<std::string>{}) << "no event once the destruction was asked for";
  EXPECT_TRUE(WaitUntil([] { return LiveLinkThreads() == 0; }, kDeadlineMs));
  EXPECT_TRUE(m_main.WaitPeerClosed(kDeadlineMs, 0));
  EXPECT_TRUE(m_sub.WaitPeerClosed(kDeadlineMs, 0));
}

TEST_F(CtrlTest, ANestedLoopInsideSetCurrentCallIDReceivesTheOtherLinksCallId) {
  ConnectBoth();
  bool nestedGotB = false, inside = false;
  auto seen = [&](const std::string& event) {
    const auto all = m_sink.Described();
    return std::count(all.begin(), all.end(), event) > 0;
  };
  m_sink.m_onEvent = [&](const SEvent& e) {
    // The inside flag makes only the first CALL-A delivery run the nested loop. Any event seen
    // inside it passes through without nesting again.
    if (inside || Describe(e) != "SetCurrentCallID \"CALL-A\"") return;
    inside = true;
    // The sub link's call id arrives while the main link's handler is still running.
    EXPECT_TRUE(m_sub.Send(CallIdResponse("CALL-B"), 0));
    // A modal dialog: the host runs a loop of its own inside the handler.
    nestedGotB = Pump([&] { return seen("SetCurrentCallID \"CALL-B\""); });
    inside = false;
  };
  ASSERT_TRUE(m_main.Send(CallIdResponse("CALL-A"), 0));
  // The outer pump waits up to 15 s for CALL-B and for the handler to have left.
  ASSERT_TRUE(Pump([&] { return seen("SetCurrentCallID \"CALL-B\"") && !inside; }, 15000));
  m_sink.m_onEvent = nullptr;
  EXPECT_TRUE(nestedGotB) << "the sub link's call id waited for the main link's handlers";
  // Each link's pair of events is delivered whole and in arrival order: A's two, then B's two.
  EXPECT_EQ(m_sink.Described(), (std::vector<std::string>{"SetCallID", "SetCurrentCallID \"CALL-A\"", "SetCallID",
                                                           "SetCurrentCallID \"CALL-B\""}));
}

// A WM_SET_CALLID that the host sends itself (the C API's
// tessor_send_window_message, the CLI's "message") while a receive thread
// holds the call-id turn reports the id in the manager, but does not end
// that turn: the other link cannot overwrite the id before the receive
// thread's own message is handled, so each delivery reports its own id.
TEST_F(CtrlTest, AHostSentCallIdMessageDoesNotEndAReceiveThreadsTurn) {
  auto loop = platform::CHostLoop::ForCurrentThread();
  auto reported = [&] {
    std::vector<std::string> ids;
    for (const auto& e : m_sink.Described())
      if (e.rfind("SetCurrentCallID", 0) == 0) ids.push_back(e);
    return ids;
  };
  std::atomic<int> returned{0};
  // NotifyCallID blocks on this thread until the host thread has handled A's message.
  std::thread a([&] {
    Ctrl().Manager().NotifyCallID("CALL-A");
    ++returned;
  });
  // A's message waits: the host thread does not pump yet.
  ASSERT_TRUE(WaitUntil([&] { return loop->NextDeadlineMs() == 0; }, kDeadlineMs));
  // The host's own message, on the host thread: handled at once.
  platform::SendMessage(Ctrl().GetSafeHwnd(), WM_SET_CALLID, 0, 0);
  EXPECT_EQ(reported(), std::vector<std::string>{"SetCurrentCallID \"CALL-A\""});
  std::thread b([&] {
    Ctrl().Manager().NotifyCallID("CALL-B");
    ++returned;
  });
  // Had the host's message freed the turn, B would overwrite A's id now,
  // before A's message is handled: give it the time to (it must not).
  WaitUntil([&] { return Ctrl().Manager().CopyCallID() == "CALL-B"; }, 1000);
  // Pumping delivers A's message and then B's, and both threads return.
  const bool done = Pump([&] { return returned.load() == 2; });
  // If they never return, destroying the window releases the blocked senders, so the joins below
  // do not hang.
  if (!done) Ctrl().DestroyWindow();  // releases the senders
  a.join();
  b.join();
  ASSERT_TRUE(done);
  // Three reports: the host's own message with A's id, then A's delivery, then B's.
  EXPECT_EQ(reported(), (std::vector<std::string>{"SetCurrentCallID \"CALL-A\"", "SetCurrentCallID \"CALL-A\"",
                                                  "SetCurrentCallID \"CALL-B\""}));
}

TEST_F(CtrlTest, MessagesQueuedForAControlWhoseDestructionIsPendingAreDropped) {
  // The interval makes a delivered empty call id pause the host thread and log a Sleep line, so
  // handling the queued message would show in the log.
  Ctrl().SetInterval(3);  // an empty call id would hold the host thread 3 s
  CTessorCtrl* ctrl = m_ctrl.release();
  const platform::HWND hCtrl = ctrl->GetSafeHwnd();
  auto loop = platform::CHostLoop::ForCurrentThread();
  std::atomic<int> sendersDone{0};
  std::thread other;
  size_t mark = 0;
  m_sink.m_onEvent = [&](const SEvent& e) {
    if (e.strName != "LoginSuccess") return;
    // The other link delivers an empty call id meanwhile; it waits in the queue.
    other = std::thread([&] {
      platform::SendMessage(hCtrl, WM_SET_CALLID, 0, 0);
      ++sendersDone;
    });
    EXPECT_TRUE(WaitUntil([&] { return loop->NextDeadlineMs() == 0; }, kDeadlineMs));
    // Everything logged from here on would come from handling the queued message after Destroy.
    mark = Mark();
    CTessorCtrl::Destroy(ctrl);
  };
  std::thread first([&] {
    platform::SendMessage(hCtrl, WM_LOGIN_SUCCESS, 0, 2);
    ++sendersDone;
  });
  // Both senders must return, even the one whose message is dropped, and the window must be gone.
  // The limit is 15 s.
  const bool gone = Pump([&] { return sendersDone.load() == 2 && !platform::IsWindow(hCtrl); }, 15000);
  m_sink.m_onEvent = nullptr;
  if (!gone && platform::IsWindow(hCtrl)) m_ctrl.reset(ctrl);
  // Resetting the fixture's pointer releases any sender still waiting, so the joins below cannot
  // block.
  m_ctrl.reset();  // releases any sender still waiting
  first.join();
  if (other.joinable()) other.join();
  ASSERT_TRUE(gone);
  // Only the first message reached the sink. The queued call id fired nothing and logged nothing.
  EXPECT_EQ(m_sink.Described(), std::vector<std::string>{"LoginSuccess 2"});
  EXPECT_EQ(Readable(Since(mark)), "");
}

TEST_F(CtrlTest, AHandlerThatThrowsNeitherHoldsTheReceiveThreadNorReachesTheHostLoop) {
  struct SCase {
    const char* szName;
    std::function<void()> raise;
  };
  const SCase kCases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }},
      {"a host's own exception", [] { throw std::runtime_error("host"); }},
  };
  ASSERT_TRUE(m_main.Listen());
  ASSERT_EQ(Ctrl().ConnectToORV("127.0.0.1", I2(m_main.Port())), 1);
  ASSERT_TRUE(m_main.WaitAccepted(1, kDeadlineMs));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.szName);
    m_sink.m_events.clear();
    m_sink.m_onEvent = [&](const SEvent& e) {
      // The exception comes out of the host's handler during LoginSuccess, on the host thread.
      if (e.strName == "LoginSuccess") c.raise();
    };
    ASSERT_TRUE(m_main.Send(LoginResult(3, 2), 0));
    // A record-type change with value 1 at byte 40, sent right after the login result. Its event
    // proves that the link went on reading.
    ASSERT_TRUE(m_main.Send(CTestPeer::Packet(C_RECORD_TYPE_CHANGED, SIZE_RECORD_TYPE_CHANGED,
                                              [](uint8_t* p) { PutU16(p + 40, 1); }),
                            0));
    bool next = false;
    // The exception must not reach the pump, and the second event must still come.
    EXPECT_NO_THROW(next = Pump([&] { return m_sink.m_events.size() == 2; }));
    EXPECT_TRUE(next) << "the link reads on";
    EXPECT_EQ(m_sink.Described(), (std::vector<std::string>{"LoginSuccess 2", "RecTypeChange 1"}));
    // The status was set before the event fired, so it stays 3 even though the handler threw.
    EXPECT_EQ(Ctrl().GetAStatus(), 3);
  }
  m_sink.m_onEvent = nullptr;
}

// ---- edge cases of the timers and of unasked server messages -----------------------------------

// Slow: waits for the first tick of the 10 s keep-alive timer.
TEST_F(CtrlTest, SetIntervalLeavesTheKeepAlivePeriodAtTenSeconds) {
  // An interval of 30 s does not stretch the keep-alive timer. A keep-alive must arrive within 20
  // s of pumping.
  Ctrl().SetInterval(30);
  ASSERT_TRUE(m_main.Listen());
  ASSERT_EQ(Ctrl().ConnectToORV("127.0.0.1", I2(m_main.Port())), 1);
  auto keepAlives = [&] {
    int n = 0;
    for (const auto& p : m_main.Packets(0)) n += Code(p) == C_KEEP_ALIVE ? 1 : 0;
    return n;
  };
  // Well before 30 s; the control was activated just before SetInterval.
  EXPECT_TRUE(Pump([&] { return keepAlives() >= 1; }, 20000));
}

TEST_F(CtrlTest, ForcedLogoutBeforeAnyLoginNamesNoExtension) {
  std::vector<std::string> boxes;
  // Boxes are collected instead of being shown. Each one returns IDOK at once, so the receive
  // thread is not held.
  platform::SetMessageBoxPresenter([&](platform::HWND, const std::string&, const std::string& text, unsigned) {
    boxes.push_back(text);  // on the receive thread; read once it has ended
    return platform::IDOK;
  });
  ASSERT_TRUE(m_main.Listen());
  ASSERT_EQ(Ctrl().ConnectToORV("127.0.0.1", I2(m_main.Port())), 1);
  ASSERT_TRUE(m_main.WaitAccepted(1, kDeadlineMs));
  // The alarm arrives before any login has stored an extension. It ends the link thread and fires
  // Disconnected 9.
  ASSERT_TRUE(m_main.Send(LogoutAlarm("A100"), 0));
  ASSERT_TRUE(Pump([&] { return LiveLinkThreads() == 0; }));
  EXPECT_EQ(m_sink.Described(), std::vector<std::string>{"Disconnected 9"});
  ASSERT_EQ(boxes.size(), 1u);
  // The expected text, compared after conversion to UTF-8, carries the alarm's agent and, as the
  // test's name says, no extension.
  EXPECT_EQ(platform::Cp949ToUtf8(boxes[0]),
            "A100 상담원이 내선번호 로 로그인해서 자동 로그아웃 됩니다. 반드시 상담원 Application을 재시작 해야 합니다.");
}

TEST_F(CtrlTest, AcceptedLoginWritesNoLine) {
  ASSERT_TRUE(m_main.Listen());
  ASSERT_EQ(Ctrl().ConnectToORV("127.0.0.1", I2(m_main.Port())), 1);
  ASSERT_TRUE(m_main.WaitAccepted(1, kDeadlineMs));
  const size_t mark = Mark();
  ASSERT_TRUE(m_main.Send(LoginResult(3, 2), 0));
  ASSERT_TRUE(Pump([&] { return !m_sink.m_events.empty(); }));
  EXPECT_EQ(m_sink.Described(), std::vector<std::string>{"LoginSuccess 2"});
  // The accepted login fires its event and changes nothing in the log.
  EXPECT_EQ(Readable(Since(mark)), "");
}

}  // namespace
}  // namespace tessor::testing
