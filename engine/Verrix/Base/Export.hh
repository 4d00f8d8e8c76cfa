// The export macro of the engine library. The library is built with hidden visibility; what a client may
// call by name carries VERRIX_API.
#pragma once

#if defined(_WIN32)
#  if defined(VERRIX_BUILDING_LIBRARY)
#    define VERRIX_API __declspec(dllexport)
#  else
#    define VERRIX_API __declspec(dllimport)
#  endif
#else
#  define VERRIX_API __attribute__((visibility("default")))
#endif
