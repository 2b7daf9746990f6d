// Included before everything else in a Windows build (-include): Boost is
// linked statically into each of our DLLs and must stay inside them.
#pragma once

#ifdef _WIN32
// Boost.Serialization marks its registration code __declspec(dllexport) so
// that the linker keeps it; in a DLL that would put Boost's symbols in the
// export table. Nothing is dropped without it: the code is referenced.
#include <boost/serialization/force_include.hpp>
#undef BOOST_DLLEXPORT
#define BOOST_DLLEXPORT
#endif
