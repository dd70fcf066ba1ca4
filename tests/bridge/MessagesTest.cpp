// The message handler on a recording control port: every shape of request,
// every error code, and that a refused request reaches nothing.
#include <gtest/gtest.h>

#include <cstring>

#include <map>
#include <nlohmann/json.hpp>

#include "tools/bridge/Messages.h"

namespace tessor::bridge {
namespace {

using json = nlohmann::json;

// Fake control port. Each Invoke is recorded with its arguments, gets and sets are counted, and
// set values are kept in maps so a later get returns them. Four names give canned results.
class CRecordingPort : public IControlPort {
 public:
  struct SCall {
    std::string strName;
    std::vector<json> vecArgs;  // texts as strings or null, integers as numbers
  };
  // Text arguments become strings, or null when the pointer is null. Every other type is recorded
  // by its integer field i.
  tessor_status Invoke(const char* name, const tessor_value* args, size_t nargs, tessor_value* result) override {
    SCall c{name, {}};
    for (size_t i = 0; i < nargs; ++i)
      c.vecArgs.push_back(args[i].type == TESSOR_TEXT ? (args[i].text ? json(args[i].text) : json(nullptr))
                                                      : json(args[i].i));
    m_vecCalls.push_back(c);
    const std::string n = name;
    *result = tessor_value{};
    if (n == "GetVersion") *result = tessor_value{TESSOR_TEXT, 0, "1.0.0.28"};
    if (n == "DisconnectFromORV") *result = tessor_value{TESSOR_BOOL, 1, nullptr};
    if (n == "ConnectToORV" || n == "LoginToORV") *result = tessor_value{TESSOR_I2, 1, nullptr};
    return TESSOR_OK;
  }
  // AStatus and RType read from the number map and every other name from the text map. The maps'
  // operator[] makes a never-set name read as 0 or "".
  tessor_status Get(const char* name, tessor_value* value) override {
    ++m_nGets;
    const std::string n = name;
    if (n == "AStatus" || n == "RType") {
      *value = tessor_value{TESSOR_UI2, m_mapNumbers[n], nullptr};
    } else {
      // The text is held in a member so the pointer handed back stays valid after Get returns,
      // until the next text Get replaces it.
      m_strText = m_mapTexts[n];
      *value = tessor_value{TESSOR_TEXT, 0, m_strText.c_str()};
    }
    return TESSOR_OK;
  }
  // A null text is stored as an empty string. Non-text values keep only their integer field.
  tessor_status Set(const char* name, const tessor_value* value) override {
    ++m_nSets;
    if (value->type == TESSOR_TEXT)
      m_mapTexts[name] = value->text ? value->text : "";
    else
      m_mapNumbers[name] = value->i;
    return TESSOR_OK;
  }
  // The sum of every call, get and set. A result of 0 proves that refused frames never reached the
  // port.
  size_t Touches() const { return m_vecCalls.size() + m_nGets + m_nSets; }

