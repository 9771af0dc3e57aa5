// Linked against the installed library: one call through the header.
#include <zumik.h>

int main() { return QueryFinishFlag() == 1 ? 0 : 1; }
