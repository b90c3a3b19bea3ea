// Entry point. The program takes no arguments and reads no environment of
// its own: everything it needs is compiled in.
#include "main/startup.h"

int main() { return quorila::app::start(&quorila::app::make_default_context); }
