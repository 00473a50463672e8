// The posting workload against whichever ledger it is built with: prints
// postings per second on a fresh store in the given folder.
#include <cstdio>
#include <exception>
#include <string>

#include "bench/posting_workload.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <empty folder>\n", argv[0]);
    return 2;
  }
  try {
    double rate = 0;
    {
      TFleetDB db(std::string(argv[1]) + "/tarovelo_fleet.sqlite3");
      const auto ids = posting::Register(db);
      rate = posting::PostAll(db, ids);
    }
    std::printf("%.1f\n", rate);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
