// Process entry point: the driver's result is the exit status, returned so
// that standard streams are flushed on the way out.
#include "rowdrain/driver.h"

int main(int argc, char **argv) { return rowdrainMain(argc, argv); }
