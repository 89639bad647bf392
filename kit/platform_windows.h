// What the kit's Windows platform (platform_windows.cc) lends the few other sources built
// for Windows alone, such as pwmscope's COM port, so that Windows is spoken to one way
// throughout: the one reading of a Windows error as an error number of platform.h, and
// the one conversion of names between the kit's UTF-8 and the system's UTF-16. Only
// sources built for Windows include it; everything else goes through platform.h.
#pragma once

#include <string>
#include <string_view>

namespace kit::platform {

/// The error number that stands for a Windows error (GetLastError()), as every function
/// of platform.h gives its errors, for error_text() to word: ERROR_FILE_NOT_FOUND is
/// ENOENT ("No such file or directory"), ERROR_INVALID_NAME is EINVAL ("Invalid
/// argument"). An error without such a number keeps its code: "system error N".
int error_number(unsigned long windows_error);

/// A name in UTF-8 as the system takes it, in UTF-16. A text that is no UTF-8 (a character
/// cut in two, say) has no UTF-16 form: false, with ERROR_NO_UNICODE_TRANSLATION as the
/// thread's last error.
bool utf16_of(std::string_view utf8, std::wstring& wide);

/// A name as the system gives it, in UTF-16, in the kit's UTF-8.
std::string utf8_of(std::wstring_view wide);

}  // namespace kit::platform
