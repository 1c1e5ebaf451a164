#include "crashwatch/CrashWatch.h"

#include <cstdlib>

int main(int argc, char** argv) {
  // The console is meant to be watched: print every step at once.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  int lingerMs = 30000;
  // Tests shorten the pause before the end.
  if (const char* v = std::getenv("CRASHWATCH_LINGER_MS")) lingerMs = std::atoi(v);
  return crashwatch::Run(argc, argv, stdout, lingerMs);
}
