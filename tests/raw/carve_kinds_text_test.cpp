// Tests of the carving kinds (kinds_text).
#include <gtest/gtest.h>

#include "carve_harness.h"
