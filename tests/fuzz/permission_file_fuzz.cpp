// libFuzzer target for the permission decisions file's text. Whatever the
// bytes, reading keeps what it can; what it kept is written, and reading
// that again gives this program's version and the same decisions (and the
// same entries kept as texts). The text written is never much longer than
// the text read (so a file read within the limit is read in full again),
// and reading and writing take time linear in the input: a budget of CPU
// time that grows with its size, as for the URL parser.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "shell/permissions/permission_store.h"

namespace {

namespace perms = quorila::shell::permissions;

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// 200 ms plus 5 µs a byte, as for the URL parser: reading, writing and
// reading again are each linear.
double budget_ms(std::size_t size) { return 200.0 + static_cast<double>(size) * 0.005; }

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& written) {
  std::fprintf(stderr, "%s\ninput (%zu bytes): %.*s\nwritten: %s\n", what, input.size(),
               static_cast<int>(input.size() < 4096 ? input.size() : 4096), input.data(),
               written.substr(0, 4096).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const double start = thread_cpu_ms();
  const perms::ReadText read = perms::read_text(input);
  const std::string written = read.store.serialize();
  const perms::ReadText again = perms::read_text(written);
  const double spent = thread_cpu_ms() - start;
  if (spent > budget_ms(size)) {
    std::fprintf(stderr, "reading and writing %zu bytes took %.0f ms of CPU time (budget %.0f)\n",
                 size, spent, budget_ms(size));
    std::abort();
  }
  if (again.state != perms::ReadText::State::Current)
    fail("written text not current", input, written);
  if (!(again.store == read.store)) fail("decisions change when read again", input, written);
  if (again.store.serialize() != written) fail("written text changes", input, written);
  // At most the version and the closing brackets of a cut-off text more.
  if (written.size() > size + 32) fail("written text longer than the text read", input, written);
  return 0;
}
