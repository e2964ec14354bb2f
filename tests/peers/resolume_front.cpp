// A command-line front for the fake Resolume, for tests written in other
// languages. It prints {"rest":PORT,"osc":PORT} on the first line and serves
// until its standard input ends.
#include <cstdio>
#include <iostream>
#include <string>

#include "peers/fake_resolume.h"

int main() {
  tavrik::test::FakeResolume fake;
  std::printf("{\"rest\":%u,\"osc\":%u}\n", unsigned{fake.port()}, 0u);
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
