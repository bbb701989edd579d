/*
 * Defines the process-wide debug flag, off until start-up sets it.
 */
#include "depthwell/debug.h"

bool DEBUG = false;
