// Tests of the carving kinds (kinds_records).
#include <gtest/gtest.h>

#include "carve_harness.h"
