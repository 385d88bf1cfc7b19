// QuillbaseApi.h: how the framework's shared classes cross the boundary between
// the host library (quillbase) and the code that uses it.
//
// The framework classes have one definition, in these headers. Their host-side
// operations are compiled into quillbase and exported from it; their plug-in
// side operations are inline here. On Windows the classes are exported by
// quillbase.dll and imported by everyone else. On ELF platforms quillbase gives
// them default visibility; a plug-in built with hidden visibility keeps its own
// inline copies private, so it exports nothing but its entry point.
#pragma once

#if defined(_WIN32)
#  if defined(QUILLBASE_BUILD)
#    define QUILLBASE_API __declspec(dllexport)
#  else
#    define QUILLBASE_API __declspec(dllimport)
#  endif
#else
#  if defined(QUILLBASE_BUILD)
#    define QUILLBASE_API __attribute__((visibility("default")))
#  else
#    define QUILLBASE_API
#  endif
#endif
