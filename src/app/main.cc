#include <cstdio>
#include "config/config.h"
int main(int argc, char** argv) {
  if (!config::Open(argc, argv)) return 0;
  if (config::Get().version) { std::printf("%s\n", config::kVersion); return 0; }
  return 0;
}
