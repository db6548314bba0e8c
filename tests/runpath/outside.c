/* Defines the symbol bundle() calls, so bundle() returns this 1. */
int outside(void) { return 1; }
