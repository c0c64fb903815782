#pragma once

#include <gtest/gtest.h>

// Whether this Windows test program runs under Wine rather than Windows (never on other systems).
bool RunningUnderWine();

// Skips the rest of a test under Wine only, where Wine lacks what it needs; `missing` names it.
#define ZORVO_SKIP_UNDER_WINE(missing)                                                             \
    do {                                                                                           \
        if (RunningUnderWine())                                                                    \
            GTEST_SKIP() << "Wine lacks " << missing;                                              \
    } while (false)
