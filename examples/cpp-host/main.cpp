// tessor-cpp-host: one session through the C++ layer. It prints every
// event, every change of a link's state and of the session, and every
// diagnostic line, connects
// to SERVER PORT, logs in, asks for the call id and disconnects:
//
//   tessor-cpp-host SERVER PORT [EXTNO AID PWD TENANT]
#include <tessor/tessor.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

using tessor::api::Control;
using tessor::api::Event;
using tessor::api::LinkState;
using tessor::api::Loop;
using tessor::api::Value;

int main(int argc, char** argv) {
  if (argc != 3 && argc != 7) {
    std::fprintf(stderr, "usage: tessor-cpp-host SERVER PORT [EXTNO AID PWD TENANT]\n");
    return 2;
  }
  const char* ext = argc == 7 ? argv[3] : "2001";
  const char* aid = argc == 7 ? argv[4] : "A100";
  const char* pwd = argc == 7 ? argv[5] : "1234";
  const char* tenant = argc == 7 ? argv[6] : "T1";

  // Any thread, one call at a time; passwords arrive masked.
  tessor::api::SetLogHook([](std::string_view line) { std::printf("log %.*s\n", int(line.size()), line.data()); });

  auto ctl = Control::Create();
  if (!ctl || ctl->Activate() != TESSOR_OK) return 1;  // this thread is the host thread
  bool bLoggedIn = false, bCallId = false;
  ctl->OnEvent([&](const Event& e) {
    std::printf("event %s", e.strName.c_str());
    for (const Value& v : e.args) v.IsText() ? std::printf(" \"%s\"", v.Str().c_str()) : std::printf(" %d", v.Number());
    std::printf("\n");
    if (e.nDispId == TESSOR_DISPID_EVENT_LOGIN_SUCCESS) bLoggedIn = true;
    if (e.nDispId == TESSOR_DISPID_EVENT_SET_CURRENT_CALL_ID) bCallId = true;
  });
  ctl->OnLinkState([](tessor_link_slot slot, const LinkState& s) {
    std::printf("link %s %s %s:%d\n", slot == TESSOR_LINK_MAIN ? "main" : "sub", s.Name(), s.server.c_str(), s.port);
  });

  // Whether the agent's calls are being recorded, and why not.
  ctl->OnSession([](const tessor::api::Session& s) {
    std::printf("session %s%s%s\n", s.Name(), s.reason.empty() ? "" : " ", s.reason.c_str());
  });

  int rc = 1;
  try {
    // The port is an I2: a port above 32767 passes as its signed 16-bit value.
    const auto port = static_cast<int16_t>(std::atoi(argv[2]));
    const auto connected = ctl->Call("ConnectToORV", {Value::Text(argv[1]), Value::I2(port)});
    if (connected && connected->Number() == 1) {
      ctl->Invoke("LoginToORV", {Value::Text(ext), Value::Text(aid), Value::Text(pwd), Value::Text(tenant)});
      if (Loop::RunUntil([&] { return bLoggedIn; }, 10000)) {
        ctl->Invoke("GetCallID", {Value::Text(ext), Value::Text(aid), Value::Text(tenant)});
        if (Loop::RunUntil([&] { return bCallId; }, 10000)) rc = 0;
      }
    }
    ctl->Invoke("DisconnectFromORV");
    Loop::RunFor(50);  // the link-state change to "none" is reported here
  } catch (const std::exception& e) {  // a handler's exception, rethrown by the loop call
    std::fprintf(stderr, "handler failed: %s\n", e.what());
  }
  ctl.reset();
  tessor::api::SetLogHook({});
  return rc;
}
