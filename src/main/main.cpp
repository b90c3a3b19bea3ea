// Entry point. The program takes no arguments and reads no environment of
// its own: everything it needs is compiled in.
#include "main/startup.h"

#ifdef _WIN32
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return quorila::app::start(&quorila::app::make_default_context);
}
#else
int main() { return quorila::app::start(&quorila::app::make_default_context); }
#endif
