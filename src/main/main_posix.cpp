// Entry point. The program takes no arguments and reads no environment of
// its own (QUORILA_TRACE_STARTUP, a diagnostic, aside): everything it needs
// is compiled in.
#include "main/startup.h"

int main() { return quorila::main::start(&quorila::main::make_default_context); }
