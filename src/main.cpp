#include <cstdio>

#include "build_info.hpp"

int main() {
  std::printf("quorvel %s (built %s, %s)\n", quorvel::build_info::version, quorvel::build_info::build_timestamp,
              quorvel::build_info::environment);
  return 0;
}
