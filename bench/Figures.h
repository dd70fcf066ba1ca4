// The figure groups of tessor-bench, one function per command-line word.
// Each prints its FIGURE, TARGET and NOTE lines (BenchSupport.h) and Fail()s
// when it cannot run; the control runs on the calling thread, its host
// thread.
#pragma once

namespace tessor::bench {

// Latency.cpp: event latency, the receive path alone, inbound throughput,
// the cross-thread send.
void RunLatency();
void RunReceive();
void RunThroughput();
void RunSendMessage();
// Requests.cpp: the cost of a request and of a log line, a call id behind
// other requests.
void RunRequest();
void RunWriteLog();
void RunCallId();
// Reconnect.cpp: tear-down and reconnection.
void RunDisconnect();
void RunReconnect();
// Idle.cpp: the idle cost.
void RunIdle();
// Memory.cpp: resident memory per control and its growth.
void RunMemory();
// Simulator.cpp: the simulator with 1000 links.
void RunSim1000();

}  // namespace tessor::bench
