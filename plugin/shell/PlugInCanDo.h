#pragma once
// The plug-in's answers to the host's can-do questions: 1 yes, -1 no, 0 for
// a text it does not know. Every answer is logged.
#include <cstdint>

int32_t plugInCanDo(const char* text);
