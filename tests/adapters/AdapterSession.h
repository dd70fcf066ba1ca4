// A real session for the loop adapters' tests: the embedded simulator on
// loopback and a control on the calling (host) thread, driven only by the
// event loop under test. The simulator's output lines are kept and each one
// is announced to that loop through a wake-up function, so that its waits
// end on conditions, not on time.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tessor/tessor.hpp"
#include "tests/adapters/SimLines.h"
#include "tests/support/Wait.h"
#include "tools/orvsim/OrvSim.h"

#ifndef TESSOR_ADAPTER_TEST_TMP
#define TESSOR_ADAPTER_TEST_TMP "/tmp"
#endif

namespace tessor::adaptertest {

constexpr int WAIT_MS = 10000;
// The keep-alive period is 10 s and the reconnection period 5 s.
constexpr int KEEPALIVE_WAIT_MS = 30000;
constexpr int RECONNECT_WAIT_MS = 30000;

using api::Value;

// Runs the loop under test until pred() holds or ms pass; answers pred().
using RunUntilFn = std::function<bool(const std::function<bool()>& pred, int ms)>;

class CAdapterSession {
 public:
  // wake runs on the simulator's thread after each of its output lines.
  void Start(std::function<void()> wake) {
    // A log folder of this run's own (the adapters' tests run on Windows too).
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const fs::path dir =
        fs::path(TESSOR_ADAPTER_TEST_TMP) / ("log-" + std::to_string(stamp) + "-" + std::to_string(std::random_device{}()));
    if (fs::create_directories(dir, ec)) {
#if defined(_WIN32)
      ::_putenv_s("TESSOR_LOG_DIR", dir.string().c_str());
#else
      ::setenv("TESSOR_LOG_DIR", dir.c_str(), 1);
#endif
    }
    m_fnWake = std::move(wake);
    m_sim.SetOutput([this](const std::string& line) {
      m_lines.Add(line);
      m_fnWake();
    });
    ASSERT_TRUE(m_sim.Start(0));
    m_ctl = api::Control::Create();
    ASSERT_TRUE(m_ctl.has_value());
    ASSERT_EQ(m_ctl->Activate(), TESSOR_OK);
    m_ctl->OnEvent([this](const api::Event& e) {
      m_events.push_back(e);
      if (m_fnOnEvent) m_fnOnEvent();
    });
  }

  // Destroys the control (host thread), then stops the simulator.
  void Stop() {
    m_ctl.reset();
    m_sim.Stop();
  }

  // Simulator lines holding every one of the parts; any thread.
  size_t Lines(std::initializer_list<const char*> parts) { return m_lines.Count(parts); }

  // Events of the control so far; host thread.
  std::vector<api::Event> Events(const std::string& name) const {
    std::vector<api::Event> out;
    for (const auto& e : m_events)
      if (e.strName == name) out.push_back(e);
    return out;
  }

  // Connect, log in, get a call id, then see the keep-alive timer and the
  // reconnection timer fire: every step waits through runUntil only.
  void RunSession(const RunUntilFn& runUntil) {
    const uint16_t port = m_sim.Port();
    Value r;
    ASSERT_EQ(m_ctl->Invoke("ConnectToORV", {Value::Text("127.0.0.1"), Value::I2(static_cast<int16_t>(port))}, &r),
              TESSOR_OK);
    ASSERT_EQ(r, Value::I2(1));
    ASSERT_EQ(m_ctl->Invoke("LoginToORV", {Value::Text("2001"), Value::Text("A100"), Value::Text("1234"),
                                           Value::Text("T1")},
                            &r),
              TESSOR_OK);
    ASSERT_TRUE(runUntil([&] { return !Events("LoginSuccess").empty(); }, WAIT_MS));

    ASSERT_EQ(m_ctl->Invoke("GetCallID", {Value::Text("2001"), Value::Text("A100"), Value::Text("T1")}), TESSOR_OK);
    ASSERT_TRUE(runUntil([&] { return !Events("SetCurrentCallID").empty(); }, WAIT_MS));
    const api::Event callId = Events("SetCurrentCallID").front();
    ASSERT_EQ(callId.args.size(), 1u);
    const std::string id = callId.args[0].Str();
    EXPECT_NE(id.find("-2001-0001"), std::string::npos) << id;
    EXPECT_EQ(m_ctl->Get("CallID"), Value::Text(id));

    // The keep-alive is due 10 s after activation. The host thread sleeps
    // meanwhile: its CPU time stays far below the time waited.
    const double cpuBefore = ThreadCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    ASSERT_TRUE(runUntil([&] { return Lines({"\"dir\":\"in\"", "\"code\":72,"}) >= 1; }, KEEPALIVE_WAIT_MS));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    EXPECT_LT(ThreadCpuSeconds() - cpuBefore, waited / 4) << "waited " << waited << " s";

    // A lost link comes back through the reconnection timer.
    EXPECT_EQ(m_sim.Command("drop all").rfind("ok", 0), 0u);
    ASSERT_TRUE(runUntil([&] { return !Events("Disconnected").empty(); }, WAIT_MS));
    ASSERT_TRUE(runUntil([&] { return Lines({"\"event\":\"accept\""}) >= 2; }, RECONNECT_WAIT_MS));
  }

  // Logs in, then drops the Control on another thread: the loop under test
  // destroys it at its next dispatch (the handle refused, the link closed).
  void DropOffThread(const RunUntilFn& runUntil) {
    Value r;
    ASSERT_EQ(m_ctl->Invoke("ConnectToORV",
                            {Value::Text("127.0.0.1"), Value::I2(static_cast<int16_t>(m_sim.Port()))}, &r),
              TESSOR_OK);
    ASSERT_EQ(r, Value::I2(1));
    ASSERT_EQ(m_ctl->Invoke("LoginToORV", {Value::Text("2001"), Value::Text("A100"), Value::Text("1234"),
                                           Value::Text("T1")}),
              TESSOR_OK);
    ASSERT_TRUE(runUntil([&] { return !Events("LoginSuccess").empty(); }, WAIT_MS));
    tessor_control* raw = m_ctl->Handle();
    const size_t closes = Lines({"\"event\":\"close\""});
    std::thread([c = std::move(*m_ctl)]() mutable { api::Control gone = std::move(c); }).join();
    tessor_link_state state{};
    EXPECT_TRUE(runUntil(
        [&] {
          return tessor_get_link_state(raw, TESSOR_LINK_MAIN, &state) == TESSOR_E_INVALID_ARG &&
                 Lines({"\"event\":\"close\""}) > closes;
        },
        WAIT_MS));
  }

  api::Control& Ctl() { return *m_ctl; }
  // Runs after every event, inside the event (host thread).
  void OnEvent(std::function<void()> fn) { m_fnOnEvent = std::move(fn); }

 private:
  static double ThreadCpuSeconds() {
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    auto ticks = [](const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;  // 100 ns ticks
#else
    rusage ru{};
    ::getrusage(RUSAGE_THREAD, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
#endif
  }

  COrvSim m_sim;
  std::function<void()> m_fnWake;        // set before the simulator starts
  CSimLines m_lines;
  std::optional<api::Control> m_ctl;     // host thread
  std::vector<api::Event> m_events;      // host thread
  std::function<void()> m_fnOnEvent;     // host thread
};

}  // namespace tessor::adaptertest
