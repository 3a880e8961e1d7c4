// SPDX-License-Identifier: MIT
// The C host test, compiled as C++: the header must serve both.
#include "c_api_test.c"
