// POINTs compare member by member in test expectations. Shared so that test files built in one
// unity batch do not define the operator twice.
#pragma once

#include "platform/window_types.h"

inline bool operator==(const POINT& a, const POINT& b)
{
    return a.x == b.x && a.y == b.y;
}
