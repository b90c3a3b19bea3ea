// Runs the program's start-up with a context factory that fails (argument
// "error") or throws (argument "throw").
#include <cstring>
#include <new>

#include "main/startup.h"

int main(int argc, char** argv) {
  const bool throws = argc > 1 && std::strcmp(argv[1], "throw") == 0;
  return quorila::main::start([throws]() -> quorila::Result<quorila::config::BuiltinContext> {
    if (throws) throw std::bad_alloc();
    return quorila::make_error("compiled-in data is damaged");
  });
}
