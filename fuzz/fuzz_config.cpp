// The bridge's settings file on any bytes. Checked on every input: a file
// is either taken whole or refused with "NAME:LINE: why" naming a line that
// exists; what is taken passes the same checks again when written back out
// (origins valid for the command line, an absolute log folder); and a
// malformed file sets nothing.
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "tools/bridge/Admission.h"
#include "tools/bridge/Config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessor::bridge;
  const std::string text(reinterpret_cast<const char*>(data), size);
  SConfigLayer layer;
  layer.nPort = 1;
  std::string error;
  if (!ParseConfigText(text, "f", &layer, &error)) {
    FUZZ_CHECK(error.rfind("f:", 0) == 0);
    const size_t line = std::stoul(error.substr(2));
    size_t lines = 1;
    for (const char c : text) lines += c == '\n';
    FUZZ_CHECK(line >= 1 && line <= lines);
    FUZZ_CHECK(layer.nPort == 1 && !layer.vecOrigins && !layer.strLogDir);
    FUZZ_CHECK(error.find('\n') == std::string::npos);
    return 0;
  }
  // Written back out, the settings read the same.
  std::string again;
  if (layer.nPort) again += "port = " + std::to_string(*layer.nPort) + "\n";
  if (layer.vecOrigins) {
    FUZZ_CHECK(!layer.vecOrigins->empty());
    for (const std::string& o : *layer.vecOrigins) {
      FUZZ_CHECK(CheckOriginOption(o).empty());
      again += "origin = " + o + "\n";
    }
  }
  if (layer.strLogDir) {
    FUZZ_CHECK(!layer.strLogDir->empty() && (*layer.strLogDir)[0] == '/');
    again += "log_dir = " + *layer.strLogDir + "\n";
  }
  if (layer.strMetricsReader) again += "metrics_reader = " + *layer.strMetricsReader + "\n";
  SConfigLayer back;
  FUZZ_CHECK(ParseConfigText(again, "g", &back, &error));
  FUZZ_CHECK(back.nPort == layer.nPort && back.vecOrigins == layer.vecOrigins && back.strLogDir == layer.strLogDir &&
             back.strMetricsReader == layer.strMetricsReader);
  return 0;
}
