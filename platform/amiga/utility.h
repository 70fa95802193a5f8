// Small helpers of the kind utility.library offers programs.
#pragma once
#include <string_view>

// True when a and b are the same text with ASCII letters compared without
// regard to case (other bytes must match exactly). Assign names and the
// keywords of argument templates are compared this way.
bool same_nocase(std::string_view a, std::string_view b);
