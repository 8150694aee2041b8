// A guard around code whose vectors may fail to allocate. Builds with
// exceptions (the command-line tool, the frei0r filter) catch std::bad_alloc
// in the VELMORA_CATCH_ALLOC branch; the Windows plug-ins are built without
// exceptions, where the guarded code simply runs and the branch never does.
#pragma once
#include <new>

#if defined(__cpp_exceptions)
#define VELMORA_TRY try
#define VELMORA_CATCH_ALLOC catch (const std::bad_alloc&)
#else
#define VELMORA_TRY if (true)
#define VELMORA_CATCH_ALLOC else
#endif
