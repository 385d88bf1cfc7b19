/*
 * Builds the Tobii Pro adaptor for the host, returning null instead of letting any construction
 * exception escape.
 */
#include "adaptor/CreateObject.h"

#include "adaptor/DaqTobiiPro.h"

extern "C" TAVREL_EXPORT DaqAdaptor* CreateObject()
{
    try {
        return new DaqTobiiPro();
    } catch (...) {
        return nullptr;
    }
}
