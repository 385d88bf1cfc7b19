// CreateObject: the plug-in's entry point, its one exported symbol. The host
// loads the plug-in by name, looks this function up and calls it once per
// adaptor it wants.
#pragma once

class DaqAdaptor;

#if defined(_WIN32)
#  define TAVREL_EXPORT __declspec(dllexport)
#else
#  define TAVREL_EXPORT __attribute__((visibility("default")))
#endif

// The signature the host looks up.
using CreateObjectFunction = DaqAdaptor* (*)();

extern "C" {

// A new adaptor that has discovered the eye trackers; the caller owns it and
// destroys it through DaqAdaptor's virtual destructor. Never reports a missing
// tracker: with none the adaptor is inactive and lists no board. Returns null
// only when the adaptor cannot be built at all (out of memory), since nothing
// may be thrown across this C boundary.
TAVREL_EXPORT DaqAdaptor* CreateObject();

}
