// Entry point of the Windows program (a windowed program: no console). It
// takes no arguments and reads no environment of its own: everything it
// needs is compiled in.
#include <windows.h>

#include "main/startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return quorila::main::start(&quorila::main::make_default_context);
}
