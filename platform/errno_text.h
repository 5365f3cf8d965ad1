#pragma once

// ErrnoText: the text of a system error number, spelled as the rest of the program spells system errors
// ("no such file or directory", first letter in lower case). Unlike strerror it keeps no shared buffer, so any
// thread may call it. A number the C library does not know reads "errno N".

#include <string>

namespace senlo::platform {

std::string ErrnoText(int error);

}  // namespace senlo::platform
