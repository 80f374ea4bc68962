// Tests of the carving kinds (kinds_main).
#include <gtest/gtest.h>

#include "carve_harness.h"
