// Entry point. The program takes no arguments and reads no environment of
// its own: everything it needs is compiled in.
#include "main/startup.h"

int main() { return quorila::main::start(&quorila::main::make_default_context); }
