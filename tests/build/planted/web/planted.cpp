// A portable file that breaks the platform rule; the rule's check must fail on it.
#include <windows.h>