  std::vector<SCall> m_vecCalls;
  size_t m_nGets = 0, m_nSets = 0;
  std::map<std::string, std::string> m_mapTexts;
  std::map<std::string, int32_t> m_mapNumbers;
  std::string m_strText;
};

class BridgeMessages : public ::testing::Test {
 protected:
  // The full result is kept in last. An empty answer, given for a frame with no id that needs no
  // reply, comes back as a null json.
  json Handle(const std::string& frame) {
    last = handler.Handle(frame);
    return last.strAnswer.empty() ? json() : json::parse(last.strAnswer);
  }
  CRecordingPort port;
  // Members are built in declaration order, so port already exists when the handler is given it.
  CMessageHandler handler{port, ReadMembers()};
  SHandled last;
};

TEST_F(BridgeMessages, CallsAnswerTheirResult) {
  EXPECT_EQ(Handle(R"({"id":1,"call":"GetVersion","args":[]})"), json::parse(R"({"id":1,"result":"1.0.0.28"})"));
  // A frame without args counts as an empty argument list.
  EXPECT_EQ(Handle(R"({"id":2,"call":"GetVersion"})")["result"], "1.0.0.28");  // args may be left out
  EXPECT_EQ(Handle(R"({"id":3,"call":"DisconnectFromORV","args":[]})")["result"], true);
  // -32768 is the smallest value accepted here. The refused cases show -32769 and 32768 are
  // out_of_range.
  EXPECT_EQ(Handle(R"({"id":4,"call":"ConnectToORV","args":["127.0.0.1",-32768]})")["result"], 1);
  EXPECT_EQ(Handle(R"({"id":5,"call":"SendMarkInfo","args":["2001",null,"A100","T1"]})"),
            json::parse(R"({"id":5,"result":null})"));
  EXPECT_EQ(Handle(R"({"id":6,"call":"SetInterval","args":[32767]})")["result"], nullptr);
  // A call without an id is still run and answered, with "id":null.
  EXPECT_EQ(Handle(R"({"call":"GetVersion"})"), json::parse(R"({"id":null,"result":"1.0.0.28"})"));
  // Counts all seven frames above, the id-less one included.
  ASSERT_EQ(port.m_vecCalls.size(), 7u);
  EXPECT_EQ(port.m_vecCalls[3].vecArgs, (std::vector<json>{"127.0.0.1", -32768}));
  EXPECT_EQ(port.m_vecCalls[4].vecArgs, (std::vector<json>{"2001", nullptr, "A100", "T1"}));  // null: absent text
}

// What the seat's session learns of a call: its name, its arguments as
// texts and its result; nothing for a refused request.
TEST_F(BridgeMessages, CallsReportWhatRan) {
  // A null text argument is reported as "" in the call record.
  Handle(R"({"id":1,"call":"LoginToORV","args":["2001","A100",null,"T1"]})");
  ASSERT_TRUE(last.call);
  EXPECT_EQ(last.call->strName, "LoginToORV");
  EXPECT_EQ(last.call->vecArgs, (std::vector<std::string>{"2001", "A100", "", "T1"}));
  EXPECT_EQ(last.call->nResult, 1);
  Handle(R"({"id":2,"call":"ConnectToORV","args":["h",-5536]})");
  // The integer -5536 is reported as its decimal text.
  EXPECT_EQ(last.call->vecArgs, (std::vector<std::string>{"h", "-5536"}));
  Handle(R"({"id":3,"call":"LoginToORV","args":["2001"]})");
  // A wrong argument count is refused, so no call record is left.
  EXPECT_FALSE(last.call);
  Handle(R"({"id":4,"get":"CallID"})");
  // Property reads never produce a call record.
  EXPECT_FALSE(last.call);
}

TEST_F(BridgeMessages, PropertiesAnswerTheValueAfterTheCall) {
  EXPECT_EQ(Handle(R"({"id":1,"set":"CallID","value":"20240305-0001"})"),
            json::parse(R"({"id":1,"result":"20240305-0001"})"));
  EXPECT_EQ(Handle(R"({"id":2,"get":"CallID"})")["result"], "20240305-0001");
  EXPECT_EQ(Handle(R"({"id":3,"set":"AStatus","value":65535})")["result"], 65535);
  // 7.0 is accepted as the integer 7 because it is whole. 1.5 is refused as arg_type elsewhere.
  EXPECT_EQ(Handle(R"({"id":4,"set":"RType","value":7.0})")["result"], 7);
  // A never-set text property reads as "" from the fake port.
  EXPECT_EQ(Handle(R"({"id":5,"get":"OcxVersion"})")["result"], "");
}

TEST_F(BridgeMessages, BoxAnswers) {
  // With no id the handler answers nothing, yet it still reports the box and its button.
  EXPECT_TRUE(Handle(R"({"msgbox":3,"button":1})").is_null());  // no id: no answer
  ASSERT_TRUE(last.box);
  EXPECT_EQ(last.box->nBox, 3);
  EXPECT_EQ(last.box->nButton, 1);
  EXPECT_EQ(Handle(R"({"id":9,"msgbox":4,"button":2})"), json::parse(R"({"id":9,"result":null})"));
  // Box answers are handled without touching the port.
  EXPECT_EQ(port.Touches(), 0u);
}

TEST_F(BridgeMessages, RefusedRequestsAnswerTheirCodeAndReachNothing) {
  struct SCase {
    const char* szFrame;
    const char* szCode;
    json id;
  };
  const std::string big(70000, 'x');
  // id is null when the frame does not parse as an object or its id is not an integer. A usable
  // integer id is echoed back even when the rest of the frame is refused.
  const SCase cases[] = {
      {"", "bad_request", nullptr},
      {"{", "bad_request", nullptr},
      {"not json", "bad_request", nullptr},
      {"[1,2]", "bad_request", nullptr},
      {"\"GetVersion\"", "bad_request", nullptr},
      {"{\"id\":1,\"call\":\"GetVersion\"} trailing", "bad_request", nullptr},
      {R"({"id":"a","call":"GetVersion"})", "bad_request", nullptr},
      {R"({"id":1.5,"call":"GetVersion"})", "bad_request", nullptr},
      {R"({"id":1})", "bad_request", 1},
      {R"({"id":1,"call":"GetVersion","get":"CallID"})", "bad_request", 1},
      {R"({"id":1,"call":"GetVersion","extra":0})", "bad_request", 1},
      {R"({"id":1,"call":5})", "bad_request", 1},
      {R"({"id":1,"call":"GetVersion","args":{}})", "bad_request", 1},
      {R"({"id":1,"call":"GetVersion","args":"x"})", "bad_request", 1},
      {R"({"id":1,"set":"CallID"})", "bad_request", 1},
      {R"({"id":1,"get":null})", "bad_request", 1},
      {R"({"id":1,"msgbox":"a","button":1})", "bad_request", 1},
      {R"({"id":1,"msgbox":1})", "bad_request", 1},
      {R"({"id":1,"call":"NoSuchMethod","args":[]})", "unknown_name", 1},
      {R"({"id":1,"call":"getversion","args":[]})", "unknown_name", 1},
      {R"({"id":1,"call":"CallID","args":[]})", "unknown_name", 1},
      {R"({"id":1,"call":"SetCallID","args":["x"]})", "unknown_name", 1},
      {R"({"id":1,"get":"GetVersion"})", "unknown_name", 1},
      {R"({"id":1,"set":"Nope","value":1})", "unknown_name", 1},
      {R"({"id":1,"call":"GetVersion","args":[1]})", "arg_count", 1},
      {R"({"id":1,"call":"ConnectToORV","args":["127.0.0.1"]})", "arg_count", 1},
      {R"({"id":1,"call":"SendMarkInfo","args":["1","2","3","4","5"]})", "arg_count", 1},
      {R"({"id":1,"call":"ConnectToORV","args":[1,5100]})", "arg_type", 1},
      {R"({"id":1,"call":"ConnectToORV","args":["h","5100"]})", "arg_type", 1},
      {R"({"id":1,"call":"ConnectToORV","args":["h",true]})", "arg_type", 1},
      {R"({"id":1,"call":"ConnectToORV","args":["h",null]})", "arg_type", 1},
      {R"({"id":1,"call":"ConnectToORV","args":["h",1.5]})", "arg_type", 1},
      {R"({"id":1,"call":"ConnectToORV","args":[["h"],1]})", "arg_type", 1},
      {R"({"id":1,"call":"SendMarkInfo","args":["1",{"a":1},"3","4"]})", "arg_type", 1},
      {R"({"id":1,"set":"CallID","value":5})", "arg_type", 1},
      {R"({"id":1,"set":"AStatus","value":"5"})", "arg_type", 1},
      {R"({"id":1,"msgbox":1,"button":"OK"})", "arg_type", 1},
      {R"({"id":1,"call":"ConnectToORV","args":["h",32768]})", "out_of_range", 1},
      {R"({"id":1,"call":"ConnectToORV","args":["h",-32769]})", "out_of_range", 1},
      {R"({"id":1,"call":"SetInterval","args":[99999999999999999999]})", "out_of_range", 1},
      {R"({"id":1,"call":"SetInterval","args":[1e300]})", "out_of_range", 1},
      {R"({"id":1,"set":"AStatus","value":-1})", "out_of_range", 1},
      {R"({"id":1,"set":"RType","value":65536})", "out_of_range", 1},
      {R"({"id":1,"msgbox":1,"button":-1})", "out_of_range", 1},
  };
  for (const SCase& c : cases) {
    const json answer = Handle(c.szFrame);
    EXPECT_TRUE(last.bError) << c.szFrame;
    EXPECT_EQ(answer["error"]["code"], c.szCode) << c.szFrame << " -> " << answer;
    EXPECT_EQ(answer["id"], c.id) << c.szFrame;
    EXPECT_TRUE(answer["error"]["message"].is_string()) << c.szFrame;
    // A refused box frame must not report a box.
    EXPECT_FALSE(last.box) << c.szFrame;
  }
  // Every frame was refused before any call, get or set reached the port.
  EXPECT_EQ(port.Touches(), 0u);
}

TEST_F(BridgeMessages, DeepNestingIsRefusedWithoutRecursion) {
  // A hundred thousand nested brackets. The test finishing without a crash shows the parser
  // refuses this depth without exhausting the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(Handle(deep)["error"]["code"], "bad_request");
  // Fifty levels inside args are refused as bad_request, not as arg_type, so depth is checked
  // before argument types.
  const std::string inArgs = R"({"id":1,"call":"SetInterval","args":[)" + std::string(50, '[') + std::string(50, ']') + "]}";
  EXPECT_EQ(Handle(inArgs)["error"]["code"], "bad_request");
  EXPECT_EQ(port.Touches(), 0u);
}

TEST_F(BridgeMessages, OutgoingFramesAreValidJsonWhateverTheText) {
  // The text holds a quote, a backslash, a newline and bytes that are not valid UTF-8, next to a
  // null text pointer.
  const tessor_value args[] = {{TESSOR_TEXT, 0, "a\"b\\c\n\xff\xfe"}, {TESSOR_UI2, 65535, nullptr}, {TESSOR_TEXT, 0, nullptr}};
  // json::parse rejects invalid UTF-8, so EventFrame must emit text that parses however odd its
  // input.
  const json ev = json::parse(EventFrame("SetCallID", args, 3));
  EXPECT_EQ(ev["event"], "SetCallID");
  ASSERT_EQ(ev["args"].size(), 3u);
  EXPECT_EQ(ev["args"][1], 65535);
  // A null text argument is written as JSON null.
  EXPECT_TRUE(ev["args"][2].is_null());
  const json box = json::parse(BoxFrame(7, "Tessor", "line1\nline2", 0x30));
  // The style 0x30 appears as the decimal number 48.
  EXPECT_EQ(box, json::parse(R"({"msgbox":7,"caption":"Tessor","text":"line1\nline2","style":48})"));
  EXPECT_EQ(json::parse(BoxClosedFrame(7)), json::parse(R"({"msgbox_closed":7})"));
  tessor_link_state main{TESSOR_LINK_RECEIVING, "127.0.0.1", 5100};
  // A zero-filled link reads as state "none" with an empty server and port 0.
  tessor_link_state sub{};
  EXPECT_EQ(json::parse(LinksFrame(LinksObject(&main, &sub))),
            json::parse(R"({"links":{"main":{"state":"receiving","server":"127.0.0.1","port":5100},
                                     "sub":{"state":"none","server":"","port":0}}})"));
  // The library's record as it is, each slot's link and login included.
  tessor_session session{};
  // The record carries its own size, and it is set here before the record is passed on.
  session.size = sizeof(session);
  session.state = TESSOR_SESSION_REFUSED;
  // The millisecond time is copied unchanged into "since". It needs more than 32 bits.
  session.since_ms = 1797000000000;
  std::strcpy(session.reason, "wrong password");
  session.has_agent = 1;
  std::strcpy(session.ext, "2001");
  std::strcpy(session.aid, "A100");
  std::strcpy(session.tenant, "T1");
  // Each slot holds a link, a login state and a code. The sub slot's code of -1 is written as
  // null.
  session.slot[TESSOR_LINK_MAIN] = {main, TESSOR_LOGIN_STATE_REFUSED, 1};
  session.slot[TESSOR_LINK_SUB] = {sub, TESSOR_LOGIN_STATE_IDLE, -1};
  EXPECT_EQ(json::parse(SessionFrame(SessionObject(session))),
            json::parse(R"({"session":{"state":"refused","since":1797000000000,"reason":"wrong password",
                                       "agent":{"ext":"2001","aid":"A100","tenant":"T1"},
                                       "slots":{"main":{"link":"receiving","login":"refused","code":1},
                                                "sub":{"link":"none","login":"idle","code":null}}}})"));
  // A zero-filled record with only its size set reads as "unconnected", with reason and agent
  // null.
  tessor_session none{};
  none.size = sizeof(none);
  // Each missed entry is its frame's object with a "time" field added, 5 here.
  const json hello = json::parse(HelloFrame("{}", LinksObject(&main, &sub), SessionObject(none), "abc",
                                            {MissedEntry(BoxClosedFrame(1), 5)}))["hello"];
  EXPECT_EQ(hello["session"]["state"], "unconnected");
  EXPECT_TRUE(hello["session"]["reason"].is_null());
  EXPECT_TRUE(hello["session"]["agent"].is_null());
  EXPECT_EQ(hello["instance"], "abc");
  EXPECT_EQ(hello["missed"], json::parse(R"([{"msgbox_closed":1,"time":5}])"));
}

}  // namespace
}  // namespace tessor::bridge
