/*
 * LOMVIK_MAIN makes run_stamp the program's entry point.
 */
#include "cli/entry.h"
#include "cli/stamp.h"

LOMVIK_MAIN(lomvik::run_stamp)
