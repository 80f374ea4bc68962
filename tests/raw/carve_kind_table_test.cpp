// Tests of the carving kinds (kind_table).
#include <gtest/gtest.h>

#include "carve_harness.h"
