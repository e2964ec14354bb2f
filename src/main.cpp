#include <cstdio>

#include "host/version.h"

int main() {
  std::printf("Tavrik %.*s\n", static_cast<int>(tavrik::app_version().size()), tavrik::app_version().data());
  return 0;
}
