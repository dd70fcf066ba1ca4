// tessor-bench-adapters: what an idle, logged-in control costs its host
// thread under the Qt adapter, beside the GLib adapter, in the same run.
//   idle   one control logged in on both links to the simulator (in this
//          process, on its own thread); the host thread runs a GMainLoop
//          with the GLib adapter, then Qt's event loop with the Qt
//          adapter, twice each in turn, and the host thread's CPU time and
//          wake-ups are read from /proc for each window
// Prints FIGURE, TARGET and NOTE lines as the other benchmark programs do.
#include "tessor/adapters/glib.h"
#include "tessor/adapters/qt.hpp"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "tools/orvsim/OrvSim.h"

namespace {

using tessor::api::Control;
using tessor::api::Event;
using tessor::api::Value;

using tessor::bench::Figure;
using tessor::bench::Note;
using tessor::bench::ReadThreadCounters;
using tessor::bench::SThreadCounters;
using tessor::bench::Target;

// Something could not be run: "FAIL adapters what", exit 2.
[[noreturn]] void Fail(const std::string& what) { tessor::bench::Fail("adapters " + what); }

// The host thread's CPU time and wake-ups (each voluntary switch ends a wait).
SThreadCounters ReadThisThread() { return ReadThreadCounters("/proc/thread-self"); }

struct SWindow {
  double dCpuMsPerMin = 0;
  double dWakeupsPerMin = 0;
};

template <typename RunFn>
SWindow Measure(int ms, RunFn run) {
  const SThreadCounters a = ReadThisThread();
  const auto t0 = std::chrono::steady_clock::now();
  run(ms);
  const auto t1 = std::chrono::steady_clock::now();
  const SThreadCounters b = ReadThisThread();
  const double minutes = std::chrono::duration<double>(t1 - t0).count() / 60.0;
  return {static_cast<double>(b.nCpuNs - a.nCpuNs) / 1e6 / minutes,
          static_cast<double>(b.nVoluntary - a.nVoluntary) / minutes};
}

gboolean QuitCb(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

// A GMainLoop on a context of its own, driven through the GLib adapter.
void RunGlib(int ms) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GSource* source = tessor_glib_attach(context);
  if (source == nullptr) Fail("the GLib adapter did not attach");
  GSource* dog = g_timeout_source_new(static_cast<guint>(ms));
  g_source_set_callback(dog, &QuitCb, loop, nullptr);
  g_source_attach(dog, context);
  g_main_loop_run(loop);
  g_source_destroy(dog);
  g_source_unref(dog);
  tessor_glib_detach(source);
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

// Qt's event loop driven through the Qt adapter.
void RunQt(int ms) {
  tessor::adapters::QtLoop adapter;
  if (!adapter.Attach()) Fail("the Qt adapter did not attach");
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

double Mean(const std::vector<SWindow>& v, double SWindow::*field) {
  double sum = 0;
  for (const SWindow& w : v) sum += w.*field;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}
double Spread(const std::vector<SWindow>& v, double SWindow::*field) {
  double lo = 1e300, hi = -1e300;
  for (const SWindow& w : v) {
    lo = std::min(lo, w.*field);
    hi = std::max(hi, w.*field);
  }
  return v.empty() ? 0 : hi - lo;
}

void RunIdle(int argc, char** argv) {
  char logTemplate[] = "/tmp/tessor-bench-adapters-XXXXXX";
  if (::mkdtemp(logTemplate) == nullptr) Fail("log folder");
  ::setenv("TESSOR_LOG_DIR", logTemplate, 1);
  QCoreApplication app(argc, argv);

  tessor::COrvSim sim;
  if (!sim.Start(0)) Fail("simulator start");
  {
    auto ctl = Control::Create();
    if (!ctl || ctl->Activate() != TESSOR_OK) Fail("control");
    int nLogins = 0;
    ctl->OnEvent([&](const Event& e) { nLogins += e.nDispId == TESSOR_DISPID_EVENT_LOGIN_SUCCESS ? 1 : 0; });
    const Value port = Value::I2(static_cast<int16_t>(sim.Port()));
    const std::initializer_list<Value> login = {Value::Text("2001"), Value::Text("A100"), Value::Text("1234"),
                                                Value::Text("T1")};
    ctl->Invoke("ConnectToORV", {Value::Text("127.0.0.1"), port});
    ctl->Invoke("ConnectToORV2", {Value::Text("127.0.0.1"), port});
    ctl->Invoke("LoginToORV", login);
    ctl->Invoke("LoginToORV2", login);
    if (!tessor::api::Loop::RunUntil([&] { return nLogins >= 2; }, 3000)) Fail("connect and log in both links");
    tessor::api::Loop::RunFor(2000);

    // Alternating windows, so that both adapters see the same machine.
    constexpr int kWindowMs = 20000;
    std::vector<SWindow> glib, qt;
    for (int round = 0; round < 2; ++round) {
      glib.push_back(Measure(kWindowMs, RunGlib));
      qt.push_back(Measure(kWindowMs, RunQt));
    }
    const char* dispatcher = QAbstractEventDispatcher::instance() != nullptr
                                 ? QAbstractEventDispatcher::instance()->metaObject()->className()
                                 : "none";
    Note(std::string("adapters: host thread only, logged in on both links, 2 windows of 20 s per adapter in turn; "
                     "Qt's event dispatcher: ") +
         dispatcher);
    for (size_t i = 0; i < glib.size(); ++i) {
      char line[200];
      std::snprintf(line, sizeof line,
                    "adapters: round %zu: GLib %.3f ms/min, %.1f wake-ups/min; Qt %.3f ms/min, %.1f wake-ups/min",
                    i + 1, glib[i].dCpuMsPerMin, glib[i].dWakeupsPerMin, qt[i].dCpuMsPerMin, qt[i].dWakeupsPerMin);
      Note(line);
    }
    const double qtCpu = Mean(qt, &SWindow::dCpuMsPerMin), glibCpu = Mean(glib, &SWindow::dCpuMsPerMin);
    const double qtWake = Mean(qt, &SWindow::dWakeupsPerMin), glibWake = Mean(glib, &SWindow::dWakeupsPerMin);
    Figure("qt_idle_host_cpu", qtCpu, glibCpu, "ms/min");
    Figure("qt_idle_host_wakeups", qtWake, glibWake, "wakeups/min");
    // The noise of this run: how far one adapter's own windows lie apart
    // (at least a tenth of the GLib figure).
    const double noise = std::max({Spread(glib, &SWindow::dCpuMsPerMin), Spread(qt, &SWindow::dCpuMsPerMin),
                                   glibCpu * 0.1});
    char why[200];
    std::snprintf(why, sizeof why, "Qt %.3f ms/min against GLib %.3f ms/min, noise %.3f", qtCpu, glibCpu, noise);
    Target("qt_idle_cpu<=glib", qtCpu <= glibCpu + noise, why);
    ctl->Invoke("DisconnectFromORV");
  }
  sim.Stop();
  std::error_code ec;
  std::filesystem::remove_all(logTemplate, ec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "idle") != 0) {
    std::fprintf(stderr, "usage: tessor-bench-adapters idle\n");
    return 2;
  }
  RunIdle(argc, argv);
  return 0;
}
